#pragma once
// Guessing passwords, throttled across processes: every attempt on a user code counts as a
// failure until it succeeds, takes its turn after the previous attempt's delay (0.15 s,
// doubling with each consecutive failure up to 30 s), and after 10 failures within 15
// minutes the code is locked for 15 minutes, or until `velmora user unlock`. The counts live
// where every process that logs in on the database sees them (LoginFailures).
#include "appserver/LoginFailures.h"
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <functional>

namespace appserver {

class LoginThrottle {
public:
    // `lock` reads and locks the user code's counts against the other processes' logins.
    explicit LoginThrottle(std::function<std::unique_ptr<FailureRecord>()> lock);

    // Counts the attempt, then waits for its turn. Raises the lock's message, without
    // counting, when the code is locked.
    void admit();
    // A refused attempt answers once its delay has passed.
    void refused();
    // The password was right: the counts go.
    void accepted();

    static QString lockedText();

private:
    std::function<std::unique_ptr<FailureRecord>()> m_lock;
    // A code with no failures keeps its counts locked while the password is checked, where
    // the store allows it, so that a login that succeeds writes nothing.
    std::unique_ptr<FailureRecord> m_held;
    qint64 m_heldAt = 0;
    QElapsedTimer m_sinceHeld;
    QDeadlineTimer m_answer;
};

}  // namespace appserver

#pragma once
// Guessing passwords, throttled across processes: every attempt on a user code counts as a
// failure until it succeeds, takes its turn after the previous attempt's delay (0.15 s,
// doubling with each consecutive failure up to 30 s), and after 10 failures within 15
// minutes the code is locked for 15 minutes, or until `velmora user unlock`. The counts live
// where every process that logs in on the database sees them (LoginFailures).
#include "appserver/LoginFailures.h"
#include <QDeadlineTimer>

namespace appserver {

class LoginThrottle {
public:
    // `store` runs a change on the user code's counts atomically across processes.
    explicit LoginThrottle(std::function<void(const FailuresChange&)> store);

    // Counts the attempt, then waits for its turn. Raises the lock's message, without
    // counting, when the code is locked.
    void Admit();
    // A refused attempt answers once its delay has passed.
    void Refused();
    // The password was right: the counts go.
    void Accepted();

    static QString LockedText();

private:
    std::function<void(const FailuresChange&)> m_store;
    int m_failures = 0;
    QDeadlineTimer m_turn, m_answer;
};

}  // namespace appserver

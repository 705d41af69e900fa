#include "appserver/LoginThrottle.h"
#include "appserver/StatementLimits.h"
#include "platform/Exception.h"
#include <QThread>

namespace appserver {

namespace {

// A stopping process does not wait out a login's delay.
void WaitFor(const QDeadlineTimer& until)
{
    while (!until.hasExpired()) {
        if (CancelRequested()) throw EDatabaseError(CancelledText());
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(until.remainingTime(), 1, 50)));
    }
}

}  // namespace

LoginThrottle::LoginThrottle(std::function<void(const FailuresChange&)> store) : m_store(std::move(store)) {}

QString LoginThrottle::LockedText()
{
    return QStringLiteral("Usuario bloqueado por intentos fallidos; un administrador puede desbloquearlo");
}

void LoginThrottle::Admit()
{
    bool locked = false;
    qint64 wait = 0, delay = 0;
    m_store([&](const LoginFailures& before, qint64 now) {
        LoginFailures f = before;
        const bool lockOver = f.Locked > 0 && now >= f.Locked + kFailureWindowMs;
        const bool windowOver = f.Locked == 0 && f.Count > 0 && now >= f.First + kFailureWindowMs;
        if (lockOver || windowOver) f = LoginFailures();
        if (f.Count >= kFailuresToLock) {
            locked = true;
            return f;
        }
        if (++f.Count == 1) f.First = now;
        const qint64 turn = std::max(now, f.Next);
        delay = FailureDelayMs(f.Count);
        f.Next = turn + delay;
        if (f.Count == kFailuresToLock) f.Locked = now;
        m_failures = f.Count;
        wait = turn - now;
        return f;
    });
    if (locked) throw Exception(LockedText());
    m_turn = QDeadlineTimer(wait);
    m_answer = QDeadlineTimer(wait + delay);
    WaitFor(m_turn);
}

void LoginThrottle::Refused() { WaitFor(m_answer); }

void LoginThrottle::Accepted()
{
    m_store([](const LoginFailures&, qint64) { return LoginFailures(); });
}

}  // namespace appserver

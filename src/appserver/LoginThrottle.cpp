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

LoginThrottle::LoginThrottle(std::function<std::unique_ptr<FailureRecord>()> lock) : m_lock(std::move(lock)) {}

QString LoginThrottle::LockedText()
{
    return QStringLiteral("Usuario bloqueado por intentos fallidos; un administrador puede desbloquearlo");
}

void LoginThrottle::Admit()
{
    std::unique_ptr<FailureRecord> record = m_lock();
    LoginFailures f = record->Counts();
    const qint64 now = record->Now();
    const bool lockOver = f.Locked > 0 && now >= f.Locked + kFailureWindowMs;
    const bool windowOver = f.Locked == 0 && f.Count > 0 && now >= f.First + kFailureWindowMs;
    if (lockOver || windowOver) f = LoginFailures();
    if (f.Count >= kFailuresToLock) throw Exception(LockedText());
    if (f.Count == 0 && record->Lasting()) {
        // The other attempts wait for this one's answer, which writes its failure if it is one.
        m_held = std::move(record);
        m_heldAt = now;
        m_sinceHeld.start();
        m_answer = QDeadlineTimer(FailureDelayMs(1));
        return;
    }
    if (++f.Count == 1) f.First = now;
    const qint64 turn = std::max(now, f.Next);
    const qint64 delay = FailureDelayMs(f.Count);
    f.Next = turn + delay;
    if (f.Count == kFailuresToLock) f.Locked = now;
    record->Write(f);
    m_answer = QDeadlineTimer(turn - now + delay);
    WaitFor(QDeadlineTimer(turn - now));
}

void LoginThrottle::Refused()
{
    if (m_held) {
        const qint64 now = m_heldAt + m_sinceHeld.elapsed();
        m_held->Write({1, m_heldAt, now + FailureDelayMs(1), 0});
        m_held.reset();
    }
    WaitFor(m_answer);
}

void LoginThrottle::Accepted()
{
    if (m_held) {
        // Only a row whose window had passed is left to clear (and the other stale ones with it).
        if (m_held->Counts().Count > 0) m_held->Write(LoginFailures());
        m_held.reset();
        return;
    }
    m_lock()->Write(LoginFailures());
}

}  // namespace appserver

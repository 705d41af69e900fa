#include "appserver/LoginThrottle.h"
#include "appserver/StatementLimits.h"
#include "platform/Exception.h"
#include <QThread>

namespace appserver {

namespace {

// A stopping process does not wait out a login's delay.
void waitFor(const QDeadlineTimer& until)
{
    while (!until.hasExpired()) {
        if (cancelRequested()) throw EDatabaseError(cancelledText());
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(until.remainingTime(), 1, 50)));
    }
}

}  // namespace

LoginThrottle::LoginThrottle(std::function<std::unique_ptr<FailureRecord>()> lock) : m_lock(std::move(lock)) {}

QString LoginThrottle::lockedText()
{
    return QStringLiteral("Usuario bloqueado por intentos fallidos; un administrador puede desbloquearlo");
}

void LoginThrottle::admit()
{
    std::unique_ptr<FailureRecord> record = m_lock();
    LoginFailures f = record->counts();
    const qint64 now = record->now();
    const bool lockOver = f.locked > 0 && now >= f.locked + kFailureWindowMs;
    const bool windowOver = f.locked == 0 && f.count > 0 && now >= f.first + kFailureWindowMs;
    if (lockOver || windowOver) f = LoginFailures();
    if (f.count >= kFailuresToLock) throw Exception(lockedText());
    if (f.count == 0 && record->lasting()) {
        // The other attempts wait for this one's answer, which writes its failure if it is one.
        m_held = std::move(record);
        m_heldAt = now;
        m_sinceHeld.start();
        m_answer = QDeadlineTimer(failureDelayMs(1));
        return;
    }
    if (++f.count == 1) f.first = now;
    const qint64 turn = std::max(now, f.next);
    const qint64 delay = failureDelayMs(f.count);
    f.next = turn + delay;
    if (f.count == kFailuresToLock) f.locked = now;
    record->write(f);
    m_answer = QDeadlineTimer(turn - now + delay);
    waitFor(QDeadlineTimer(turn - now));
}

void LoginThrottle::refused()
{
    if (m_held) {
        const qint64 now = m_heldAt + m_sinceHeld.elapsed();
        m_held->write({1, m_heldAt, now + failureDelayMs(1), 0});
        m_held.reset();
    }
    waitFor(m_answer);
}

void LoginThrottle::accepted()
{
    if (m_held) {
        // Only a row whose window had passed is left to clear (and the other stale ones with it).
        if (m_held->counts().count > 0) m_held->write(LoginFailures());
        m_held.reset();
        return;
    }
    m_lock()->write(LoginFailures());
}

}  // namespace appserver

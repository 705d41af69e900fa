#include "appserver/StatementLimits.h"
#include "platform/Variant.h"
#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace appserver {

namespace {

std::atomic<bool> g_cancelled{false};

// A pipe whose read end wakes whoever waits on a database once the cancel comes.
struct WakePipe {
    int fds[2] = {-1, -1};
    WakePipe()
    {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
    }
    ~WakePipe()
    {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};
WakePipe g_wake;

}  // namespace

int statementSeconds()
{
    bool ok = false;
    const int s = qEnvironmentVariable("VELMORA_SERVER_STATEMENT_SECONDS").trimmed().toInt(&ok);
    return ok && s > 0 && s <= 24 * 3600 ? s : 60;
}

bool cancelRequested() { return g_cancelled.load(std::memory_order_acquire); }

int cancelDescriptor() { return g_wake.fds[0]; }

QString cancelledText() { return QStringLiteral("consulta cancelada"); }

QString timeoutText(int seconds)
{
    return QStringLiteral("la consulta superó el tiempo máximo de %1 s y se canceló").arg(seconds);
}

namespace {

// A heap block as glibc's allocator gives it: 8 bytes of its own, in steps of 16, 32 at least.
constexpr qint64 block(qint64 bytes) { return std::max<qint64>(32, (bytes + 8 + 15) / 16 * 16); }
// The header of a Qt container's block (QArrayData).
constexpr qint64 kArrayHeader = 16;

}  // namespace

qint64 answerRowBytes(const QVector<QVariant>& row)
{
    // The row's entry in the driver's list of rows (which may stand at twice its length while
    // it grows) and in the answer's; the data set's calculated values take no more later.
    qint64 bytes = 2 * qint64(sizeof(QVector<QVariant>)) + qint64(sizeof(QVector<Variant>));
    // The row in both forms: the driver's blocks, once freed between texts that live on, are
    // seldom given back.
    bytes += block(kArrayHeader + row.size() * qint64(sizeof(QVariant))) + block(kArrayHeader + row.size() * qint64(sizeof(Variant)));
    // Texts and bytes are shared between the two forms.
    for (const QVariant& v : row) {
        if (v.typeId() == QMetaType::QString) {
            if (const qint64 n = static_cast<const QString*>(v.constData())->size()) bytes += block(kArrayHeader + (n + 1) * 2);
        } else if (v.typeId() == QMetaType::QByteArray) {
            if (const qint64 n = static_cast<const QByteArray*>(v.constData())->size()) bytes += block(kArrayHeader + n + 1);
        }
    }
    return bytes;
}

QString answerTooBigText()
{
    return QStringLiteral("la respuesta de la consulta supera el tamaño máximo de %1 MB").arg(kMaxAnswerBytes / (1024 * 1024));
}

QString valueTooBigText()
{
    return QStringLiteral("un valor de la consulta supera el tamaño máximo de %1 MB").arg(kMaxValueBytes / (1000 * 1000));
}

}  // namespace appserver

extern "C" void VelmoraCancelServer()
{
    static_assert(std::atomic<bool>::is_always_lock_free);
    appserver::g_cancelled.store(true, std::memory_order_release);
    if (appserver::g_wake.fds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(appserver::g_wake.fds[1], &byte, 1);
    }
}

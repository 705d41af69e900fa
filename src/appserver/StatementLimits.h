#pragma once
// What bounds a statement: a time limit, a size for its values and its answer, and the
// process's cancel request (VelmoraCancelServer, for a command that is stopping).
#include <QString>
#include <QVariant>
#include <QVector>

namespace appserver {

// Seconds a statement may run: VELMORA_SERVER_STATEMENT_SECONDS (a positive number), 60 when
// unset or unreadable.
int statementSeconds();

// The largest value a SQLite statement may make, in bytes, and the most memory a statement's
// answer may hold (answerRowBytes).
inline constexpr int kMaxValueBytes = 100 * 1000 * 1000;
inline constexpr qint64 kMaxAnswerBytes = 512LL * 1024 * 1024;

// The memory one row of an answer takes, counted against kMaxAnswerBytes while rows stream:
// as the driver reads it and as the client's data set keeps it, with the allocator's share.
qint64 answerRowBytes(const QVector<QVariant>& row);

// True once the process asked every statement to stop (sticky: the process is ending).
bool cancelRequested();
// Readable once a cancel was requested, for poll(); -1 when none could be made.
int cancelDescriptor();

QString cancelledText();
QString timeoutText(int seconds);
QString answerTooBigText();
QString valueTooBigText();

}  // namespace appserver

// Async-signal-safe: ends the statements running in this process's sessions at once and
// refuses any later one. For a command stopping on a signal.
extern "C" __attribute__((visibility("default"))) void VelmoraCancelServer();

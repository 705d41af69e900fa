#pragma once
// Values to and from SQLite: what the server's driver and the admin tools both bind and read,
// so that a date or a timestamp is stored as the same ISO text whoever writes it.
#include <QVariant>

struct sqlite3_stmt;

namespace appserver::sqlite {

// Binds `v` to placeholder `i` (from 1) as the column would keep it: NULL for an invalid or
// null QVariant, integers (booleans as 0 and 1), reals, blobs; dates as "yyyy-MM-dd",
// timestamps as ISO with milliseconds, times as "HH:mm:ss.zzz", the rest as text. Answers
// SQLite's result code.
int bind(sqlite3_stmt* st, int i, const QVariant& v);

// A column of the current row: integers as qlonglong, reals as double, NULL as an invalid
// QVariant, blobs as QByteArray, the rest as QString.
QVariant column(sqlite3_stmt* st, int i);

}  // namespace appserver::sqlite

#pragma once
// Values to and from PostgreSQL in its text forms: what the server's driver and the admin
// tools both send and read, so that the two write a date or a timestamp the same way.
#include <QByteArray>
#include <QVariant>
#include <postgres_ext.h>

struct pg_result;

namespace appserver::pg {

// Type identifiers of the built-in types (fixed in PostgreSQL's catalog).
enum Type : Oid {
    kUnknown = 0, kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
    kText = 25, kOid = 26, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
    kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700,
};

// One bound value as libpq takes it.
struct Param {
    Oid type = kUnknown;   // kUnknown: PostgreSQL infers it from where the value stands
    Oid fallback = kText;  // the type when it cannot (a lone "$1 IS NULL")
    bool null = false;
    bool binary = false;   // blobs go as bytes, everything else as text
    QByteArray data;
};

// An invalid or null QVariant is NULL; integers and reals leave their type to the server;
// dates, timestamps (milliseconds kept), times, booleans and blobs say theirs; the rest is text.
Param encode(const QVariant& v);

// A field of a result: NULL as an invalid QVariant, integers as qlonglong, reals and numerics
// as double, booleans, dates as QDate, timestamps as QDateTime, times as a QDateTime on day
// zero of the date serials (1899-12-30), bytea as QByteArray, the rest (and any text a type
// does not parse) as QString.
QVariant decode(const pg_result* r, int row, int col);

}  // namespace appserver::pg

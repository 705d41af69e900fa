/*
 * Converts between QVariant and SQLite's storage classes, choosing the call by the variant's type
 * id on the way in and by the cell's own type on the way out. SQLite has no date type, so a date
 * bound here comes back as a QString.
 */
#include "appserver/SqliteCodec.h"
#include <QDateTime>
#include <sqlite3.h>

namespace appserver::sqlite {

namespace {

int bindText(sqlite3_stmt* st, int i, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which it must because utf8 is destroyed on
    // return, before the statement is stepped.
    return sqlite3_bind_text64(st, i, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

int bind(sqlite3_stmt* st, int i, const QVariant& v)
{
    if (!v.isValid() || v.isNull()) return sqlite3_bind_null(st, i);
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
    case QMetaType::Bool:
        return sqlite3_bind_int64(st, i, v.toLongLong());
    case QMetaType::Double: case QMetaType::Float: return sqlite3_bind_double(st, i, v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        // constData() is not null even for an empty array, so that is stored as a zero-length blob
        // rather than NULL.
        return sqlite3_bind_blob64(st, i, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
    }
    case QMetaType::QDateTime: return bindText(st, i, v.toDateTime().toString(Qt::ISODateWithMs));
    case QMetaType::QDate: return bindText(st, i, v.toDate().toString(Qt::ISODate));
    case QMetaType::QTime: return bindText(st, i, v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")));
    default: return bindText(st, i, v.toString());
    }
}

QVariant column(sqlite3_stmt* st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return QVariant(static_cast<qlonglong>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(st, i));
    case SQLITE_NULL: return QVariant();
    case SQLITE_BLOB: {
        // Null for a zero-length blob; the result is then an empty array in a valid QVariant,
        // still distinct from NULL.
        const void* data = sqlite3_column_blob(st, i);
        return QVariant(QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(st, i)));
    }
    default: {
        // Fetched before the byte count, so that the count is that of the UTF-8 form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(st, i)));
    }
    }
}

}  // namespace appserver::sqlite

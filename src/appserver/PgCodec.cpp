/*
 * Converts between QVariant and the values libpq sends and receives. Encoding goes by the
 * variant's type, decoding by the result column's type, and the two are not exact mirrors: an int
 * comes back as qlonglong and a QTime as a QDateTime. Decoding does not throw on text it cannot
 * parse; it hands that text back as a string.
 */
#include "appserver/PgCodec.h"
#include <QDateTime>
#include <libpq-fe.h>

namespace appserver::pg {

Param encode(const QVariant& v)
{
    Param p;
    if (!v.isValid() || v.isNull()) {
        p.null = true;
        return p;
    }
    switch (v.typeId()) {
    case QMetaType::Bool: p.type = kBool; p.data = v.toBool() ? "t" : "f"; break;
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
        // type stays kUnknown, so the server infers it; the driver's prepare turns to the fallback
        // only on its typed second try.
        p.fallback = kInt8; p.data = QByteArray::number(v.toLongLong()); break;
    case QMetaType::Double: case QMetaType::Float:
        // 17 significant digits bring a double back exactly: 0.1 is sent as 0.10000000000000001.
        p.fallback = kFloat8; p.data = QByteArray::number(v.toDouble(), 'g', 17); break;
    case QMetaType::QByteArray: p.type = kBytea; p.binary = true; p.data = v.toByteArray(); break;
    case QMetaType::QDate: p.type = kDate; p.data = v.toDate().toString(Qt::ISODate).toLatin1(); break;
    case QMetaType::QDateTime:
        // The variant's own clock reading is sent, with no zone or offset.
        p.type = kTimestamp;
        p.data = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
        break;
    case QMetaType::QTime: p.type = kTime; p.data = v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1(); break;
    default: p.data = v.toString().toUtf8(); break;
    }
    return p;
}

QVariant decode(const pg_result* r, int row, int col)
{
    if (PQgetisnull(r, row, col)) return QVariant();
    const char* text = PQgetvalue(r, row, col);
    const int length = PQgetlength(r, row, col);
    // raw does not copy: it is valid only while r lives, so no case returns it directly.
    const QByteArray raw = QByteArray::fromRawData(text, length);
    bool ok = false;
    switch (PQftype(r, col)) {
    case kBool: return QVariant(raw == "t");
    case kInt2: case kInt4: case kInt8: case kOid: {
        const qlonglong v = raw.toLongLong(&ok);
        if (ok) return QVariant(v);
        break;
    }
    case kFloat4: case kFloat8: case kNumeric: {
        const double v = raw.toDouble(&ok);
        if (ok) return QVariant(v);
        break;
    }
    case kDate: {
        const QDate d = QDate::fromString(QString::fromLatin1(raw), Qt::ISODate);
        if (d.isValid()) return QVariant(d);
        break;
    }
    case kTimestamp: {
        QString s = QString::fromLatin1(raw);
        // "2024-03-05 08:30:00.25" becomes "2024-03-05T08:30:00.25" and is read with 250 ms;
        // "infinity" is not a valid date and ends as text.
        s.replace(QLatin1Char(' '), QLatin1Char('T'));
        const QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
        if (dt.isValid()) return QVariant(dt);
        break;
    }
    case kTime: {
        const QTime t = QTime::fromString(QString::fromLatin1(raw), Qt::ISODateWithMs);
        if (t.isValid()) return QVariant(QDateTime(QDate(1899, 12, 30), t));
        break;
    }
    case kBytea: {
        size_t n = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
        if (!bytes) break;
        // Copies the bytes before libpq's buffer is freed.
        const QByteArray out(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n));
        PQfreemem(bytes);
        return QVariant(out);
    }
    default: break;
    }
    // Reached by types with no case above, kTimestampTz among them, and by values that failed to
    // parse.
    return QVariant(QString::fromUtf8(text, length));
}

}  // namespace appserver::pg

/*
 * Opens a database through the driver that fits its address and turns what that driver reads into
 * typed packets. SQL goes to the driver either at once through select, or early through
 * selectAhead, whose ticket takeAhead later redeems; both answers end in packetOf, which settles
 * the column types first and converts the cells afterwards. The methods defined here that use an
 * open session test the connection first. When it has closed, select and beginRun raise
 * DatabaseGone, while changeMark, selectAhead and takeAhead return an empty result that sends the
 * caller another way.
 */
#include "appserver/Database.h"
#include "appserver/PgAddress.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QDateTime>
#include <cmath>

namespace appserver {

namespace {

// Date columns arrive as ISO text from SQLite and as QDate/QDateTime from other drivers.
bool readDate(const QVariant& v, TDateTime& out)
{
    if (v.typeId() == QMetaType::QDate) { out = qDateToDateTime(v.toDate()); return true; }
    if (v.typeId() == QMetaType::QDateTime) { out = qDateTimeToDateTime(v.toDateTime()); return true; }
    const QString s = v.toString().trimmed();
    // Ten characters is the length of a bare date such as 2024-03-05; text of another length is
    // parsed as date and time.
    if (s.size() == 10) {
        const QDate d = QDate::fromString(s, Qt::ISODate);
        if (!d.isValid()) return false;
        out = qDateToDateTime(d);
        return true;
    }
    QString t = s;
    t.replace(QLatin1Char(' '), QLatin1Char('T'));
    const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid()) return false;
    out = qDateTimeToDateTime(dt);
    return true;
}

// A real in an integer column (SQLite keeps one) that is no whole number: converting it would
// round it, so it stays a real and the dataset that reads it refuses it.
bool fractionalReal(const QVariant& v)
{
    if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float) return false;
    const double d = v.toDouble();
    // NaN and the infinities count as fractional because no integer can hold them. 3.0 gives false
    // and goes on to the integer conversion, 3.5 gives true.
    return !std::isfinite(d) || d != std::trunc(d);
}

// Each case either returns a value of the column's type or breaks to the fallback at the end, so a
// cell that does not convert raises nothing here. Text "abc" in an ftInteger column leaves ok
// false and takes that path.
Variant toVariant(const QVariant& v, TFieldType type)
{
    if (!v.isValid() || v.isNull()) return Variant::null();
    bool ok = false;
    if ((type == TFieldType::ftSmallint || type == TFieldType::ftInteger || type == TFieldType::ftLargeint) && fractionalReal(v))
        return Variant::fromQVariant(v);
    switch (type) {
    case TFieldType::ftSmallint: {
        const qlonglong i = v.toLongLong(&ok);
        // 40000 is above INT16_MAX (32767), so it breaks to the fallback with its value whole
        // instead of being cut to 16 bits.
        if (ok && i >= INT16_MIN && i <= INT16_MAX) return Variant::fromSmallInt(static_cast<int16_t>(i));
        break;
    }
    case TFieldType::ftInteger: {
        const qlonglong i = v.toLongLong(&ok);
        // 3000000000 is above INT32_MAX, so the cell becomes a 64-bit value although its column
        // stays ftInteger.
        if (ok) return i >= INT32_MIN && i <= INT32_MAX ? Variant(static_cast<int>(i)) : Variant(static_cast<qint64>(i));
        break;
    }
    case TFieldType::ftLargeint: {
        const qlonglong i = v.toLongLong(&ok);
        if (ok) return Variant(static_cast<qint64>(i));
        break;
    }
    case TFieldType::ftFloat: {
        const double d = v.toDouble(&ok);
        if (ok) return Variant(d);
        break;
    }
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: {
        TDateTime d = 0;
        if (readDate(v, d)) return Variant::fromDate(d);
        break;
    }
    case TFieldType::ftBoolean: return Variant(v.toBool());
    case TFieldType::ftBlob: return Variant::fromBytes(v.toByteArray());
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftMemo: return Variant(v.toString());
    default: break;
    }
    // A value that does not fit its column's declared type (SQLite allows it) stays as is.
    return Variant::fromQVariant(v);
}

// Columns without a declared type (expressions) take the type of their values.
TFieldType inferType(const QVector<QVector<QVariant>>& rows, int col)
{
    // ftUnknown stands for "no value seen yet": nulls are skipped and do not influence the type.
    TFieldType t = TFieldType::ftUnknown;
    for (const auto& row : rows) {
        const QVariant& v = row[col];
        if (!v.isValid() || v.isNull()) continue;
        TFieldType vt;
        switch (v.typeId()) {
        case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short:
        case QMetaType::UInt: case QMetaType::ULongLong: {
            const qlonglong i = v.toLongLong();
            vt = (i >= INT32_MIN && i <= INT32_MAX) ? TFieldType::ftInteger : TFieldType::ftLargeint;
            break;
        }
        case QMetaType::Double: case QMetaType::Float: vt = TFieldType::ftFloat; break;
        case QMetaType::QByteArray: vt = TFieldType::ftBlob; break;
        case QMetaType::QDate: vt = TFieldType::ftDate; break;
        case QMetaType::QDateTime: vt = TFieldType::ftDateTime; break;
        case QMetaType::Bool: vt = TFieldType::ftBoolean; break;
        default: vt = TFieldType::ftString; break;
        }
        // Widens the type as values arrive. 1 followed by 3000000000 gives ftLargeint, and a later
        // 2.5 makes it ftFloat; a mix that is not all numeric, such as a number and a date,
        // becomes text.
        if (t == TFieldType::ftUnknown || t == vt) t = vt;
        else if (isNumericType(t) && isNumericType(vt)) t = (t == TFieldType::ftFloat || vt == TFieldType::ftFloat) ? TFieldType::ftFloat : TFieldType::ftLargeint;
        else t = TFieldType::ftString;
    }
    // A column with no rows or only nulls becomes text, so ftUnknown never leaves this function.
    return t == TFieldType::ftUnknown ? TFieldType::ftString : t;
}

}  // namespace

QString SqlDriver::closedText() const
{
    return QStringLiteral("Se perdió la conexión con la base de datos; cierre el módulo y vuelva a ingresar");
}

Database::Database(std::unique_ptr<SqlDriver> driver) : m_driver(std::move(driver)) {}

Database::~Database() = default;

std::unique_ptr<Database> Database::open(const QString& address, const QString& password)
{
    if (address.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("No se indicó la base de datos"));
    std::unique_ptr<SqlDriver> driver = isPostgresAddress(address) ? makePostgresDriver() : makeSqliteDriver();
    driver->open(address, password);
    // The object is built only after the driver has opened; if open raises, the unique_ptr frees
    // the driver. The constructor is private, which rules out make_unique.
    return std::unique_ptr<Database>(new Database(std::move(driver)));
}

void Database::beginRun()
{
    if (!m_driver->isOpen()) throw DatabaseGone(m_driver->closedText());
    m_driver->beginRun();
}

QByteArray Database::changeMark()
{
    if (!m_driver->isOpen()) return QByteArray();
    return m_driver->changeMark();
}

TDataPacket Database::select(const QString& sql, const TParams& params, const ReadPolicy& policy, QByteArray* mark)
{
    // Cleared before anything can raise, so a failed call never leaves the caller holding the mark
    // of an earlier answer.
    if (mark) mark->clear();
    if (!m_driver->isOpen()) throw DatabaseGone(m_driver->closedText());
    RawResult raw;
    try {
        raw = m_driver->run(sql, params, policy, mark);
    } catch (const DatabaseGone&) {
        // This handler must stay ahead of the next one: DatabaseGone is an EDatabaseError, and
        // rewrapping it there would lose the type that tells callers the session is over.
        throw;
    } catch (const EDatabaseError& e) {
        if (policy.provider.isEmpty()) throw;
        throw EDatabaseError(policy.provider + QStringLiteral(": ") + e.Message);
    }
    return packetOf(std::move(raw));
}

quint64 Database::selectAhead(const QString& sql, const TParams& params, const ReadPolicy& policy)
{
    if (!m_driver->isOpen()) return 0;
    try {
        // A ticket of 0 is not an error for the caller: takeAhead answers it with nothing, and the
        // statement can then go through select, which reports the failure.
        return m_driver->runAhead(sql, params, policy);
    } catch (const EDatabaseError&) {
        return 0;  // asked in its turn, the statement says what is wrong with it
    }
}

std::optional<TDataPacket> Database::takeAhead(quint64 ticket)
{
    if (!ticket || !m_driver->isOpen()) return std::nullopt;
    std::optional<RawResult> raw = m_driver->takeAhead(ticket);
    if (!raw) return std::nullopt;
    return packetOf(std::move(*raw));
}

// Needs at least one cell per column in each row, since cells are read by column index without a
// check.
TDataPacket Database::packetOf(RawResult&& raw)
{
    TDataPacket packet;
    const int n = static_cast<int>(raw.columns.size());
    packet.Columns = raw.columns;
    for (int i = 0; i < n; ++i) {
        TColumnInfo& c = packet.Columns[i];
        if (c.DataType == TFieldType::ftUnknown) c.DataType = inferType(raw.rows, i);
        // A text column without a declared length gets that of its longest value: "ab" and "abcde"
        // give 5, no rows or only nulls give 1. This has to happen before the loop below empties
        // the driver's rows.
        if (isTextType(c.DataType) && c.Size == 0) {
            int longest = 0;
            for (const auto& row : raw.rows) longest = std::max(longest, static_cast<int>(row[i].toString().size()));
            c.Size = std::max(longest, 1);
        }
    }
    packet.Rows.reserve(raw.rows.size());
    for (auto& row : raw.rows) {
        QVector<Variant> out(n);
        for (int i = 0; i < n; ++i) out[i] = toVariant(row[i], packet.Columns[i].DataType);
        packet.Rows.push_back(std::move(out));
        // The driver's row goes as the answer's comes, so that the rows are held about once
        // (what the answer limit counts).
        row = QVector<QVariant>();
    }
    return packet;
}

}  // namespace appserver

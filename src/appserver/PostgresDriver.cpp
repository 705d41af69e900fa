// PostgreSQL: the company-wide database, on libpq. Statements go through the extended
// protocol, which refuses several statements in one text and binds values apart from it.
//
// Read-only at the database level: the session's transactions default to READ ONLY, every
// statement runs in a READ ONLY transaction that is always rolled back, and a provider's
// statement runs as the reader role, which may read neither the users nor their hashes.
//
// Change marks are snapshots (pg_current_snapshot: xmin:xmax:xip). A snapshot tells which
// transactions count as committed: those below xmax and not in xip that have ended and
// committed. Any transaction that ends moves that line: one listed in xip leaves the list,
// and one at or above xmax pushes xmax past itself (xmax is one more than the latest ended
// transaction). Only transactions that write get a transaction id, and subtransactions end
// with their top-level one, so two equal snapshots mean that no write was committed (nor
// rolled back) in between, and every statement of ours would read the same data. Xids are
// 64-bit there (with the epoch): no wraparound can make an old text come back. What lies
// outside MVCC (sequences, settings, the clock, statistics views) is not covered, and the
// answer store keeps no statement that reads such things. Transaction ids belong to the
// whole server, so a commit in any of its databases counts as a change here too: a lost
// reuse, never a stale answer. The statement runs REPEATABLE
// READ, so that the snapshot taken first in its transaction is the one its answer is read
// in.
#include "appserver/Database.h"
#include "appserver/PgAddress.h"
#include "appserver/SqlBinding.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <libpq-fe.h>
#include <vector>

namespace appserver {

namespace {

// Type identifiers of the built-in types (fixed in PostgreSQL's catalog).
enum PgType : Oid {
    kUnknownParam = 0, kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
    kText = 25, kOid = 26, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
    kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700,
};

struct Result {
    PGresult* R = nullptr;
    explicit Result(PGresult* r) : R(r) {}
    ~Result() { if (R) PQclear(R); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ExecStatusType Status() const { return R ? PQresultStatus(R) : PGRES_FATAL_ERROR; }
    QString State() const { return R ? QString::fromLatin1(PQresultErrorField(R, PG_DIAG_SQLSTATE)) : QString(); }
};

// One bound value as libpq takes it.
struct Param {
    Oid Type = kUnknownParam;   // 0: let PostgreSQL infer it from where the value stands
    Oid Fallback = kText;       // the type when it cannot (a lone "$1 IS NULL")
    bool Null = false;
    bool Binary = false;
    QByteArray Data;
};

Param Encode(const BoundValue& b)
{
    Param p;
    const Variant& v = b.Value;
    if (v.isEmptyOrNull()) {
        p.Null = true;
        return p;
    }
    auto dateText = [](TDateTime d) { return DateTimeToQDate(d).toString(Qt::ISODate).toLatin1(); };
    auto stampText = [](TDateTime d) { return DateTimeToQDateTime(d).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1(); };
    try {
        switch (b.DataType) {
        case TFieldType::ftDate: p.Type = kDate; p.Data = dateText(v.toDate()); return p;
        case TFieldType::ftDateTime: case TFieldType::ftTimeStamp: p.Type = kTimestamp; p.Data = stampText(v.toDate()); return p;
        case TFieldType::ftTime:
            p.Type = kTime;
            p.Data = DateTimeToQDateTime(v.toDate()).time().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
            return p;
        case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
        case TFieldType::ftShortint: case TFieldType::ftByte: case TFieldType::ftLongWord:
        case TFieldType::ftLargeint:
            p.Fallback = kInt8; p.Data = QByteArray::number(static_cast<qlonglong>(v.toInt64())); return p;
        case TFieldType::ftFloat: case TFieldType::ftSingle: case TFieldType::ftCurrency:
        case TFieldType::ftBCD: case TFieldType::ftFMTBcd:
            p.Fallback = kFloat8; p.Data = QByteArray::number(v.toDouble(), 'g', 17); return p;
        case TFieldType::ftBoolean: p.Type = kBool; p.Data = v.toBool() ? "t" : "f"; return p;
        case TFieldType::ftBlob: case TFieldType::ftGraphic: p.Type = kBytea; p.Binary = true; p.Data = v.toBytes(); return p;
        case TFieldType::ftString: case TFieldType::ftFixedChar: case TFieldType::ftWideString:
        case TFieldType::ftMemo: case TFieldType::ftWideMemo:
            p.Data = v.toString().toUtf8(); return p;
        default: break;
        }
        switch (v.type()) {
        case VarType::Date: p.Type = kTimestamp; p.Data = stampText(v.toDate()); return p;
        case VarType::Boolean: p.Type = kBool; p.Data = v.toBool() ? "t" : "f"; return p;
        case VarType::Bytes: p.Type = kBytea; p.Binary = true; p.Data = v.toBytes(); return p;
        case VarType::Array: break;
        default:
            if (v.isInteger()) { p.Fallback = kInt8; p.Data = QByteArray::number(static_cast<qlonglong>(v.toInt64())); return p; }
            if (v.isNumeric()) { p.Fallback = kFloat8; p.Data = QByteArray::number(v.toDouble(), 'g', 17); return p; }
            p.Data = v.toString().toUtf8();
            return p;
        }
    } catch (const Exception& e) {
        throw EDatabaseError(QStringLiteral("Valor no válido para el parámetro %1: %2").arg(b.Name, e.Message));
    }
    throw EDatabaseError(QStringLiteral("Valor no válido para el parámetro %1").arg(b.Name));
}

// The suite names its columns in upper case; PostgreSQL folds unquoted names to lower case.
QString ColumnName(const char* name)
{
    const QString n = QString::fromUtf8(name ? name : "");
    return n == n.toLower() ? n.toUpper() : n;
}

TColumnInfo ColumnOf(const PGresult* r, int i)
{
    TColumnInfo c;
    c.Name = ColumnName(PQfname(r, i));
    // An expression has no table behind it and takes the type of its values, as on SQLite.
    if (PQftable(r, i) == InvalidOid) {
        c.DataType = TFieldType::ftUnknown;
        return c;
    }
    const int mod = PQfmod(r, i);
    switch (PQftype(r, i)) {
    case kInt2: c.DataType = TFieldType::ftSmallint; break;
    case kInt4: c.DataType = TFieldType::ftInteger; break;
    case kInt8: case kOid: c.DataType = TFieldType::ftLargeint; break;
    case kFloat4: case kFloat8: case kNumeric: c.DataType = TFieldType::ftFloat; break;
    case kBool: c.DataType = TFieldType::ftBoolean; break;
    case kBytea: c.DataType = TFieldType::ftBlob; break;
    case kDate: c.DataType = TFieldType::ftDate; break;
    case kTimestamp: case kTimestampTz: c.DataType = TFieldType::ftDateTime; break;
    case kTime: c.DataType = TFieldType::ftTime; break;
    case kBpchar: case kChar: c.DataType = TFieldType::ftFixedChar; c.Size = mod > 4 ? mod - 4 : 1; break;
    case kVarchar: c.DataType = TFieldType::ftString; c.Size = mod > 4 ? mod - 4 : 0; break;
    case kText: c.DataType = TFieldType::ftMemo; break;
    default: c.DataType = TFieldType::ftString; break;
    }
    return c;
}

QVariant ValueOf(const PGresult* r, int row, int col)
{
    if (PQgetisnull(r, row, col)) return QVariant();
    const char* text = PQgetvalue(r, row, col);
    const int length = PQgetlength(r, row, col);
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
        const QByteArray out(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n));
        PQfreemem(bytes);
        return QVariant(out);
    }
    default: break;
    }
    return QVariant(QString::fromUtf8(text, length));
}

// Every statement's transaction: read-only, one snapshot for all of it.
constexpr const char kBegin[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
constexpr const char kSnapshot[] = "SELECT pg_current_snapshot()::text";

// The server speaks the language its administrator set (lc_messages). The errors a report
// meets on a database of another schema are said in Spanish whatever it is, by their code.
QString SpanishText(const QString& state, const QString& text)
{
    // Values out of their type's range ("integer out of range", "smallint out of range", ...).
    if (state == QLatin1String("22003")) return QStringLiteral("un valor o un cálculo excede el rango de su tipo numérico");
    if (state == QLatin1String("22012")) return QStringLiteral("división por cero");
    static const QRegularExpression quoted(QStringLiteral("[\"«]([^\"»]+)[\"»]"));
    const QString name = quoted.match(text).captured(1);
    if (name.isEmpty()) return text;
    if (state == QLatin1String("42P01")) return QStringLiteral("no existe la tabla «%1»").arg(name);
    if (state == QLatin1String("42703")) return QStringLiteral("no existe la columna «%1»").arg(name);
    if (state == QLatin1String("42883")) return QStringLiteral("no existe la función «%1»").arg(name);
    if (state == QLatin1String("42601")) return QStringLiteral("error de sintaxis cerca de «%1»").arg(name);
    return text;
}

QByteArray SnapshotOf(const Result& r)
{
    if (r.Status() != PGRES_TUPLES_OK || PQntuples(r.R) != 1 || PQnfields(r.R) != 1 || PQgetisnull(r.R, 0, 0))
        return QByteArray();
    return QByteArray(PQgetvalue(r.R, 0, 0), PQgetlength(r.R, 0, 0));
}

class PostgresDriver final : public SqlDriver {
public:
    ~PostgresDriver() override
    {
        if (m_conn) PQfinish(m_conn);
    }

    bool IsOpen() const override { return m_conn != nullptr; }

    void Open(const QString& address, const QString& password) override
    {
        const PgAddress a = ParsePgAddress(address);
        m_conn = ConnectPostgres(a, [&password] { return password; });
        Command("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");

        const char* role = kReaderRole;
        Result r(PQexecParams(m_conn, "SELECT pg_has_role(current_user, oid, 'MEMBER') FROM pg_roles WHERE rolname = $1",
                              1, nullptr, &role, nullptr, nullptr, 0));
        if (r.Status() != PGRES_TUPLES_OK) throw Failure(r);
        if (PQntuples(r.R) == 0)
            throw EDatabaseError(QStringLiteral("La base de datos no tiene el rol de lectura %1: créelo con «velmora db init»")
                                     .arg(QLatin1String(kReaderRole)));
        if (QByteArray(PQgetvalue(r.R, 0, 0)) != "t")
            throw EDatabaseError(QStringLiteral("El usuario de la conexión no puede actuar como %1").arg(QLatin1String(kReaderRole)));
        char* ident = PQescapeIdentifier(m_conn, kReaderRole, qstrlen(kReaderRole));
        if (!ident) throw EDatabaseError(QString::fromUtf8(PQerrorMessage(m_conn)));
        m_asReader = QByteArray(kBegin) + "; SET LOCAL ROLE " + ident;
        PQfreemem(ident);
    }

    QString ClosedText() const override { return Lost(QString()).Message; }

    QByteArray ChangeMark() override
    {
        if (Broken()) return QByteArray();
        Result r(PQexec(m_conn, kSnapshot));
        return SnapshotOf(r);
    }

    RawResult Run(const QString& sql, const TParams& params, const ReadPolicy& policy,
                   QByteArray* mark) override
    {
        if (Broken()) throw Lost(QString());
        const BoundStatement bound = BindStatement(sql, params, PlaceholderStyle::Numbered);
        std::vector<Param> values;
        values.reserve(bound.Values.size());
        for (const BoundValue& v : bound.Values) values.push_back(Encode(v));

        // A statement that cannot tell a value's type is prepared again with the types the
        // values carry; one that was dropped meanwhile (DEALLOCATE) is prepared again.
        bool typed = false, again = false;
        for (;;) {
            Transaction t(*this, policy.Trusted, mark);
            QString state;
            const Statement* st = Prepare(bound.Sql, values, typed, state);
            if (!st) {
                if (!typed && state == QLatin1String("42P18")) { typed = true; continue; }
                if (Broken()) throw Lost(m_lastError);
                throw EDatabaseError(m_lastError);
            }
            if (!st->Query) throw EDatabaseError(QStringLiteral("solo se permiten consultas de lectura"));

            std::vector<const char*> data(values.size());
            std::vector<int> lengths(values.size()), formats(values.size());
            for (size_t i = 0; i < values.size(); ++i) {
                data[i] = values[i].Null ? nullptr : values[i].Data.constData();
                lengths[i] = static_cast<int>(values[i].Data.size());
                formats[i] = values[i].Binary ? 1 : 0;
            }
            Result r(PQexecPrepared(m_conn, st->Name.constData(), static_cast<int>(values.size()), data.data(),
                                    lengths.data(), formats.data(), 0));
            if (r.Status() == PGRES_COPY_OUT || r.Status() == PGRES_COPY_IN || r.Status() == PGRES_COPY_BOTH) {
                Drain();
                throw EDatabaseError(QStringLiteral("solo se permiten consultas de lectura"));
            }
            if (r.Status() != PGRES_TUPLES_OK) {
                if (r.State() == QLatin1String("26000") && !again) {
                    m_statements.clear();
                    again = true;
                    continue;
                }
                ThrowFailure(r);
            }
            if (!QByteArray(PQcmdStatus(r.R)).startsWith("SELECT"))
                throw EDatabaseError(QStringLiteral("solo se permiten consultas de lectura"));

            RawResult out;
            const int n = PQnfields(r.R), rows = PQntuples(r.R);
            out.Columns.reserve(n);
            for (int i = 0; i < n; ++i) out.Columns.push_back(ColumnOf(r.R, i));
            out.Rows.reserve(rows);
            for (int row = 0; row < rows; ++row) {
                QVector<QVariant> values(n);
                for (int i = 0; i < n; ++i) values[i] = ValueOf(r.R, row, i);
                out.Rows.push_back(std::move(values));
            }
            return out;
        }
    }

private:
    struct Statement {
        QByteArray Name;
        bool Query = false;  // it answers rows (a SET, a DELETE or a COPY does not)
    };

    // BEGIN READ ONLY (as the reader role for a provider's statement) ... ROLLBACK: nothing a
    // statement does outlives it, settings included.
    // With `mark`, the transaction's snapshot is read first, in the same round trip.
    class Transaction {
    public:
        Transaction(PostgresDriver& d, bool trusted, QByteArray* mark) : m_d(d)
        {
            QByteArray text = trusted ? QByteArray(kBegin) : m_d.m_asReader;
            if (mark) text += QByteArray("; ") + kSnapshot;
            // Only the last command's result comes back, or the first failure.
            Result r(PQexec(m_d.m_conn, text.constData()));
            if (r.Status() != (mark ? PGRES_TUPLES_OK : PGRES_COMMAND_OK)) {
                try {
                    m_d.ThrowFailure(r);
                } catch (...) {
                    End();  // a transaction that began and then failed is not left open
                    throw;
                }
            }
            if (mark) *mark = SnapshotOf(r);
        }
        ~Transaction() { End(); }

    private:
        void End()
        {
            Result r(PQexec(m_d.m_conn, "ROLLBACK"));
            // A connection that cannot roll back is not used again.
            if (r.Status() != PGRES_COMMAND_OK) m_d.Drop();
        }

        PostgresDriver& m_d;
    };

    void Command(const QByteArray& sql)
    {
        Result r(PQexec(m_conn, sql.constData()));
        if (r.Status() != PGRES_COMMAND_OK) ThrowFailure(r);
    }

    // The session has no way back: the password is not kept, so the user logs in again.
    static EDatabaseGone Lost(QString why)
    {
        QString text = QStringLiteral("Se perdió la conexión con el servidor PostgreSQL");
        // libpq explains on several lines; the first says what happened.
        why = why.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!why.isEmpty()) text += QStringLiteral(" (%1)").arg(why);
        return EDatabaseGone(text + QStringLiteral("; cierre el módulo y vuelva a ingresar"));
    }

    bool Broken() const { return !m_conn || PQstatus(m_conn) != CONNECTION_OK; }

    [[noreturn]] void ThrowFailure(const Result& r) const
    {
        if (Broken()) throw Lost(m_conn ? QString::fromUtf8(PQerrorMessage(m_conn)) : QString());
        throw Failure(r);
    }

    EDatabaseError Failure(const Result& r) const
    {
        const QString state = r.State();
        if (state == QLatin1String("25006")) return EDatabaseError(QStringLiteral("solo se permiten consultas de lectura"));
        QString text = r.R ? QString::fromUtf8(PQresultErrorField(r.R, PG_DIAG_MESSAGE_PRIMARY)) : QString();
        if (text.isEmpty()) text = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        return EDatabaseError(SpanishText(state, text));
    }

    void Drain()
    {
        PQputCopyEnd(m_conn, "refused");
        char* buffer = nullptr;
        while (PQgetCopyData(m_conn, &buffer, 0) > 0) PQfreemem(buffer);
        while (PGresult* r = PQgetResult(m_conn)) PQclear(r);
    }

    // The prepared statement for this text and these types: made once per session, with
    // whether it answers rows, found before anything runs.
    const Statement* Prepare(const QString& sql, const std::vector<Param>& values, bool typed, QString& state)
    {
        std::vector<Oid> types(values.size());
        const QByteArray text = sql.toUtf8();
        QByteArray key = text;
        for (size_t i = 0; i < values.size(); ++i) {
            types[i] = values[i].Type != kUnknownParam ? values[i].Type : (typed ? values[i].Fallback : kUnknownParam);
            key += '\0' + QByteArray::number(types[i]);
        }
        if (const auto it = m_statements.constFind(key); it != m_statements.constEnd()) return &*it;
        // Kept to a bound, for a client that sends ever new texts.
        if (m_statements.size() >= 500) {
            Command("DEALLOCATE ALL");
            m_statements.clear();
        }
        Statement st;
        st.Name = "velmora_" + QByteArray::number(++m_counter);
        Result p(PQprepare(m_conn, st.Name.constData(), text.constData(), static_cast<int>(types.size()), types.data()));
        if (p.Status() != PGRES_COMMAND_OK) {
            state = p.State();
            m_lastError = Failure(p).Message;
            return nullptr;
        }
        Result d(PQdescribePrepared(m_conn, st.Name.constData()));
        if (d.Status() != PGRES_COMMAND_OK) {
            state = d.State();
            m_lastError = Failure(d).Message;
            return nullptr;
        }
        st.Query = PQnfields(d.R) > 0;
        return &*m_statements.insert(key, st);
    }

    void Drop()
    {
        if (m_conn) PQfinish(m_conn);
        m_conn = nullptr;
    }

    PGconn* m_conn = nullptr;
    QByteArray m_asReader;
    QHash<QByteArray, Statement> m_statements;
    quint64 m_counter = 0;
    QString m_lastError;
};

}  // namespace

std::unique_ptr<SqlDriver> MakePostgresDriver() { return std::make_unique<PostgresDriver>(); }

}  // namespace appserver

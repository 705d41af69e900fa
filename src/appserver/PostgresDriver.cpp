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
#include "appserver/PgCodec.h"
#include "appserver/SqlBinding.h"
#include "appserver/StatementLimits.h"
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <poll.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <atomic>
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <libpq-fe.h>
#include <map>
#include <optional>
#include <vector>

namespace appserver {

namespace {

using namespace pg;  // the type identifiers

struct Result {
    PGresult* result = nullptr;
    explicit Result(PGresult* r) : result(r) {}
    ~Result() { if (result) PQclear(result); }
    Result(Result&& o) noexcept : result(std::exchange(o.result, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ExecStatusType status() const { return result ? PQresultStatus(result) : PGRES_FATAL_ERROR; }
    QString state() const { return result ? QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QString(); }
};

// A client value as the column it is bound to takes it: its declared type first, then its own.
Param encodeBound(const BoundValue& b)
{
    const Variant& v = b.value;
    if (v.isEmptyOrNull()) return encode(QVariant());
    try {
        switch (b.dataType) {
        case TFieldType::ftDate: return encode(dateTimeToQDate(v.toDate()));
        case TFieldType::ftDateTime: case TFieldType::ftTimeStamp: return encode(dateTimeToQDateTime(v.toDate()));
        case TFieldType::ftTime: return encode(dateTimeToQDateTime(v.toDate()).time());
        case TFieldType::ftSmallint: case TFieldType::ftInteger: case TFieldType::ftWord:
        case TFieldType::ftShortint: case TFieldType::ftByte: case TFieldType::ftLongWord:
        case TFieldType::ftLargeint:
            return encode(static_cast<qlonglong>(v.toInt64()));
        case TFieldType::ftFloat: case TFieldType::ftSingle: case TFieldType::ftCurrency:
        case TFieldType::ftBCD: case TFieldType::ftFMTBcd:
            return encode(v.toDouble());
        case TFieldType::ftBoolean: return encode(v.toBool());
        case TFieldType::ftBlob: case TFieldType::ftGraphic: return encode(v.toBytes());
        case TFieldType::ftString: case TFieldType::ftFixedChar: case TFieldType::ftWideString:
        case TFieldType::ftMemo: case TFieldType::ftWideMemo:
            return encode(v.toString());
        default: break;
        }
        switch (v.type()) {
        case VarType::Date: return encode(dateTimeToQDateTime(v.toDate()));
        case VarType::Boolean: return encode(v.toBool());
        case VarType::Bytes: return encode(v.toBytes());
        case VarType::Array: break;
        default:
            if (v.isInteger()) return encode(static_cast<qlonglong>(v.toInt64()));
            if (v.isNumeric()) return encode(v.toDouble());
            return encode(v.toString());
        }
    } catch (const Exception& e) {
        throw EDatabaseError(QStringLiteral("Valor no válido para el parámetro %1: %2").arg(b.name, e.Message));
    }
    throw EDatabaseError(QStringLiteral("Valor no válido para el parámetro %1").arg(b.name));
}

// The suite names its columns in upper case; PostgreSQL folds unquoted names to lower case.
QString columnName(const char* name)
{
    const QString n = QString::fromUtf8(name ? name : "");
    return n == n.toLower() ? n.toUpper() : n;
}

TColumnInfo columnOf(const PGresult* r, int i)
{
    TColumnInfo c;
    c.Name = columnName(PQfname(r, i));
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

// Every statement's transaction: read-only, one snapshot for all of it.
constexpr const char kBegin[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
constexpr const char kSnapshot[] = "SELECT pg_current_snapshot()::text";

// "permission denied for table gn_usuar" and its kin, with the object named. The server's
// text is English (lc_messages C or en), or already Spanish, or in a language we do not read:
// then without the name.
QString permissionText(const QString& text)
{
    struct Kind { const char* english; const char* spanish; };
    static const Kind kinds[] = {
        {"table", "la tabla"}, {"view", "la vista"}, {"materialized view", "la vista materializada"},
        {"sequence", "la secuencia"}, {"function", "la función"}, {"procedure", "el procedimiento"},
        {"schema", "el esquema"}, {"database", "la base de datos"}, {"column", "la columna"},
        {"relation", "la relación"}, {"type", "el tipo"}, {"language", "el lenguaje"},
        {"foreign table", "la tabla externa"}, {"large object", "el objeto grande"}, {"tablespace", "el espacio de tablas"},
        {"parameter", "el parámetro"},
    };
    static const QRegularExpression column(QStringLiteral("^permission denied for column (.+) of relation (.+)$"));
    if (const auto m = column.match(text); m.hasMatch())
        return QStringLiteral("permiso denegado para la columna «%1» de la tabla «%2»").arg(m.captured(1), m.captured(2));
    const QString prefix = QStringLiteral("permission denied for ");
    if (text.startsWith(prefix)) {
        // The longest kind that the text names ("materialized view" before "view").
        const Kind* best = nullptr;
        for (const auto& k : kinds)
            if (text.mid(prefix.size()).startsWith(QLatin1String(k.english) + QLatin1Char(' '))
                && (!best || qstrlen(k.english) > qstrlen(best->english)))
                best = &k;
        if (best)
            return QStringLiteral("permiso denegado para %1 «%2»")
                .arg(QString::fromUtf8(best->spanish), text.mid(prefix.size() + qstrlen(best->english) + 1).remove(QLatin1Char('"')));
    }
    static const QRegularExpression action(QStringLiteral("^permission denied to (terminate process|cancel query|set parameter|set role|set session authorization)\\b\\s*\"?([^\"]*)"));
    if (const auto m = action.match(text); m.hasMatch()) {
        const QString what = m.captured(1), name = m.captured(2).trimmed();
        if (what == QLatin1String("terminate process")) return QStringLiteral("permiso denegado para terminar el proceso de otra sesión");
        if (what == QLatin1String("cancel query")) return QStringLiteral("permiso denegado para cancelar la consulta de otra sesión");
        if (what == QLatin1String("set parameter")) return QStringLiteral("permiso denegado para cambiar el parámetro «%1»").arg(name);
        return QStringLiteral("permiso denegado para cambiar de rol");
    }
    if (text.startsWith(QLatin1String("permiso denegado"))) return text;
    if (text.startsWith(QLatin1String("must be superuser")))
        return QStringLiteral("permiso denegado: solo un superusuario de PostgreSQL puede hacerlo");
    return QStringLiteral("permiso denegado");
}

// The server speaks the language its administrator set (lc_messages). The errors a report
// meets on a database of another schema are said in Spanish whatever it is, by their code.
QString spanishText(const QString& state, const QString& text)
{
    // Values out of their type's range ("integer out of range", "smallint out of range", ...).
    if (state == QLatin1String("22003")) return QStringLiteral("un valor o un cálculo excede el rango de su tipo numérico");
    if (state == QLatin1String("22012")) return QStringLiteral("división por cero");
    if (state == QLatin1String("42501")) return permissionText(text);
    static const QRegularExpression quoted(QStringLiteral("[\"«]([^\"»]+)[\"»]"));
    const QString name = quoted.match(text).captured(1);
    if (name.isEmpty()) return text;
    if (state == QLatin1String("42P01")) return QStringLiteral("no existe la tabla «%1»").arg(name);
    if (state == QLatin1String("42703")) return QStringLiteral("no existe la columna «%1»").arg(name);
    if (state == QLatin1String("42883")) return QStringLiteral("no existe la función «%1»").arg(name);
    if (state == QLatin1String("42601")) return QStringLiteral("error de sintaxis cerca de «%1»").arg(name);
    return text;
}

QByteArray snapshotOf(const Result& r)
{
    if (r.status() != PGRES_TUPLES_OK || PQntuples(r.result) != 1 || PQnfields(r.result) != 1 || PQgetisnull(r.result, 0, 0))
        return QByteArray();
    return QByteArray(PQgetvalue(r.result, 0, 0), PQgetlength(r.result, 0, 0));
}

// How long a backend has to answer a cancel request before its connection is given up: a
// process that is stopping waits a moment only; a statement over its limits keeps the session,
// so its backend gets time to answer even on a loaded server (whose own statement_timeout
// ends it a second after ours anyway).
constexpr int kCancelGraceMs = 400;
constexpr int kLimitGraceMs = 5000;

// One libpq connection and the statements prepared on it.
struct Connection {
    struct Statement {
        QByteArray name;
        bool query = false;  // it answers rows (a SET, a DELETE or a COPY does not)
    };
    PGconn* conn = nullptr;
    PGcancel* cancel = nullptr;
    QHash<QByteArray, Statement> statements;
    quint64 counter = 0;

    ~Connection() { close(); }
    void close()
    {
        if (cancel) PQfreeCancel(cancel);
        if (conn) PQfinish(conn);
        cancel = nullptr;
        conn = nullptr;
        statements.clear();
    }
    bool broken() const { return !conn || PQstatus(conn) != CONNECTION_OK; }
};

class PostgresDriver final : public SqlDriver {
public:
    ~PostgresDriver() override
    {
        ungrant();
        endAhead();
        dropConnecting();
    }

    bool isOpen() const override { return m_main.conn != nullptr && m_reader.conn != nullptr; }

    void open(const QString& address, const QString& password) override
    {
        PgAddress a = parsePgAddress(address);
        // The server's own side of the limit; the client's deadline holds whatever a
        // statement does to the setting.
        a.options.append({QStringLiteral("options"),
                          QStringLiteral("-c statement_timeout=%1").arg(qint64(statementSeconds()) * 1000 + 1000)});
        attach(m_main, connectPostgres(a, [&password] { return password; }));

        // Provider statements run on a connection of the reader role itself: it may read the
        // providers' tables and can become no other role, so no statement reaches the hashes.
        PgAddress reader = a;
        reader.user = QString::fromLatin1(kReaderRole);
        try {
            attach(m_reader, connectPostgres(reader, {}));
        } catch (const EDatabaseError& e) {
            throw EDatabaseError(QStringLiteral("No se pudo conectar con PostgreSQL como %1, el rol de lectura (dele LOGIN con "
                                                "«velmora db init» y un acceso que no pida contraseña: ~/.pgpass, peer): %2")
                                     .arg(QLatin1String(kReaderRole), e.Message));
        }
        for (Connection* c : {&m_main, &m_reader}) command(*c, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
        Result r(roundtrip(m_reader, [](PGconn* c) {
            return PQsendQuery(c, "SELECT r.rolsuper OR (t.relname IS NOT NULL AND (has_column_privilege(t.oid, 'cla_usua', 'SELECT')"
                                  " OR pg_has_role(r.oid, t.relowner, 'MEMBER')))"
                                  " FROM pg_roles r LEFT JOIN pg_class t ON t.oid = to_regclass('gn_usuar')"
                                  " WHERE r.rolname = current_user");
        }));
        if (r.status() != PGRES_TUPLES_OK || PQntuples(r.result) != 1) throw failure(m_reader, r);
        if (QByteArray(PQgetvalue(r.result, 0, 0)) != "f")
            throw EDatabaseError(QStringLiteral("El rol de lectura %1 puede leer las claves de los usuarios o actuar como el dueño "
                                                "de las tablas; quítele esos permisos")
                                     .arg(QLatin1String(kReaderRole)));
        // The side connections come up while the login is checked.
        for (int i = 0; i < sideConnections(); ++i)
            m_connecting.push_back(std::async(std::launch::async, [reader] { return connectPostgres(reader, {}); }));
    }

    QString closedText() const override { return lost(QString()).Message; }

    QByteArray changeMark() override
    {
        if (m_inRun) return m_runMark;
        if (m_main.broken()) return QByteArray();
        try {
            Result r(roundtrip(m_main, [](PGconn* c) { return PQsendQuery(c, kSnapshot); }));
            return snapshotOf(r);
        } catch (const EDatabaseError&) {
            return QByteArray();
        }
    }

    // Both connections read the snapshot the main one took first: the reader's transaction
    // adopts it (SET TRANSACTION SNAPSHOT).
    void beginRun() override
    {
        endRun();
        if (m_main.broken() || m_reader.broken()) throw lost(QString());
        m_inRun = true;  // from here on, endRun rolls back whatever began
        try {
            Result r(roundtrip(m_main, [](PGconn* c) {
                return PQsendQuery(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY;"
                                      " SELECT pg_export_snapshot(), pg_current_snapshot()::text");
            }));
            if (r.status() != PGRES_TUPLES_OK || PQntuples(r.result) != 1) throw failure(m_main, r);
            const QByteArray id(PQgetvalue(r.result, 0, 0));
            m_runMark = QByteArray(PQgetvalue(r.result, 0, 1));
            m_runSnapshot = id;
            const QByteArray text = adoptingSnapshot(m_reader, id);
            Result s(roundtrip(m_reader, [&text](PGconn* c) { return PQsendQuery(c, text.constData()); }));
            if (s.status() != PGRES_COMMAND_OK) throw failure(m_reader, s);
        } catch (const EDatabaseError&) {
            endRun();
            throw;
        }
    }

    void endRun() noexcept override
    {
        endAhead();  // also after a lost connection ended the run: the sides' transactions end here
        if (!m_inRun) return;
        m_inRun = false;
        m_runMark.clear();
        m_runSnapshot.clear();
        for (Connection* c : {&m_main, &m_reader}) {
            try {
                rollBack(*c, "ROLLBACK");
            } catch (...) {
                c->close();  // the server rolls back what a closed connection began
            }
        }
    }

    bool inRun() const override { return m_inRun; }

    void grantCompanies(const QString& user, const QVector<int>& companies) override
    {
        QByteArrayList codes;
        for (int c : companies) codes << QByteArray::number(c);
        m_readerPid = PQbackendPID(m_reader.conn);
        const QByteArray pid = QByteArray::number(m_readerPid);
        const QByteArray code = user.toUtf8();
        const QByteArray list = '{' + codes.join(',') + '}';
        try {
            write("SELECT velmora_abrir_conexion($1::integer, $2::varchar, $3::smallint[])", {pid, code, list});
        } catch (const DatabaseGone&) {
            throw;
        } catch (const EDatabaseError& e) {
            if (m_lastState == QLatin1String("42883"))
                throw EDatabaseError(QStringLiteral("La base de datos PostgreSQL no tiene la separación por empresas de esta versión: "
                                                    "créela de nuevo con «velmora db init»"));
            throw EDatabaseError(QStringLiteral("No se pudieron asignar las empresas del usuario a la conexión de lectura: %1").arg(e.Message));
        }
        m_granted = true;
        openSides(code, list);
    }

    RawResult run(const QString& sql, const TParams& params, const ReadPolicy& policy, QByteArray* mark) override
    {
        Connection& c = policy.trusted ? m_main : m_reader;
        if (c.broken()) throw lost(QString());
        return execute(c, bind(sql, params), mark, m_inRun);
    }

    quint64 runAhead(const QString& sql, const TParams& params, const ReadPolicy& policy) override
    {
        if (!m_inRun || policy.trusted || m_sides.empty()) return 0;
        // The side with the fewest statements waiting: each reads one at a time.
        Side* side = nullptr;
        for (const auto& s : m_sides)
            if (!s->conn.broken() && (!side || s->waiting < side->waiting)) side = s.get();
        if (!side) return 0;
        Bound bound = bind(sql, params);
        ++side->waiting;
        const QByteArray snapshot = m_runSnapshot;
        std::future<RawResult> answer = std::async(std::launch::async, [this, side, bound = std::move(bound), snapshot] {
            std::lock_guard<std::mutex> lock(side->busy);
            if (side->stop.load(std::memory_order_acquire)) throw EDatabaseError(cancelledText());
            if (side->snapshot != snapshot) {
                // The side's own transaction on the run's snapshot: the same state as the run's.
                const QByteArray text = adoptingSnapshot(side->conn, snapshot);
                side->snapshot = snapshot;  // from here on, endRun rolls it back
                command(side->conn, text);
            }
            return execute(side->conn, bound, nullptr, true, &side->stop);
        });
        m_ahead.emplace(++m_aheadCount, Ahead{side, std::move(answer)});
        return m_aheadCount;
    }

    std::optional<RawResult> takeAhead(quint64 ticket) override
    {
        const auto it = m_ahead.find(ticket);
        if (it == m_ahead.end()) return std::nullopt;
        Ahead ahead = std::move(it->second);
        m_ahead.erase(it);
        --ahead.side->waiting;
        try {
            return ahead.answer.get();
        } catch (...) {
            return std::nullopt;  // the caller asks it itself, and learns why
        }
    }

private:
    // What begins a transaction of `c` on the snapshot the run's main connection exported.
    static QByteArray adoptingSnapshot(const Connection& c, const QByteArray& id)
    {
        char* literal = PQescapeLiteral(c.conn, id.constData(), static_cast<size_t>(id.size()));
        if (!literal) throw EDatabaseError(QString::fromUtf8(PQerrorMessage(c.conn)));
        const QByteArray text = QByteArray(kBegin) + "; SET TRANSACTION SNAPSHOT " + literal;
        PQfreemem(literal);
        return text;
    }

    // A statement's text with its markers numbered and its values encoded.
    struct Bound {
        QString sql;
        std::vector<Param> values;
    };

    static Bound bind(const QString& sql, const TParams& params)
    {
        const BoundStatement bound = bindStatement(sql, params, PlaceholderStyle::Numbered);
        Bound out{bound.sql, {}};
        out.values.reserve(bound.values.size());
        for (const BoundValue& v : bound.values) out.values.push_back(encodeBound(v));
        return out;
    }

    // Runs on `c` only, touching nothing of the driver's but what reads it: the side
    // connections call it from their own threads.
    RawResult execute(Connection& c, const Bound& bound, QByteArray* mark, bool inRun, const std::atomic<bool>* stop = nullptr)
    {
        const std::vector<Param>& values = bound.values;
        // A statement that cannot tell a value's type is prepared again with the types the
        // values carry; one that was dropped meanwhile (DEALLOCATE) is prepared again.
        bool typed = false, again = false;
        for (;;) {
            Scope scope(*this, c, mark, inRun);
            QString state, error;
            const Connection::Statement* st = prepare(c, bound.sql, values, typed, state, error);
            if (!st) {
                if (!typed && state == QLatin1String("42P18")) { typed = true; continue; }
                if (c.broken()) throw lost(error);
                throw EDatabaseError(error);
            }
            if (!st->query) throw EDatabaseError(QStringLiteral("solo se permiten consultas de lectura"));

            std::vector<const char*> data(values.size());
            std::vector<int> lengths(values.size()), formats(values.size());
            for (size_t i = 0; i < values.size(); ++i) {
                data[i] = values[i].null ? nullptr : values[i].data.constData();
                lengths[i] = static_cast<int>(values[i].data.size());
                formats[i] = values[i].binary ? 1 : 0;
            }
            RawResult out;
            qint64 bytes = 0;
            auto row = [&](const PGresult* r) {
                const int n = PQnfields(r);
                QVector<QVariant> values(n);
                for (int i = 0; i < n; ++i) values[i] = decode(r, 0, i);
                bytes += answerRowBytes(values);
                if (bytes > kMaxAnswerBytes) return false;
                out.rows.push_back(std::move(values));
                return true;
            };
            Result r(roundtrip(c, [&](PGconn* conn) {
                return PQsendQueryPrepared(conn, st->name.constData(), static_cast<int>(values.size()), data.data(),
                                           lengths.data(), formats.data(), 0);
            }, row, stop));
            if (r.status() == PGRES_COPY_OUT || r.status() == PGRES_COPY_IN || r.status() == PGRES_COPY_BOTH) {
                drain(c);
                throw EDatabaseError(QStringLiteral("solo se permiten consultas de lectura"));
            }
            if (r.status() != PGRES_TUPLES_OK) {
                if (r.state() == QLatin1String("26000") && !again) {
                    c.statements.clear();
                    again = true;
                    continue;
                }
                throwFailure(c, r);
            }
            if (!QByteArray(PQcmdStatus(r.result)).startsWith("SELECT"))
                throw EDatabaseError(QStringLiteral("solo se permiten consultas de lectura"));
            const int n = PQnfields(r.result);
            out.columns.reserve(n);
            for (int i = 0; i < n; ++i) out.columns.push_back(columnOf(r.result, i));
            return out;
        }
    }

    // Outside a run: BEGIN READ ONLY ... ROLLBACK, so that nothing a statement does outlives
    // it, settings included; with `mark`, the transaction's snapshot is read first, in the
    // same round trip. Within a run: a savepoint rolled back after the statement, in the
    // run's transaction, whose snapshot is the mark.
    class Scope {
    public:
        Scope(PostgresDriver& d, Connection& c, QByteArray* mark, bool run) : m_d(d), m_c(c), m_run(run)
        {
            QByteArray text = run ? QByteArray("SAVEPOINT velmora_statement") : QByteArray(kBegin);
            if (!run && mark) text += QByteArray("; ") + kSnapshot;
            // Only the last command's result comes back, or the first failure.
            Result r(m_d.roundtrip(m_c, [&text](PGconn* conn) { return PQsendQuery(conn, text.constData()); }));
            if (r.status() != (!run && mark ? PGRES_TUPLES_OK : PGRES_COMMAND_OK)) {
                try {
                    m_d.throwFailure(m_c, r);
                } catch (...) {
                    end();  // a transaction that began and then failed is not left open
                    throw;
                }
            }
            if (mark) *mark = run ? m_d.m_runMark : snapshotOf(r);
        }
        ~Scope() { end(); }

    private:
        // A savepoint released as well: a run's savepoints do not pile up.
        void end()
        {
            m_d.rollBack(m_c, m_run ? "ROLLBACK TO SAVEPOINT velmora_statement; RELEASE SAVEPOINT velmora_statement"
                                    : "ROLLBACK");
        }

        PostgresDriver& m_d;
        Connection& m_c;
        const bool m_run;
    };

    // On the login connection, in the database's own table, on the database server's clock:
    // the row stays locked until it is written, so that processes take their turns.
    class PgRecord final : public FailureRecord {
    public:
        PgRecord(PostgresDriver& d, const QString& user) : m_d(d), m_key(failureKey(user).toUtf8())
        {
            m_d.command(m_d.m_main, "BEGIN READ WRITE");
            m_open = true;
            auto rollback = qScopeGuard([this] { end(); });
            run("INSERT INTO gn_ingfa (cod_usua, num_fall, fec_prim, fec_prox, fec_bloq) VALUES ($1, 0, 0, 0, 0) ON CONFLICT DO NOTHING",
                {m_key});
            Result r = run("SELECT num_fall, fec_prim, fec_prox, fec_bloq, (extract(epoch FROM clock_timestamp()) * 1000)::bigint"
                           " FROM gn_ingfa WHERE cod_usua = $1 FOR UPDATE", {m_key});
            if (PQntuples(r.result) != 1) throw EDatabaseError(QStringLiteral("No se pudo registrar el intento de ingreso"));
            m_counts = {std::atoi(PQgetvalue(r.result, 0, 0)), std::atoll(PQgetvalue(r.result, 0, 1)), std::atoll(PQgetvalue(r.result, 0, 2)),
                        std::atoll(PQgetvalue(r.result, 0, 3))};
            m_now = std::atoll(PQgetvalue(r.result, 0, 4));
            rollback.dismiss();
        }
        ~PgRecord() override { end(); }

        LoginFailures counts() const override { return m_counts; }
        qint64 now() const override { return m_now; }
        bool lasting() const override { return false; }

        void write(const LoginFailures& after) override
        {
            if (!m_open) return;
            auto rollback = qScopeGuard([this] { end(); });
            if (after.count == 0) {
                run("DELETE FROM gn_ingfa WHERE cod_usua = $1", {m_key});
            } else {
                run("UPDATE gn_ingfa SET num_fall = $2, fec_prim = $3, fec_prox = $4, fec_bloq = $5 WHERE cod_usua = $1",
                    {m_key, QByteArray::number(after.count), QByteArray::number(after.first), QByteArray::number(after.next),
                     QByteArray::number(after.locked)});
            }
            // Guesses at ever new codes leave no more than a window's worth of rows.
            run("DELETE FROM gn_ingfa WHERE CASE WHEN fec_bloq > 0 THEN fec_bloq ELSE fec_prim END < $1::bigint AND cod_usua <> $2",
                {QByteArray::number(m_now - kFailureWindowMs), m_key});
            try {
                m_d.command(m_d.m_main, "COMMIT");
            } catch (const DatabaseGone&) {
                throw;
            } catch (const EDatabaseError& e) {
                throw EDatabaseError(QStringLiteral("No se pudo registrar el intento de ingreso: %1").arg(e.Message));
            }
            m_open = false;
            rollback.dismiss();
        }

    private:
        Result run(const char* sql, const QByteArrayList& values)
        {
            std::vector<const char*> data;
            for (const QByteArray& v : values) data.push_back(v.constData());
            Result r(m_d.roundtrip(m_d.m_main, [&](PGconn* c) {
                return PQsendQueryParams(c, sql, int(data.size()), nullptr, data.data(), nullptr, nullptr, 0);
            }));
            if (r.status() != PGRES_TUPLES_OK && r.status() != PGRES_COMMAND_OK) {
                try {
                    m_d.throwFailure(m_d.m_main, r);
                } catch (const DatabaseGone&) {
                    throw;
                } catch (const EDatabaseError& e) {
                    throw EDatabaseError(QStringLiteral("No se pudo registrar el intento de ingreso: %1").arg(e.Message));
                }
            }
            return r;
        }

        void end()
        {
            if (std::exchange(m_open, false)) m_d.rollBack(m_d.m_main, "ROLLBACK");
        }

        PostgresDriver& m_d;
        QByteArray m_key;
        LoginFailures m_counts;
        qint64 m_now = 0;
        bool m_open = false;
    };

    std::unique_ptr<FailureRecord> lockFailures(const QString& user) override { return std::make_unique<PgRecord>(*this, user); }

    // One statement with text values in a read-write transaction of the login connection (the
    // session's default is read-only), committed at once.
    void write(const char* sql, const QByteArrayList& values)
    {
        m_lastState.clear();
        command(m_main, "BEGIN READ WRITE");
        bool done = false;
        const auto end = qScopeGuard([&] { if (!done) rollBack(m_main, "ROLLBACK"); });
        std::vector<const char*> data;
        for (const QByteArray& v : values) data.push_back(v.constData());
        Result r(roundtrip(m_main, [&](PGconn* c) {
            return PQsendQueryParams(c, sql, int(data.size()), nullptr, data.data(), nullptr, nullptr, 0);
        }));
        if (r.status() != PGRES_TUPLES_OK && r.status() != PGRES_COMMAND_OK) {
            m_lastState = r.state();
            throwFailure(m_main, r);
        }
        command(m_main, "COMMIT");
        done = true;
    }

    // The reader connection's companies go with the session. Whatever stops this (a process
    // that is stopping, a lost connection) leaves rows that no backend matches any more; the
    // next login removes them.
    void ungrant()
    {
        if (!m_granted || m_main.broken() || cancelRequested()) return;
        m_granted = false;
        if (m_inRun) endRun();
        QByteArrayList pids{QByteArray::number(m_readerPid)};
        for (const auto& s : m_sides) pids << QByteArray::number(s->pid);
        try {
            write("SELECT velmora_cerrar_conexion(p) FROM unnest($1::integer[]) p", {'{' + pids.join(',') + '}'});
        } catch (const EDatabaseError&) {
        }
    }

    void attach(Connection& c, PGconn* conn)
    {
        c.conn = conn;
        c.cancel = PQgetCancel(conn);
        // The server's notices (NOTICE, WARNING) are its administrator's, in its log.
        PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    }

    // A connection that cannot roll back is not used again.
    void rollBack(Connection& c, const char* sql)
    {
        if (c.broken()) return;
        try {
            Result r(roundtrip(c, [sql](PGconn* conn) { return PQsendQuery(conn, sql); }));
            if (r.status() == PGRES_COMMAND_OK) return;
        } catch (const EDatabaseError&) {
        }
        drop(c);
    }

    void drop(Connection& c)
    {
        c.close();
        if (&c == &m_main || &c == &m_reader) m_inRun = false;
    }

    // Sends one request and reads all it answers: the last result, or the first failure.
    // Rows of a query, in single-row mode, go to `row` as they come; it answers false when
    // it wants no more. Waits no longer than the statement's time limit and stops at the
    // process's cancel: the backend is asked to cancel, and a backend that does not answer
    // that within a moment costs the connection.
    // With `stopFlag`, its setting cancels the request as the process's cancel does.
    PGresult* roundtrip(Connection& c, const std::function<int(PGconn*)>& send,
                        const std::function<bool(const PGresult*)>& row = {}, const std::atomic<bool>* stopFlag = nullptr)
    {
        if (cancelRequested()) {
            // The process is stopping; whatever the connection was doing is left to the server.
            drop(c);
            throw EDatabaseError(cancelledText());
        }
        if (c.broken()) throw lost(QString());
        if (!send(c.conn)) throw lost(QString::fromUtf8(PQerrorMessage(c.conn)));
        if (row) PQsetSingleRowMode(c.conn);
        const int seconds = statementSeconds();
        const QDeadlineTimer deadline(qint64(seconds) * 1000);
        QDeadlineTimer grace;
        auto stopAsked = [stopFlag] { return cancelRequested() || (stopFlag && stopFlag->load(std::memory_order_acquire)); };
        enum class Stop { None, Cancelled, Timeout, TooBig } stop = Stop::None;
        auto cancel = [&](Stop why) {
            stop = why;
            char error[256];
            if (c.cancel) PQcancel(c.cancel, error, sizeof error);
            grace = QDeadlineTimer(why == Stop::Cancelled ? kCancelGraceMs : kLimitGraceMs);
        };
        auto stopped = [&]() {
            switch (stop) {
            case Stop::Cancelled: return cancelledText();
            case Stop::Timeout: return timeoutText(seconds);
            case Stop::TooBig: return answerTooBigText();
            case Stop::None: break;
            }
            return QString();
        };
        PGresult* keep = nullptr;
        const auto clear = qScopeGuard([&keep] { if (keep) PQclear(keep); });
        auto check = [&] {
            if (stop == Stop::None) {
                if (stopAsked()) cancel(Stop::Cancelled);
                else if (deadline.hasExpired()) cancel(Stop::Timeout);
            } else if (grace.hasExpired()) {
                drop(c);
                throw lost(stopped());
            }
        };
        for (;;) {
            check();  // rows that keep coming do not outrun the limits either
            while (PQisBusy(c.conn)) {
                check();
                pollfd fds[2] = {{PQsocket(c.conn), POLLIN, 0}, {cancelDescriptor(), POLLIN, 0}};
                const int nfds = stop == Stop::None && fds[1].fd >= 0 ? 2 : 1;
                const qint64 left = (stop == Stop::None ? deadline : grace).remainingTime();
                // A stop flag is looked at between waits: they are short then.
                const int rc = ::poll(fds, nfds, int(std::clamp<qint64>(left, 0, stopFlag ? 20 : 1000)));
                if (rc < 0 && errno != EINTR) throw lost(QString::fromLocal8Bit(strerror(errno)));
                if (rc > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !PQconsumeInput(c.conn)) {
                    const QString why = QString::fromUtf8(PQerrorMessage(c.conn));
                    drop(c);
                    throw lost(why);
                }
            }
            PGresult* r = PQgetResult(c.conn);
            if (!r) break;
            const ExecStatusType status = PQresultStatus(r);
            if (status == PGRES_SINGLE_TUPLE) {
                if (stop == Stop::None && row && !row(r)) cancel(Stop::TooBig);
                PQclear(r);
                continue;
            }
            if (status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH) {
                if (keep) PQclear(keep);
                keep = r;
                break;  // the caller ends the copy
            }
            if (keep && PQresultStatus(keep) == PGRES_FATAL_ERROR) PQclear(r);  // the first failure stands
            else {
                if (keep) PQclear(keep);
                keep = r;
            }
        }
        if (stop != Stop::None) throw EDatabaseError(stopped());
        return std::exchange(keep, nullptr);
    }

    void command(Connection& c, const QByteArray& sql)
    {
        Result r(roundtrip(c, [&sql](PGconn* conn) { return PQsendQuery(conn, sql.constData()); }));
        if (r.status() != PGRES_COMMAND_OK) throwFailure(c, r);
    }

    // The session has no way back: the password is not kept, so the user logs in again.
    static DatabaseGone lost(QString why)
    {
        QString text = QStringLiteral("Se perdió la conexión con el servidor PostgreSQL");
        // libpq explains on several lines; the first says what happened.
        why = why.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
        if (!why.isEmpty()) text += QStringLiteral(" (%1)").arg(why);
        return DatabaseGone(text + QStringLiteral("; cierre el módulo y vuelva a ingresar"));
    }

    [[noreturn]] void throwFailure(const Connection& c, const Result& r) const
    {
        if (c.broken()) throw lost(c.conn ? QString::fromUtf8(PQerrorMessage(c.conn)) : QString());
        throw failure(c, r);
    }

    EDatabaseError failure(const Connection& c, const Result& r) const
    {
        const QString state = r.state();
        if (state == QLatin1String("25006")) return EDatabaseError(QStringLiteral("solo se permiten consultas de lectura"));
        if (state == QLatin1String("57014")) return EDatabaseError(timeoutText(statementSeconds()));
        QString text = r.result ? QString::fromUtf8(PQresultErrorField(r.result, PG_DIAG_MESSAGE_PRIMARY)) : QString();
        if (text.isEmpty() && c.conn) text = QString::fromUtf8(PQerrorMessage(c.conn)).trimmed();
        return EDatabaseError(spanishText(state, text));
    }

    void drain(Connection& c)
    {
        PQputCopyEnd(c.conn, "refused");
        char* buffer = nullptr;
        while (PQgetCopyData(c.conn, &buffer, 0) > 0) PQfreemem(buffer);
        while (PGresult* r = PQgetResult(c.conn)) PQclear(r);
    }

    // The prepared statement for this text and these types: made once per connection, with
    // whether it answers rows, found before anything runs.
    const Connection::Statement* prepare(Connection& c, const QString& sql, const std::vector<Param>& values, bool typed,
                                         QString& state, QString& error)
    {
        std::vector<Oid> types(values.size());
        const QByteArray text = sql.toUtf8();
        QByteArray key = text;
        for (size_t i = 0; i < values.size(); ++i) {
            types[i] = values[i].type != kUnknown ? values[i].type : (typed ? values[i].fallback : kUnknown);
            key += '\0' + QByteArray::number(types[i]);
        }
        if (const auto it = c.statements.constFind(key); it != c.statements.constEnd()) return &*it;
        // Kept to a bound, for a client that sends ever new texts.
        if (c.statements.size() >= 500) {
            command(c, "DEALLOCATE ALL");
            c.statements.clear();
        }
        Connection::Statement st;
        st.name = "velmora_" + QByteArray::number(++c.counter);
        Result p(roundtrip(c, [&](PGconn* conn) {
            return PQsendPrepare(conn, st.name.constData(), text.constData(), static_cast<int>(types.size()), types.data());
        }));
        if (p.status() != PGRES_COMMAND_OK) {
            state = p.state();
            error = failure(c, p).Message;
            return nullptr;
        }
        Result d(roundtrip(c, [&](PGconn* conn) { return PQsendDescribePrepared(conn, st.name.constData()); }));
        if (d.status() != PGRES_COMMAND_OK) {
            state = d.state();
            error = failure(c, d).Message;
            return nullptr;
        }
        st.query = PQnfields(d.result) > 0;
        return &*c.statements.insert(key, st);
    }

    // A connection of the reader role that reads ahead within a run, on a thread of its own,
    // in its own transaction on the run's snapshot.
    struct Side {
        Connection conn;
        int pid = 0;
        std::mutex busy;              // one statement at a time
        std::atomic<bool> stop{false};
        QByteArray snapshot;          // the run's, once its transaction began
        int waiting = 0;              // handed to it and not yet taken
    };
    struct Ahead {
        Side* side;
        std::future<RawResult> answer;
    };

    // How many side connections a session opens: VELMORA_SERVER_READ_AHEAD (0 to 8, 0 = none).
    static int sideConnections()
    {
        bool ok = false;
        const int n = qEnvironmentVariable("VELMORA_SERVER_READ_AHEAD").trimmed().toInt(&ok);
        return ok ? std::clamp(n, 0, 8) : 2;
    }

    // Each side gets the login's companies as the reader connection did. One that cannot be
    // had leaves the reading to the others (and to the reader connection, which reads all).
    void openSides(const QByteArray& user, const QByteArray& companies)
    {
        std::vector<std::unique_ptr<Side>> sides;
        QByteArrayList pids;
        for (std::future<PGconn*>& connecting : std::exchange(m_connecting, {})) {
            auto side = std::make_unique<Side>();
            try {
                attach(side->conn, connecting.get());
                command(side->conn, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
            } catch (const EDatabaseError&) {
                continue;
            }
            side->pid = PQbackendPID(side->conn.conn);
            pids << QByteArray::number(side->pid);
            sides.push_back(std::move(side));
        }
        if (sides.empty()) return;
        try {
            write("SELECT velmora_abrir_conexion(p, $2::varchar, $3::smallint[]) FROM unnest($1::integer[]) p",
                  {'{' + pids.join(',') + '}', user, companies});
        } catch (const EDatabaseError&) {
            return;
        }
        m_sides = std::move(sides);
    }

    // Side connections still coming up when the session ends (a login refused) are closed.
    void dropConnecting() noexcept
    {
        for (std::future<PGconn*>& connecting : std::exchange(m_connecting, {})) {
            try {
                if (PGconn* conn = connecting.get()) PQfinish(conn);
            } catch (...) {
            }
        }
    }

    // What was read ahead ends with the run: a statement still running is cancelled and
    // waited for, and each side's transaction is rolled back.
    void endAhead() noexcept
    {
        for (const auto& s : m_sides) s->stop.store(true, std::memory_order_release);
        for (auto& [ticket, a] : m_ahead) a.answer.wait();
        m_ahead.clear();
        for (const auto& s : m_sides) {
            s->waiting = 0;
            s->stop.store(false, std::memory_order_release);
            if (!s->snapshot.isEmpty()) {
                s->snapshot.clear();
                rollBack(s->conn, "ROLLBACK");
            }
        }
    }

    Connection m_main;    // the address's role: the login and the server's own statements
    Connection m_reader;  // the reader role: provider statements
    std::vector<std::future<PGconn*>> m_connecting;  // the sides until the login's companies are known
    std::vector<std::unique_ptr<Side>> m_sides;
    std::map<quint64, Ahead> m_ahead;  // after the sides: its answers are waited for first
    quint64 m_aheadCount = 0;
    QByteArray m_runSnapshot;  // the run's exported snapshot, which the sides adopt
    bool m_inRun = false;
    bool m_granted = false;  // the reader connection holds the login's companies
    int m_readerPid = 0;
    QByteArray m_runMark;  // the run's snapshot
    QString m_lastState;  // of the last failed write
};

}  // namespace

std::unique_ptr<SqlDriver> makePostgresDriver() { return std::make_unique<PostgresDriver>(); }

}  // namespace appserver

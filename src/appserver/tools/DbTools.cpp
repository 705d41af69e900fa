/*
 * Creates the suite's databases on SQLite or PostgreSQL and fills them with demonstration or
 * generated data. AdminDb hides the difference: callers write '?' placeholders, Exec and Query
 * lead to Run, and Run binds and reads values in each engine's own way. Begin and Commit nest by a
 * depth counter, so each step can protect itself and still be part of the caller's transaction.
 * The filling steps build on each other: the schema, the base data, the contracts, and then the
 * liquidations, which are computed from the contracts read back from the database.
 */
#include "appserver/tools/DbTools.h"
#include "appserver/PgAddress.h"
#include "appserver/Providers.h"
#include "platform/Exception.h"
#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QMap>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <cmath>
#include <tuple>

namespace dbtools {

namespace {

// Day number in a month of 30 days: the 31st and the last day of February both count as 30. So 16
// to 28 February 2025 is 30 - 16 + 1 = 15 days, as long as any other second half; in a leap year
// the 28th stays 28 and the 29th becomes 30.
int CommercialDay(const QDate& d)
{
    if (d.day() == 31) return 30;
    if (d.month() == 2 && d.day() == d.daysInMonth()) return 30;
    return d.day();
}

QString Iso(const QDate& d) { return d.toString(Qt::ISODate); }

// Rounds to two decimals, halves away from zero.
double Round2(double v) { return std::round(v * 100.0) / 100.0; }

// The months the demo and the generated databases liquidate.
const QDate kFirstMonth(2024, 10, 1);
// Both constants are the first day of their month and both months are included: October 2024 to
// March 2025, six in all.
const QDate kLastMonth(2025, 3, 1);

}  // namespace

// Reads a text built into the program as a Qt resource, so the tool needs no files beside it. The
// text is taken as UTF-8.
QString DbFile(const QString& name)
{
    QFile f(QStringLiteral(":/db/") + name);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Falta el archivo interno db/%1").arg(name));
    return QString::fromUtf8(f.readAll());
}

namespace {

// '?' placeholders (outside quotes and comments) as PostgreSQL's $1, $2, ...
QByteArray NumberedPlaceholders(const QString& sql)
{
    QString out;
    // Placeholders are numbered in order of appearance: `A = ? AND B = ?` becomes `A = $1 AND B =
    // $2`, which matches the order of the bound values.
    int n = 0;
    const qsizetype size = sql.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Copies the quoted text whole, so a '?' in it stays. A doubled quote inside ('it''s')
            // is read as two quoted texts side by side, with the same result. Without a closing
            // quote the rest is copied.
            const qsizetype end = sql.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? size : end + 1;
            out += QStringView(sql).mid(i, stop - i);
            // One less than the next position, because the loop adds one.
            i = stop - 1;
        } else if (c == QLatin1Char('-') && i + 1 < size && sql[i + 1] == QLatin1Char('-')) {
            // The line break is left for the next round, which copies it like any other character;
            // losing it would stretch the comment over the following line.
            const qsizetype end = sql.indexOf(QLatin1Char('\n'), i);
            const qsizetype stop = end < 0 ? size : end;
            out += QStringView(sql).mid(i, stop - i);
            i = stop - 1;
        } else if (c == QLatin1Char('?')) {
            out += QLatin1Char('$') + QString::number(++n);
        } else {
            out += c;
        }
    }
    return out.toUtf8();
}

// One value as libpq takes it: text, or binary for blobs; the type left to the server.
struct PgValue {
    // Owns the bytes that Run's pointer array refers to, so it has to live until the statement has
    // been executed.
    QByteArray Data;
    bool Null = false;
    bool Binary = false;
    // 0 leaves the type to the server, which infers it from the statement.
    Oid Type = 0;
};

PgValue PgValueOf(const QVariant& v)
{
    PgValue p;
    if (!v.isValid() || v.isNull()) { p.Null = true; return p; }
    switch (v.typeId()) {
    case QMetaType::Bool: p.Data = v.toBool() ? "t" : "f"; break;
    // 17 significant digits bring a double back unchanged when the server reads the text.
    case QMetaType::Double: case QMetaType::Float: p.Data = QByteArray::number(v.toDouble(), 'g', 17); break;
    // Bytes go in binary with their type stated, which spares them any escaping.
    case QMetaType::QByteArray: p.Data = v.toByteArray(); p.Binary = true; p.Type = 17; break;
    case QMetaType::QDate: p.Data = v.toDate().toString(Qt::ISODate).toLatin1(); break;
    case QMetaType::QDateTime: p.Data = v.toDateTime().toString(Qt::ISODateWithMs).toLatin1(); break;
    default: p.Data = v.toString().toUtf8(); break;
    }
    return p;
}

QVariant PgField(const PGresult* r, int row, int col)
{
    if (PQgetisnull(r, row, col)) return QVariant();
    const char* text = PQgetvalue(r, row, col);
    const int length = PQgetlength(r, row, col);
    switch (PQftype(r, col)) {
    case 16: return QVariant(text[0] == 't');
    case 20: case 21: case 23: case 26: return QVariant(QByteArray(text, length).toLongLong());
    case 700: case 701: return QVariant(QByteArray(text, length).toDouble());
    case 17: {
        size_t n = 0;
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
        if (!bytes) return QVariant();
        // Copied before PQfreemem releases libpq's buffer.
        const QByteArray out(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(n));
        PQfreemem(bytes);
        return QVariant(out);
    }
    default: return QVariant(QString::fromUtf8(text, length));
    }
}

// Goes by the type of the stored value, not by the column's declaration, since SQLite lets them
// differ from row to row. Text and blobs are copied because SQLite's pointers end with the next
// step or reset.
QVariant SqliteField(sqlite3_stmt* st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return QVariant(static_cast<qlonglong>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(st, i));
    case SQLITE_NULL: return QVariant();
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i)));
    default:
        return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i)));
    }
}

// Binds one value at the 1-based position i and returns SQLite's code, which the caller checks.
// Booleans are stored as 0 or 1 and dates as ISO text.
int SqliteBind(sqlite3_stmt* st, int i, const QVariant& v)
{
    if (!v.isValid() || v.isNull()) return sqlite3_bind_null(st, i);
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Bool:
        return sqlite3_bind_int64(st, i, v.toLongLong());
    case QMetaType::Double: case QMetaType::Float: return sqlite3_bind_double(st, i, v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        // SQLITE_TRANSIENT makes SQLite take its own copy; `b` is gone when this function returns,
        // before the statement runs.
        return sqlite3_bind_blob64(st, i, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
    }
    default: {
        const QByteArray text = (v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate) : v.toString()).toUtf8();
        return sqlite3_bind_text64(st, i, text.constData(), static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    }
}

// Frees a libpq result at the end of its scope, also when an exception passes; PQclear accepts
// null. Pass it by reference, since a copy would free the same result twice.
struct PgResult {
    PGresult* R;
    ~PgResult() { PQclear(R); }
};

}  // namespace

AdminDb::AdminDb(const QString& path, Mode mode, const std::function<QString()>& password)
    : m_path(path), m_mode(mode), m_postgres(appserver::IsPostgresAddress(path))
{
    if (m_postgres) {
        const appserver::PgAddress address = appserver::ParsePgAddress(path);
        // Closes the connection by hand: when a constructor throws, the class's destructor does
        // not run.
        auto fail = [&](const QString& why) {
            if (m_pg) PQfinish(m_pg);
            m_pg = nullptr;
            // The address is the administrator's own; its database is enough to tell which.
            return Exception(QStringLiteral("No se pudo abrir la base de datos PostgreSQL %1: %2").arg(address.DbName, why));
        };
        try {
            m_pg = appserver::ConnectPostgres(address, password);
        } catch (const Exception& e) {
            throw fail(e.Message);
        }
        // The server's notices ("table ... does not exist, skipping" for every table --force
        // replaces, ANALYZE's warnings) say nothing to the user; they stay in the server's log.
        PQsetNoticeProcessor(m_pg, [](void*, const char*) {}, nullptr);
        Exec(QStringLiteral("SET client_min_messages TO warning"));
        // For PostgreSQL the mode decides less here than for a file: Create refuses a database
        // that already has the suite's tables, and Replace drops them later, in InitSchema, inside
        // the transaction.
        if (mode == Mode::Create) {
            bool ours = false;
            try {
                // to_regclass gives null for a missing table instead of an error, so the question
                // can be asked of an empty database.
                ours = Scalar(QStringLiteral("SELECT to_regclass('gn_empre') IS NOT NULL")).toBool();
            } catch (const Exception& e) {
                throw fail(e.Message);
            }
            if (ours) throw fail(QStringLiteral("ya tiene las tablas de Velmora (use --force para reemplazarlas)"));
        }
        return;
    }

    const QFileInfo fi(path);
    if (mode == Mode::Create && fi.exists())
        throw Exception(QStringLiteral("El archivo «%1» ya existe").arg(path));
    if (mode == Mode::Existing && !fi.isFile())
        throw Exception(QStringLiteral("La base de datos «%1» no existe").arg(path));
    // The old file is deleted before the open, so the new database starts empty. The tests run
    // from left to right, and remove() is reached just for Replace with a file present.
    if (mode == Mode::Replace && fi.exists() && !QFile::remove(path))
        throw Exception(QStringLiteral("No se pudo reemplazar «%1»").arg(path));
    if (mode != Mode::Existing && !fi.absoluteDir().exists())
        throw Exception(QStringLiteral("La carpeta de «%1» no existe").arg(path));

    // An existing database is opened without the CREATE flag, so a file that vanished after the
    // test above gives an error and not an empty database.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_sqlite,
                                   SQLITE_OPEN_READWRITE | (mode == Mode::Existing ? 0 : SQLITE_OPEN_CREATE), nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when the open fails. It carries the message and
        // has to be closed; without one, the text comes from the code.
        const QString why = QString::fromUtf8(m_sqlite ? sqlite3_errmsg(m_sqlite) : sqlite3_errstr(rc));
        sqlite3_close_v2(m_sqlite);
        m_sqlite = nullptr;
        throw Exception(QStringLiteral("No se pudo abrir «%1»: %2").arg(path, why));
    }
    // Waits up to five seconds for another connection's lock before a statement fails.
    sqlite3_busy_timeout(m_sqlite, 5000);
    // SQLite checks foreign keys when a connection asks for it, and ignores this setting inside a
    // transaction, so it comes before the first Begin.
    Exec(QStringLiteral("PRAGMA foreign_keys = ON"));
}

// Undoes a transaction that is still open, which is what happens to a command that threw halfway.
// Errors are swallowed because a destructor must not throw during unwinding. The statements are
// finalized before the connection they belong to is closed.
AdminDb::~AdminDb()
{
    if (m_depth > 0) {
        try { Exec(QStringLiteral("ROLLBACK")); } catch (...) {}
    }
    for (sqlite3_stmt* st : std::as_const(m_statements)) sqlite3_finalize(st);
    if (m_sqlite) sqlite3_close_v2(m_sqlite);
    if (m_pg) PQfinish(m_pg);
}

// Does not return: callers rely on the throw and have no code for going on. The message is the
// engine's text, a line break and the statement; SchemaVersion cuts it at the first break.
void AdminDb::Fail(const QString& sql) const
{
    const QString why = m_pg ? QString::fromUtf8(PQerrorMessage(m_pg)).trimmed() : QString::fromUtf8(sqlite3_errmsg(m_sqlite));
    throw Exception(why + QStringLiteral("\n") + sql);
}

// Returns the prepared statement for this text with its values bound, preparing it the first time.
// m_statements keeps ownership until the destructor, so callers must not finalize it.
sqlite3_stmt* AdminDb::SqliteStatement(const QString& sql, const QVariantList& binds)
{
    sqlite3_stmt* st = m_statements.value(sql);
    if (!st) {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_sqlite, text.constData(), static_cast<int>(text.size()), &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            Fail(sql);
        }
        // A text with nothing but blanks or comments prepares without an error and gives no
        // statement.
        if (!st) throw Exception(QStringLiteral("Sentencia vacía"));
        m_statements.insert(sql, st);
    }
    // A statement that has been stepped refuses new values until it is reset. Clearing the old
    // ones makes a parameter left out now null instead of keeping the value of the previous run.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (int i = 0; i < binds.size(); ++i)
        if (SqliteBind(st, i + 1, binds[i]) != SQLITE_OK) Fail(sql);
    return st;
}

// Runs one statement on either engine; the rows are returned if `rows` is set and are otherwise
// read past. Failures are thrown with the statement's text.
QVector<QVariantList> AdminDb::Run(const QString& sql, const QVariantList& binds, bool rows)
{
    QVector<QVariantList> out;
    if (m_sqlite) {
        sqlite3_stmt* st = SqliteStatement(sql, binds);
        const int n = sqlite3_column_count(st);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!rows) continue;
            QVariantList row;
            row.reserve(n);
            for (int i = 0; i < n; ++i) row << SqliteField(st, i);
            out.push_back(std::move(row));
        }
        const bool ok = rc == SQLITE_DONE;
        if (!ok) {
            // The message is copied before the reset, and the reset leaves the cached statement
            // usable for the next call.
            const QString why = QString::fromUtf8(sqlite3_errmsg(m_sqlite));
            sqlite3_reset(st);
            throw Exception(why + QStringLiteral("\n") + sql);
        }
        sqlite3_reset(st);
        return out;
    }

    std::vector<PgValue> values;
    // All values are converted first; the arrays below hold pointers into them.
    for (const QVariant& b : binds) values.push_back(PgValueOf(b));
    std::vector<const char*> data;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;
    for (const PgValue& v : values) {
        // A null pointer is how libpq is told of an SQL null.
        data.push_back(v.Null ? nullptr : v.Data.constData());
        lengths.push_back(static_cast<int>(v.Data.size()));
        formats.push_back(v.Binary ? 1 : 0);
        types.push_back(v.Type);
    }
    auto failed = [&](const PgResult& r) {
        // The primary message is the server's sentence alone, without severity or position. With
        // no result at all, as when the connection breaks, the connection's message is used.
        const char* primary = r.R ? PQresultErrorField(r.R, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        throw Exception((primary ? QString::fromUtf8(primary) : QString::fromUtf8(PQerrorMessage(m_pg)).trimmed())
                        + QStringLiteral("\n") + sql);
    };
    PGresult* result = nullptr;
    // PQexec accepts several statements in one text, which the scripts need; a prepared statement
    // may hold just one.
    if (binds.isEmpty() && !rows) {
        result = PQexec(m_pg, sql.toUtf8().constData());
    } else {
        // Prepared once per text and types: the generators insert the same row shape many times.
        QByteArray key = sql.toUtf8();
        // The types are part of the key: a blob parameter gives ",17" and the same parameter as
        // null gives ",0", so the two are prepared apart. Sharing one statement would bind a value
        // under the wrong type.
        for (Oid t : types) key += ',' + QByteArray::number(t);
        QByteArray name = m_prepared.value(QString::fromUtf8(key));
        if (name.isEmpty()) {
            // Entries are only added, so size + 1 is a new name each time: admin_1, admin_2 and so
            // on.
            name = "admin_" + QByteArray::number(m_prepared.size() + 1);
            PgResult p{PQprepare(m_pg, name.constData(), NumberedPlaceholders(sql).constData(), static_cast<int>(types.size()),
                                 types.data())};
            if (PQresultStatus(p.R) != PGRES_COMMAND_OK) failed(p);
            m_prepared.insert(QString::fromUtf8(key), name);
        }
        // The last argument, 0, asks for results as text, which PgField expects.
        result = PQexecPrepared(m_pg, name.constData(), static_cast<int>(values.size()), data.data(), lengths.data(),
                                formats.data(), 0);
    }
    PgResult r{result};
    const ExecStatusType status = PQresultStatus(r.R);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) failed(r);
    if (rows && status == PGRES_TUPLES_OK) {
        const int n = PQnfields(r.R), count = PQntuples(r.R);
        for (int row = 0; row < count; ++row) {
            QVariantList values;
            for (int i = 0; i < n; ++i) values << PgField(r.R, row, i);
            out.push_back(std::move(values));
        }
    }
    return out;
}

// Runs a statement for its effect. Without values the text may be a whole script on both engines;
// with values it must be a single statement.
void AdminDb::Exec(const QString& sql, const QVariantList& binds)
{
    if (m_sqlite && binds.isEmpty()) {
        // Run as it is: the text may hold several statements.
        char* error = nullptr;
        if (sqlite3_exec(m_sqlite, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const QString why = QString::fromUtf8(error ? error : sqlite3_errmsg(m_sqlite));
            sqlite3_free(error);
            throw Exception(why + QStringLiteral("\n") + sql);
        }
        return;
    }
    Run(sql, binds, false);
}

QVector<QVariantList> AdminDb::Query(const QString& sql, const QVariantList& binds) { return Run(sql, binds, true); }

// First field of the first row. With no row the result is an invalid QVariant, which toInt() turns
// into 0 and toBool() into false.
QVariant AdminDb::Scalar(const QString& sql, const QVariantList& binds)
{
    const QVector<QVariantList> rows = Query(sql, binds);
    return rows.isEmpty() || rows[0].isEmpty() ? QVariant() : rows[0][0];
}

void AdminDb::Begin()
{
    // BEGIN comes before the count goes up, so if it fails the depth still says that nothing is
    // open.
    if (m_depth == 0) Exec(QStringLiteral("BEGIN"));
    ++m_depth;
}

// Just the outermost level reaches the database. `db init` goes to depth 1, InitSchema to 2 and
// RunScript to 3; their commits count 3, 2 and then 1, where COMMIT is sent.
void AdminDb::Commit()
{
    if (m_depth == 0) return;
    if (m_depth == 1) Exec(QStringLiteral("COMMIT"));
    // Lowered after the COMMIT, so a failed one leaves the depth at 1 and Rollback or the
    // destructor still undoes the work.
    --m_depth;
}

// Undoes every level at once, whatever the depth; the outer levels' own Rollback then finds 0 and
// does nothing. The exception has to be passed on after it, because outer code that continued
// would be working without a transaction.
void AdminDb::Rollback()
{
    if (m_depth == 0) return;
    m_depth = 0;
    try {
        Exec(QStringLiteral("ROLLBACK"));
    } catch (const Exception&) {
        // A connection that cannot roll back has nothing of ours left open.
    }
}

// All of the script or none of it. Within a transaction of the caller, a failure undoes the
// caller's work as well.
void AdminDb::RunScript(const QString& script)
{
    Begin();
    try {
        Exec(script);
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
}

namespace {

// The tables of the schema, in the order it creates them.
QStringList SchemaTables(const QString& schema)
{
    // Takes the word right after CREATE TABLE as the name, so the schema has to write it there.
    static const QRegularExpression re(QStringLiteral("CREATE\\s+TABLE\\s+(\\w+)"), QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (auto it = re.globalMatch(schema); it.hasNext();) out << it.next().captured(1).toUpper();
    return out;
}

void PostgresPrivileges(AdminDb& db, const QStringList& tables)
{
    const QString role = QString::fromLatin1(appserver::kReaderRole);
    // The role is the cluster's: another database may have made it, perhaps just now.
    // The server logs in as the reader role itself for the providers' statements.
    db.Exec(QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '%1') THEN CREATE ROLE %1 LOGIN;"
                           " ELSIF NOT (SELECT rolcanlogin FROM pg_roles WHERE rolname = '%1') THEN ALTER ROLE %1 LOGIN; END IF;"
                           " EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END$$").arg(role));
    QStringList readable;
    // Collects the tables that some provider lists and the schema creates, each once and
    // regardless of capitals. A table that no provider lists is left out, so the reader role gets
    // no grant on it here.
    for (const appserver::ProviderEntry& p : appserver::Providers())
        for (const QString& t : p.Tables)
            if (!readable.contains(t.toUpper()) && tables.contains(t.toUpper())) readable << t.toUpper();
    db.Exec(QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(tables.join(QStringLiteral(", "))));
    db.Exec(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(readable.join(QStringLiteral(", ")), role));
}

}  // namespace

void InitSchema(AdminDb& db)
{
    QString schema = DbFile(QStringLiteral("schema.sql"));
    if (!db.Postgres()) {
        db.RunScript(schema);
        db.Exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        return;
    }
    static const QRegularExpression blob(QStringLiteral("\\bBLOB\\b"));
    // The word boundaries keep names that merely contain BLOB, such as X_BLOB, as they are.
    schema.replace(blob, QStringLiteral("BYTEA"));
    const QStringList tables = SchemaTables(schema);
    db.Begin();
    try {
        // Dropped in reverse order of creation, so tables that refer to others go first. As this
        // is in the same transaction as the new tables, a failure brings the old ones back.
        if (db.OpenMode() == AdminDb::Mode::Replace)
            for (auto it = tables.crbegin(); it != tables.crend(); ++it) db.Exec(QStringLiteral("DROP TABLE IF EXISTS %1 CASCADE").arg(*it));
        db.RunScript(schema);
        PostgresPrivileges(db, tables);
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

// Version of the schema found: the number stored in a SQLite file, else 1 when the three probes
// below succeed and 0 when one fails. Call it outside a transaction: on PostgreSQL a failed probe
// would make the rest of that transaction unusable.
int SchemaVersion(AdminDb& db)
{
    if (!db.Postgres()) {
        int stored = 0;
        try {
            stored = db.Scalar(QStringLiteral("PRAGMA user_version")).toInt();
        } catch (const Exception& e) {
            // Keeps the first line, the engine's message, and drops the statement that follows it.
            throw Exception(QStringLiteral("No se pudo leer «%1»: %2").arg(db.Path(), e.Message.section(QLatin1Char('\n'), 0, 0)));
        }
        // 0 is what SQLite reports for a file where no version was written, so it decides nothing
        // and the probes follow.
        if (stored > 0) return stored;
    }
    // Statements that fail when a table or column is missing; a failure here changes nothing.
    for (const char* probe : {"SELECT CLA_USUA FROM GN_USUAR WHERE 1 = 0", "SELECT NUM_DIAS FROM NM_DARRA WHERE 1 = 0",
                              "SELECT RUT_AYUD FROM GN_AYUDA WHERE 1 = 0"}) {
        try {
            db.Query(QString::fromLatin1(probe));
        } catch (const Exception&) {
            return 0;
        }
    }
    return 1;
}

// Draws a 240 by 80 PNG in the given 0xRRGGBB colour: a rounded square with a ring, and bars
// beside it.
QByteArray MakeLogo(quint32 rgb)
{
    // Shapes only: text would need the font system, which a command-line tool lacks.
    QImage img(240, 80, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved; an image should not be read
        // while a painter is still active on it.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor base = QColor::fromRgb(rgb);
        p.setPen(Qt::NoPen);
        p.setBrush(base);
        p.drawRoundedRect(QRectF(4, 4, 72, 72), 14, 14);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(40, 40), 20, 20);
        p.setBrush(base.darker(140));
        p.drawEllipse(QPointF(40, 40), 10, 10);
        // Four bars at heights 14, 28, 42 and 56, their widths falling from 144 to 120, 96 and 72,
        // in two alternating shades.
        for (int i = 0; i < 4; ++i) {
            p.setBrush(i % 2 ? base.lighter(130) : base);
            p.drawRect(QRectF(88, 14 + i * 14, 144 - i * 24, 8));
        }
    }
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png;
}

namespace {

// Has to follow the base data: for a company that does not exist yet the update matches no row and
// reports nothing.
void StoreLogos(AdminDb& db)
{
    db.Exec(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = 1"), {MakeLogo(0x1F6F5C)});
    db.Exec(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = 2"), {MakeLogo(0x8A3B12)});
}

}  // namespace

// Books two liquidations a month for the contracts in the database, from the first month to the
// last, both included. It adds rows without clearing earlier ones, so it is meant to run once per
// range.
void BookLiquidations(AdminDb& db, int fromYear, int fromMonth, int toYear, int toMonth)
{
    struct Contract {
        int Company;
        qint64 Employee;
        QString Number;
        QString Type;
        QString Active;
        QDate Start, End;
        int Group;
    };
    QVector<Contract> contracts;
    QHash<int, double> wage;
    {
        // Minimum wage by company, the base of the amounts below.
        for (const QVariantList& r : db.Query(QStringLiteral("SELECT COD_EMPR, SAL_MINL FROM NM_PARAM")))
            wage[r[0].toInt()] = r[1].toDouble();
        // Dates come as ISO text from both.
        auto date = [](const QVariant& v) { return v.isNull() ? QDate() : QDate::fromString(v.toString().left(10), Qt::ISODate); };
        for (const QVariantList& r : db.Query(QStringLiteral(
                 "SELECT COD_EMPR, COD_EMPL, NRO_CONT, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_GPRO FROM NM_CONTR"
                 " ORDER BY COD_EMPR, COD_EMPL, NRO_CONT")))
            contracts.push_back({r[0].toInt(), r[1].toLongLong(), r[2].toString(), r[3].toString(), r[4].toString(), date(r[5]),
                                 date(r[6]), r[7].toInt()});
    }

    db.Begin();
    try {
        const QString insert = QStringLiteral(
            "INSERT INTO NM_ACUMU (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_INIC, FEC_FINA, CAN_ACUM, NUM_DIAS, VAL_ACUM)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        auto book = [&](const Contract& c, int conceptCode, const QDate& s, const QDate& e, double qty, int days, double value) {
            db.Exec(insert, {c.Company, c.Employee, c.Number, conceptCode, Iso(s), Iso(e), qty, days, Round2(value)});
        };
        // Days an apprentice worked after the cut-off of the month they joined: a later
        // liquidation pays them, yet they count toward that month's quota.
        QMap<std::tuple<int, int, QDate>, double> carryOver;
        const double transport = 200000.0;
        for (QDate month(fromYear, fromMonth, 1); month <= QDate(toYear, toMonth, 1); month = month.addMonths(1)) {
            const QDate mid(month.year(), month.month(), 15);
            const QDate last(month.year(), month.month(), month.daysInMonth());
            // Days 1 to 15, and 16 to the end of the month.
            const QPair<QDate, QDate> halves[2] = {{month, mid}, {mid.addDays(1), last}};
            for (const Contract& c : contracts) {
                const bool apprentice = c.Type == QLatin1String("S");
                // Whoever joins after the 20th is left out of that month's liquidations
                // altogether. An apprentice who starts on 25 January with no earlier end gets 30 -
                // 25 + 1 = 6 days in carryOver, unless the contract's state is "R" or it ended
                // before it began.
                if (c.Start.year() == month.year() && c.Start.month() == month.month() && c.Start.day() > 20) {
                    const QDate end = c.End.isValid() ? std::min(last, c.End) : last;
                    if (apprentice && c.Active != QLatin1String("R") && end >= c.Start)
                        carryOver[{c.Company, c.Group, last}] += CommercialDay(end) - CommercialDay(c.Start) + 1;
                    continue;
                }
                // The figure is for a company without a row in NM_PARAM. An employee's factor
                // below runs from 1.5 to 4.0 in steps of 0.5.
                const double smmlv = wage.value(c.Company, 1423500.0);
                // Support: 75 % of the minimum wage in the SENA school stage, 100 % otherwise;
                // employees earn a salary that depends on the contract number.
                const double monthly = apprentice ? (c.Group == 5 ? 0.75 * smmlv : smmlv)
                                                  : smmlv * (1.5 + (qHash(c.Number) % 6) * 0.5);
                for (const auto& h : halves) {
                    // Cuts the half down to the contract's own days. A start on 10 March gives 10
                    // to 15, 6 days, and then 16 to 31, which counts as 15.
                    const QDate s = std::max(h.first, c.Start);
                    const QDate e = c.End.isValid() ? std::min(h.second, c.End) : h.second;
                    // The contract had not begun or was already over in this half.
                    if (e < s) continue;
                    const int days = CommercialDay(e) - CommercialDay(s) + 1;
                    if (apprentice) {
                        // The row keeps the limits of the whole half, while hours, days and value
                        // follow the days in the contract. With 1423500 a month, 15 days give
                        // 1423500 / 30 * 15 = 711750.
                        book(c, 1, h.first, h.second, days * 8.0, days, monthly / 30.0 * days);
                        // Group 7 gets no transport row. For the others 15 days give 100000.
                        if (c.Group != 7) book(c, 2, h.first, h.second, 0, days, transport / 30.0 * days);
                    } else {
                        book(c, 3, h.first, h.second, days * 8.0, days, monthly / 30.0 * days);
                        // Four per cent of the half's salary, with neither hours nor days: a
                        // salary of 2847000 gives 56940 for 15 days.
                        book(c, 70, h.first, h.second, 0, 0, monthly / 30.0 * days * 0.04);
                    }
                }
            }
        }
        // Written at the end because several contracts may add to one sum; each company, group and
        // month gets a single row, dated on the month's last day.
        for (auto it = carryOver.cbegin(); it != carryOver.cend(); ++it) {
            const auto& [company, group, period] = it.key();
            db.Exec(QStringLiteral("INSERT INTO NM_DARRA (COD_EMPR, COD_GPRO, FEC_PERI, NUM_DIAS) VALUES (?, ?, ?, ?)"),
                    {company, group, Iso(period), it.value()});
        }
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

// Creates an active user with access to the companies listed. The checks come first and give
// readable messages; the type must already be in capitals.
void AddUser(AdminDb& db, const NewUser& user, const QString& password, appserver::HashCost cost)
{
    // Same form as Login makes of what is typed; a code stored otherwise would not be found.
    const QString code = user.Code.trimmed().toUpper();
    if (code.isEmpty() || code.size() > 20 || code.contains(QLatin1Char(' ')))
        throw Exception(QStringLiteral("Código de usuario no válido: use hasta 20 caracteres sin espacios"));
    if (password.isEmpty()) throw Exception(QStringLiteral("La contraseña no puede estar vacía"));
    if (user.Type != QLatin1String("A") && user.Type != QLatin1String("U"))
        throw Exception(QStringLiteral("Tipo de usuario no válido: A (administrador) o U (usuario)"));
    if (db.Scalar(QStringLiteral("SELECT COUNT(*) FROM GN_USUAR WHERE COD_USUA = ?"), {code}).toInt() > 0)
        throw Exception(QStringLiteral("El usuario %1 ya existe").arg(code));
    for (int c : user.Companies)
        if (db.Scalar(QStringLiteral("SELECT COUNT(*) FROM GN_EMPRE WHERE COD_EMPR = ?"), {c}).toInt() == 0)
            throw Exception(QStringLiteral("La empresa %1 no existe").arg(c));
    // Hashed before the transaction begins, since it is slow on purpose and would hold the
    // transaction open meanwhile.
    const QByteArray hash = appserver::HashPassword(password, cost);
    db.Begin();
    try {
        // 'A' is the state Login requires. A blank name is replaced by the code.
        db.Exec(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, TIP_USUA, IND_ACTI, CLA_USUA) VALUES (?, ?, ?, 'A', ?)"),
                {code, user.Name.trimmed().isEmpty() ? code : user.Name.trimmed(), user.Type, QString::fromLatin1(hash)});
        // An empty list is accepted here, but Login refuses a user without companies.
        for (int c : user.Companies)
            db.Exec(QStringLiteral("INSERT INTO GN_USEMP (COD_USUA, COD_EMPR) VALUES (?, ?)"), {code, c});
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
}

namespace {

// PostgreSQL plans a freshly filled database blind until autovacuum gets to it: the first
// report would scan where an index serves. Only our tables: a plain ANALYZE by a user who is
// not the superuser warns once for every system table it may not analyze.
void Analyze(AdminDb& db)
{
    // The names come from the schema's text, so a new table is included by itself. SQLite gets
    // nothing.
    if (db.Postgres())
        db.Exec(QStringLiteral("ANALYZE %1").arg(SchemaTables(DbFile(QStringLiteral("schema.sql"))).join(QStringLiteral(", "))));
}

}  // namespace

void LoadDemo(AdminDb& db, const QString& demoPassword, appserver::HashCost cost)
{
    // The order matters: the contracts need the base data, the liquidations are computed from the
    // contracts, and AddUser checks that companies 1 and 2 exist.
    InitSchema(db);
    db.RunScript(DbFile(QStringLiteral("demo-base.sql")));
    db.RunScript(DbFile(QStringLiteral("demo-contracts.sql")));
    BookLiquidations(db, kFirstMonth.year(), kFirstMonth.month(), kLastMonth.year(), kLastMonth.month());
    StoreLogos(db);
    AddUser(db, {QStringLiteral("DEMO"), QStringLiteral("Usuario de demostración"), QStringLiteral("U"), {1, 2}},
            demoPassword, cost);
    Analyze(db);
}

// Fills a new database with the base data and the given number of random contracts, then books
// their liquidations. With 0 contracts the companies still get their quota rows.
void Generate(AdminDb& db, int contracts, quint32 seed)
{
    if (contracts < 0) throw Exception(QStringLiteral("El número de contratos no puede ser negativo"));
    InitSchema(db);
    db.RunScript(DbFile(QStringLiteral("demo-base.sql")));
    StoreLogos(db);

    static const char* const kFirst[] = {"Laura", "Juan", "Valentina", "Andrés", "Mariana", "Kevin", "Daniela", "Santiago",
                                         "Paula", "Camila", "Miguel", "Natalia", "Sofía", "Sebastián", "Isabella", "Mateo"};
    static const char* const kLast[] = {"Restrepo", "Gómez", "Rodríguez", "López", "Martínez", "García", "Ramírez",
                                        "Cárdenas", "Muñoz", "Torres", "Rojas", "Vélez", "Castaño", "Ospina", "Arango"};
    // Everything random comes from this one sequence, so adding, removing or moving a draw changes
    // all the data after it for a given seed.
    QRandomGenerator rng(seed);
    const QDate firstStart(2024, 4, 1);
    // Apprentices whose contract ends within the data's months, who may be hired next.
    struct Former { int Company; qint64 Employee; QString Name; QDate End; int Area; };
    QVector<Former> former;
    // Counts, by company, the apprentices whose contract touches the last month. The quota at the
    // end is that count times 11 / 10 in whole numbers and at least 1: 25 apprentices give 27,
    // none gives 1.
    QHash<int, int> apprenticesInLastMonth;
    db.Begin();
    try {
        const QString insert = QStringLiteral(
            "INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, NOM_EMPL, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_AREA, COD_GPRO)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < contracts; ++i) {
            // Padded to seven digits, so the first contract is GN-0000001 and the text order is
            // the numeric one up to 9999999.
            const QString number = QStringLiteral("GN-%1").arg(i + 1, 7, 10, QLatin1Char('0'));
            QVariantList v;
            // About one contract in twelve: a former apprentice's regular contract.
            if (!former.isEmpty() && rng.bounded(12) == 0) {
                // Taken out of the list, so an apprentice is hired once at most. The employee code
                // stays the same under a new contract number, starting the day after the old
                // contract ended.
                const Former f = former.takeAt(static_cast<int>(rng.bounded(static_cast<int>(former.size()))));
                const QDate start = f.End.addDays(1);
                v = {f.Company, f.Employee, number, f.Name, QStringLiteral("F"), QStringLiteral("A"), Iso(start),
                     Iso(start.addYears(1).addDays(-1)), f.Area, 1};
            } else {
                const int company = rng.bounded(10) < 7 ? 1 : 2;
                // Areas are multiples of ten: 10 to 50 in company 1, 10 to 30 in company 2.
                const int area = 10 * (1 + static_cast<int>(rng.bounded(company == 1 ? 5 : 3)));
                const bool apprentice = rng.bounded(10) < 7;
                const QString type = apprentice ? QStringLiteral("S") : (rng.bounded(2) ? QStringLiteral("F") : QStringLiteral("I"));
                // Apprentices fall in groups 5 to 7, employees in group 1.
                const int group = apprentice ? 5 + static_cast<int>(rng.bounded(3)) : 1;
                // From 1 April 2024 to 28 March 2025, as the draw gives 0 to 361 days.
                const QDate start = firstStart.addDays(rng.bounded(362));
                // Six or twelve months less a day: a start on 1 May 2024 ends on 31 October 2024
                // or 30 April 2025. Type "I" has no end.
                const QDate end = type == QLatin1String("I") ? QDate() : start.addMonths(rng.bounded(2) ? 6 : 12).addDays(-1);
                const int r = static_cast<int>(rng.bounded(20));
                // One draw in twenty gives "R" and two give "I"; a contract that ended before the
                // last month is "I" too, unless it drew "R".
                const QString active = r == 0 ? QStringLiteral("R")
                                     : (r < 3 || (end.isValid() && end < kLastMonth)) ? QStringLiteral("I") : QStringLiteral("A");
                const QString name = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(kFirst[rng.bounded(16)]),
                                                                   QString::fromUtf8(kLast[rng.bounded(15)]),
                                                                   QString::fromUtf8(kLast[rng.bounded(15)]));
                // Built from the loop's index, so it is unique; the numbers of rounds that rehire
                // someone stay unused.
                const qint64 employee = qint64(1000000000) + i;
                v = {company, employee, number, name, type, active, Iso(start), end.isValid() ? QVariant(Iso(end)) : QVariant(),
                     area, group};
                if (apprentice && active != QLatin1String("R")) {
                    // An end from 1 October 2024 to 28 February 2025 puts the next contract's
                    // start on 1 March at the latest, within the months that are booked.
                    if (end >= kFirstMonth && end < kLastMonth) former.push_back({company, employee, name, end, area});
                    if (start <= kLastMonth.addMonths(1).addDays(-1) && end >= kLastMonth) ++apprenticesInLastMonth[company];
                }
            }
            db.Exec(insert, v);
        }
        // A quota a little above the apprentices a company holds, so that some days are left
        // to monetise.
        for (int company : {1, 2})
            db.Exec(QStringLiteral("INSERT INTO NM_EPARC (COD_EMPR, CUO_MIOB, FEC_RESO) VALUES (?, ?, ?)"),
                    {company, std::max(1, apprenticesInLastMonth.value(company) * 11 / 10), Iso(QDate(2024, 11, 18))});
        db.Commit();
    } catch (...) {
        db.Rollback();
        throw;
    }
    // Reads the contracts back from the database, so it has to come after the inserts.
    BookLiquidations(db, kFirstMonth.year(), kFirstMonth.month(), kLastMonth.year(), kLastMonth.month());
    Analyze(db);
}

}  // namespace dbtools

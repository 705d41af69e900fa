/*
 * Opens a SQLite file or a PostgreSQL database for writing and runs SQL on it through one
 * interface. The constructor sets either m_sqlite or m_pg and leaves the other null, and later
 * calls choose their path by that. Statements with values and queries go through run(), which
 * keeps prepared statements for reuse until the connection closes. Errors come out as exceptions
 * that carry the database's message and the SQL text. Transactions are counted in m_depth, so code
 * that opens its own can run inside a caller's.
 */
#include "appserver/tools/AdminDb.h"
#include "appserver/PgAddress.h"
#include "appserver/PgCodec.h"
#include "appserver/SqliteCodec.h"
#include "platform/Exception.h"
#include "platform/SqlText.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <vector>

namespace dbtools {

QString dbFile(const QString& name)
{
    QFile f(QStringLiteral(":/db/") + name);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Falta el archivo interno db/%1").arg(name));
    return QString::fromUtf8(f.readAll());
}

namespace {

// '?' placeholders (outside quotes and comments, as the databases read them) as PostgreSQL's
// $1, $2, ...
QByteArray numberedPlaceholders(const QString& sql)
{
    QString out;
    int n = 0;
    const qsizetype size = sql.size();
    for (qsizetype i = 0; i < size; ++i) {
        // skipSqlQuotedOrComment returns i itself when no quoted text or comment starts there.
        // Otherwise the whole stretch is copied untouched, so "a = ? AND b = '?'" becomes "a = $1
        // AND b = '?'".
        if (const qsizetype past = skipSqlQuotedOrComment(sql, i); past != i) {
            out += QStringView(sql).mid(i, past - i);
            // One short of the end, because the loop's ++i then lands on the first character after
            // the stretch.
            i = past - 1;
        } else if (sql[i] == QLatin1Char('?')) {
            out += QLatin1Char('$') + QString::number(++n);
        } else {
            out += sql[i];
        }
    }
    return out.toUtf8();
}

// Owns one libpq result and frees it on every way out, exceptions included; PQclear accepts null.
// Pass it by reference, since a copy would free the same result twice.
struct PgResult {
    PGresult* result;
    ~PgResult() { PQclear(result); }
};

}  // namespace

AdminDb::AdminDb(const QString& path, Mode mode, const std::function<QString()>& password)
    : m_path(path), m_mode(mode), m_postgres(appserver::isPostgresAddress(path))
{
    // Replace and Existing make no check of the tables here; Create is the mode that refuses a
    // database already holding gn_empre.
    if (m_postgres) {
        const appserver::PgAddress address = appserver::parsePgAddress(path);
        // Closes the connection before building the exception: a constructor that throws never
        // gets its destructor run, so nothing else would release m_pg.
        auto fail = [&](const QString& why) {
            if (m_pg) PQfinish(m_pg);
            m_pg = nullptr;
            // The address is the administrator's own; its database is enough to tell which.
            return Exception(QStringLiteral("No se pudo abrir la base de datos PostgreSQL %1: %2").arg(address.dbName, why));
        };
        try {
            m_pg = appserver::connectPostgres(address, password);
        } catch (const Exception& e) {
            throw fail(e.Message);
        }
        // The server's notices ("table ... does not exist, skipping" for every table --force
        // replaces, ANALYZE's warnings) say nothing to the user; they stay in the server's log.
        PQsetNoticeProcessor(m_pg, [](void*, const char*) {}, nullptr);
        exec(QStringLiteral("SET client_min_messages TO warning"));
        if (mode == Mode::Create) {
            bool ours = false;
            try {
                // to_regclass gives NULL for a table that does not exist instead of raising an
                // error, so the test works on an empty database.
                ours = scalar(QStringLiteral("SELECT to_regclass('gn_empre') IS NOT NULL")).toBool();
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
    // The old file is deleted here, before the new one is opened, so callers must have checked
    // their other arguments by now.
    if (mode == Mode::Replace && fi.exists() && !QFile::remove(path))
        throw Exception(QStringLiteral("No se pudo reemplazar «%1»").arg(path));
    if (mode != Mode::Existing && !fi.absoluteDir().exists())
        throw Exception(QStringLiteral("La carpeta de «%1» no existe").arg(path));

    // Without SQLITE_OPEN_CREATE, a file that vanishes after the check above is an error instead
    // of a new empty database.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_sqlite,
                                   SQLITE_OPEN_READWRITE | (mode == Mode::Existing ? 0 : SQLITE_OPEN_CREATE), nullptr);
    // SQLite may hand back a handle even when opening fails. Its message has to be read before the
    // handle is closed.
    if (rc != SQLITE_OK) {
        const QString why = QString::fromUtf8(m_sqlite ? sqlite3_errmsg(m_sqlite) : sqlite3_errstr(rc));
        sqlite3_close_v2(m_sqlite);
        m_sqlite = nullptr;
        throw Exception(QStringLiteral("No se pudo abrir «%1»: %2").arg(path, why));
    }
    sqlite3_busy_timeout(m_sqlite, 5000);
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
}

AdminDb::~AdminDb()
{
    if (m_depth > 0) {
        // A destructor must not throw, so a failed ROLLBACK is dropped; closing the connection
        // abandons the open transaction too.
        try { exec(QStringLiteral("ROLLBACK")); } catch (...) {}
    }
    // Statements go before their connection: sqlite3_close_v2 keeps a connection alive while it
    // still has unfinalized ones.
    for (sqlite3_stmt* st : std::as_const(m_statements)) sqlite3_finalize(st);
    if (m_sqlite) sqlite3_close_v2(m_sqlite);
    if (m_pg) PQfinish(m_pg);
}

void AdminDb::fail(const QString& sql) const
{
    // Reads the connection's latest error, so call it straight after the call that failed, before
    // another one replaces the message.
    const QString why = m_pg ? QString::fromUtf8(PQerrorMessage(m_pg)).trimmed() : QString::fromUtf8(sqlite3_errmsg(m_sqlite));
    throw Exception(why + QStringLiteral("\n") + sql);
}

sqlite3_stmt* AdminDb::SqliteStatement(const QString& sql, const QVariantList& binds)
{
    sqlite3_stmt* st = m_statements.value(sql);
    if (!st) {
        const QByteArray text = sql.toUtf8();
        // Compiles just the first statement of the text; the null last argument discards where the
        // rest begins. Text with several statements belongs in exec() without values.
        if (sqlite3_prepare_v2(m_sqlite, text.constData(), static_cast<int>(text.size()), &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            fail(sql);
        }
        // Preparing succeeds but yields no statement when the text is blank or only a comment.
        if (!st) throw Exception(QStringLiteral("Sentencia vacía"));
        m_statements.insert(sql, st);
    }
    // A cached statement must be reset before SQLite accepts new values. Clearing turns the old
    // ones into NULL, so a shorter list of values cannot pick up leftovers from the previous run.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (int i = 0; i < binds.size(); ++i)
        if (appserver::sqlite::bind(st, i + 1, binds[i]) != SQLITE_OK) fail(sql);
    return st;
}

QVector<QVariantList> AdminDb::run(const QString& sql, const QVariantList& binds, bool rows)
{
    QVector<QVariantList> out;
    if (m_sqlite) {
        sqlite3_stmt* st = SqliteStatement(sql, binds);
        const int n = sqlite3_column_count(st);
        int rc;
        // Steps to the end even when the rows are not wanted, so the statement's work is
        // completed.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!rows) continue;
            QVariantList row;
            row.reserve(n);
            for (int i = 0; i < n; ++i) row << appserver::sqlite::column(st, i);
            out.push_back(std::move(row));
        }
        const bool ok = rc == SQLITE_DONE;
        if (!ok) {
            // The message is copied before the reset, which leaves the cached statement ready for
            // its next use and no longer active.
            const QString why = QString::fromUtf8(sqlite3_errmsg(m_sqlite));
            sqlite3_reset(st);
            throw Exception(why + QStringLiteral("\n") + sql);
        }
        sqlite3_reset(st);
        return out;
    }

    // This vector owns the encoded bytes and the arrays below point into it. It is filled
    // completely before any pointer is taken, and it must outlive the call to libpq.
    std::vector<appserver::pg::Param> values;
    for (const QVariant& b : binds) values.push_back(appserver::pg::encode(b));
    std::vector<const char*> data;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;
    for (const appserver::pg::Param& v : values) {
        data.push_back(v.null ? nullptr : v.data.constData());
        lengths.push_back(static_cast<int>(v.data.size()));
        formats.push_back(v.binary ? 1 : 0);
        types.push_back(v.type);
    }
    // Always throws. It prefers the server's primary message and falls back to the connection's
    // text when there is no result or no such field.
    auto failed = [&](const PgResult& r) {
        const char* primary = r.result ? PQresultErrorField(r.result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        throw Exception((primary ? QString::fromUtf8(primary) : QString::fromUtf8(PQerrorMessage(m_pg)).trimmed())
                        + QStringLiteral("\n") + sql);
    };
    PGresult* result = nullptr;
    // PQexec accepts several statements in one text, which scripts need; a prepared statement
    // holds exactly one.
    if (binds.isEmpty() && !rows) {
        result = PQexec(m_pg, sql.toUtf8().constData());
    } else {
        // Prepared once per text and types: the generators insert the same row shape many times.
        QByteArray key = sql.toUtf8();
        // The parameter types join the key, as in "INSERT ...,20,25", so the same text with values
        // of other types gets a statement of its own.
        for (Oid t : types) key += ',' + QByteArray::number(t);
        QByteArray name = m_prepared.value(QString::fromUtf8(key));
        if (name.isEmpty()) {
            // The name enters m_prepared after PQprepare succeeds, so the count grows with each
            // success and no name in use is given out twice.
            name = "admin_" + QByteArray::number(m_prepared.size() + 1);
            PgResult p{PQprepare(m_pg, name.constData(), numberedPlaceholders(sql).constData(), static_cast<int>(types.size()),
                                 types.data())};
            if (PQresultStatus(p.result) != PGRES_COMMAND_OK) failed(p);
            m_prepared.insert(QString::fromUtf8(key), name);
        }
        result = PQexecPrepared(m_pg, name.constData(), static_cast<int>(values.size()), data.data(), lengths.data(),
                                formats.data(), 0);
    }
    PgResult r{result};
    const ExecStatusType status = PQresultStatus(r.result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) failed(r);
    if (rows && status == PGRES_TUPLES_OK) {
        const int n = PQnfields(r.result), count = PQntuples(r.result);
        for (int row = 0; row < count; ++row) {
            QVariantList values;
            for (int i = 0; i < n; ++i) values << appserver::pg::decode(r.result, row, i);
            out.push_back(std::move(values));
        }
    }
    return out;
}

void AdminDb::exec(const QString& sql, const QVariantList& binds)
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
    run(sql, binds, false);
}

QVector<QVariantList> AdminDb::query(const QString& sql, const QVariantList& binds) { return run(sql, binds, true); }

QVariant AdminDb::scalar(const QString& sql, const QVariantList& binds)
{
    // Reads the whole result before taking one value, so keep the query itself small.
    const QVector<QVariantList> rows = query(sql, binds);
    return rows.isEmpty() || rows[0].isEmpty() ? QVariant() : rows[0][0];
}

void AdminDb::begin()
{
    // The depth grows after BEGIN has succeeded; if it fails, no transaction is recorded.
    if (m_depth == 0) exec(QStringLiteral("BEGIN"));
    ++m_depth;
}

void AdminDb::commit()
{
    if (m_depth == 0) return;
    // When COMMIT fails the depth is still 1, so the caller's rollback() still has a transaction
    // to undo.
    if (m_depth == 1) exec(QStringLiteral("COMMIT"));
    --m_depth;
}

void AdminDb::rollback()
{
    if (m_depth == 0) return;
    // Drops all levels at once. After begin, begin, rollback, an outer commit() finds depth 0 and
    // does nothing, so a caller must pass the failure on rather than continue.
    m_depth = 0;
    try {
        exec(QStringLiteral("ROLLBACK"));
    } catch (const Exception&) {
        // A connection that cannot roll back has nothing of ours left open.
    }
}

void AdminDb::runScript(const QString& script)
{
    // Joins the caller's transaction if one is open, and a failing script then undoes that one as
    // well. The script must not contain its own BEGIN or COMMIT.
    begin();
    try {
        exec(script);
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

}  // namespace dbtools

#pragma once
// A writable connection for administration, beside the server's read-only sessions: the admin
// tool and the tests' fixtures create and fill databases through it, binding values with the
// drivers' own codecs.
#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVector>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;

namespace dbtools {

// Text of one of the embedded db/ files ("schema.sql", "demo-base.sql", ...).
QString dbFile(const QString& name);

// A writable connection for administration: a SQLite file, or a PostgreSQL database named by
// its address (postgresql://host:port/dbname?user=...), which must exist already.
class AdminDb {
public:
    enum class Mode {
        Create,    // SQLite: the file must not exist; PostgreSQL: the database has no tables of ours
        Replace,   // SQLite: an existing file is removed first; PostgreSQL: the schema drops our tables first
        Existing,  // the file must exist
    };
    // `password` answers when PostgreSQL asks for one that libpq does not find itself.
    AdminDb(const QString& path, Mode mode, const std::function<QString()>& password = {});
    ~AdminDb();
    AdminDb(const AdminDb&) = delete;
    AdminDb& operator=(const AdminDb&) = delete;

    const QString& path() const { return m_path; }
    bool postgres() const { return m_postgres; }
    Mode openMode() const { return m_mode; }
    // One statement; with values, its '?' placeholders are bound to them in order. Without,
    // the text runs as it is (PostgreSQL: one or more statements, DDL included).
    void exec(const QString& sql, const QVariantList& binds = {});
    // The rows of one statement: integers as qlonglong, reals as double, blobs as QByteArray,
    // booleans as bool, the rest as text; NULL as an invalid QVariant.
    QVector<QVariantList> query(const QString& sql, const QVariantList& binds = {});
    // The first column of the first row, or an invalid QVariant.
    QVariant scalar(const QString& sql, const QVariantList& binds = {});
    // The statements of a script, as the database reads them, in one transaction.
    void runScript(const QString& script);
    // Transactions nest: only the outermost one commits; a rollback undoes them all.
    void begin();
    void commit();
    void rollback();

private:
    sqlite3_stmt* SqliteStatement(const QString& sql, const QVariantList& binds);
    QVector<QVariantList> run(const QString& sql, const QVariantList& binds, bool rows);
    void fail(const QString& sql) const;

    QString m_path;
    sqlite3* m_sqlite = nullptr;
    pg_conn* m_pg = nullptr;
    QHash<QString, sqlite3_stmt*> m_statements;  // SQLite: prepared once per text
    QHash<QString, QByteArray> m_prepared;       // PostgreSQL: statement names per text
    Mode m_mode;
    bool m_postgres = false;
    int m_depth = 0;
};

}  // namespace dbtools

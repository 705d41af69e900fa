#pragma once
// Creating and filling databases: what the admin tool and the tests' fixtures do. These
// write, so they never go through the read-only server.
#include "appserver/Password.h"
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
QString DbFile(const QString& name);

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

    const QString& Path() const { return m_path; }
    bool Postgres() const { return m_postgres; }
    Mode OpenMode() const { return m_mode; }
    // One statement; with values, its '?' placeholders are bound to them in order. Without,
    // the text runs as it is (PostgreSQL: one or more statements, DDL included).
    void Exec(const QString& sql, const QVariantList& binds = {});
    // The rows of one statement: integers as qlonglong, reals as double, blobs as QByteArray,
    // booleans as bool, the rest as text; NULL as an invalid QVariant.
    QVector<QVariantList> Query(const QString& sql, const QVariantList& binds = {});
    // The first column of the first row, or an invalid QVariant.
    QVariant Scalar(const QString& sql, const QVariantList& binds = {});
    // The statements of a script, as the database reads them, in one transaction.
    void RunScript(const QString& script);
    // Transactions nest: only the outermost one commits; a rollback undoes them all.
    void Begin();
    void Commit();
    void Rollback();

private:
    sqlite3_stmt* SqliteStatement(const QString& sql, const QVariantList& binds);
    QVector<QVariantList> Run(const QString& sql, const QVariantList& binds, bool rows);
    void Fail(const QString& sql) const;

    QString m_path;
    sqlite3* m_sqlite = nullptr;
    pg_conn* m_pg = nullptr;
    QHash<QString, sqlite3_stmt*> m_statements;  // SQLite: prepared once per text
    QHash<QString, QByteArray> m_prepared;       // PostgreSQL: statement names per text
    Mode m_mode;
    bool m_postgres = false;
    int m_depth = 0;
};

// The version of the schema db/schema.sql makes. A change to the tables that makes older
// databases unusable raises it.
inline constexpr int kSchemaVersion = 1;

// The schema of db/schema.sql. On PostgreSQL, with BYTEA for BLOB, and the reader role the
// server's providers run as: it may read the tables the providers serve, never the users.
// A SQLite file keeps kSchemaVersion as its user_version.
void InitSchema(AdminDb& db);

// The schema version of a database: on SQLite the one stored; else (PostgreSQL, or a file
// made before versions were stored) 1 when it has what version 1 brought (the carry-over
// days NM_DARRA, the help paths GN_AYUDA, the users' hashes in GN_USUAR.CLA_USUA), 0 when
// it has not.
int SchemaVersion(AdminDb& db);

// The demo: reference data, contracts and their liquidations for October 2024 to March
// 2025 with the carry-over days they leave, both companies' logos and the user "DEMO" with
// the given password.
void LoadDemo(AdminDb& db, const QString& demoPassword, appserver::HashCost cost = appserver::HashCost::Interactive);

// The reference data and logos of the demo plus `contracts` generated contracts of the same
// shape (apprentices of the three groups, regular contracts, some former apprentices hired
// again), their liquidations, carry-over days and quotas: large databases for benchmarks.
// The same seed gives the same data.
void Generate(AdminDb& db, int contracts, quint32 seed = 1);

// Books the fortnightly liquidations of every contract for the months from..to: an
// apprentice's support and transport, an employee's salary and health deduction, for the
// contract's days on the 30-day calendar. A contract that starts after the 20th is first
// liquidated the following month (the payroll cut-off); an apprentice's days of that month
// become carry-over days of the group (NM_DARRA).
void BookLiquidations(AdminDb& db, int fromYear, int fromMonth, int toYear, int toMonth);

// A company logo (PNG) drawn from its colour.
QByteArray MakeLogo(quint32 rgb);

struct NewUser {
    QString Code;           // stored upper case
    QString Name;
    QString Type = QStringLiteral("U");
    QVector<int> Companies;
};
// Adds a user with the Argon2id hash of `password`; raises when the user exists, a company
// does not, or the password is empty.
void AddUser(AdminDb& db, const NewUser& user, const QString& password,
             appserver::HashCost cost = appserver::HashCost::Interactive);

}  // namespace dbtools

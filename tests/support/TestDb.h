#pragma once
// A fresh database for one test: the schema of db/schema.sql plus a small fixture.
//
// On SQLite (the default) the file lives in its own temporary folder and goes with the
// object. With VELMORA_TEST_DB=postgresql the same tests run on PostgreSQL: each TestDb is a
// new database on the server that VELMORA_TEST_PG names (`./velmora test` starts one of its
// own), dropped with the object; without VELMORA_TEST_PG every test of the run is skipped.
// A test that shows what only one of them does says so where it is written (Backends.h).
//
//     TestDb db(R"(INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES (1, 'A', '1');)");
//     db.addUser("ana", "secreto", {1});
//     server->Login({db.path(), "ana", "secreto", 1});
//
// Fixture statements must read the same on both: standard SQL, dates as 'YYYY-MM-DD',
// pictures through exec() with bound values.
#include "Backends.h"
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>
#include <QVector>

class TestDb {
public:
    enum class Backend { Sqlite, Postgres };
    // This run's kind of database, and whether it is PostgreSQL.
    static Backend runBackend();
    static bool postgres() { return runBackend() == Backend::Postgres; }

    // Schema, then the fixture's statements (separated by ';', comments allowed).
    explicit TestDb(const QString& fixtureSql = QString(), Backend backend = runBackend());
    // The complete demo database (what `velmora-admin db demo` makes); its user DEMO gets
    // `demoPassword`.
    static TestDb demo(const QString& demoPassword, Backend backend = runBackend());
    // A generated database (`velmora-admin db generate`) of `contracts` contracts from `seed`.
    static TestDb generated(int contracts, quint32 seed, Backend backend = runBackend());
    // No schema at all: a SQLite file that does not exist yet, or an empty PostgreSQL
    // database (for the admin tool to fill).
    static TestDb empty(Backend backend = runBackend());

    TestDb(TestDb&& other) noexcept;
    TestDb& operator=(TestDb&&) = delete;
    ~TestDb();

    // What the server's login and the commands' --db take: a file path or an address.
    const QString& path() const { return m_path; }
    // More fixture statements.
    void exec(const QString& sql) const;
    // One statement with '?' placeholders bound to `binds` (pictures, for one).
    void exec(const QString& sql, const QVariantList& binds) const;
    // A user with a (cheap) Argon2id hash of `password`, granted `companies`.
    void addUser(const QString& code, const QString& password, const QVector<int>& companies,
                 const QString& type = QStringLiteral("U")) const;
    // First column of the first row of a statement, read over a writable connection (to
    // check what a test did or did not change).
    QVariant scalar(const QString& sql) const;

private:
    explicit TestDb(Backend backend, bool);
    QTemporaryDir m_dir;
    QString m_path;
    QString m_pgDatabase;  // the PostgreSQL database this object made and drops
};

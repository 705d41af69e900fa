#pragma once
// A fresh SQLite database for one test: the schema of db/schema.sql plus a small fixture.
// The file lives in its own temporary folder and goes with the object.
//
//     TestDb db(R"(INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES (1, 'A', '1');)");
//     db.AddUser("ana", "secreto", {1});
//     server->Login({db.Path(), "ana", "secreto", 1});
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVector>

class TestDb {
public:
    // Schema, then the fixture's statements (separated by ';', comments allowed).
    explicit TestDb(const QString& fixtureSql = QString());
    // The complete demo database (what `velmora-admin db demo` makes); its user DEMO gets
    // `demoPassword`.
    static TestDb Demo(const QString& demoPassword);

    TestDb(TestDb&&) = default;
    ~TestDb() = default;

    const QString& Path() const { return m_path; }
    // More fixture statements.
    void Exec(const QString& sql) const;
    // A user with a (cheap) Argon2id hash of `password`, granted `companies`.
    void AddUser(const QString& code, const QString& password, const QVector<int>& companies,
                 const QString& type = QStringLiteral("U")) const;
    // First column of the first row of a statement, read over a writable connection (to
    // check what a test did or did not change).
    QVariant Scalar(const QString& sql) const;

private:
    TestDb(bool);
    QTemporaryDir m_dir;
    QString m_path;
};

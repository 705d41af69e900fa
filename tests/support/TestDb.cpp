/*
 * Creates a throw-away database for a test, fills it through dbtools, and removes it with the
 * object. The private constructor only settles where the database is; the public constructor,
 * demo() and generated() then open that address and put their content in. An m_pgDatabase that is
 * not empty marks a PostgreSQL database this object must drop, and it also decides how the address
 * is opened. The later helpers open a connection of their own for each call.
 */
#include "TestDb.h"
#include "appserver/PgAddress.h"
#include "appserver/tools/DbTools.h"
#include "platform/Exception.h"
#include <QAtomicInt>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

QString serverAddress() { return qEnvironmentVariable("VELMORA_TEST_PG"); }

// A PostgreSQL run without a server to run on skips its tests rather than failing them.
class PostgresRun : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A skip in a global environment's SetUp keeps all the tests of the run from starting.
        if (TestDb::postgres() && serverAddress().isEmpty())
            GTEST_SKIP() << "sin servidor PostgreSQL: VELMORA_TEST_DB=postgresql pide uno y VELMORA_TEST_PG no lo nombra";
    }
};
// GoogleTest owns the environment and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const g_postgresRun = ::testing::AddGlobalTestEnvironment(new PostgresRun);

QAtomicInt g_databases;

// A new, empty database on the test server, its address and its name.
QPair<QString, QString> newPostgresDatabase()
{
    const QString server = serverAddress();
    if (server.isEmpty()) throw std::runtime_error("VELMORA_TEST_PG names no PostgreSQL server");
    appserver::PgAddress a = appserver::parsePgAddress(server);
    // The process id separates test processes sharing a server, the counter separates databases
    // within one process, and the random part helps when an id comes round again. The first
    // database of process 4321 is velmora_test_4321_1_ and a number below 1000000.
    const QString name = QStringLiteral("velmora_test_%1_%2_%3")
                             .arg(QCoreApplication::applicationPid())
                             .arg(g_databases.fetchAndAddRelaxed(1) + 1)
                             .arg(QRandomGenerator::global()->bounded(1000000));
    dbtools::AdminDb admin(server, dbtools::AdminDb::Mode::Existing);
    // The reader role is the server's; made here, outside the schema's transaction, so that
    // tests running side by side do not wait on one another for it.
    static bool roleReady = false;
    // Another process can create the role between the check and the CREATE, hence the swallowed
    // exceptions. The flag is set only after exec returns, so a failure is tried again by the next
    // database.
    if (!roleReady) {
        admin.exec(QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '%1') THEN CREATE ROLE %1 LOGIN;"
                                  " END IF; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END$$")
                       .arg(QLatin1String(appserver::kReaderRole)));
        roleReady = true;
    }
    // A database name cannot be a bound value, so it is pasted in; made of lower-case letters,
    // digits and underscores, it needs no quoting. template0 accepts an encoding other than the
    // server's default.
    admin.exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(name));
    a.dbName = name;
    return {appserver::pgAddressText(a), name};
}

}  // namespace

TestDb::Backend TestDb::runBackend()
{
    // Read once per process: changing the variable later does not change the backend. Unset
    // compares as empty and gives SQLite.
    static const bool pg = qEnvironmentVariable("VELMORA_TEST_DB").compare(QLatin1String("postgresql"), Qt::CaseInsensitive) == 0;
    return pg ? Backend::Postgres : Backend::Sqlite;
}

TestDb::TestDb(Backend backend, bool)
{
    if (backend == Backend::Postgres) {
        const auto [address, name] = newPostgresDatabase();
        m_path = address;
        m_pgDatabase = name;
        return;
    }
    if (!m_dir.isValid()) throw std::runtime_error("no temporary folder for the test database");
    m_path = m_dir.filePath(QStringLiteral("test.sqlite"));
}

// Once the delegated constructor has returned, the object counts as built, so if the schema or the
// fixture throws, the destructor still drops the PostgreSQL database.
TestDb::TestDb(const QString& fixtureSql, Backend backend) : TestDb(backend, true)
{
    // The PostgreSQL database was made by the delegated constructor; the SQLite file is still to
    // be created.
    dbtools::AdminDb db(m_path, m_pgDatabase.isEmpty() ? dbtools::AdminDb::Mode::Create : dbtools::AdminDb::Mode::Existing);
    dbtools::initSchema(db);
    if (!fixtureSql.trimmed().isEmpty()) db.runScript(fixtureSql);
}

TestDb TestDb::demo(const QString& demoPassword, Backend backend)
{
    TestDb t(backend, true);
    dbtools::AdminDb db(t.m_path, t.m_pgDatabase.isEmpty() ? dbtools::AdminDb::Mode::Create : dbtools::AdminDb::Mode::Existing);
    dbtools::loadDemo(db, demoPassword, appserver::HashCost::Minimal);
    return t;
}

TestDb TestDb::generated(int contracts, quint32 seed, Backend backend)
{
    TestDb t(backend, true);
    dbtools::AdminDb db(t.m_path, t.m_pgDatabase.isEmpty() ? dbtools::AdminDb::Mode::Create : dbtools::AdminDb::Mode::Existing);
    dbtools::generate(db, contracts, seed);
    return t;
}

TestDb TestDb::empty(Backend backend) { return TestDb(backend, true); }

// The exchange leaves the source without a database name, so its destructor drops nothing and the
// database is dropped once, by the new owner.
TestDb::TestDb(TestDb&& other) noexcept
    : m_dir(std::move(other.m_dir)), m_path(std::move(other.m_path)), m_pgDatabase(std::exchange(other.m_pgDatabase, QString()))
{
}

TestDb::~TestDb()
{
    if (m_pgDatabase.isEmpty()) return;
    try {
        // Connects to the server's own address, not m_path, because PostgreSQL refuses to drop the
        // database a session is connected to.
        dbtools::AdminDb admin(serverAddress(), dbtools::AdminDb::Mode::Existing);
        // FORCE ends sessions still open on the database, which would otherwise make the drop
        // fail.
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
    } catch (...) {
        // The throw-away server goes with its databases anyway.
    }
}

void TestDb::exec(const QString& sql) const
{
    dbtools::AdminDb db(m_path, dbtools::AdminDb::Mode::Existing);
    db.runScript(sql);
}

void TestDb::exec(const QString& sql, const QVariantList& binds) const
{
    dbtools::AdminDb db(m_path, dbtools::AdminDb::Mode::Existing);
    db.exec(sql, binds);
}

void TestDb::addUser(const QString& code, const QString& password, const QVector<int>& companies, const QString& type) const
{
    dbtools::AdminDb db(m_path, dbtools::AdminDb::Mode::Existing);
    dbtools::addUser(db, {code, code, type, companies}, password, appserver::HashCost::Minimal);
}

QVariant TestDb::scalar(const QString& sql) const
{
    dbtools::AdminDb db(m_path, dbtools::AdminDb::Mode::Existing);
    return db.scalar(sql);
}

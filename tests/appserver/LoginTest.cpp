#include "ServerFixture.h"
#include "appserver/Password.h"
#include "appserver/PgAddress.h"
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <sodium.h>

namespace {

struct Fixture {
    TestDb db{QString::fromUtf8(kBaseFixture)};
    Fixture()
    {
        db.addUser(QStringLiteral("ana"), QStringLiteral("clave-ana"), {1, 2});
        db.addUser(QStringLiteral("root"), QStringLiteral("clave-root"), {2}, QStringLiteral("A"));
        db.addUser(QStringLiteral("ex"), QStringLiteral("clave-ex"), {1});
        db.addUser(QStringLiteral("sinemp"), QStringLiteral("clave-sin"), {});
        db.exec(QStringLiteral("UPDATE GN_USUAR SET IND_ACTI = 'I' WHERE COD_USUA = 'EX'"));
        db.exec(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, CLA_USUA) VALUES ('NOGRANT', 'Sin empresas', 'x')"));
    }
};

}  // namespace

TEST(AppServerLogin, AnswersTheSessionAndStartsInTheAskedCompany)
{
    Fixture f;
    auto s = newServer();
    const TSessionInfo info = s->Login({f.db.path(), QStringLiteral(" Ana "), QStringLiteral("clave-ana"), 2});
    EXPECT_TRUE(s->Connected());
    EXPECT_EQ(info.UserCode, QStringLiteral("ANA"));
    EXPECT_EQ(info.UserName, QStringLiteral("ana"));
    EXPECT_EQ(info.UserType, QStringLiteral("U"));
    ASSERT_EQ(info.Companies.size(), 2);
    EXPECT_EQ(info.Companies[0], qMakePair(1, QStringLiteral("Alfa S.A.S.")));
    EXPECT_EQ(info.Companies[1], qMakePair(2, QStringLiteral("Beta Ltda.")));
    EXPECT_EQ(s->Company(), 2);

    s->SetCompany(1);
    EXPECT_EQ(s->Company(), 1);
    EXPECT_NE(errorOf([&] { s->SetCompany(3); }).indexOf(QStringLiteral("empresa 3")), -1);
    EXPECT_EQ(s->Company(), 1);

    s->Logout();
    EXPECT_FALSE(s->Connected());
    EXPECT_FALSE(errorOf([&] { s->GetRecords("DtsPError", QString(), TParams()); }).isEmpty());
}

TEST(AppServerLogin, CompanyZeroStartsInTheFirstGrantedOne)
{
    Fixture f;
    auto s = newServer();
    s->Login({f.db.path(), QStringLiteral("root"), QStringLiteral("clave-root"), 0});
    EXPECT_EQ(s->Company(), 2);
}

// Every refused login leaves the server disconnected, even after a good session, and no
// message tells which part was wrong or repeats the password.
TEST(AppServerLogin, RefusalsLeaveNothingOpen)
{
    Fixture f;
    const QString invalid = QStringLiteral("Usuario o contraseña no válidos");
    struct Case {
        const char* what;
        QString user, password;
        int company;
        QString expected;
    } cases[] = {
        {"wrong password", "ana", "clave-ANA", 1, invalid},
        {"unknown user", "nadie", "clave-ana", 1, invalid},
        {"inactive user", "ex", "clave-ex", 1, invalid},
        {"empty password", "ana", "", 1, invalid},
        {"hash that is no Argon2id", "nogrant", "x", 1, invalid},
        {"company not granted", "ana", "clave-ana", 3, "El usuario ANA no tiene acceso a la empresa 3"},
        {"no company at all", "sinemp", "clave-sin", 0, "El usuario SINEMP no tiene empresas asignadas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = newServer();
        s->Login({f.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana"), 1});
        const QString msg = errorOf([&] { s->Login({f.db.path(), c.user, c.password, c.company}); });
        EXPECT_EQ(msg, c.expected);
        if (!c.password.isEmpty()) {
            EXPECT_EQ(msg.indexOf(c.password), -1);
        }
        EXPECT_FALSE(s->Connected());
    }
}

TEST_ON(NoDatabase, AppServerLogin, DatabaseThatIsNotThere)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("nada.sqlite"));
    auto s = newServer();
    EXPECT_EQ(errorOf([&] { s->Login({missing, QStringLiteral("ana"), QStringLiteral("x"), 1}); }),
              QStringLiteral("La base de datos «%1» no existe").arg(missing));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(s->Connected());
}

// A PostgreSQL address that carries a password, or does not read as one, is refused before
// anything is sent, and never echoed.
TEST_ON(NoDatabase, AppServerLogin, PostgresAddressesThatAreRefused)
{
    const char* const bad[] = {
        "postgresql://ana:s3creta@localhost/velmora", "postgresql://localhost/velmora?user=ana&password=s3creta",
        "postgres://localhost:99999/velmora", "postgresql://localhost/", "postgresql://a,b/velmora",
        "postgresql://localhost/velmora?options=-c%20role%3Ds3creta", "postgresql://localhost/velmora?s3creta",
    };
    for (const char* address : bad) {
        SCOPED_TRACE(address);
        auto s = newServer();
        const QString msg = errorOf([&] { s->Login({QString::fromUtf8(address), QStringLiteral("ana"), QStringLiteral("x"), 1}); });
        EXPECT_TRUE(msg.startsWith(QStringLiteral("Dirección de PostgreSQL no válida: "))) << msg.toStdString();
        EXPECT_EQ(msg.indexOf(QStringLiteral("s3creta")), -1);
        EXPECT_FALSE(s->Connected());
    }
    // Both spellings of a socket folder read the same.
    const appserver::PgAddress a = appserver::parsePgAddress(QStringLiteral("postgresql://%2Fvar%2Frun%2Fpg:5433/nómina?user=ana&sslmode=disable"));
    const appserver::PgAddress b = appserver::parsePgAddress(appserver::pgAddressText(a));
    for (const appserver::PgAddress* x : {&a, &b}) {
        EXPECT_EQ(x->host, QStringLiteral("/var/run/pg"));
        EXPECT_EQ(x->port, 5433);
        EXPECT_EQ(x->dbName, QStringLiteral("nómina"));
        EXPECT_EQ(x->user, QStringLiteral("ana"));
        EXPECT_EQ(x->options.size(), 1);
    }
}

TEST_ON(NoDatabase, AppServerLogin, OnlyItsOwnServerName)
{
    EXPECT_EQ(VelmoraCreateServer(u"Otro.Servidor"), nullptr);
    EXPECT_EQ(VelmoraCreateServer(nullptr), nullptr);
    std::unique_ptr<IRemoteServer> s(VelmoraCreateServer(u"vzapel.vzapeldmr"));
    EXPECT_NE(s, nullptr);
}

// PostgreSQL: the server connects as the address's role. When that role needs a password,
// the login's own is sent, unless libpq finds one itself (PGPASSFILE, ~/.pgpass); a password
// the database refuses is a refused login like any other.
TEST_ON(PostgresOnly, AppServerLogin, PostgresRoleThatNeedsAPassword)
{
    Fixture f;
    const QString role = QStringLiteral("velmora_clave_%1_%2").arg(QCoreApplication::applicationPid()).arg(QRandomGenerator::global()->bounded(100000));
    f.db.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'clave-ana'; GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1;"
                             " GRANT velmora_lector TO %1; GRANT EXECUTE ON FUNCTION velmora_abrir_conexion(INTEGER, VARCHAR, SMALLINT[]),"
                             " velmora_cerrar_conexion(INTEGER) TO %1; GRANT INSERT, UPDATE, DELETE ON GN_INGFA TO %1").arg(role));
    const auto dropRole = qScopeGuard([&f, role] {
        try { f.db.exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role)); } catch (...) {}
    });
    appserver::PgAddress a = appserver::parsePgAddress(f.db.path());
    a.user = role;
    const QString address = appserver::pgAddressText(a);
    const QString invalid = QStringLiteral("Usuario o contraseña no válidos");

    auto login = [&](const char* user, const char* password) {
        auto s = newServer();
        const QString msg = errorOf([&] { s->Login({address, QString::fromUtf8(user), QString::fromUtf8(password), 0}); });
        EXPECT_EQ(s->Connected(), msg.isEmpty());
        return msg;
    };
    EXPECT_EQ(login("ana", "clave-ana"), QString());
    EXPECT_EQ(login("ana", "clave-otra"), invalid);
    // The role's password is right, the user's is not.
    EXPECT_EQ(login("root", "clave-ana"), invalid);

    QTemporaryDir dir;
    QFile pgpass(dir.filePath(QStringLiteral("pgpass")));
    ASSERT_TRUE(pgpass.open(QIODevice::WriteOnly));
    pgpass.write(QStringLiteral("*:*:*:%1:clave-ana\n").arg(role).toUtf8());
    pgpass.close();
    pgpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("PGPASSFILE", pgpass.fileName().toLocal8Bit());
    EXPECT_EQ(login("root", "clave-root"), QString());
    EXPECT_EQ(login("root", "clave-ana"), invalid);
    qunsetenv("PGPASSFILE");
}

TEST_ON(PostgresOnly, AppServerLogin, PostgresDatabaseThatIsNotThere)
{
    TestDb db;
    appserver::PgAddress a = appserver::parsePgAddress(db.path());
    a.dbName += QStringLiteral("_nada");
    auto s = newServer();
    const QString msg = errorOf([&] { s->Login({appserver::pgAddressText(a), QStringLiteral("ana"), QStringLiteral("x"), 1}); });
    EXPECT_TRUE(msg.startsWith(QStringLiteral("No se pudo conectar con PostgreSQL: "))) << msg.toStdString();
    EXPECT_FALSE(s->Connected());
}

// An unknown user is checked against a decoy of the users' own hash parameters, kept in the
// server: well formed (so verifying it costs a full hashing), matched by no password.
TEST_ON(NoDatabase, AppServerLogin, DecoyHashHasTheParametersOfTheUsersHashes)
{
    const struct { appserver::HashCost cost; unsigned long long ops; size_t mem; } cases[] = {
        {appserver::HashCost::Minimal, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN},
        {appserver::HashCost::Interactive, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE},
    };
    for (const auto& c : cases) {
        const QByteArray decoy = appserver::decoyHash(appserver::hashPassword(QStringLiteral("clave"), c.cost));
        EXPECT_EQ(crypto_pwhash_str_needs_rehash(decoy.constData(), c.ops, c.mem), 0) << decoy.constData();
        EXPECT_FALSE(appserver::verifyPassword(decoy, QStringLiteral("clave")));
    }
    // Without a user's hash to follow: the parameters real users get.
    for (const char* like : {"", "x", "$argon2i$v=19$m=8,t=1,p=1$AAAA$AAAA"})
        EXPECT_EQ(crypto_pwhash_str_needs_rehash(appserver::decoyHash(like).constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                 crypto_pwhash_MEMLIMIT_INTERACTIVE), 0) << like;
}

// The built library and admin tool, as a host and an administrator use them.
#include "ServerFixture.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include "appserver/PgAddress.h"
#include "appserver/tools/DbTools.h"
#include <dlfcn.h>

namespace {

// Test programs land in <build>/bin, next to the tool; the library is in <build>/lib.
QString buildDir()
{
    const QString env = QString::fromLocal8Bit(qgetenv("VELMORA_BUILD_DIR"));
    return env.isEmpty() ? QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).canonicalPath() : env;
}

struct Outcome {
    int code = -1;
    QString out;
};

Outcome admin(const QStringList& args, const QMap<QString, QString>& env = {}, const QString& cwd = QDir::tempPath())
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove(QStringLiteral("VELMORA_PASSWORD"));
    e.remove(QStringLiteral("VELMORA_DEMO_PASSWORD"));
    for (auto it = env.begin(); it != env.end(); ++it) e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(cwd);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(buildDir() + QStringLiteral("/bin/velmora-admin"), args);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

bool canLogin(const QString& db, const QString& user, const QString& password, int company)
{
    auto s = newServer();
    return errorOf([&] { s->Login({db, user, password, company}); }).isEmpty();
}

}  // namespace

TEST(AppServerLibrary, ExportsOnlyTheServerFactory)
{
    ASSERT_FALSE(buildDir().isEmpty());
    void* lib = dlopen((buildDir() + QStringLiteral("/lib/libvelmora-appserver.so")).toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto create = reinterpret_cast<VelmoraCreateServerFn>(dlsym(lib, "VelmoraCreateServer"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN9appserver8Database4OpenERK7QString"), nullptr);
    EXPECT_EQ(create(u"Otro.Servidor"), nullptr);

    LoggedIn fixture;
    std::unique_ptr<IRemoteServer> s(create(u"VZapel.VZapelDmr"));
    ASSERT_NE(s, nullptr);
    s->Login({fixture.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana"), 1});
    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCODEMPR")).setAsSmallInt(1);
    EXPECT_EQ(s->GetRecords(QStringLiteral("DtsPNmParam"), QString(), p).Rows[0][0].toDouble(), 1423500.0);
    s.reset();
    dlclose(lib);
}

TEST_ON(SqliteOnly, AppServerAdminTool, CreatesDatabasesFromAnyFolder)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.sqlite"));
    const QString big = dir.filePath(QStringLiteral("big.sqlite"));
    const QString demo = dir.filePath(QStringLiteral("demo.sqlite"));
    struct Case { QStringList args; QMap<QString, QString> env; int code; const char* says; } cases[] = {
        {{}, {}, 2, "uso:"},
        {{"db", "init"}, {}, 2, "falta el archivo"},
        {{"db", "init", plain}, {}, 0, "creada"},
        {{"db", "init", plain}, {}, 1, "ya existe"},
        {{"db", "init", plain, "--force"}, {}, 0, "creada"},
        {{"db", "generate", big, "--contracts", "x"}, {}, 2, "no es un número"},
        {{"db", "generate", big}, {}, 2, "--contracts"},
        {{"db", "generate", big, "--contracts", "40"}, {}, 0, "40 contratos"},
        {{"db", "demo", demo}, {{"VELMORA_DEMO_PASSWORD", "otra-demo"}}, 0, "DEMO"},
        {{"db", "borrar", demo}, {}, 2, "desconocida"},
        {{"user", "add", demo, "ana", "--password", "x"}, {}, 2, "no se pasa como argumento"},
        {{"user", "add", demo, "ana", "--company", "1"}, {}, 1, "VELMORA_PASSWORD"},
        {{"user", "add", demo, "ana", "--company", "9"}, {{"VELMORA_PASSWORD", "clave-ana"}}, 1, "La empresa 9 no existe"},
        {{"user", "add", demo, "ana", "--name", "Ana Gómez", "--company", "1", "2"}, {{"VELMORA_PASSWORD", "clave-ana"}}, 0, "ANA"},
        {{"user", "add", demo, "Ana"}, {{"VELMORA_PASSWORD", "clave-ana"}}, 1, "ya existe"},
        {{"user", "add", plain + ".nada", "ana"}, {{"VELMORA_PASSWORD", "clave-ana"}}, 1, "no existe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome r = admin(c.args, c.env, dir.path());
        EXPECT_EQ(r.code, c.code) << r.out.toStdString();
        EXPECT_NE(r.out.indexOf(QString::fromUtf8(c.says)), -1) << r.out.toStdString();
        for (const QString& secret : c.env) EXPECT_EQ(r.out.indexOf(secret), -1);
    }

    EXPECT_TRUE(canLogin(demo, QStringLiteral("demo"), QStringLiteral("otra-demo"), 2));
    EXPECT_FALSE(canLogin(demo, QStringLiteral("demo"), QStringLiteral("demo"), 1));
    EXPECT_TRUE(canLogin(demo, QStringLiteral("ana"), QStringLiteral("clave-ana"), 2));
    EXPECT_FALSE(QFileInfo::exists(plain + ".nada"));

    // The generated database holds what was asked for, liquidated, with the demo's shape.
    dbtools::AdminDb generated(big, dbtools::AdminDb::Mode::Existing);
    const QVector<QVariantList> rows = generated.query(QStringLiteral(
        "SELECT (SELECT COUNT(*) FROM NM_CONTR), (SELECT COUNT(*) FROM NM_ACUMU), (SELECT COUNT(*) FROM NM_DARRA),"
        " (SELECT COUNT(*) FROM NM_EPARC WHERE CUO_MIOB > 0),"
        " (SELECT COUNT(*) FROM NM_CONTR S, NM_CONTR F WHERE S.TIP_CONT = 'S' AND F.TIP_CONT = 'F'"
        "   AND F.COD_EMPR = S.COD_EMPR AND F.COD_EMPL = S.COD_EMPL)"));
    ASSERT_EQ(rows.size(), 1);
    const QVariantList& q = rows[0];
    EXPECT_EQ(q.value(0).toInt(), 40);
    EXPECT_GT(q.value(1).toInt(), 40);
    EXPECT_GT(q.value(2).toInt(), 0);
    EXPECT_EQ(q.value(3).toInt(), 2);
    EXPECT_GT(q.value(4).toInt(), 0);
}

// `db check` tells a database made before the tables the server reads now (what the demo
// database's set-up recreates), including one made before versions were stored.
TEST(AppServerAdminTool, CheckTellsAnOlderSchema)
{
    TestDb current;
    TestDb old = TestDb::empty();
    {
        dbtools::AdminDb db(old.path(), TestDb::postgres() ? dbtools::AdminDb::Mode::Existing : dbtools::AdminDb::Mode::Create);
        db.runScript(QStringLiteral("CREATE TABLE GN_USUAR (COD_USUA VARCHAR(20) NOT NULL PRIMARY KEY, CLA_HASH VARCHAR(255));"
                                    "CREATE TABLE NM_DARRA (NUM_DIAS NUMERIC(7,2)); CREATE TABLE GN_AYUDA (RUT_AYUD VARCHAR(250))"));
    }
    TestDb unstamped;
    if (!TestDb::postgres()) unstamped.exec(QStringLiteral("PRAGMA user_version = 0"));
    TestDb newer;
    if (!TestDb::postgres()) newer.exec(QStringLiteral("PRAGMA user_version = %1").arg(dbtools::kSchemaVersion + 1));

    struct Case { QString db; int code; const char* says; } cases[] = {
        {current.path(), 0, "al día"},
        {unstamped.path(), 0, "al día"},
        {old.path(), 3, "anterior al actual"},
    };
    for (const Case& c : cases) {
        const Outcome r = admin({QStringLiteral("db"), QStringLiteral("check"), c.db});
        EXPECT_EQ(r.code, c.code) << r.out.toStdString();
        EXPECT_NE(r.out.indexOf(QString::fromUtf8(c.says)), -1) << r.out.toStdString();
    }
    if (!TestDb::postgres()) {
        EXPECT_EQ(admin({QStringLiteral("db"), QStringLiteral("check"), newer.path()}).code, 1);
        EXPECT_EQ(admin({QStringLiteral("db"), QStringLiteral("check"), current.path() + QStringLiteral(".nada")}).code, 1);
    }
}

// A database made before the report's present indexes gets them at the first admin command
// that may write to it; a command that only reads and the server's login leave it as it was.
TEST(AppServerAdminTool, AnOlderDatabaseGetsTheReportsIndexesAtItsFirstWrite)
{
    TestDb t("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES (1, 'A', '1');");
    t.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1});
    auto indexes = [&] {
        dbtools::AdminDb db(t.path(), dbtools::AdminDb::Mode::Existing);
        QSet<QString> names;
        for (const QVariantList& row : db.query(TestDb::postgres() ? QStringLiteral("SELECT indexname FROM pg_indexes WHERE schemaname = current_schema()")
                                                                   : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'")))
            names << row.value(0).toString().toUpper();
        return names;
    };
    const QStringList added{QStringLiteral("NM_ACUMU_EMPR_CONC_CANT"), QStringLiteral("NM_ACUMU_EMPR_EMPL"), QStringLiteral("NM_CONTR_CONTRATO")};
    for (const QString& index : added) t.exec(QStringLiteral("DROP INDEX %1").arg(index));
    const QSet<QString> older = indexes();

    EXPECT_EQ(admin({QStringLiteral("db"), QStringLiteral("check"), t.path()}).code, 0);
    EXPECT_TRUE(canLogin(t.path(), QStringLiteral("ana"), QStringLiteral("secreto"), 1));
    EXPECT_EQ(indexes(), older);

    const Outcome first = admin({QStringLiteral("user"), QStringLiteral("add"), t.path(), QStringLiteral("luis"), QStringLiteral("--company"), QStringLiteral("1")},
                                {{"VELMORA_PASSWORD", "clave-luis"}});
    EXPECT_EQ(first.code, 0) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("índices del reporte puestos al día"))) << first.out.toStdString();
    const QSet<QString> now = indexes();
    for (const QString& index : added) EXPECT_TRUE(now.contains(index)) << index.toStdString();

    const Outcome again = admin({QStringLiteral("user"), QStringLiteral("unlock"), t.path(), QStringLiteral("luis")});
    EXPECT_EQ(again.code, 0) << again.out.toStdString();
    EXPECT_FALSE(again.out.contains(QStringLiteral("índices"))) << again.out.toStdString();
}

// The same commands on a PostgreSQL database, named by its address.
TEST_ON(PostgresOnly, AppServerAdminTool, PostgresDatabases)
{
    TestDb target = TestDb::empty();
    const QString db = target.path();
    appserver::PgAddress missing = appserver::parsePgAddress(db);
    missing.dbName += QStringLiteral("_nada");
    struct Case { QStringList args; QMap<QString, QString> env; int code; const char* says; } cases[] = {
        {{"db", "init", db}, {}, 0, "creada: PostgreSQL velmora_test_"},
        {{"db", "init", db}, {}, 1, "ya tiene las tablas de Velmora"},
        {{"db", "demo", db}, {}, 1, "ya tiene las tablas de Velmora"},
        {{"db", "demo", db, "--force"}, {{"VELMORA_DEMO_PASSWORD", "otra-demo"}}, 0, "DEMO"},
        {{"db", "init", appserver::pgAddressText(missing)}, {}, 1, "No se pudo abrir la base de datos PostgreSQL"},
        {{"db", "init", "postgresql://velmora:s3creta@localhost/velmora"}, {}, 1, "la contraseña no va en la dirección"},
        {{"user", "add", db, "ana", "--company", "1", "2"}, {{"VELMORA_PASSWORD", "clave-ana"}}, 0, "ANA"},
        {{"user", "add", db, "ana"}, {{"VELMORA_PASSWORD", "clave-ana"}}, 1, "ya existe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome r = admin(c.args, c.env);
        EXPECT_EQ(r.code, c.code) << r.out.toStdString();
        EXPECT_NE(r.out.indexOf(QString::fromUtf8(c.says)), -1) << r.out.toStdString();
        for (const QString& secret : c.env) EXPECT_EQ(r.out.indexOf(secret), -1);
        EXPECT_EQ(r.out.indexOf(QStringLiteral("s3creta")), -1);
    }
    EXPECT_TRUE(canLogin(db, QStringLiteral("demo"), QStringLiteral("otra-demo"), 2));
    EXPECT_TRUE(canLogin(db, QStringLiteral("ana"), QStringLiteral("clave-ana"), 2));
    EXPECT_FALSE(canLogin(db, QStringLiteral("ana"), QStringLiteral("clave-otra"), 2));
    EXPECT_EQ(target.scalar(QStringLiteral("SELECT pg_typeof(BMP_REPO)::text FROM GN_EMPRE LIMIT 1")).toString(), QStringLiteral("bytea"));
    EXPECT_GE(target.scalar(QStringLiteral("SELECT COUNT(*) FROM NM_CONTR WHERE TIP_CONT = 'S'")).toInt(), 40);
}

// An administrator who is not PostgreSQL's superuser, with the right to create tables in the
// database: `db demo` says what it made and nothing else (no notice of each table replaced,
// no warning for every system table a plain ANALYZE may not touch).
TEST_ON(PostgresOnly, AppServerAdminTool, PostgresDemoByAnOrdinaryUserIsQuiet)
{
    TestDb target = TestDb::empty();
    const QString role = QStringLiteral("admin_%1").arg(QCoreApplication::applicationPid());
    target.exec(QStringLiteral("CREATE ROLE %1 LOGIN CREATEROLE PASSWORD 'clave-admin'").arg(role));
    target.exec(QStringLiteral("GRANT CREATE ON SCHEMA public TO %1").arg(role));
    appserver::PgAddress address = appserver::parsePgAddress(target.path());
    address.user = role;
    const QString db = appserver::pgAddressText(address);
    for (const char* force : {"", "--force"}) {
        QStringList args{"db", "demo", db};
        if (*force) args << QString::fromLatin1(force);
        const Outcome r = admin(args, {{"VELMORA_PASSWORD", "clave-admin"}, {"VELMORA_DEMO_PASSWORD", "clave-admin"}});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        // Only what it made, and what it could not do without a superuser.
        const QStringList lines = r.out.trimmed().split(u'\n');
        ASSERT_EQ(lines.size(), 2) << force << ": " << r.out.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("Base de datos de demostración creada: PostgreSQL %1 (usuario DEMO)").arg(address.dbName)))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("velmora-admin: aviso: el rol de lectura velmora_lector todavía puede terminar")))
            << r.out.toStdString();
    }
    // The grants of a session work for an owner that is no superuser: the session reads its
    // companies (the login's password is the role's here, which PostgreSQL asks for).
    auto s = newServer();
    s->Login({db, QStringLiteral("demo"), QStringLiteral("clave-admin"), 1});
    EXPECT_GT(s->GetRecords(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT COUNT(*) FROM NM_CONTR"), TParams()).Rows[0][0].toInt(), 0);
}

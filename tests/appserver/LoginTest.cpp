#include "ServerFixture.h"
#include <QFileInfo>

namespace {

struct Fixture {
    TestDb Db{QString::fromUtf8(kBaseFixture)};
    Fixture()
    {
        Db.AddUser(QStringLiteral("ana"), QStringLiteral("clave-ana"), {1, 2});
        Db.AddUser(QStringLiteral("root"), QStringLiteral("clave-root"), {2}, QStringLiteral("A"));
        Db.AddUser(QStringLiteral("ex"), QStringLiteral("clave-ex"), {1});
        Db.AddUser(QStringLiteral("sinemp"), QStringLiteral("clave-sin"), {});
        Db.Exec(QStringLiteral("UPDATE GN_USUAR SET IND_ACTI = 'I' WHERE COD_USUA = 'EX'"));
        Db.Exec(QStringLiteral("INSERT INTO GN_USUAR (COD_USUA, NOM_USUA, CLA_USUA) VALUES ('NOGRANT', 'Sin empresas', 'x')"));
    }
};

}  // namespace

TEST(AppServerLogin, AnswersTheSessionAndStartsInTheAskedCompany)
{
    Fixture f;
    auto s = NewServer();
    const TSessionInfo info = s->Login({f.Db.Path(), QStringLiteral(" Ana "), QStringLiteral("clave-ana"), 2});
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
    EXPECT_NE(ErrorOf([&] { s->SetCompany(3); }).indexOf(QStringLiteral("empresa 3")), -1);
    EXPECT_EQ(s->Company(), 1);

    s->Logout();
    EXPECT_FALSE(s->Connected());
    EXPECT_FALSE(ErrorOf([&] { s->GetRecords("DtsPError", QString(), TParams()); }).isEmpty());
}

TEST(AppServerLogin, CompanyZeroStartsInTheFirstGrantedOne)
{
    Fixture f;
    auto s = NewServer();
    s->Login({f.Db.Path(), QStringLiteral("root"), QStringLiteral("clave-root"), 0});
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
        auto s = NewServer();
        s->Login({f.Db.Path(), QStringLiteral("ana"), QStringLiteral("clave-ana"), 1});
        const QString msg = ErrorOf([&] { s->Login({f.Db.Path(), c.user, c.password, c.company}); });
        EXPECT_EQ(msg, c.expected);
        if (!c.password.isEmpty()) {
            EXPECT_EQ(msg.indexOf(c.password), -1);
        }
        EXPECT_FALSE(s->Connected());
    }
}

TEST(AppServerLogin, DatabaseThatIsNotThere)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("nada.sqlite"));
    auto s = NewServer();
    EXPECT_EQ(ErrorOf([&] { s->Login({missing, QStringLiteral("ana"), QStringLiteral("x"), 1}); }),
              QStringLiteral("La base de datos «%1» no existe").arg(missing));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(s->Connected());

    // A PostgreSQL address may carry credentials: they are not echoed.
    const QString pg = ErrorOf([&] {
        s->Login({QStringLiteral("postgresql://ana:s3creta@localhost/velmora"), QStringLiteral("ana"), QStringLiteral("x"), 1});
    });
    EXPECT_FALSE(pg.isEmpty());
    EXPECT_EQ(pg.indexOf(QStringLiteral("s3creta")), -1);
}

TEST(AppServerLogin, OnlyItsOwnServerName)
{
    EXPECT_EQ(VelmoraCreateServer(u"Otro.Servidor"), nullptr);
    EXPECT_EQ(VelmoraCreateServer(nullptr), nullptr);
    std::unique_ptr<IRemoteServer> s(VelmoraCreateServer(u"vzapel.vzapeldmr"));
    EXPECT_NE(s, nullptr);
}

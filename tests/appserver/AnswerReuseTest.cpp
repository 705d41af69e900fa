#include "ServerFixture.h"
#include "appserver/AnswerCache.h"
#include "appserver/VZapelServer.h"
#include "appserver/tools/DbTools.h"
#include "platform/SysUtils.h"

using appserver::AnswerCache;
using appserver::TAnswerCacheStats;
using appserver::VZapelServer;

namespace {

const char* const kCarryOver = R"SQL(
INSERT INTO NM_DARRA (COD_EMPR, COD_GPRO, FEC_PERI, NUM_DIAS) VALUES
    (1, 6, '2025-03-01', 10), (1, 6, '2025-03-16', 2.5), (2, 6, '2025-03-15', 9);
)SQL";

VZapelServer& Server(LoggedIn& s) { return dynamic_cast<VZapelServer&>(*s.Server); }

TParams Area(const Variant& code, TFieldType type = TFieldType::ftInteger)
{
    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCOD_EMPR")).setAsSmallInt(1);
    TParam& a = p.CreateParam(type, QStringLiteral("PCOD_AREA"));
    a.Value = code;
    return p;
}

QString AreaName(LoggedIn& s, const TParams& p)
{
    const TDataPacket r = s.Get(QStringLiteral("DtsPSoAreas"), QString(), p);
    return r.Rows.isEmpty() ? QStringLiteral("(ninguna)") : r.Rows[0][0].toString();
}

double CarryOver(LoggedIn& s)
{
    const Variant args = Variant::array(QVector<Variant>{Variant("6"), Variant(EncodeDate(2025, 3, 1))});
    return s.Server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), args)[0].toDouble();
}

}  // namespace

// Both kinds of request: answered from memory while nothing changes, from the database as
// soon as another connection commits, whatever table the change was in.
TEST(AppServerAnswerReuse, IdenticalRequestsReuseTheAnswerUntilAChangeIsCommitted)
{
    struct Case {
        const char* what;
        std::function<QString(LoggedIn&)> ask;
        const char* before;
        const char* change;
        const char* after;
    } cases[] = {
        {"provider statement", [](LoggedIn& s) { return AreaName(s, Area(10)); }, "Planta",
         "UPDATE SO_AREAS SET NOM_AREA = 'Planta Norte' WHERE COD_EMPR = 1 AND COD_AREA = 10", "Planta Norte"},
        {"remote function", [](LoggedIn& s) { return QString::number(CarryOver(s)); }, "12.5",
         "INSERT INTO NM_DARRA (COD_EMPR, COD_GPRO, FEC_PERI, NUM_DIAS) VALUES (1, 6, '2025-03-20', 1)", "13.5"},
        {"a change elsewhere counts too", [](LoggedIn& s) { return AreaName(s, Area(20)); }, "Ventas",
         "INSERT INTO GN_ERROR (COD_ERRO, DES_ERRO) VALUES (1, 'x')", "Ventas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoggedIn s(QString::fromUtf8(kCarryOver));
        VZapelServer& server = Server(s);
        EXPECT_EQ(c.ask(s), QString::fromUtf8(c.before));
        EXPECT_EQ(c.ask(s), QString::fromUtf8(c.before));
        EXPECT_EQ(server.CacheStats().Reuses, 1);
        EXPECT_EQ(server.CacheStats().Asked, 1);

        s.Db.Exec(QString::fromUtf8(c.change));
        EXPECT_EQ(c.ask(s), QString::fromUtf8(c.after));
        EXPECT_EQ(server.CacheStats().Reuses, 1);
        EXPECT_EQ(server.CacheStats().Asked, 2);
        EXPECT_EQ(c.ask(s), QString::fromUtf8(c.after));
        EXPECT_EQ(server.CacheStats().Reuses, 2);
    }
}

// Only an identical request is the same one: other values, other value types, another
// company for the remote function.
TEST(AppServerAnswerReuse, RequestsThatDifferInAnyBoundValueOrTypeAreAskedApart)
{
    LoggedIn s(QString::fromUtf8(kCarryOver));
    VZapelServer& server = Server(s);
    EXPECT_EQ(AreaName(s, Area(10)), QStringLiteral("Planta"));
    EXPECT_EQ(AreaName(s, Area(20)), QStringLiteral("Ventas"));
    EXPECT_EQ(AreaName(s, Area(QStringLiteral("10"), TFieldType::ftString)), QStringLiteral("Planta"));
    EXPECT_EQ(AreaName(s, Area(10.0, TFieldType::ftFloat)), QStringLiteral("Planta"));
    EXPECT_EQ(server.CacheStats().Reuses, 0);
    EXPECT_EQ(server.CacheStats().Asked, 4);

    EXPECT_DOUBLE_EQ(CarryOver(s), 12.5);
    s.Server->SetCompany(2);
    EXPECT_DOUBLE_EQ(CarryOver(s), 9);
    EXPECT_EQ(server.CacheStats().Reuses, 0);
    s.Server->SetCompany(1);
    EXPECT_DOUBLE_EQ(CarryOver(s), 12.5);
    EXPECT_EQ(AreaName(s, Area(20)), QStringLiteral("Ventas"));
    EXPECT_EQ(server.CacheStats().Reuses, 2);

    // A new session starts with nothing kept.
    s.Server->Login({s.Db.Path(), QStringLiteral("ana"), QStringLiteral("clave-ana"), 1});
    EXPECT_EQ(AreaName(s, Area(20)), QStringLiteral("Ventas"));
    EXPECT_EQ(server.CacheStats().Entries, 1);
}

// A write transaction that was open while the answer was read, and commits afterwards,
// makes the answer old. On PostgreSQL, with an older transaction open all along and a later
// one committed before the answer, the snapshot's bounds stay where they were: only its list
// of transactions in progress tells the difference.
TEST(AppServerAnswerReuse, ATransactionOpenWhileTheAnswerWasReadCommitsAfterIt)
{
    LoggedIn s;
    std::unique_ptr<dbtools::AdminDb> oldest;
    if (TestDb::Postgres()) {
        oldest = std::make_unique<dbtools::AdminDb>(s.Db.Path(), dbtools::AdminDb::Mode::Existing);
        oldest->Begin();
        oldest->Exec(QStringLiteral("INSERT INTO GN_ERROR (COD_ERRO, DES_ERRO) VALUES (2, 'y')"));
    }
    dbtools::AdminDb writer(s.Db.Path(), dbtools::AdminDb::Mode::Existing);
    writer.Begin();
    writer.Exec(QStringLiteral("UPDATE SO_AREAS SET NOM_AREA = 'Planta Sur' WHERE COD_EMPR = 1 AND COD_AREA = 10"));
    if (TestDb::Postgres()) s.Db.Exec(QStringLiteral("INSERT INTO GN_ERROR (COD_ERRO, DES_ERRO) VALUES (1, 'x')"));
    EXPECT_EQ(AreaName(s, Area(10)), QStringLiteral("Planta"));
    EXPECT_EQ(AreaName(s, Area(10)), QStringLiteral("Planta"));
    EXPECT_EQ(Server(s).CacheStats().Reuses, 1);
    writer.Commit();
    EXPECT_EQ(AreaName(s, Area(10)), QStringLiteral("Planta Sur"));
    EXPECT_EQ(Server(s).CacheStats().Reuses, 1);
    if (oldest) oldest->Rollback();
}

TEST(AppServerAnswerReuse, FailuresAndAnswersThatDoNotDependOnDataAreNeverKept)
{
    LoggedIn s;
    VZapelServer& server = Server(s);
    const QString bad = QStringLiteral("SELECT NO_EXISTE FROM SO_AREAS");
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(ErrorOf([&] { s.Get(QStringLiteral("DtsPTemporal"), bad); }).isEmpty());
    EXPECT_EQ(server.CacheStats().Asked, 2);
    const Variant noDate = Variant::array(QVector<Variant>{Variant("6"), Variant("ayer")});
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(ErrorOf([&] { s.Server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), noDate); }).isEmpty());
    EXPECT_EQ(server.CacheStats().Asked, 4);

    // A statement that failed once answers as soon as it can.
    const QString later = QStringLiteral("SELECT COUNT(*) AS N FROM NM_PROPA");
    s.Db.Exec(QStringLiteral("ALTER TABLE NM_PROPA RENAME TO NM_PROPA_X"));
    EXPECT_FALSE(ErrorOf([&] { s.Get(QStringLiteral("DtsPTemporal"), later); }).isEmpty());
    s.Db.Exec(QStringLiteral("ALTER TABLE NM_PROPA_X RENAME TO NM_PROPA"));
    EXPECT_EQ(s.Get(QStringLiteral("DtsPTemporal"), later).Rows[0][0].toInt(), 0);
    EXPECT_EQ(server.CacheStats().Reuses, 0);
    EXPECT_EQ(server.CacheStats().Entries, 1);

    // The clock changes without a commit.
    const QString now = QStringLiteral("SELECT CURRENT_TIMESTAMP AS T");
    for (int i = 0; i < 2; ++i) s.Get(QStringLiteral("DtsPTemporal"), now);
    EXPECT_EQ(server.CacheStats().Reuses, 0);
    EXPECT_EQ(server.CacheStats().Entries, 1);
}

TEST(AppServerAnswerReuse, StatementsWhoseAnswerDependsOnMoreThanTheData)
{
    const struct { const char* sql; bool onlyData; } cases[] = {
        {"SELECT NOM_AREA FROM SO_AREAS WHERE COD_AREA = :A", true},
        {"SELECT KNOWN_NOW, FEC_NOW, UPDATE_DATE(X), CAST(X AS DATE), 'ahora' FROM T", true},
        {"SELECT CURRENT_DATE", false},
        {"select now()", false},
        {"SELECT date('now')", false},
        {"SELECT date()", false},
        {"SELECT 'today'::date", false},
        {"SELECT Random() % 10", false},
        {"SELECT nextval('s')", false},
        {"SELECT COUNT(*) FROM pg_stat_activity", false},
        {"SELECT strftime('%Y', FEC_FINA) FROM NM_ACUMU", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnswerCache::DependsOnlyOnData(QString::fromUtf8(c.sql)), c.onlyData) << c.sql;
}

// The size limit keeps the most recently used answers; 0 turns reuse off.
TEST(AppServerAnswerReuse, TheLimitDropsTheLeastRecentlyUsedAnswers)
{
    LoggedIn s;
    VZapelServer& server = Server(s);
    auto ask = [&](int n) {
        return s.Get(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT %1 AS N").arg(n)).Rows[0][0].toInt();
    };
    ask(1);
    const qint64 one = server.CacheStats().Bytes;
    ASSERT_GT(one, 0);
    server.SetCacheLimit(one * 5 / 2);  // room for two
    ask(2);
    EXPECT_EQ(ask(1), 1);  // 1 is now the more recent
    EXPECT_EQ(server.CacheStats().Reuses, 1);
    ask(3);                // drops 2
    EXPECT_EQ(server.CacheStats().Evictions, 1);
    EXPECT_EQ(server.CacheStats().Entries, 2);
    EXPECT_LE(server.CacheStats().Bytes, one * 5 / 2);
    ask(1);
    ask(3);
    EXPECT_EQ(server.CacheStats().Reuses, 3);
    const qint64 asked = server.CacheStats().Asked;
    ask(2);
    EXPECT_EQ(server.CacheStats().Asked, asked + 1);

    // An answer bigger than the whole limit is not kept, and evicts nothing.
    const qint64 evictions = server.CacheStats().Evictions;
    const QString big = QStringLiteral("SELECT '%1' AS T").arg(QString(int(one * 3), QLatin1Char('x')));
    s.Get(QStringLiteral("DtsPTemporal"), big);
    s.Get(QStringLiteral("DtsPTemporal"), big);
    EXPECT_EQ(server.CacheStats().Reuses, 3);
    EXPECT_EQ(server.CacheStats().Evictions, evictions);

    server.SetCacheLimit(0);
    EXPECT_EQ(server.CacheStats().Entries, 0);
    ask(1);
    ask(1);
    EXPECT_EQ(server.CacheStats().Reuses, 3);
    EXPECT_EQ(server.CacheStats().Entries, 0);
}

TEST(AppServerAnswerReuse, SettingAndLateBoundFigures)
{
    const struct { const char* value; qint64 bytes; } cases[] = {
        {nullptr, 64LL << 20}, {"0", 0}, {"1.5", 3LL << 19}, {"200", 200LL << 20}, {"mucho", 64LL << 20}, {"-1", 64LL << 20},
    };
    const QByteArray old = qgetenv("VELMORA_SERVER_CACHE_MB");
    const bool had = qEnvironmentVariableIsSet("VELMORA_SERVER_CACHE_MB");
    for (const auto& c : cases) {
        if (c.value) qputenv("VELMORA_SERVER_CACHE_MB", c.value);
        else qunsetenv("VELMORA_SERVER_CACHE_MB");
        EXPECT_EQ(AnswerCache::LimitFromEnvironment(), c.bytes) << (c.value ? c.value : "(unset)");
    }
    qputenv("VELMORA_SERVER_CACHE_MB", "0");
    {
        LoggedIn s;
        AreaName(s, Area(10));
        AreaName(s, Area(10));
        Variant out;
        s.Server->Invoke(QStringLiteral("EstadisticasCache"), {&out});
        ASSERT_TRUE(out.isArray() && out.count() == 6);
        EXPECT_EQ(out[0].toInt64(), 0);  // reuses
        EXPECT_EQ(out[5].toInt64(), 0);  // limit
    }
    if (had) qputenv("VELMORA_SERVER_CACHE_MB", old);
    else qunsetenv("VELMORA_SERVER_CACHE_MB");
    LoggedIn s;
    AreaName(s, Area(10));
    AreaName(s, Area(10));
    Variant out;
    s.Server->Invoke(QStringLiteral("EstadisticasCache"), {&out});
    EXPECT_EQ(out[0].toInt64(), 1);
    EXPECT_EQ(out[1].toInt64(), 1);
    EXPECT_EQ(out[3].toInt64(), 1);
}

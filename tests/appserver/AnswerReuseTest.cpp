#include "ServerFixture.h"
#include "appserver/AnswerCache.h"
#include "appserver/VZapelServer.h"
#include "appserver/tools/DbTools.h"
#include "platform/SysUtils.h"

using appserver::AnswerCache;
using appserver::AnswerCacheStats;
using appserver::VZapelServer;

namespace {

const char* const kCarryOver = R"SQL(
INSERT INTO NM_DARRA (COD_EMPR, COD_GPRO, FEC_PERI, NUM_DIAS) VALUES
    (1, 6, '2025-03-01', 10), (1, 6, '2025-03-16', 2.5), (2, 6, '2025-03-15', 9);
)SQL";

TParams area(const Variant& code, TFieldType type = TFieldType::ftInteger)
{
    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCOD_EMPR")).setAsSmallInt(1);
    TParam& a = p.CreateParam(type, QStringLiteral("PCOD_AREA"));
    a.Value = code;
    return p;
}

QString areaName(LoggedIn& s, const TParams& p)
{
    const TDataPacket r = s.get(QStringLiteral("DtsPSoAreas"), QString(), p);
    return r.Rows.isEmpty() ? QStringLiteral("(ninguna)") : r.Rows[0][0].toString();
}

double carryOver(LoggedIn& s)
{
    const Variant args = Variant::array(QVector<Variant>{Variant("6"), Variant(EncodeDate(2025, 3, 1))});
    return s.server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), args)[0].toDouble();
}

// Asks twice; true when the second answer came from memory. On PostgreSQL a commit anywhere
// on the server (another test's database included) in between is a change as well, so a
// few tries are allowed.
bool reusedWhenAskedAgain(VZapelServer& server, const std::function<void()>& ask)
{
    for (int i = 0; i < 20; ++i) {
        ask();
        const qint64 before = server.cacheStats().reuses;
        ask();
        if (server.cacheStats().reuses == before + 1) return true;
    }
    return false;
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
        {"provider statement", [](LoggedIn& s) { return areaName(s, area(10)); }, "Planta",
         "UPDATE SO_AREAS SET NOM_AREA = 'Planta Norte' WHERE COD_EMPR = 1 AND COD_AREA = 10", "Planta Norte"},
        {"remote function", [](LoggedIn& s) { return QString::number(carryOver(s)); }, "12.5",
         "INSERT INTO NM_DARRA (COD_EMPR, COD_GPRO, FEC_PERI, NUM_DIAS) VALUES (1, 6, '2025-03-20', 1)", "13.5"},
        {"a change elsewhere counts too", [](LoggedIn& s) { return areaName(s, area(20)); }, "Ventas",
         "INSERT INTO GN_ERROR (COD_ERRO, DES_ERRO) VALUES (1, 'x')", "Ventas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoggedIn s(QString::fromUtf8(kCarryOver));
        VZapelServer& server = zapelServer(s);
        EXPECT_TRUE(reusedWhenAskedAgain(server, [&] { EXPECT_EQ(c.ask(s), QString::fromUtf8(c.before)); }));

        const qint64 asked = server.cacheStats().asked;
        s.db.exec(QString::fromUtf8(c.change));
        EXPECT_EQ(c.ask(s), QString::fromUtf8(c.after));
        EXPECT_GT(server.cacheStats().asked, asked);
        EXPECT_TRUE(reusedWhenAskedAgain(server, [&] { EXPECT_EQ(c.ask(s), QString::fromUtf8(c.after)); }));
    }
}

// Only an identical request is the same one: other values, other value types, another
// company for the remote function.
TEST(AppServerAnswerReuse, RequestsThatDifferInAnyBoundValueOrTypeAreAskedApart)
{
    LoggedIn s(QString::fromUtf8(kCarryOver));
    VZapelServer& server = zapelServer(s);
    EXPECT_EQ(areaName(s, area(10)), QStringLiteral("Planta"));
    EXPECT_EQ(areaName(s, area(20)), QStringLiteral("Ventas"));
    EXPECT_EQ(areaName(s, area(QStringLiteral("10"), TFieldType::ftString)), QStringLiteral("Planta"));
    EXPECT_EQ(areaName(s, area(10.0, TFieldType::ftFloat)), QStringLiteral("Planta"));
    EXPECT_EQ(server.cacheStats().reuses, 0);
    EXPECT_EQ(server.cacheStats().asked, 4);

    EXPECT_DOUBLE_EQ(carryOver(s), 12.5);
    s.server->SetCompany(2);
    EXPECT_DOUBLE_EQ(carryOver(s), 9);
    EXPECT_EQ(server.cacheStats().reuses, 0);
    EXPECT_EQ(server.cacheStats().entries, 6);

    // A new session starts with nothing kept.
    s.server->Login({s.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana"), 1});
    EXPECT_EQ(areaName(s, area(20)), QStringLiteral("Ventas"));
    EXPECT_EQ(server.cacheStats().entries, 1);
}

// A write transaction that was open while the answer was read, and commits afterwards,
// makes the answer old. On PostgreSQL, with an older transaction open all along and a later
// one committed before the answer, the snapshot's bounds stay where they were: only its list
// of transactions in progress tells the difference.
TEST(AppServerAnswerReuse, ATransactionOpenWhileTheAnswerWasReadCommitsAfterIt)
{
    LoggedIn s;
    std::unique_ptr<dbtools::AdminDb> oldest;
    if (TestDb::postgres()) {
        oldest = std::make_unique<dbtools::AdminDb>(s.db.path(), dbtools::AdminDb::Mode::Existing);
        oldest->begin();
        oldest->exec(QStringLiteral("INSERT INTO GN_ERROR (COD_ERRO, DES_ERRO) VALUES (2, 'y')"));
    }
    dbtools::AdminDb writer(s.db.path(), dbtools::AdminDb::Mode::Existing);
    writer.begin();
    writer.exec(QStringLiteral("UPDATE SO_AREAS SET NOM_AREA = 'Planta Sur' WHERE COD_EMPR = 1 AND COD_AREA = 10"));
    if (TestDb::postgres()) s.db.exec(QStringLiteral("INSERT INTO GN_ERROR (COD_ERRO, DES_ERRO) VALUES (1, 'x')"));
    EXPECT_TRUE(reusedWhenAskedAgain(zapelServer(s), [&] { EXPECT_EQ(areaName(s, area(10)), QStringLiteral("Planta")); }));
    writer.commit();
    EXPECT_EQ(areaName(s, area(10)), QStringLiteral("Planta Sur"));
    if (oldest) oldest->rollback();
}

TEST(AppServerAnswerReuse, FailuresAndAnswersThatDoNotDependOnDataAreNeverKept)
{
    LoggedIn s;
    VZapelServer& server = zapelServer(s);
    const QString bad = QStringLiteral("SELECT NO_EXISTE FROM SO_AREAS");
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), bad); }).isEmpty());
    EXPECT_EQ(server.cacheStats().asked, 2);
    const Variant noDate = Variant::array(QVector<Variant>{Variant("6"), Variant("ayer")});
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(errorOf([&] { s.server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), noDate); }).isEmpty());
    EXPECT_EQ(server.cacheStats().asked, 4);

    // A statement that failed once answers as soon as it can.
    const QString later = QStringLiteral("SELECT COUNT(*) AS N FROM NM_PROPA");
    s.db.exec(QStringLiteral("ALTER TABLE NM_PROPA RENAME TO NM_PROPA_X"));
    EXPECT_FALSE(errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), later); }).isEmpty());
    s.db.exec(QStringLiteral("ALTER TABLE NM_PROPA_X RENAME TO NM_PROPA"));
    EXPECT_EQ(s.get(QStringLiteral("DtsPTemporal"), later).Rows[0][0].toInt(), 0);
    EXPECT_EQ(server.cacheStats().reuses, 0);
    EXPECT_EQ(server.cacheStats().entries, 1);

    // The clock changes without a commit.
    const QString now = QStringLiteral("SELECT CURRENT_TIMESTAMP AS T");
    for (int i = 0; i < 2; ++i) s.get(QStringLiteral("DtsPTemporal"), now);
    EXPECT_EQ(server.cacheStats().reuses, 0);
    EXPECT_EQ(server.cacheStats().entries, 1);
}

TEST_ON(NoDatabase, AppServerAnswerReuse, StatementsWhoseAnswerDependsOnMoreThanTheData)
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
        EXPECT_EQ(AnswerCache::dependsOnlyOnData(QString::fromUtf8(c.sql)), c.onlyData) << c.sql;
}

// The size limit keeps the most recently used answers.
TEST_ON(NoDatabase, AppServerAnswerReuse, TheLimitDropsTheLeastRecentlyUsedAnswers)
{
    auto rows = [](int n) {
        TDataPacket p;
        p.Columns = {TColumnInfo{QStringLiteral("N"), TFieldType::ftInteger, 0}};
        p.Rows = {QVector<Variant>{Variant(n)}};
        return appserver::CachedAnswer(p);
    };
    AnswerCache cache(1 << 20);
    auto key = [&cache](int n) { return cache.statementKey(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT %1").arg(n), {}); };
    cache.put(key(1), "m", rows(1));
    const qint64 one = cache.stats().bytes;
    cache.setLimit(one * 5 / 2);  // room for two
    cache.put(key(2), "m", rows(2));
    QByteArray mark;
    ASSERT_NE(cache.find(key(1), &mark), nullptr);  // 1 is now the more recent
    EXPECT_EQ(mark, QByteArray("m"));
    cache.put(key(3), "m", rows(3));
    EXPECT_EQ(cache.find(key(2), &mark), nullptr);
    EXPECT_NE(cache.find(key(1), &mark), nullptr);
    EXPECT_NE(cache.find(key(3), &mark), nullptr);
    EXPECT_EQ(cache.stats().evictions, 1);
    EXPECT_EQ(cache.stats().entries, 2);
    EXPECT_LE(cache.stats().bytes, one * 5 / 2);

    // Keeping an answer again replaces it; one bigger than the whole limit is not kept and
    // drops nothing; a smaller limit evicts at once.
    cache.put(key(3), "n", rows(3));
    EXPECT_EQ(cache.stats().entries, 2);
    TDataPacket big;
    big.Rows = {QVector<Variant>{Variant(QString(int(one * 3), QLatin1Char('x')))}};
    cache.put(key(4), "m", big);
    EXPECT_EQ(cache.find(key(4), &mark), nullptr);
    EXPECT_EQ(cache.stats().entries, 2);
    cache.setLimit(one * 3 / 2);
    EXPECT_EQ(cache.stats().entries, 1);
    EXPECT_NE(cache.find(key(3), &mark), nullptr);
    EXPECT_EQ(mark, QByteArray("n"));
}

// A key stands for one statement text and its values, however many texts a session meets:
// a text met again after many others never takes another text's key.
TEST_ON(NoDatabase, AppServerAnswerReuse, KeysStayApartPastTheStatementsRemembered)
{
    AnswerCache cache(1 << 20);
    TParams p;
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("N")).setAsInteger(1);
    QHash<QByteArray, QString> textOf;
    for (int round = 0; round < 2; ++round)
        for (int n = 0; n < 3000; ++n) {
            const QString sql = QStringLiteral("SELECT %1 WHERE 1 = :N").arg(n);
            const QByteArray key = cache.statementKey(QStringLiteral("DtsPTemporal"), sql, p);
            ASSERT_FALSE(key.isEmpty());
            const QString seen = textOf.value(key, sql);
            ASSERT_EQ(seen, sql) << "one key for two statements";
            textOf.insert(key, sql);
        }
    EXPECT_NE(cache.statementKey(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT 1 WHERE 1 = :N"), p),
              cache.statementKey(QStringLiteral("DtsPSoAreas"), QStringLiteral("SELECT 1 WHERE 1 = :N"), p));
}

// With a limit of 0 the server keeps nothing; its figures also answer late-bound.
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
        EXPECT_EQ(AnswerCache::limitFromEnvironment(), c.bytes) << (c.value ? c.value : "(unset)");
    }
    qputenv("VELMORA_SERVER_CACHE_MB", "0");
    {
        LoggedIn s;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(areaName(s, area(10)), QStringLiteral("Planta"));
        EXPECT_EQ(zapelServer(s).cacheStats().reuses, 0);
        EXPECT_EQ(zapelServer(s).cacheStats().entries, 0);
    }
    if (had) qputenv("VELMORA_SERVER_CACHE_MB", old);
    else qunsetenv("VELMORA_SERVER_CACHE_MB");

    LoggedIn s;
    VZapelServer& server = zapelServer(s);
    EXPECT_TRUE(reusedWhenAskedAgain(server, [&] { areaName(s, area(10)); }));
    server.setCacheLimit(0);
    EXPECT_EQ(server.cacheStats().entries, 0);
    for (int i = 0; i < 2; ++i) areaName(s, area(10));
    Variant out;
    s.server->Invoke(QStringLiteral("CacheStatistics"), {&out});
    const AnswerCacheStats st = server.cacheStats();
    const qint64 expected[] = {st.reuses, st.asked, st.evictions, st.entries, st.bytes, st.limit, st.mostBytes, st.readAhead};
    ASSERT_TRUE(out.isArray() && out.count() == int(std::size(expected)));
    for (int i = 0; i < int(std::size(expected)); ++i) EXPECT_EQ(out[i].toInt64(), expected[i]) << i;
    EXPECT_GT(st.mostBytes, 0);
    EXPECT_GT(st.reuses, 0);
    EXPECT_EQ(st.limit, 0);
}

// What a run kept goes when it ends: the outputs after it read the prepared pages only, and
// the next request reads the database again.
TEST(AppServerAnswerReuse, ARunsAnswersAreLetGoWhenItEnds)
{
    LoggedIn s;
    VZapelServer& server = zapelServer(s);
    s.server->BeginRun();
    EXPECT_TRUE(reusedWhenAskedAgain(server, [&] { EXPECT_EQ(areaName(s, area(10)), QStringLiteral("Planta")); }));
    const AnswerCacheStats during = server.cacheStats();
    EXPECT_GT(during.entries, 0);
    s.server->EndRun();
    const AnswerCacheStats after = server.cacheStats();
    EXPECT_EQ(after.entries, 0);
    EXPECT_EQ(after.bytes, 0);
    EXPECT_EQ(after.mostBytes, during.mostBytes);
    EXPECT_EQ(areaName(s, area(10)), QStringLiteral("Planta"));
    EXPECT_EQ(server.cacheStats().asked, after.asked + 1);
}

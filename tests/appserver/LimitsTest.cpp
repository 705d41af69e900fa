// What a provider statement cannot do however it is written: become another role, run
// without end, make values or answers without bound; and what a report run reads.
#include "ServerFixture.h"
#include "ScopedEnv.h"
#include "appserver/PgAddress.h"
#include "appserver/VZapelServer.h"
#include "platform/SysUtils.h"
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <optional>

namespace {

QString areaName(LoggedIn& s, int area)
{
    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCOD_EMPR")).setAsSmallInt(1);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("PCOD_AREA")).setAsInteger(area);
    const TDataPacket r = s.get(QStringLiteral("DtsPSoAreas"), QString(), p);
    return r.Rows.isEmpty() ? QStringLiteral("(ninguna)") : r.Rows[0][0].toString();
}

// The backend that answers the providers' statements stops (SIGSTOP) until the object goes.
struct StoppedBackend {
    pid_t pid;
    explicit StoppedBackend(LoggedIn& s)
        : pid(pid_t(s.get(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT pg_backend_pid() AS P")).Rows[0][0].toInt()))
    {
        ::kill(pid, SIGSTOP);
    }
    ~StoppedBackend() { ::kill(pid, SIGCONT); }
};

}  // namespace

// Through a provider, a statement that switches to the owner's role (or any other) and reads
// the users' table is refused on PostgreSQL, also within a report's run, and no hash comes
// back; the session goes on.
TEST_ON(PostgresOnly, AppServerLimits, TheReaderCannotBecomeTheOwner)
{
    LoggedIn s;
    const QString owner = appserver::parsePgAddress(s.db.path()).user;
    const QString steal = QStringLiteral("query_to_xml('select cod_usua, cla_usua from gn_usuar', true, false, '')");
    const QString statements[] = {
        QStringLiteral("SELECT set_config('role', '%1', true), %2").arg(owner, steal),
        QStringLiteral("SELECT set_config('role', '%1', false), %2").arg(owner, steal),
        QStringLiteral("SELECT set_config('session_authorization', '%1', true), %2").arg(owner, steal),
        QStringLiteral("SELECT set_config('role', 'none', true), %1").arg(steal),
        QStringLiteral("SELECT %1").arg(steal),
    };
    for (const bool inRun : {false, true}) {
        if (inRun) s.server->BeginRun();
        for (const QString& sql : statements) {
            SCOPED_TRACE(sql.toStdString() + (inRun ? " (in a run)" : ""));
            QString answer;
            const QString msg = errorOf([&] {
                const TDataPacket r = s.get(QStringLiteral("DtsPTemporal"), sql);
                for (const auto& row : r.Rows)
                    for (const Variant& v : row) answer += v.toString();
            });
            EXPECT_FALSE(msg.isEmpty());
            EXPECT_EQ(answer.indexOf(QStringLiteral("argon2")), -1) << answer.toStdString();
        }
        EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta"));
    }
}

// A statement over the time limit, one that makes a value or an answer beyond the limits:
// each ends with its message and the session goes on.
TEST(AppServerLimits, StatementsEndAtTheirLimits)
{
    const ScopedEnv limit("VELMORA_SERVER_STATEMENT_SECONDS", "1");
    LoggedIn s;
    const QString timeout = QStringLiteral("la consulta superó el tiempo máximo de 1 s");
    const QString tooBig = QStringLiteral("supera el tamaño máximo");
    const struct { const char* sql; bool sqliteOnly; } cases[] = {
        {"WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R) SELECT COUNT(*) AS C FROM R", false},
        {"WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R) SELECT N FROM R", false},
        {"SELECT length(randomblob(1e9)) AS L", true},
        {"SELECT length(zeroblob(1e9) || 'x') AS L", true},
    };
    for (const auto& c : cases) {
        if (c.sqliteOnly && TestDb::postgres()) continue;
        SCOPED_TRACE(c.sql);
        const QString msg = errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), QString::fromUtf8(c.sql)); });
        EXPECT_TRUE(msg.startsWith(QStringLiteral("DtsPTemporal: ")) && (msg.contains(timeout) || msg.contains(tooBig)))
            << msg.toStdString();
        EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta"));
    }
}

// An answer of 10^8 rows is refused once what its rows would hold in memory reaches the
// limit, and the session goes on. What the process then holds is the bench's to measure
// (--answers): a resident-memory reading depends on the machine's allocator and load.
TEST(AppServerLimits, AHugeAnswerIsRefusedBeforeItsRowsOutgrowTheLimit)
{
    LoggedIn s;
    const QString sql = TestDb::postgres()
        ? QStringLiteral("SELECT generate_series(1, 100000000) AS G")
        : QStringLiteral("WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R WHERE N < 100000000) SELECT N FROM R");
    const QString msg = errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), sql); });
    EXPECT_EQ(msg, QStringLiteral("DtsPTemporal: la respuesta de la consulta supera el tamaño máximo de 512 MB"));
    EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta"));
}

// PostgreSQL: a backend that stops answering in the middle of a statement costs the session
// at the time limit, not the program.
TEST_ON(PostgresOnly, AppServerLimits, StalledBackendEndsAtTheTimeLimit)
{
    const ScopedEnv limit("VELMORA_SERVER_STATEMENT_SECONDS", "1");
    LoggedIn s;
    const StoppedBackend stopped(s);
    QElapsedTimer clock;
    clock.start();
    const QString msg = errorOf([&] { areaName(s, 10); });
    EXPECT_TRUE(msg.contains(QStringLiteral("la consulta superó el tiempo máximo de 1 s"))) << msg.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(errorOf([&] { areaName(s, 20); }).contains(QStringLiteral("vuelva a ingresar")));
}

// A report run reads the state it began with: commits in this database (and elsewhere on a
// PostgreSQL server), a pause or a failed statement change nothing, and its repeated
// requests are answered from memory; the next run, and requests after the run, read them.
TEST(AppServerLimits, ARunReadsOneState)
{
    LoggedIn s;
    if (!TestDb::postgres()) s.db.exec(QStringLiteral("PRAGMA journal_mode = WAL"), {});
    std::optional<TestDb> elsewhere;
    if (TestDb::postgres()) elsewhere.emplace();
    auto& server = dynamic_cast<appserver::VZapelServer&>(*s.server);
    auto rename = [&](const char* name) {
        s.db.exec(QStringLiteral("UPDATE SO_AREAS SET NOM_AREA = '%1' WHERE COD_EMPR = 1 AND COD_AREA = 10").arg(QLatin1String(name)));
    };
    s.server->BeginRun();
    EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta"));
    rename("Planta Norte");
    for (int i = 0; i < 3; ++i) {
        if (elsewhere) elsewhere->exec(QStringLiteral("INSERT INTO GN_ERROR (COD_ERRO, DES_ERRO) VALUES (%1, 'x')").arg(i));
        const qint64 reuses = server.cacheStats().reuses;
        EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta"));
        EXPECT_EQ(server.cacheStats().reuses, reuses + 1);
    }
    QThread::msleep(2100);
    EXPECT_FALSE(errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT * FROM NO_EXISTE")); }).isEmpty());
    // Asked afresh, not from memory: still the run's state.
    EXPECT_EQ(areaName(s, 20), QStringLiteral("Ventas"));
    s.db.exec(QStringLiteral("UPDATE SO_AREAS SET NOM_AREA = 'Ventas Sur' WHERE COD_EMPR = 1 AND COD_AREA = 20"));
    EXPECT_EQ(areaName(s, 20), QStringLiteral("Ventas"));
    EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta"));

    s.server->BeginRun();  // the next run
    EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta Norte"));
    EXPECT_EQ(areaName(s, 20), QStringLiteral("Ventas Sur"));
    rename("Planta Este");
    EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta Norte"));
    s.server->EndRun();
    EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta Este"));
    s.server->EndRun();  // ending no run is nothing
    EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta Este"));
}

// With a rollback journal the run's shared lock makes writers wait: a run holds it no longer
// than a statement may run, and says so; the next run starts afresh.
TEST_ON(SqliteOnly, AppServerLimits, ARunHoldsWritersOffNoLongerThanAStatementMayRun)
{
    const ScopedEnv limit("VELMORA_SERVER_STATEMENT_SECONDS", "1");
    LoggedIn s;
    s.server->BeginRun();
    EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta"));
    QThread::msleep(1100);
    for (const int area : {10, 20}) {  // an answer kept from the run and a new one
        const QString msg = errorOf([&] { areaName(s, area); });
        EXPECT_TRUE(msg.contains(QStringLiteral("durante más de 1 s, lo más que puede hacer esperar a quienes escriben")))
            << area << ": " << msg.toStdString();
    }
    s.server->EndRun();
    s.db.exec(QStringLiteral("UPDATE SO_AREAS SET NOM_AREA = 'Ventas Sur' WHERE COD_EMPR = 1 AND COD_AREA = 20"));
    s.server->BeginRun();
    EXPECT_EQ(areaName(s, 20), QStringLiteral("Ventas Sur"));
    s.server->EndRun();

    // In WAL mode writers go on beside the run, which then has no such bound.
    s.db.exec(QStringLiteral("PRAGMA journal_mode = WAL"), {});
    s.server->BeginRun();
    EXPECT_EQ(areaName(s, 10), QStringLiteral("Planta"));
    QThread::msleep(1100);
    EXPECT_EQ(areaName(s, 20), QStringLiteral("Ventas Sur"));
    s.server->EndRun();
}

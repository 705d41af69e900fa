// Requests read ahead within a run (PostgreSQL's side connections): the same answers as asked
// in their turn, in the run's state, within the login's companies; gone with the run.
#include "ServerFixture.h"
#include "ScopedEnv.h"
#include "appserver/VZapelServer.h"
#include <QElapsedTimer>

namespace {

TParams area(int code)
{
    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCOD_EMPR")).setAsSmallInt(1);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("PCOD_AREA")).setAsInteger(code);
    return p;
}

const QString kAreas = QStringLiteral("DtsPSoAreas");
const QString kTemporal = QStringLiteral("DtsPTemporal");
const QString kCompanies = QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE ORDER BY COD_EMPR");

QString firstColumn(const TDataPacket& r)
{
    QStringList out;
    for (const auto& row : r.Rows) out << row[0].toString();
    return out.join(u',');
}

}  // namespace

TEST_ON(PostgresOnly, AppServerReadAhead, AnswersReadAheadAreTheRunsWithinTheLoginsCompanies)
{
    LoggedIn s;  // ana: companies 1 and 2 of three
    auto& server = zapelServer(s);
    auto readAhead = [&] { return server.cacheStats().readAhead; };
    const QString missing = errorOf([&] { s.get(kTemporal, QStringLiteral("SELECT * FROM NO_EXISTE")); });
    ASSERT_FALSE(missing.isEmpty());

    s.server->BeginRun();
    // Committed after the run began and before anything was read ahead: not the run's.
    s.db.exec(QStringLiteral("UPDATE SO_AREAS SET NOM_AREA = 'Planta Norte' WHERE COD_EMPR = 1 AND COD_AREA = 10"));
    s.server->GetRecordsAhead(kAreas, QString(), area(10));
    s.server->GetRecordsAhead(kTemporal, kCompanies, TParams());
    s.server->GetRecordsAhead(kTemporal, QStringLiteral("SELECT * FROM NO_EXISTE"), TParams());
    EXPECT_EQ(firstColumn(s.get(kAreas, QString(), area(10))), QStringLiteral("Planta"));
    EXPECT_EQ(firstColumn(s.get(kTemporal, kCompanies)), QStringLiteral("1,2"));
    EXPECT_EQ(readAhead(), 2);
    // A failure read ahead is the statement's own failure when it is asked.
    EXPECT_EQ(errorOf([&] { s.get(kTemporal, QStringLiteral("SELECT * FROM NO_EXISTE")); }), missing);
    EXPECT_EQ(readAhead(), 2);
    s.server->EndRun();

    // Outside a run, and with reuse off, nothing is read ahead.
    s.server->GetRecordsAhead(kAreas, QString(), area(10));
    EXPECT_EQ(firstColumn(s.get(kAreas, QString(), area(10))), QStringLiteral("Planta Norte"));
    server.setCacheLimit(0);
    s.server->BeginRun();
    s.server->GetRecordsAhead(kAreas, QString(), area(20));
    EXPECT_EQ(firstColumn(s.get(kAreas, QString(), area(20))), QStringLiteral("Ventas"));
    s.server->EndRun();
    EXPECT_EQ(readAhead(), 2);

    // Each side connection holds the login's two companies for as long as the session.
    auto grants = [&] { return s.db.scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CNEMP")).toInt(); };
    EXPECT_EQ(grants(), 3 * 2);
    s.server->Logout();
    EXPECT_EQ(grants(), 0);
}

// A run that ends with a statement still being read ahead cancels it, and the next run reads
// ahead again; a session without side connections answers as before.
TEST_ON(PostgresOnly, AppServerReadAhead, ARunThatEndsCancelsWhatIsStillBeingReadAhead)
{
    const ScopedEnv limit("VELMORA_SERVER_STATEMENT_SECONDS", "120");
    LoggedIn s;
    auto& server = zapelServer(s);
    s.server->BeginRun();
    s.server->GetRecordsAhead(kTemporal, QStringLiteral("SELECT COUNT(*) AS N FROM generate_series(1, 4000000000) g"), TParams());
    s.server->GetRecordsAhead(kAreas, QString(), area(10));  // waits behind it or beside it
    QElapsedTimer clock;
    clock.start();
    s.server->EndRun();
    EXPECT_LT(clock.elapsed(), 30000) << "cancelled, not run to its end";

    s.server->BeginRun();
    s.server->GetRecordsAhead(kAreas, QString(), area(20));
    EXPECT_EQ(firstColumn(s.get(kAreas, QString(), area(20))), QStringLiteral("Ventas"));
    EXPECT_EQ(server.cacheStats().readAhead, 1);
    s.server->EndRun();

    const ScopedEnv none("VELMORA_SERVER_READ_AHEAD", "0");
    LoggedIn alone;
    alone.server->BeginRun();
    alone.server->GetRecordsAhead(kAreas, QString(), area(10));
    EXPECT_EQ(firstColumn(alone.get(kAreas, QString(), area(10))), QStringLiteral("Planta"));
    EXPECT_EQ(zapelServer(alone).cacheStats().readAhead, 0);
    alone.server->EndRun();
}

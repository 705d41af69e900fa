// PostgreSQL: what the reader role, which runs the providers' statements and logs in without
// a password, may reach: the companies granted to the login that opened its connection, and
// nothing of other sessions.
#include "ServerFixture.h"
#include "ScopedEnv.h"
#include "appserver/PgAddress.h"
#include "appserver/tools/DbTools.h"
#include "platform/SysUtils.h"
#include <QElapsedTimer>

namespace {

// Both companies' contracts, accumulations and carry-over days.
const char* const kTwoCompanies = R"SQL(
INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, NOM_EMPL, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_AREA, COD_GPRO) VALUES
    (1, 1001, 'C-1001', 'Ana Uno', 'S', 'A', '2025-01-10', '2025-12-31', 10, 6),
    (2, 2001, 'C-2001', 'Beto Dos', 'S', 'A', '2025-01-10', '2025-12-31', 10, 6),
    (2, 2002, 'C-2002', 'Carla Dos', 'S', 'A', '2025-02-01', NULL, 10, 5);
INSERT INTO NM_ACUMU (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_INIC, FEC_FINA, CAN_ACUM, NUM_DIAS, VAL_ACUM) VALUES
    (1, 1001, 'C-1001', 1, '2025-03-01', '2025-03-15', 120, 15, 711750),
    (2, 2001, 'C-2001', 1, '2025-03-01', '2025-03-15', 120, 15, 650000),
    (2, 2002, 'C-2002', 1, '2025-03-01', '2025-03-15', 120, 15, 650000);
INSERT INTO NM_DARRA (COD_EMPR, COD_GPRO, FEC_PERI, NUM_DIAS) VALUES (1, 6, '2025-03-31', 2), (2, 6, '2025-03-31', 3);
INSERT INTO NM_PROPA (COD_EMPR, COD_PROV, FEC_LIQU, NOM_PROV) VALUES (2, 1, '2025-03-31', 'Prima');
)SQL";

// The tables with a company column that the reader may read. Every table with a company
// column has row-level security.
QStringList companyTables(const TestDb& db)
{
    dbtools::AdminDb admin(db.path(), dbtools::AdminDb::Mode::Existing);
    QStringList out;
    for (const QVariantList& r : admin.query(QStringLiteral(
             "SELECT c.relname, c.relrowsecurity, has_table_privilege('velmora_lector', c.oid, 'SELECT')"
             " FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid"
             " WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind = 'r' AND a.attname = 'cod_empr'"
             " ORDER BY 1"))) {
        const QString table = r[0].toString().toUpper();
        EXPECT_TRUE(r[1].toBool() || table == QLatin1String("GN_CNEMP")) << table.toStdString();
        if (r[2].toBool()) out << table;
    }
    EXPECT_FALSE(out.contains(QStringLiteral("GN_CNEMP")));
    return out;
}

// The test database as the reader role sees it over a connection of its own.
QString readerAddress(const TestDb& db)
{
    appserver::PgAddress a = appserver::parsePgAddress(db.path());
    a.user = QString::fromLatin1(appserver::kReaderRole);
    return appserver::pgAddressText(a);
}

int count(LoggedIn& s, const QString& sql) { return s.get(QStringLiteral("DtsPTemporal"), sql).Rows[0][0].toInt(); }

TParams contractList(int company)
{
    TParams p;
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("PDTFEC_INIC")).setAsDateTime(EncodeDate(2025, 3, 1));
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("PDTFEC_FINA")).setAsDateTime(EncodeDate(2025, 3, 15));
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSMCOD_EMPR")).setAsSmallInt(company);
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSMCOD_PROT")).setAsSmallInt(1);
    return p;
}

}  // namespace

// A user granted company 1 only reads none of company 2's rows in any table, whatever the
// statement asks, inside a report's run or not; a user granted both reads both.
TEST_ON(PostgresOnly, AppServerIsolation, ALoginReadsOnlyItsCompanies)
{
    LoggedIn s(QString::fromUtf8(kTwoCompanies));
    s.db.addUser(QStringLiteral("uno"), QStringLiteral("clave-uno"), {1});
    auto one = newServer();
    one->Login({s.db.path(), QStringLiteral("uno"), QStringLiteral("clave-uno"), 1});

    const QStringList tables = companyTables(s.db);
    for (const char* t : {"GN_EMPRE", "SO_AREAS", "NM_CONTR", "NM_ACUMU", "NM_PROPA", "NM_PARAM", "NM_TPROT", "NM_PROTO"})
        EXPECT_TRUE(tables.contains(QString::fromLatin1(t))) << t;
    auto get = [&](const QString& sql) { return one->GetRecords(QStringLiteral("DtsPTemporal"), sql, TParams()); };
    for (const bool inRun : {false, true}) {
        SCOPED_TRACE(inRun ? "in a run" : "outside a run");
        if (inRun) {
            EXPECT_EQ(one->GetRecords(QStringLiteral("DtsPZapel"), QString(), contractList(2)).Rows.size(), 0);
        }
        for (const QString& t : tables) {
            SCOPED_TRACE(t.toStdString());
            const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE COD_EMPR <> 1").arg(t);
            const QString table = t == QLatin1String("GN_EMPRE") ? QStringLiteral("DtsPGnEmpre") : QStringLiteral("DtsPTemporal");
            EXPECT_EQ(one->GetRecords(table, sql, TParams()).Rows[0][0].toInt(), 0);
        }
        EXPECT_TRUE(get(QStringLiteral("SELECT SUM(VAL_ACUM) FROM NM_ACUMU WHERE COD_EMPR = 2")).Rows[0][0].isEmptyOrNull());
        EXPECT_EQ(get(QStringLiteral("SELECT NOM_EMPL FROM NM_CONTR WHERE NOM_EMPL LIKE '%Dos'")).Rows.size(), 0);
        EXPECT_EQ(one->GetRecords(QStringLiteral("DtsPGnEmpre"), QStringLiteral("SELECT NIT_EMPR FROM GN_EMPRE WHERE COD_EMPR = 2"),
                                  TParams()).Rows.size(), 0);
        // Its own company reads as before.
        EXPECT_EQ(get(QStringLiteral("SELECT COUNT(*) FROM NM_CONTR")).Rows[0][0].toInt(), 1);
        EXPECT_EQ(get(QStringLiteral("SELECT SUM(VAL_ACUM) FROM NM_ACUMU")).Rows[0][0].toDouble(), 711750);
    }
    // ANA has both: her figures are whole.
    EXPECT_EQ(count(s, QStringLiteral("SELECT COUNT(*) FROM NM_CONTR")), 3);
    // (The contract list binds the company through the prototype's concepts only.)
    EXPECT_EQ(s.get(QStringLiteral("DtsPZapel"), QString(), contractList(2)).Rows.size(), 3);
    EXPECT_EQ(s.server->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"),
                                           Variant::array(QVector<Variant>{Variant(6), Variant::fromDate(EncodeDate(2025, 3, 1))}))[0]
                  .toDouble(), 2);
}

// The reader role over a connection of its own (`psql -U velmora_lector`) reads no row of
// any company: no login granted it one. A row written for its backend's pid with another
// start (a backend that had the pid before) is no match either.
TEST_ON(PostgresOnly, AppServerIsolation, ADirectReaderConnectionReadsNoRows)
{
    TestDb db(QString::fromUtf8(kBaseFixture) + QString::fromUtf8(kTwoCompanies));
    dbtools::AdminDb reader(readerAddress(db), dbtools::AdminDb::Mode::Existing);
    dbtools::AdminDb admin(db.path(), dbtools::AdminDb::Mode::Existing);
    const QStringList tables = companyTables(db);
    for (const QString& t : tables) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_EQ(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(t)).toInt(), 0);
    }
    EXPECT_GT(admin.scalar(QStringLiteral("SELECT COUNT(*) FROM NM_CONTR")).toInt(), 0);

    // Nor can it write itself a grant, or read anyone's.
    for (const char* sql : {"INSERT INTO GN_CNEMP VALUES (pg_backend_pid(), now(), 2, 'X')", "SELECT COUNT(*) FROM GN_CNEMP",
                            "SELECT velmora_abrir_conexion(pg_backend_pid(), 'X', '{2}')"}) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(errorOf([&] { reader.exec(QString::fromUtf8(sql)); }).isEmpty());
    }
    const qint64 pid = reader.scalar(QStringLiteral("SELECT pg_backend_pid()")).toLongLong();
    const QString start = QStringLiteral("(SELECT backend_start FROM pg_stat_activity WHERE pid = %1)").arg(pid);
    admin.exec(QStringLiteral("INSERT INTO GN_CNEMP VALUES (%1, %2 - INTERVAL '1 second', 2, 'X')").arg(pid).arg(start));
    EXPECT_EQ(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM NM_CONTR")).toInt(), 0);
    admin.exec(QStringLiteral("INSERT INTO GN_CNEMP VALUES (%1, %2, 2, 'X')").arg(pid).arg(start));
    EXPECT_EQ(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM NM_CONTR")).toInt(), 2);
}

// A session's grants go with it; those of a session whose reader connection ended without a
// logout (a killed process) go at the next login.
TEST_ON(PostgresOnly, AppServerIsolation, GrantsLastAsLongAsTheSession)
{
    const ScopedEnv oneReader("VELMORA_SERVER_READ_AHEAD", "0");  // the side connections' grants: ReadAheadTest
    LoggedIn s(QString::fromUtf8(kTwoCompanies));
    auto grants = [&] { return s.db.scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CNEMP")).toInt(); };
    EXPECT_EQ(grants(), 2);
    const qint64 pid = count(s, QStringLiteral("SELECT pg_backend_pid()"));
    s.server->Logout();
    EXPECT_EQ(grants(), 0);

    s.server->Login({s.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana"), 1});
    const qint64 dead = count(s, QStringLiteral("SELECT pg_backend_pid()"));
    EXPECT_NE(dead, pid);
    s.db.scalar(QStringLiteral("SELECT pg_terminate_backend(%1, 5000)").arg(dead));
    EXPECT_FALSE(errorOf([&] { count(s, QStringLiteral("SELECT 1")); }).isEmpty());
    EXPECT_EQ(grants(), 2);
    auto other = newServer();
    other->Login({s.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana"), 2});
    EXPECT_EQ(s.db.scalar(QStringLiteral("SELECT COUNT(*) FROM GN_CNEMP WHERE NUM_PROC = %1").arg(dead)).toInt(), 0);
    EXPECT_EQ(grants(), 2);
}

// Through a provider, or over a reader connection of its own, the reader can neither end or
// cancel another session nor read what other sessions run; the server's own cancel (the
// statement time limit) still ends a statement.
TEST_ON(PostgresOnly, AppServerIsolation, TheReaderCannotReachOtherSessions)
{
    LoggedIn a;
    auto b = newServer();
    b->Login({a.db.path(), QStringLiteral("ana"), QStringLiteral("clave-ana"), 1});
    auto pidOf = [](IRemoteServer& s) {
        return s.GetRecords(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT pg_backend_pid()"), TParams()).Rows[0][0].toInt();
    };
    const int victim = pidOf(*b);
    const struct { QString sql, message; } attempts[] = {
        {QStringLiteral("SELECT pg_terminate_backend(%1)").arg(victim), "permiso denegado para la función «pg_terminate_backend»"},
        {QStringLiteral("SELECT pg_cancel_backend(%1)").arg(victim), "permiso denegado para la función «pg_cancel_backend»"},
        {QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'velmora_lector'"),
         "permiso denegado para la vista «pg_stat_activity»"},
        {QStringLiteral("SELECT query FROM pg_stat_activity"), "permiso denegado para la vista «pg_stat_activity»"},
        {QStringLiteral("SELECT query FROM pg_stat_get_activity(NULL)"), "permiso denegado para la función «pg_stat_get_activity»"},
        {QStringLiteral("SELECT pg_stat_get_backend_activity(s) FROM pg_stat_get_backend_idset() s"),
         "permiso denegado para la función «pg_stat_get_backend_activity»"},
    };
    dbtools::AdminDb reader(readerAddress(a.db), dbtools::AdminDb::Mode::Existing);
    for (const auto& at : attempts) {
        SCOPED_TRACE(at.sql.toStdString());
        EXPECT_EQ(errorOf([&] { a.get(QStringLiteral("DtsPTemporal"), at.sql); }), QStringLiteral("DtsPTemporal: ") + at.message);
        EXPECT_TRUE(errorOf([&] { reader.exec(at.sql); }).contains(QStringLiteral("permission denied")));
    }
    EXPECT_EQ(pidOf(*b), victim);

    qputenv("VELMORA_SERVER_STATEMENT_SECONDS", "1");
    QElapsedTimer clock;
    clock.start();
    const QString msg = errorOf([&] { a.get(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT pg_sleep(30)")); });
    qunsetenv("VELMORA_SERVER_STATEMENT_SECONDS");
    EXPECT_TRUE(msg.contains(QStringLiteral("superó el tiempo máximo de 1 s"))) << msg.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(pidOf(*b), victim);
}

// PostgreSQL's permission errors come out in Spanish, with the object named.
TEST_ON(PostgresOnly, AppServerIsolation, PermissionErrorsNameTheObjectInSpanish)
{
    LoggedIn s;
    s.db.exec(QStringLiteral("CREATE VIEW V_USUAR AS SELECT COD_USUA, CLA_USUA FROM GN_USUAR; CREATE SCHEMA PRIVADO;"
                             " CREATE TABLE PRIVADO.T (A INTEGER); CREATE SEQUENCE S_NADA;"));
    const struct { const char* sql; const char* message; } cases[] = {
        {"SELECT COUNT(*) FROM GN_USUAR", "permiso denegado para la tabla «gn_usuar»"},
        {"SELECT CLA_USUA FROM V_USUAR", "permiso denegado para la vista «v_usuar»"},
        {"SELECT * FROM PRIVADO.T", "permiso denegado para el esquema «privado»"},
        {"SELECT currval('s_nada')", "permiso denegado para la secuencia «s_nada»"},
        {"SELECT pg_read_file('/etc/hostname')", "permiso denegado para la función «pg_read_file»"},
        {"SELECT set_config('role', 'none', false), COUNT(*) FROM GN_USUAR", "permiso denegado para la tabla «gn_usuar»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), QString::fromUtf8(c.sql)); }),
                  QStringLiteral("DtsPTemporal: ") + QString::fromUtf8(c.message));
    }
}

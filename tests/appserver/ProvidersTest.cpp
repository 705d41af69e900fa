#include "ServerFixture.h"
#include "appserver/Database.h"
#include "appserver/SqlBinding.h"
#include "appserver/tools/DbTools.h"
#include "platform/SysUtils.h"
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const char* const kContracts = R"SQL(
INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_AREA, COD_GPRO) VALUES
    (1, 1001, 'C-1001', 'S', 'A', '2025-01-10', '2025-12-31', 10, 6),
    (1, 1002, 'C-1002', 'S', 'I', '2024-06-01', NULL, 20, 5);
INSERT INTO NM_ACUMU (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_INIC, FEC_FINA, CAN_ACUM, NUM_DIAS, VAL_ACUM) VALUES
    (1, 1001, 'C-1001', 1, '2025-03-01', '2025-03-15', 120, 15, 711750),
    (1, 1002, 'C-1002', 1, '2025-03-01', '2025-03-15', 120, 15, 533812.5);
)SQL";

TParams params(std::initializer_list<std::pair<const char*, Variant>> values)
{
    TParams p;
    for (const auto& [name, v] : values) p.CreateParam(TFieldType::ftUnknown, QString::fromUtf8(name)).setValue(v);
    return p;
}

}  // namespace

TEST(AppServerProviders, BindsMarkersByNameAndLeavesQuotedTextAndCastsAlone)
{
    LoggedIn s;
    // :PAREA twice (once in another case) is one parameter; ':PNADA' is text, and so is a
    // quoted text that reads as a date.
    TParams p;
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PEMPR")).setAsSmallInt(1);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("PAREA")).setAsInteger(10);
    const TDataPacket r = s.get(QStringLiteral("DtsPSoAreas"), QStringLiteral(
        "SELECT NOM_AREA, ':PNADA' AS LIT, '01/03/2025' AS D FROM SO_AREAS\n"
        "WHERE COD_EMPR = :PEMPR AND (COD_AREA = :parea OR COD_AREA = :PAREA * 2) ORDER BY COD_AREA"), p);
    ASSERT_EQ(r.Rows.size(), 2);
    EXPECT_EQ(r.Rows[0][0].toString(), QStringLiteral("Planta"));
    EXPECT_EQ(r.Rows[1][0].toString(), QStringLiteral("Ventas"));
    EXPECT_EQ(r.Rows[0][1].toString(), QStringLiteral(":PNADA"));
    EXPECT_EQ(r.Rows[0][2].toString(), QStringLiteral("01/03/2025"));

    // '::' is no marker: it reaches the database, which answers with its own message.
    const appserver::BoundStatement b = appserver::bindStatement(QStringLiteral("SELECT a::int, :B"), params({{"B", 1}}));
    EXPECT_EQ(b.sql, QStringLiteral("SELECT a::int, ?"));
    EXPECT_EQ(b.values.size(), 1);
    if (TestDb::postgres()) {
        const TDataPacket cast = s.get(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT '7'::INTEGER + :B AS N"), params({{"B", 1}}));
        EXPECT_EQ(cast.Rows[0][0].toInt(), 8);
    } else {
        const QString cast = errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT 1::INTEGER")); });
        EXPECT_NE(cast.indexOf(QStringLiteral("unrecognized token")), -1) << cast.toStdString();
    }

    // A marker without a value is an error, never a silent NULL.
    const TParams unassigned = [] {
        TParams p;
        p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PEMPR"));
        return p;
    }();
    const TParams none;
    for (const TParams* given : {&unassigned, &none}) {
        const QString msg = errorOf([&] {
            s.get(QStringLiteral("DtsPSoAreas"), QStringLiteral("SELECT NOM_AREA FROM SO_AREAS WHERE COD_EMPR = :PEMPR"), *given);
        });
        EXPECT_EQ(msg, QStringLiteral("DtsPSoAreas: Falta el valor del parámetro PEMPR"));
    }
}

TEST(AppServerProviders, ProvidersAndTheirDefaultStatements)
{
    LoggedIn s(QString::fromUtf8(kContracts));
    EXPECT_EQ(errorOf([&] { s.get(QStringLiteral("DtsPNada"), QStringLiteral("SELECT 1")); }),
              QStringLiteral("El proveedor «DtsPNada» no existe en el servidor"));
    EXPECT_FALSE(errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), QString()); }).isEmpty());

    // An empty command text runs the provider's own statement; names are case-insensitive.
    const TDataPacket quota = s.get(QStringLiteral("dtspnmeparc"), QString(), params({{"PCODEMPR", Variant::fromSmallInt(1)}}));
    ASSERT_EQ(quota.Rows.size(), 1);
    EXPECT_EQ(quota.Columns[0].DataType, TFieldType::ftSmallint);
    EXPECT_EQ(quota.Rows[0][0].type(), VarType::SmallInt);
    EXPECT_EQ(quota.Rows[0][0].toInt(), 4);

    const TDataPacket company = s.get(QStringLiteral("DtsPGnEmpre"), QString(), params({{"PCOD_EMPR", 1}}));
    ASSERT_EQ(company.Rows.size(), 1);
    const int logo = 5;
    EXPECT_EQ(company.Columns[logo].Name, QStringLiteral("BMP_REPO"));
    EXPECT_EQ(company.Columns[logo].DataType, TFieldType::ftBlob);
    EXPECT_EQ(company.Rows[0][logo].type(), VarType::Bytes);
    EXPECT_TRUE(company.Rows[0][logo].toBytes().startsWith("\x89PNG"));
    EXPECT_TRUE(s.get(QStringLiteral("DtsPGnEmpre"), QString(), params({{"PCOD_EMPR", 2}})).Rows[0][logo].isNull());
}

TEST(AppServerProviders, ColumnsCarryTheDeclaredTypesAndDatesComeAsDates)
{
    LoggedIn s(QString::fromUtf8(kContracts));
    TParams p;
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("PDTFEC_INIC")).setAsDateTime(EncodeDate(2025, 3, 1));
    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("PDTFEC_FINA")).setAsDateTime(EncodeDate(2025, 3, 15));
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSMCOD_EMPR")).setAsSmallInt(1);
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSMCOD_PROT")).setAsSmallInt(1);
    const TDataPacket r = s.get(QStringLiteral("DtsPZapel"), QString(), p);

    struct Col { const char* name; TFieldType type; int size; };
    const Col expected[] = {
        {"COD_EMPL", TFieldType::ftFloat, 0}, {"NRO_CONT", TFieldType::ftString, 12}, {"FEC_INGR", TFieldType::ftDate, 0},
        {"FEC_VENC", TFieldType::ftDate, 0}, {"IND_ACTI", TFieldType::ftFixedChar, 1}, {"COD_AREA", TFieldType::ftInteger, 0},
        {"TIP_CONT", TFieldType::ftFixedChar, 1},
    };
    ASSERT_EQ(r.Columns.size(), 7);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(r.Columns[i].Name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(r.Columns[i].DataType, expected[i].type);
        EXPECT_EQ(r.Columns[i].Size, expected[i].size);
    }
    ASSERT_EQ(r.Rows.size(), 2);
    const QVector<Variant>* first = r.Rows[0][0].toDouble() == 1001 ? &r.Rows[0] : &r.Rows[1];
    EXPECT_EQ((*first)[0].type(), VarType::Double);
    EXPECT_EQ((*first)[2].type(), VarType::Date);
    EXPECT_EQ((*first)[2].toDate(), EncodeDate(2025, 1, 10));
    EXPECT_EQ((*first)[5].toInt(), 10);
    const QVector<Variant>* second = first == &r.Rows[0] ? &r.Rows[1] : &r.Rows[0];
    EXPECT_TRUE((*second)[3].isNull());

    // A period end with a time of day still includes that day's accumulations.
    p.ParamByName(QStringLiteral("PDTFEC_FINA")).setAsDateTime(EncodeDate(2025, 3, 15) + 0.75);
    EXPECT_EQ(s.get(QStringLiteral("DtsPZapel"), QString(), p).Rows.size(), 2);
    p.ParamByName(QStringLiteral("PDTFEC_FINA")).setAsDate(EncodeDate(2025, 3, 14));
    EXPECT_EQ(s.get(QStringLiteral("DtsPZapel"), QString(), p).Rows.size(), 0);

    // Expressions take the type of their values.
    const TDataPacket e = s.get(QStringLiteral("DtsPTemporal"),
                                QStringLiteral("SELECT count(1) N, SUM(VAL_ACUM) V, SUM(NUM_DIAS) D, MAX(NRO_CONT) C, "
                                               "SUM(CASE WHEN 1 = 0 THEN 1 END) Z FROM NM_ACUMU"));
    EXPECT_EQ(e.Columns[0].DataType, TFieldType::ftInteger);
    EXPECT_EQ(e.Columns[1].DataType, TFieldType::ftFloat);
    EXPECT_EQ(e.Columns[2].DataType, TFieldType::ftInteger);
    EXPECT_EQ(e.Columns[3].DataType, TFieldType::ftString);
    EXPECT_EQ(e.Rows[0][0].toInt(), 2);
    EXPECT_DOUBLE_EQ(e.Rows[0][1].toDouble(), 1245562.5);
    EXPECT_EQ(e.Rows[0][2].toInt(), 30);
    EXPECT_TRUE(e.Rows[0][4].isNull());
}

// Whatever a statement tries, alone or one after another, the data, the schema, the file and
// the session's settings stay as they were; each database has its own ways of trying.
TEST(AppServerProviders, StatementsThatWouldChangeAnythingAreRefused)
{
    LoggedIn s(QString::fromUtf8(kContracts));
    QTemporaryDir out;
    const QString attached = out.filePath(QStringLiteral("otra.db"));
    const QString copy = out.filePath(QStringLiteral("copia.db"));
    const QString readOnly = QStringLiteral("solo se permiten consultas de lectura");
    const QString denied = QStringLiteral("permiso denegado para ");
    enum On { Sqlite = 1, Postgres = 2, Both = 3 };
    const On here = TestDb::postgres() ? Postgres : Sqlite;
    const struct { On on; QString sql, reason; } statements[] = {
        {Both, "UPDATE SO_AREAS SET NOM_AREA = 'x'", readOnly},
        {Sqlite, "INSERT INTO SO_AREAS (COD_EMPR, COD_AREA, NOM_AREA) VALUES (1, 99, 'x')", readOnly},
        {Postgres, "INSERT INTO SO_AREAS (COD_EMPR, COD_AREA, NOM_AREA) VALUES (1, 99, 'x') RETURNING COD_AREA", readOnly},
        {Both, "DELETE FROM SO_AREAS", readOnly},
        {Postgres, "TRUNCATE SO_AREAS", readOnly},
        {Both, "DROP TABLE SO_AREAS", readOnly},
        {Both, "ALTER TABLE SO_AREAS ADD COLUMN X INTEGER", readOnly},
        {Both, "CREATE TABLE T (A INTEGER)", readOnly},
        {Both, "CREATE TEMP TABLE T (A INTEGER)", readOnly},
        {Postgres, "SELECT * INTO T FROM SO_AREAS", readOnly},
        {Both, "CREATE INDEX I ON SO_AREAS (NOM_AREA)", readOnly},
        {Sqlite, "WITH A AS (SELECT 1) DELETE FROM SO_AREAS", readOnly},
        {Sqlite, "WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R WHERE N < 3) UPDATE SO_AREAS SET COD_AREA = 1", readOnly},
        {Postgres, "WITH A AS (DELETE FROM SO_AREAS RETURNING *) SELECT COUNT(*) FROM A", readOnly},
        {Postgres, "SELECT * FROM SO_AREAS FOR UPDATE", readOnly},
        {Sqlite, "PRAGMA writable_schema = 1", readOnly},
        {Sqlite, "PRAGMA user_version = 7", readOnly},
        {Sqlite, "PRAGMA table_info(SO_AREAS)", readOnly},
        {Sqlite, "SELECT * FROM pragma_table_info('SO_AREAS')", readOnly},
        {Sqlite, "ATTACH DATABASE '" + attached + "' AS X", readOnly},
        {Sqlite, "VACUUM INTO '" + copy + "'", readOnly},
        {Sqlite, "VACUUM", readOnly},
        {Sqlite, "REINDEX", readOnly},
        {Sqlite, "ANALYZE", readOnly},
        {Postgres, "SELECT 1; DELETE FROM SO_AREAS", "multiple commands"},
        {Postgres, "COMMIT", readOnly},
        {Both, "BEGIN", readOnly},
        {Sqlite, "SAVEPOINT S", readOnly},
        {Sqlite, "SELECT 1; DELETE FROM SO_AREAS", "multiple statements"},
        {Postgres, "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", readOnly},
        {Postgres, "SET default_transaction_read_only = off", readOnly},
        {Postgres, "RESET ROLE", readOnly},
        {Postgres, "DEALLOCATE ALL", readOnly},
        {Postgres, "DO $$BEGIN DELETE FROM SO_AREAS; END$$", readOnly},
        {Postgres, "COPY SO_AREAS TO STDOUT", readOnly},
        {Postgres, "COPY SO_AREAS FROM STDIN", readOnly},
        {Postgres, "SELECT set_config('transaction_read_only', 'off', false)", "read-write"},
        {Postgres, "SELECT set_config('role', 'none', false), COUNT(*) FROM GN_USUAR", denied},
        {Postgres, "SELECT pg_read_file('/etc/hostname')", denied},
        {Postgres, "SELECT lo_import('/etc/hostname')", denied},
        {Sqlite, "SELECT load_extension('libm')", "la función load_extension no está permitida"},
        {Sqlite, "SELECT sql FROM sqlite_master", "la tabla sqlite_master no está disponible en este proveedor"},
    };
    for (const auto& st : statements) {
        if (!(st.on & here)) continue;
        SCOPED_TRACE(st.sql.toStdString());
        const QString msg = errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), st.sql); });
        EXPECT_TRUE(msg.startsWith(QStringLiteral("DtsPTemporal: ")) && msg.contains(st.reason)) << msg.toStdString();
    }
    EXPECT_EQ(s.db.scalar(QStringLiteral("SELECT COUNT(*) || '/' || MIN(NOM_AREA) FROM SO_AREAS")).toString(),
              QStringLiteral("3/Planta"));
    if (here == Postgres) {
        EXPECT_EQ(s.db.scalar(QStringLiteral("SELECT COUNT(*) FROM pg_class WHERE relname IN ('t', 'i')")).toInt(), 0);
    } else {
        EXPECT_EQ(s.db.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('T', 'I')")).toInt(), 0);
        EXPECT_EQ(s.db.scalar(QStringLiteral("PRAGMA user_version")).toInt(), dbtools::kSchemaVersion);
        EXPECT_FALSE(QFileInfo::exists(attached));
        EXPECT_FALSE(QFileInfo::exists(copy));
    }
    // The session survives refusals: it still reads in all its forms, still only reads, and
    // still not the users.
    EXPECT_EQ(s.get(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT COUNT(*) FROM SO_AREAS")).Rows[0][0].toInt(), 3);
    EXPECT_EQ(s.get(QStringLiteral("DtsPTemporal"),
                    QStringLiteral("WITH RECURSIVE R(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM R WHERE N < 3),"
                                   " A AS (SELECT COD_AREA FROM SO_AREAS) SELECT COUNT(*) FROM R, A"))
                  .Rows[0][0].toInt(), 9);
    EXPECT_TRUE(errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), QStringLiteral("DELETE FROM SO_AREAS")); }).contains(readOnly));
    const QString users = errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT COUNT(*) FROM GN_USUAR")); });
    EXPECT_TRUE(here == Postgres ? users.contains(denied) : !users.isEmpty()) << users.toStdString();
    EXPECT_EQ(s.db.scalar(QStringLiteral("SELECT COUNT(*) FROM SO_AREAS")).toInt(), 3);
}

TEST(AppServerProviders, PasswordHashesCannotBeRead)
{
    LoggedIn s;
    s.db.exec(QStringLiteral("CREATE VIEW V_USUAR AS SELECT COD_USUA, CLA_USUA FROM GN_USUAR"));
    // No provider reaches the user table at all.
    for (const char* sql : {"SELECT CLA_USUA FROM GN_USUAR", "SELECT COD_USUA FROM GN_USUAR", "SELECT COUNT(*) FROM GN_USUAR",
                            "SELECT COUNT(*) FROM NM_CONTR WHERE EXISTS (SELECT 1 FROM GN_USUAR WHERE CLA_USUA LIKE '$%')"}) {
        SCOPED_TRACE(sql);
        EXPECT_FALSE(errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), QString::fromUtf8(sql)); }).isEmpty());
    }
    EXPECT_FALSE(errorOf([&] {
        s.get(QStringLiteral("DtsPGnEmpre"), QStringLiteral("SELECT NOM_EMPR, (SELECT MAX(CLA_USUA) FROM GN_USUAR) FROM GN_EMPRE"));
    }).isEmpty());

    // PostgreSQL: the providers' role has no right to the users' table, nor to a view of it.
    if (TestDb::postgres()) {
        EXPECT_TRUE(errorOf([&] { s.get(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT CLA_USUA FROM V_USUAR")); })
                        .contains(QStringLiteral("permiso denegado para la vista «v_usuar»")));
        return;
    }
    // SQLite: were a provider given the table, the hash column would still be refused, in
    // whatever clause or through a view.
    auto db = appserver::Database::open(s.db.path());
    appserver::ReadPolicy client;
    client.provider = QStringLiteral("P");
    client.tables = QStringList{QStringLiteral("GN_USUAR"), QStringLiteral("V_USUAR")};
    EXPECT_EQ(db->select(QStringLiteral("SELECT COD_USUA FROM GN_USUAR"), TParams(), client).Rows.size(), 1);
    for (const char* sql : {"SELECT CLA_USUA FROM GN_USUAR", "SELECT * FROM GN_USUAR",
                            "SELECT COD_USUA FROM GN_USUAR WHERE CLA_USUA LIKE '$argon2id$%'",
                            "SELECT length(CLA_USUA) FROM GN_USUAR", "SELECT COD_USUA FROM GN_USUAR ORDER BY CLA_USUA",
                            "WITH H AS (SELECT CLA_USUA FROM GN_USUAR) SELECT 1 FROM H", "SELECT CLA_USUA FROM V_USUAR"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(errorOf([&] { db->select(QString::fromUtf8(sql), TParams(), client); }),
                  QStringLiteral("P: la columna GN_USUAR.CLA_USUA no se puede leer"));
    }
    appserver::ReadPolicy own;
    own.trusted = true;
    EXPECT_TRUE(db->select(QStringLiteral("SELECT CLA_USUA FROM GN_USUAR"), TParams(), own)
                    .Rows[0][0].toString().startsWith(QStringLiteral("$argon2id$")));
}

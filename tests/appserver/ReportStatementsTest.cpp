// The report's own statements, as its datasets send them, on the schema.
#include "ServerFixture.h"
#include "appserver/tools/AdminDb.h"
#include "platform/SysUtils.h"
#include <QRegularExpression>
#include <QSet>

namespace {

// Company 1, prototype 1 (concepts 1, 2 and 60), March 2025.
const char* const kReport = R"SQL(
INSERT INTO NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, TIP_CONT, IND_ACTI, FEC_INGR, FEC_VENC, COD_AREA, COD_GPRO) VALUES
    (1, 3001, 'A1',  'S', 'A', '2025-01-01', '2025-12-31', 10, 6),
    (1, 3001, 'A1B', 'S', 'A', '2025-03-10', '2025-12-31', 10, 6),
    (1, 3002, 'B1',  'S', 'I', '2024-06-01', '2025-03-20', 20, 5),
    (1, 3002, 'B1F', 'F', 'A', '2025-03-21', '2025-12-31', 20, 1),
    (1, 3003, 'C1',  'S', 'R', '2024-06-01', '2025-03-15', 20, 7),
    (1, 3004, 'D1',  'F', 'A', '2024-01-01', '2025-12-31', 10, 1),
    (1, 3005, 'E1',  'S', 'A', '2025-01-01', '2025-12-31', 20, 7);
INSERT INTO NM_ACUMU (COD_EMPR, COD_EMPL, NRO_CONT, COD_CONC, FEC_INIC, FEC_FINA, CAN_ACUM, NUM_DIAS, VAL_ACUM) VALUES
    (1, 3001, 'A1',  1,  '2025-03-01', '2025-03-15', 120, 15, 711750),
    (1, 3001, 'A1',  1,  '2025-03-16', '2025-03-31', 120, 15, 711750),
    (1, 3001, 'A1B', 1,  '2025-03-16', '2025-03-31', 64, 8, 379600),
    (1, 3002, 'B1',  1,  '2025-03-01', '2025-03-15', 120, 15, 533812.5),
    (1, 3002, 'B1',  60, '2025-03-16', '2025-03-31', 16, 2, 71175),
    (1, 3002, 'B1F', 1,  '2025-03-16', '2025-03-31', 40, 5, 100000),
    (1, 3003, 'C1',  1,  '2025-03-01', '2025-03-15', 120, 15, 711750),
    (1, 3004, 'D1',  3,  '2025-03-01', '2025-03-15', 120, 15, 2000000),
    (1, 3005, 'E1',  1,  '2025-02-16', '2025-02-28', 120, 15, 711750),
    (1, 3005, 'E1',  2,  '2025-03-01', '2025-03-15', 0, 15, 100000);
)SQL";

// The text ends after the subselect's parenthesis, so a test can append further AND conditions and
// then an ORDER BY. DISTINCT folds a contract's several accumulations into one row: A1 has two in
// March and is listed once. The company parameter picks the prototype's concepts; DemoDatabase
// adds its own condition on B.COD_EMPR for the contracts. Tests read the columns by position, so
// their order matters.
const char* const kZapel =
    "SELECT DISTINCT B.COD_EMPL, B.NRO_CONT, B.FEC_INGR, B.FEC_VENC, B.IND_ACTI, B.COD_AREA, B.TIP_CONT\n"
    "FROM NM_ACUMU A, NM_CONTR B\nWHERE B.COD_EMPR = A.COD_EMPR\nAND B.COD_EMPL = A.COD_EMPL\nAND B.NRO_CONT = A.NRO_CONT\n"
    "AND A.FEC_FINA >= :PDTFEC_INIC\nAND A.FEC_FINA <= :PDTFEC_FINA\nAND B.TIP_CONT = 'S'\n"
    "AND (B.IND_ACTI = 'A' OR IND_ACTI = 'I')\nAND A.COD_CONC IN(SELECT COD_CONC\nFROM NM_PROTO\n"
    "WHERE COD_EMPR = :PSMCOD_EMPR AND COD_PROT = :PSMCOD_PROT)";

// Grouped by employee, so the number of employees is the number of rows and not the value inside
// them. In area 10, A1's two accumulations and A1B's one give a single row holding 3.
const char* const kHeaderCount =
    "SELECT count(1)\nFROM Nm_acumu A, Nm_contr B\nWHERE B.Cod_empr = A.Cod_empr\nAND B.Cod_empl = A.Cod_empl\n"
    "AND B.Nro_cont = A.Nro_cont\nAND (B.Ind_acti ='A' or b.ind_acti = 'I')\nAND B.Tip_cont = 'S'\n"
    "AND A.Fec_fina >= :FECINIC\nAND A.Fec_fina <= :FECFINA\nAND B.COD_AREA = :CODAREA\nAND A.COD_EMPR = :codempr\n"
    "AND A.COD_CONC = :PSMCOD_CONC\ngroup by a.cod_empl";

// The contract conditions choose employees, not accumulations: once an employee has a matching
// contract in the area, all of that employee's amounts for the concept and period are added,
// whatever contract they belong to. PCODEMPR stands twice in the text and is bound once.
const char* const kHeaderSums =
    "SELECT SUM(NUM_DIAS) CANTIDAD, SUM(VAL_ACUM) VALOR FROM NM_ACUMU\nWHERE COD_EMPR = :PCODEMPR\n"
    "  AND COD_EMPL IN (SELECT COD_EMPL FROM NM_CONTR WHERE COD_EMPR = :PCODEMPR\n"
    "                   AND TIP_CONT = 'S'\n                   AND (IND_ACTI = 'A' OR IND_ACTI = 'I')\n"
    "                   AND COD_AREA = :CODAREA)\n  AND FEC_FINA >= :FECINIC\n  AND FEC_FINA <= :FECFINA\n"
    "  AND COD_CONC = :CODCONC";

// The day count as the report builds it: the concept type and the groups written into the
// text, company, period and prototype bound (the company twice under one name).
QString dayCount(const char* type, const char* groups)
{
    // Type and groups are joined into the text without escaping, so callers pass plain literals;
    // groups is a ready-made list for IN, such as 5,6. There is no GROUP BY, so the answer has one
    // row even when nothing matches, and its total is then null.
    return QStringLiteral("SELECT (SUM(A.CAN_ACUM) / 8) TOTALDIAS  FROM NM_ACUMu A, NM_CONTR B, NM_CONCE C  WHERE B.COD_EMPR = A.COD_EMPR"
                          "    AND B.COD_EMPL = A.COD_EMPL    AND B.NRO_CONT = A.NRO_CONT    AND C.COD_EMPR = A.COD_EMPR"
                          "    AND C.COD_CONC = A.COD_CONC    AND A.COD_EMPR = :PSMCOD_EMPR")
        + QStringLiteral("    AND B.TIP_CONT = 'S'    AND C.TIP_CONC = '") + QString::fromUtf8(type) + QStringLiteral("'")
        + QStringLiteral("    AND B.COD_GPRO IN (") + QString::fromUtf8(groups) + QStringLiteral(")")
        + QStringLiteral("    AND A.FEC_FINA >= :PDTFEC_INIC AND A.FEC_FINA <= :PDTFEC_FINA")
        + QStringLiteral("    AND A.COD_CONC IN(SELECT COD_CONC FROM NM_PROTO                        WHERE COD_EMPR = :PSMCOD_EMPR")
        + QStringLiteral("                          AND COD_PROT = :PSMCOD_PROT)");
}

// The names must match the markers in dayCount. Both ends of the period are included, since the
// statement compares with >= and <=.
TParams dayCountParams(int company, TDateTime first, TDateTime last, int prototype)
{
    TParams p;
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("PSMCOD_EMPR")).setAsInteger(company);
    p.CreateParam(TFieldType::ftDate, QStringLiteral("PDTFEC_INIC")).setAsDate(first);
    p.CreateParam(TFieldType::ftDate, QStringLiteral("PDTFEC_FINA")).setAsDate(last);
    p.CreateParam(TFieldType::ftInteger, QStringLiteral("PSMCOD_PROT")).setAsInteger(prototype);
    return p;
}

// Only the March dates are set here, under the names the caller gives, because the contract list
// and the header statements name their period differently. The caller adds the remaining
// parameters.
TParams period(const char* from, const char* to)
{
    TParams p;
    p.CreateParam(TFieldType::ftDate, QString::fromUtf8(from)).setAsDate(EncodeDate(2025, 3, 1));
    p.CreateParam(TFieldType::ftDate, QString::fromUtf8(to)).setAsDate(EncodeDate(2025, 3, 31));
    return p;
}

}  // namespace

// Checks which seeded contracts the list takes and that text added to the statement still works,
// both as a filter and as an ordering.
TEST(AppServerReportStatements, ContractListInAreaAndEmployeeOrder)
{
    LoggedIn s(QString::fromUtf8(kReport));
    TParams p = period("PDTFEC_INIC", "PDTFEC_FINA");
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSMCOD_EMPR")).setAsSmallInt(1);
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSMCOD_PROT")).setAsSmallInt(1);
    const QString order = QStringLiteral("\nORDER BY B.COD_AREA,B.COD_EMPL");

    const TDataPacket all = s.get(QStringLiteral("DtsPZapel"), QString::fromUtf8(kZapel) + order, p);
    QStringList got;
    // Columns 5 and 0 are COD_AREA and COD_EMPL, the two the statement is ordered by.
    for (const auto& r : all.Rows) got << QStringLiteral("%1/%2").arg(r[5].toInt()).arg(r[0].toDouble());
    // E1 is in through its concept 2 row of 15 March, as its other row closes in February. B1F and
    // D1 are out for their contract type F, and C1 for its indicator R.
    EXPECT_EQ(got, (QStringList{"10/3001", "10/3001", "20/3002", "20/3005"}));
    // A1 and A1B tie on area and employee, so the database may return them in either order; a set
    // compares them without depending on it.
    QSet<QString> area10{all.Rows[0][1].toString(), all.Rows[1][1].toString()};
    EXPECT_EQ(area10, (QSet<QString>{"A1", "A1B"}));

    // With a condition of the query by example before the ordering line.
    const TDataPacket some = s.get(QStringLiteral("DtsPZapel"), QString::fromUtf8(kZapel) + " AND B.NRO_CONT LIKE 'B%'" + order, p);
    // B1F fits the pattern too, but the statement's own condition on the contract type still holds
    // and leaves B1 alone. ASSERT stops the test before the row is indexed if the list is empty.
    ASSERT_EQ(some.Rows.size(), 1);
    EXPECT_EQ(some.Rows[0][1].toString(), QStringLiteral("B1"));
    EXPECT_EQ(some.Rows[0][4].toString(), QStringLiteral("I"));
}

// Runs both header statements for each area with concept 1 over March. They need separate
// parameter sets because they name the company and the concept differently.
TEST(AppServerReportStatements, AreaHeaderTotals)
{
    LoggedIn s(QString::fromUtf8(kReport));
    // Area 10 adds A1 and A1B: 15 + 15 + 8 = 38 days and 711750 + 711750 + 379600 = 1803100. Area
    // 20 adds B1 and B1F: 15 + 5 = 20 days and 533812.5 + 100000 = 633812.5. B1's concept 60 row
    // stays out because concept 1 is asked.
    struct Case { int area; int employees; int days; double value; } cases[] = {
        {10, 1, 38, 1803100},      // one employee with two apprentice contracts counts once
        {20, 1, 20, 633812.5},     // the sums take the employee's other contract too
        {30, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        TParams p = period("FECINIC", "FECFINA");
        p.CreateParam(TFieldType::ftInteger, QStringLiteral("CODAREA")).setAsInteger(c.area);
        p.CreateParam(TFieldType::ftSmallint, QStringLiteral("codempr")).setAsSmallInt(1);
        p.CreateParam(TFieldType::ftInteger, QStringLiteral("PSMCOD_CONC")).setAsInteger(1);
        // In area 20 employee 3005 does not count, since E1's concept 1 row closes on 28 February;
        // C1 is left out by its indicator. That leaves 3002 through B1.
        EXPECT_EQ(s.get(QStringLiteral("DtsPTemporal"), QString::fromUtf8(kHeaderCount), p).Rows.size(), c.employees);

        TParams q = period("FECINIC", "FECFINA");
        q.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCODEMPR")).setAsSmallInt(1);
        q.CreateParam(TFieldType::ftInteger, QStringLiteral("CODAREA")).setAsInteger(c.area);
        q.CreateParam(TFieldType::ftInteger, QStringLiteral("CODCONC")).setAsInteger(1);
        const TDataPacket sums = s.get(QStringLiteral("DtsPTemporal"), QString::fromUtf8(kHeaderSums), q);
        // A sum without GROUP BY always answers one row, so area 30 gives a row of nulls and not
        // an empty packet.
        ASSERT_EQ(sums.Rows.size(), 1);
        // Compared as text, so a null must read as an empty string and 38 must come without
        // decimals.
        EXPECT_EQ(sums.Rows[0][0].toString(), c.days ? QString::number(c.days) : QString());
        EXPECT_DOUBLE_EQ(sums.Rows[0][1].isNull() ? 0.0 : sums.Rows[0][1].toDouble(), c.value);
    }
}

// Checks the day count by concept type, group list, month and company, always with prototype 1.
TEST(AppServerReportStatements, DayCounts)
{
    LoggedIn s(QString::fromUtf8(kReport));
    // The 240 are A1's two rows of 120, the 64 are A1B's and the 120 are B1's, so 424 / 8 = 53.
    // Type E finds B1's concept 60 row, 16 / 8 = 2. Group 7 in March takes C1 with 120 / 8 = 15
    // although its indicator is R; E1's March row has quantity 0 and adds nothing. The seed has no
    // rows for company 2.
    struct Count { const char* type; const char* groups; TDateTime first, last; int company; int days; } counts[] = {
        {"I", "5,6", EncodeDate(2025, 3, 1), EncodeDate(2025, 3, 31), 1, 53},  // (240 + 64 + 120) / 8
        {"E", "5,6", EncodeDate(2025, 3, 1), EncodeDate(2025, 3, 31), 1, 2},
        {"I", "7", EncodeDate(2025, 3, 1), EncodeDate(2025, 3, 31), 1, 15},    // the activity indicator is not looked at
        {"E", "7", EncodeDate(2025, 3, 1), EncodeDate(2025, 3, 31), 1, 0},
        {"I", "7", EncodeDate(2025, 2, 1), EncodeDate(2025, 2, 28), 1, 15},    // February: E1's support only
        {"I", "5,6", EncodeDate(2025, 3, 1), EncodeDate(2025, 3, 31), 2, 0},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(std::string(c.type) + " " + c.groups + " " + DateToStr(c.first).toStdString());
        const TDataPacket r = s.get(QStringLiteral("DtsPTemporal"), dayCount(c.type, c.groups), dayCountParams(c.company, c.first, c.last, 1));
        ASSERT_EQ(r.Rows.size(), 1);
        // A null total means that no accumulation matched and counts as 0 days. The expected
        // figures are whole numbers, so they are compared as int.
        EXPECT_EQ(r.Rows[0][0].isNull() ? 0 : static_cast<int>(r.Rows[0][0].toDouble()), c.days);
    }
}

// The statements the first page waits for read through the indexes made for them, on a
// generated database as the tools leave it (analyzed): on SQLite the very indexes, whose
// plans its statistics settle; on PostgreSQL, whose planner weighs the tables' sizes, no
// accumulation or contract read by a scan of its whole table.
TEST(AppServerReportStatements, PlansUseTheReportsIndexes)
{
    const TestDb t = TestDb::generated(3000, 7);
    // Asks the database directly, without a server session in between. The generated database is
    // declared first, so it is destroyed after this connection to it.
    dbtools::AdminDb db(t.path(), dbtools::AdminDb::Mode::Existing);
    // The values are SQL text, which is why the dates carry their own quotes. Keys are in upper
    // case because the statements mix cases: the header count writes codempr in small letters.
    const QMap<QString, QString> values{{"FECINIC", "'2025-03-01'"}, {"PDTFEC_INIC", "'2025-03-01'"}, {"FECFINA", "'2025-03-31'"},
                                        {"PDTFEC_FINA", "'2025-03-31'"}, {"CODAREA", "10"}, {"CODEMPR", "1"}, {"PCODEMPR", "1"},
                                        {"PSMCOD_EMPR", "1"}, {"PSMCOD_CONC", "1"}, {"CODCONC", "1"}, {"PSMCOD_PROT", "1"}};
    // Puts literals in place of the parameter markers, since the statement is explained without
    // binding anything, and returns the plan as one upper-case text. A marker missing from the map
    // becomes NULL, which would change the plan, so a new parameter needs an entry above.
    auto plan = [&](QString sql) {
        static const QRegularExpression marker(QStringLiteral(":(\\w+)"));
        // Each replacement changes the length of the text and makes the old match positions
        // useless, so the search starts again from the beginning. It ends because no inserted
        // value contains a colon.
        for (auto m = marker.match(sql); m.hasMatch(); m = marker.match(sql))
            sql.replace(m.capturedStart(), m.capturedLength(), values.value(m.captured(1).toUpper(), QStringLiteral("NULL")));
        QStringList lines;
        // The last column holds the readable step on both databases: the only column of
        // PostgreSQL's EXPLAIN, and the detail column of SQLite's EXPLAIN QUERY PLAN.
        for (const QVariantList& row : db.query((TestDb::postgres() ? QStringLiteral("EXPLAIN ") : QStringLiteral("EXPLAIN QUERY PLAN ")) + sql))
            lines << row.last().toString();
        // PostgreSQL prints unquoted table names in small letters; upper case lets one spelling
        // match on both databases.
        return lines.join(u'\n').toUpper();
    };
    // The two day counts differ only in their group list, so they are expected to use the same
    // indexes.
    struct Case { const char* what; QString sql; QStringList sqliteIndexes; } cases[] = {
        {"area count", QString::fromUtf8(kHeaderCount), {"NM_ACUMU_EMPR_CONC_CANT", "NM_CONTR_CONTRATO"}},
        {"area sums", QString::fromUtf8(kHeaderSums), {"NM_ACUMU_EMPR_EMPL", "NM_CONTR_TIPO_AREA"}},
        {"SENA days", dayCount("I", "5,6"), {"NM_ACUMU_EMPR_CONC_CANT", "NM_CONTR_CONTRATO"}},
        {"university days", dayCount("I", "7"), {"NM_ACUMU_EMPR_CONC_CANT", "NM_CONTR_CONTRATO"}},
    };
    for (const Case& c : cases) {
        const QString got = plan(c.sql);
        if (TestDb::postgres()) {
            // Other tables, such as NM_PROTO, may still be scanned whole. The text searched for is
            // also part of a parallel scan's line, so that form fails the check as well.
            for (const char* table : {"NM_ACUMU", "NM_CONTR"})
                EXPECT_FALSE(got.contains(QStringLiteral("SEQ SCAN ON %1").arg(QLatin1String(table)))) << c.what << ":\n" << got.toStdString();
        } else {
            // Every index named must appear somewhere in the plan; neither their order nor further
            // steps are checked.
            for (const QString& index : c.sqliteIndexes)
                EXPECT_TRUE(got.contains(index)) << c.what << " without " << index.toStdString() << ":\n" << got.toStdString();
        }
    }
}

// Every other statement of the report prepares and answers on the schema.
TEST(AppServerReportStatements, LookupsAndSingleRows)
{
    LoggedIn s(QString::fromUtf8(kReport));
    // Parameters are created as ftUnknown and setValue takes the Variant as it is, so one helper
    // serves integers, small integers and dates.
    auto params = [](std::initializer_list<std::pair<const char*, Variant>> values) {
        TParams p;
        for (const auto& [n, v] : values) p.CreateParam(TFieldType::ftUnknown, QString::fromUtf8(n)).setValue(v);
        return p;
    };
    // The last field is the text of the first column in the first row; it is not looked at when no
    // rows are expected.
    struct Case { const char* provider; QString sql; TParams params; int rows; QString first; };
    const Variant one = Variant::fromSmallInt(1);
    // Covers a found and a missing area, single-row settings, and a condition that is never true,
    // which must still be answered with zero rows. The DtsPSumAre case finds B1F: it is active and
    // in area 20, while the other type F contract, D1, is in area 10.
    Case cases[] = {
        {"DtsPSoAreas", "select nom_area\nfrom so_areas\nwhere  cod_empr = :pcod_empr\nand cod_area = :pcod_area",
         params({{"PCOD_EMPR", 1}, {"PCOD_AREA", 20}}), 1, "Ventas"},
        {"DtsPSoAreas", "select nom_area\nfrom so_areas\nwhere  cod_empr = :pcod_empr\nand cod_area = :pcod_area",
         params({{"PCOD_EMPR", 1}, {"PCOD_AREA", 99}}), 0, ""},
        {"DtsPNmEparc", "select cuo_miob\nfrom nm_eparc\nwhere cod_empr = :PCODEMPR ", params({{"PCODEMPR", one}}), 1, "4"},
        {"DtsPNmParam", "select sal_minl\nfrom nm_param\nwhere cod_empr = :PCODEMPR ", params({{"PCODEMPR", one}}), 1, "1423500"},
        {"DtsPNmTprot", "SELECT COD_PROT, NOM_PROT\nFROM NM_TPROT\nWHERE COD_EMPR = :PCODEMPR\nAND COD_PROT = :PCODPROT",
         params({{"PCODEMPR", one}, {"PCODPROT", 2}}), 1, "2"},
        {"DtsPTemporal", "SELECT COD_PROT, NOM_PROT\n  FROM NM_TPROT\n WHERE COD_EMPR = 1 AND 1=0", TParams(), 0, ""},
        {"DtsPTemporal", "SELECT COD_PROT, NOM_PROT\n  FROM NM_TPROT\n WHERE COD_EMPR = 1", TParams(), 2, "1"},
        {"DtsPSumAre",
         "SELECT * FROM NM_CONTR\nWHERE COD_EMPR = :P_COD_EMPR\nAND TIP_CONT = 'F'\n"
         "AND (IND_ACTI = 'A' OR (IND_ACTI = 'I' AND FEC_VENC >= :P_FECHA_INI AND FEC_VENC <= :P_FECHA_FIN))\nAND COD_AREA = :P_COD_AREA",
         params({{"P_COD_EMPR", one}, {"P_FECHA_INI", Variant::fromDate(EncodeDate(2025, 3, 1))},
                 {"P_FECHA_FIN", Variant::fromDate(EncodeDate(2025, 3, 31))}, {"P_COD_AREA", 20}}), 1, "1"},
        {"DtsPNmPropa", "select cod_prov\nfrom nm_propa\nwhere cod_empr = :PCODEMPR\nand cod_prov = :PCODPROV\nand fec_liqu = :PFECLIQU",
         params({{"PCODEMPR", one}, {"PCODPROV", one}, {"PFECLIQU", Variant::fromDate(EncodeDate(2025, 3, 31))}}), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const TDataPacket r = s.get(QString::fromUtf8(c.provider), c.sql, c.params);
        // The count is asserted first, because the check below indexes row 0.
        ASSERT_EQ(r.Rows.size(), c.rows);
        if (c.rows) {
            EXPECT_EQ(r.Rows[0][0].toString(), c.first);
        }
    }
}

// The demo database answers the report with the figures its data was made for.
TEST(AppServerReportStatements, DemoDatabase)
{
    // The password given when the demo is built is the one the login below must use.
    TestDb demo = TestDb::demo(QStringLiteral("clave-demo"));
    auto s = newServer();
    s->Login({demo.path(), QStringLiteral("demo"), QStringLiteral("clave-demo"), 1});
    TParams p = period("PDTFEC_INIC", "PDTFEC_FINA");
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSMCOD_EMPR")).setAsSmallInt(1);
    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSMCOD_PROT")).setAsSmallInt(1);
    // There is no ORDER BY here, so the checks below look at the number of contracts and at
    // membership, never at position.
    const TDataPacket list = s->GetRecords(QStringLiteral("DtsPZapel"), QString::fromUtf8(kZapel) + " AND B.COD_EMPR = 1", p);
    QStringList contracts;
    for (const auto& r : list.Rows) contracts << r[1].toString();
    // Every apprentice contract of company 1 with March liquidations: both of the employee
    // who changed contract mid-month and the one that ended on the 15th, but not the one that
    // started on the 24th (after the cut-off), the one that ended in February, nor the
    // withdrawn one.
    EXPECT_EQ(contracts.size(), 27);
    // The total alone would not show which contracts make it up, so named ones are checked on both
    // sides of the conditions.
    for (const char* in : {"AP-2024-020", "AP-2025-031", "AP-2024-013"}) EXPECT_TRUE(contracts.contains(QString::fromUtf8(in))) << in;
    for (const char* out : {"AP-2025-034", "AP-2024-015", "AP-2025-018", "FI-2025-012"})
        EXPECT_FALSE(contracts.contains(QString::fromUtf8(out))) << out;

    // Carry-over: the late joiners of March (7 days in group 6, 10 in group 5), none in 7;
    // February's university joiner after the cut-off.
    auto carryOver = [&](const char* group, TDateTime day) {
        // The company is not among the arguments: it is the one given at login, company 1.
        const Variant args = Variant::array(QVector<Variant>{Variant(QString::fromUtf8(group)), Variant(day)});
        return s->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"), args)[0].toDouble();
    };
    EXPECT_DOUBLE_EQ(carryOver("6", EncodeDate(2025, 3, 1)), 7);
    EXPECT_DOUBLE_EQ(carryOver("5", EncodeDate(2025, 3, 1)), 10);
    EXPECT_DOUBLE_EQ(carryOver("7", EncodeDate(2025, 3, 1)), 0);
    EXPECT_DOUBLE_EQ(carryOver("7", EncodeDate(2025, 2, 1)), 7);

    // The shape a payroll user expects of it.
    const struct { const char* sql; int atLeast; } shape[] = {
        {"SELECT COUNT(*) FROM NM_CONTR WHERE TIP_CONT = 'S'", 40},
        {"SELECT COUNT(DISTINCT COD_GPRO) FROM NM_CONTR WHERE TIP_CONT = 'S' AND COD_GPRO IN (5, 6, 7)", 3},
        {"SELECT COUNT(DISTINCT IND_ACTI) FROM NM_CONTR WHERE TIP_CONT = 'S' AND IND_ACTI IN ('A', 'I')", 2},
        {"SELECT COUNT(*) FROM NM_CONTR S, NM_CONTR F WHERE S.TIP_CONT = 'S' AND F.TIP_CONT = 'F'"
         " AND F.COD_EMPR = S.COD_EMPR AND F.COD_EMPL = S.COD_EMPL", 3},
        {"SELECT COUNT(DISTINCT COD_EMPR) FROM GN_EMPRE WHERE BMP_REPO IS NOT NULL", 2},
        {"SELECT COUNT(DISTINCT FEC_FINA) FROM NM_ACUMU", 12},
        {"SELECT COUNT(*) FROM NM_PARAM WHERE SAL_MINL = 1423500", 2},
        {"SELECT COUNT(*) FROM GN_AYUDA", 1},
    };
    // These are lower bounds read straight from the database, so the demo data may grow without
    // touching them, unlike the exact 27 above. The query that joins S and F contracts counts
    // pairs: an employee with two S contracts and one F adds 2.
    for (const auto& c : shape) EXPECT_GE(demo.scalar(QString::fromUtf8(c.sql)).toInt(), c.atLeast) << c.sql;
}

// The demo answers the report's statements alike on PostgreSQL and on SQLite: the same rows,
// the same figures, the contract list with the same column types.
TEST_ON(PostgresOnly, AppServerReportStatements, DemoAnswersAlikeOnBothDatabases)
{
    // Brings values to a common text, so a database that answers 38 as an integer and another that
    // answers 38.0 both give 38.0000. Null and empty both become a dash, and a date keeps its day
    // but not its time.
    auto text = [](const Variant& v) {
        if (v.isEmptyOrNull()) return QStringLiteral("-");
        if (v.type() == VarType::Date) return dateTimeToQDate(v.toDate()).toString(Qt::ISODate);
        if (v.isNumeric()) return QString::number(v.toDouble(), 'f', 4);
        return v.toString();
    };
    // Asks one database everything in a fixed order and returns the answers as a flat list of
    // lines. The two lists are compared by index, so nothing in here may depend on which database
    // is asked.
    auto answers = [&](const TestDb& db) {
        auto s = newServer();
        s->Login({db.path(), QStringLiteral("demo"), QStringLiteral("clave-demo"), 1});
        QStringList out;
        // Each answer starts with a label line, which helps to find the statement behind a
        // differing index. With types set, the name, type and size of each column follow, as is
        // done for the contract list.
        auto add = [&](const QString& what, const TDataPacket& p, bool types) {
            out << what;
            if (types)
                for (const TColumnInfo& c : p.Columns) out << QStringLiteral("%1 %2 %3").arg(c.Name.toUpper()).arg(int(c.DataType)).arg(c.Size);
            // Rows that tie on the ORDER BY (one employee's two contracts) come in either order.
            QStringList rows;
            for (const auto& row : p.Rows) {
                QStringList cells;
                for (const Variant& v : row) cells << text(v);
                rows << cells.join(QLatin1Char('|'));
            }
            // Sorting also hides the ORDER BY, so this test says nothing about the order of the
            // list; ContractListInAreaAndEmployeeOrder checks that.
            rows.sort();
            out << rows;
        };
        // The company is set on the session as well as in the parameters, because
        // TotalDiasArrastre takes it from the session.
        for (int company : {1, 2}) {
            s->SetCompany(company);
            for (const auto& [first, last] : {std::pair{EncodeDate(2025, 2, 1), EncodeDate(2025, 2, 28)},
                                              std::pair{EncodeDate(2025, 3, 1), EncodeDate(2025, 3, 31)}}) {
                for (int prototype : {1, 2}) {
                    TParams p;
                    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("PDTFEC_INIC")).setAsDateTime(first);
                    p.CreateParam(TFieldType::ftDateTime, QStringLiteral("PDTFEC_FINA")).setAsDateTime(last);
                    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSMCOD_EMPR")).setAsSmallInt(company);
                    p.CreateParam(TFieldType::ftSmallint, QStringLiteral("PSMCOD_PROT")).setAsSmallInt(prototype);
                    add(QStringLiteral("list %1 %2 %3").arg(company).arg(first).arg(prototype),
                        s->GetRecords(QStringLiteral("DtsPZapel"), QString::fromUtf8(kZapel) + "\nORDER BY B.COD_AREA,B.COD_EMPL", p), true);
                    for (int area : {10, 20, 30, 40, 50}) {
                        // One set serves both header statements: the count reads codempr and
                        // PSMCOD_CONC, the sums PCODEMPR and CODCONC. Each call therefore also
                        // carries names that its text does not use.
                        TParams h;
                        h.CreateParam(TFieldType::ftDate, QStringLiteral("FECINIC")).setAsDate(first);
                        h.CreateParam(TFieldType::ftDate, QStringLiteral("FECFINA")).setAsDate(last);
                        h.CreateParam(TFieldType::ftInteger, QStringLiteral("CODAREA")).setAsInteger(area);
                        h.CreateParam(TFieldType::ftSmallint, QStringLiteral("codempr")).setAsSmallInt(company);
                        h.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCODEMPR")).setAsSmallInt(company);
                        // The loop's prototype number doubles as the concept number, so concepts 1
                        // and 2 are both asked without a further loop.
                        h.CreateParam(TFieldType::ftInteger, QStringLiteral("PSMCOD_CONC")).setAsInteger(prototype);
                        h.CreateParam(TFieldType::ftInteger, QStringLiteral("CODCONC")).setAsInteger(prototype);
                        add(QStringLiteral("count %1").arg(area), s->GetRecords(QStringLiteral("DtsPTemporal"), QString::fromUtf8(kHeaderCount), h), false);
                        add(QStringLiteral("sums %1").arg(area), s->GetRecords(QStringLiteral("DtsPTemporal"), QString::fromUtf8(kHeaderSums), h), false);
                    }
                    for (const auto& [type, groups] : {std::pair{"I", "5,6"}, std::pair{"E", "5,6"}, std::pair{"I", "7"}, std::pair{"E", "7"}})
                        add(QStringLiteral("days %1 %2").arg(QString::fromUtf8(type), QString::fromUtf8(groups)),
                            s->GetRecords(QStringLiteral("DtsPTemporal"), dayCount(type, groups), dayCountParams(company, first, last, prototype)), false);
                }
                // Stands outside the prototype loop because the function takes only a group and a
                // date. Its answers are added without a label.
                for (const char* group : {"5", "6", "7"})
                    out << text(s->ExecRemoteFunction(QStringLiteral("TotalDiasArrastre"),
                                                      Variant::array(QVector<Variant>{Variant(QString::fromUtf8(group)), Variant(first)}))[0]);
            }
        }
        return out;
    };
    const QStringList sqlite = answers(TestDb::demo(QStringLiteral("clave-demo"), TestDb::Backend::Sqlite));
    const QStringList postgres = answers(TestDb::demo(QStringLiteral("clave-demo"), TestDb::Backend::Postgres));
    // Keeps two short lists from passing as equal. For each company, month and prototype there are
    // at least 31 lines: 8 for the list's label and columns, 15 for the areas and 8 for the day
    // counts. That makes 8 x 31 = 248, plus 12 carry-over lines, so the loops must have run nearly
    // whole to pass 200.
    EXPECT_GT(sqlite.size(), 200);
    // Stops here when the sizes differ: one extra row would shift every later line, and the loop
    // below indexes both lists with the same number.
    ASSERT_EQ(sqlite.size(), postgres.size());
    for (int i = 0; i < sqlite.size(); ++i) EXPECT_EQ(sqlite[i], postgres[i]) << i;
}

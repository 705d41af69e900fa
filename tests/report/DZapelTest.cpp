/*
 * Runs the apprentice monetisation report from the contract list to the printed memos, on a small
 * hand-worked database. Each test builds a ZapelFixture, some with extra SQL that changes the
 * data; most then query with a final date and a concept code and click the preview button. Results
 * are read back from the contract dataset, its count label, the mmTotal memos and the prepared
 * pages, while errors gather in f.errors. The query has to come before the preview, since it opens
 * the contracts the report prints. The last tests break, overfill or lock the data and mostly
 * expect one error and no pages.
 */
#include "ZapelFixture.h"
#include "platform/Application.h"
#include "platform/SysUtils.h"
#include "appserver/tools/AdminDb.h"
#include <QScopeGuard>
#include <functional>
#include <gtest/gtest.h>

TEST(DtmZapel, ContractListInAreaOrderWithAreaNamesAndCount)
{
    ZapelFixture f;
    f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    SClientDataSet* q = f.data->QryZapel;
    ASSERT_TRUE(q->Active());
    QStringList rows;
    // The area name is read through its own field object while the dataset stands on each row, so
    // the two halves belong to the same contract.
    for (q->First(); !q->Eof(); q->Next())
        rows << q->FieldByName(QStringLiteral("COD_EMPL"))->AsString() + QLatin1Char('/') + f.data->QryZapelDtfNmbArea->AsString();
    // 1004 has no apprentice contract; 1005's area has no name.
    EXPECT_EQ(rows, (QStringList{"1001/Producción", "1002/Producción", "1003/Ventas", "1005/"}));
    EXPECT_EQ(f.form->LblNroRegi->Caption(), QStringLiteral("4"));
    // These two checks need each other: endsWith alone would accept an ordering clause appended
    // twice, and the count alone would accept one with criteria after it.
    EXPECT_TRUE(q->CommandText().endsWith(kOrdenZapel));
    EXPECT_EQ(q->CommandText().count(kOrdenZapel), 1);

    // Reopened by the report run and by another query: still ordered once, at the end.
    q->Close();
    // Closing the list must reset the label, or it would go on showing the 4 contracts of a list
    // that is no longer open.
    EXPECT_EQ(f.form->LblNroRegi->Caption(), QStringLiteral("0"));
    q->Open();
    f.user([&] { f.form->DBQbe1->Click(); });
    EXPECT_EQ(q->CommandText().count(kOrdenZapel), 1);
    EXPECT_TRUE(q->CommandText().endsWith(kOrdenZapel));
    EXPECT_EQ(f.form->LblNroRegi->Caption(), QStringLiteral("4"));
}

// Contract 9001 matches on concept 100 and its accumulation of 1 to 15 February lies inside the
// queried period, so the company code is what has to keep it out.
TEST(DtmZapel, AnotherCompanysContractsStayOut)
{
    // Company 2 uses the same concept codes and has an apprentice with accumulations in the period.
    ZapelFixture f(QStringLiteral(
        "INSERT INTO NM_CONCE VALUES (2, 100, 'Apoyo de sostenimiento', 'I', 'S');"
        "INSERT INTO NM_CONTR VALUES (2, 9001, 'C1', 'Zoe', 'S', 'A', '2025-06-01', '2027-05-31', 10, 5);"
        "INSERT INTO NM_ACUMU VALUES (2, 9001, 'C1', 100, '2026-02-01', '2026-02-15', 120, 15, 711750);"));
    f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    EXPECT_EQ(f.form->LblNroRegi->Caption(), QStringLiteral("4"));
    // A count of 4 could also come from 9001 taking another contract's place, so the row is looked
    // for by its code too.
    EXPECT_FALSE(f.data->QryZapel->Locate(QStringLiteral("COD_EMPL"), Variant(9001), 0));
}

TEST(DtmZapel, QueryByExampleCriteriaStandBeforeTheOrdering)
{
    ZapelFixture f;
    // Supplies the criterion in code instead of through user input. It has to be set before the
    // query, which already applies it: area 10 keeps 1001 and 1002, so the count drops from 4 to
    // 2.
    TVSDBQbe::criteriaHook = [](TVSDBQbe*, QVector<QbeCriterion>& c) {
        c = {{QStringLiteral("COD_AREA"), QbeOperator::Equal, QStringLiteral("10")}};
        return true;
    };
    f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    EXPECT_EQ(f.form->LblNroRegi->Caption(), QStringLiteral("2"));
    EXPECT_TRUE(f.data->QryZapel->CommandText().endsWith(kOrdenZapel));
    EXPECT_EQ(f.data->QryZapel->CommandText().count(kOrdenZapel), 1);
}

// A period with no contracts still leaves the dataset open, with zero rows, rather than closed.
TEST(DtmZapel, PeriodWithoutContracts)
{
    ZapelFixture f;
    f.query(QStringLiteral("20/03/2026"), QStringLiteral("100"));
    EXPECT_TRUE(f.data->QryZapel->Active());
    EXPECT_EQ(f.form->LblNroRegi->Caption(), QStringLiteral("0"));
}

// The figures build on each other: 48 + 40 SENA days give 88, and the university's 12 + 17.5 =
// 29.5 is cut to the cap of 22.5, together 110.5. The quota's 90 days less 110.5 leave -20.5, and
// at 1,423,500 / 30 = 47,450 a day that is -972,725.
TEST(DtmZapel, MonetisationValuesAndAreaTotals)
{
    ZapelFixture f;
    f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    f.user([&] { f.form->BitBtnPrelimin->Click(); });
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();

    // Quota 3: 90 days, cap 22.5. SENA days 50 - 2, university 100/8 read as 12; carry-over
    // 25 (group 5), 15 (group 6), 17.5 (group 7, above the cap with 12).
    const QStringList expected = {"3", "90", "$1.423.500,00", "$4.270.500,00", "48", "12", "22,5", "40",
                                  "17,5", "88", "22,5", "110,5", "-20,5", "-$972.725,00"};
    // The list starts at mmTotal4, so index 0 is the quota and index 13 is mmTotal17, the value.
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(f.memo(QStringLiteral("mmTotal%1").arg(i + 4)), expected[i]) << "mmTotal" << i + 4;

    // The list lookup matches whole texts, so "30 - " is found only where nothing follows the
    // dash.
    const QStringList texts = f.reportTexts();
    // Area 10: two employees; area 30 (no name): one. Each contract prints its blocks.
    for (const char* t : {"10 - Producción", "Total Aprendices por Área: 2", "Número de Días Laborados: 27",
                          "Valor Días Laborados: $1.281.150,50", "30 - ", "Total Aprendices por Área: 1",
                          "Valor Días Laborados: $237.250,00", "Fecha Inicial 01/02/2026  Fecha Final 20/02/2026",
                          "Velmora: VZapel", "Usuario: ANA", "Aprendices del Valle S.A.S."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(t))) << t;
    // One block for each listed contract: 1001, 1002, 1003 and 1005.
    EXPECT_EQ(texts.count(QStringLiteral("MONETIZACIÓN")), 4);
    EXPECT_FALSE(f.data->cdsTemporal->CommandText().contains(QStringLiteral("2026")))
        << "dates travel as parameters";
}

TEST(DtmZapel, CapAndQuotaEdges)
{
    struct Case { int quota; const char* subU; const char* total; const char* monetizar; const char* valor; } cases[] = {
        // Quota 0: everything the apprentices cover is beyond it.
        {0, "0", "88", "-88", "-$4.175.600,00"},
        // Quota 2: cap 15 below the 29.5 university days.
        {2, "15", "103", "-43", "-$2.040.350,00"},
        // Quota 10: cap 75 above them: the days count as they are.
        {10, "29,5", "117,5", "182,5", "$8.659.625,00"},
    };
    for (const auto& c : cases) {
        ZapelFixture f(QStringLiteral("UPDATE NM_EPARC SET CUO_MIOB = %1;").arg(c.quota));
        f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
        f.user([&] { f.form->BitBtnPrelimin->Click(); });
        ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
        EXPECT_EQ(f.memo(QStringLiteral("mmTotal14")), QString::fromUtf8(c.subU)) << c.quota;
        EXPECT_EQ(f.memo(QStringLiteral("mmTotal15")), QString::fromUtf8(c.total)) << c.quota;
        EXPECT_EQ(f.memo(QStringLiteral("mmTotal16")), QString::fromUtf8(c.monetizar)) << c.quota;
        EXPECT_EQ(f.memo(QStringLiteral("mmTotal17")), QString::fromUtf8(c.valor)) << c.quota;
    }
}

TEST(DtmZapel, ValueHandlerAndUserFunctions)
{
    ZapelFixture f;
    // Set by hand, because this test calls the handlers directly and runs no query that would set
    // the period.
    gFechaInicial = EncodeDate(2026, 2, 1);
    QVariant v;
    f.data->frxZapelGetValue(QStringLiteral("gstnomprog"), v);
    EXPECT_FALSE(v.isValid()) << "names are compared with their case";
    f.data->frxZapelGetValue(QStringLiteral("gStNomProg"), v);
    EXPECT_EQ(v.toString(), QStringLiteral("VZapel"));
    f.data->frxZapelGetValue(QStringLiteral("gFechaInicial"), v);
    EXPECT_EQ(v.toDate(), QDate(2026, 2, 1));
    QVariant result;
    // Function names match in any case, unlike the value names above.
    f.data->frxZapelUserFunction(QStringLiteral("CALCULARVALORES"), {}, result);
    EXPECT_TRUE(result.toBool());
    EXPECT_EQ(f.memo(QStringLiteral("mmTotal4")), QStringLiteral("0")) << "no quota opened yet";
    QVariant untouched;
    // An unknown function must leave the result as it was, still invalid.
    f.data->frxZapelUserFunction(QStringLiteral("Otra"), {}, untouched);
    EXPECT_FALSE(untouched.isValid());
}

TEST(DtmZapel, MoneyAndGeneralFormsFollowTheSettings)
{
    {
        // Without parameters the base is 0 and so is every amount derived from it, but the cap
        // stays 22.5 because it comes from the quota alone.
        ZapelFixture f(QStringLiteral("DELETE FROM NM_PARAM;"));
        f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
        f.user([&] { f.form->BitBtnPrelimin->Click(); });
        ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
        for (const char* m : {"mmTotal6", "mmTotal7", "mmTotal17"})
            EXPECT_EQ(f.memo(QString::fromLatin1(m)), QStringLiteral("$0,00")) << m;
        EXPECT_EQ(f.memo(QStringLiteral("mmTotal10")), QStringLiteral("22,5"));
    }
    {
        ZapelFixture f;
        // Has to change before the query: "02/20/2026" is month first, and read as day first it
        // would name a month 20.
        FormatSettings = TFormatSettings::fromLocale(QLocale(QStringLiteral("en_US")));
        f.query(QStringLiteral("02/20/2026"), QStringLiteral("100"));
        f.user([&] { f.form->BitBtnPrelimin->Click(); });
        ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
        EXPECT_EQ(f.memo(QStringLiteral("mmTotal10")), QStringLiteral("22.5"));
        EXPECT_EQ(f.memo(QStringLiteral("mmTotal17")), QStringLiteral("-$972,725.00"));
    }
}

namespace {

// Two accumulations as large as CAN_ACUM allows: a day count beyond 32 bits.
const char* const kDiasEnormes =
    "INSERT INTO NM_ACUMU VALUES (1, 1001, 'C1', 100, '2026-02-03', '2026-02-10', 9999999999.99, 0, 0);"
    "INSERT INTO NM_ACUMU VALUES (1, 1001, 'C1', 100, '2026-02-11', '2026-02-12', 9999999999.99, 0, 0);";

// What a preview of February shows: its error box, or the memos 8 and 11 to 17.
struct Outcome {
    QStringList errors;
    QStringList memos;
    int pages = 0;
};

// Skips the preview when the query has already failed, so the errors are those of the first step
// that went wrong. The memos are collected in either case, in the order the expected lists below
// use.
Outcome runPreview(ZapelFixture& f)
{
    f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    if (f.errors.isEmpty()) f.user([&] { f.form->BitBtnPrelimin->Click(); });
    Outcome o{f.errors, {}, f.data->frxZapel->preparedReport().pageCount()};
    for (int i : {8, 11, 12, 13, 14, 15, 16, 17}) o.memos << f.memo(QStringLiteral("mmTotal%1").arg(i));
    return o;
}

void expectStopped(const Outcome& o, const QString& error)
{
    // Must hold before errors[0] is read. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    ASSERT_EQ(o.errors.size(), 1) << o.errors.join(u'|').toStdString();
    EXPECT_TRUE(o.errors[0].contains(error)) << o.errors[0].toStdString();
    EXPECT_EQ(o.pages, 0) << "no page of a report that stopped";
}

}  // namespace

// Carry-over days the server cannot give stop the report with its error and print nothing;
// no carry-over at all is 0 days. Day counts beyond 32 bits print as they are, and a figure a
// double cannot print to its last digit stops the report naming it.
TEST(DtmZapel, AFigureIsTheServersOrTheReportStops)
{
    // A case with an error expects no memos; the others list memos 8 and 11 to 17. Eight hours
    // make a day and the fraction is dropped: the two huge rows add 19,999,999,999.98 hours to the
    // usual 400, giving 2,500,000,049 days, less 2 is 2,500,000,047. A base of 30 makes a day
    // worth 1, so the value equals the days. With the usual base it would be about 1.19e14, which
    // in cents is past 2^53, where doubles no longer hold every whole number.
    const struct { const char* what; QString extraSql; const char* error; QStringList memos; } cases[] = {
        {"carry-over table missing", QStringLiteral("DROP TABLE NM_DARRA;"), "TotalDiasArrastre: ", {}},
        {"no carry-over", QStringLiteral("DELETE FROM NM_DARRA;"), nullptr,
         {"48", "0", "0", "48", "12", "60", "30", "$1.423.500,00"}},
        {"days beyond 32 bits", QStringLiteral("UPDATE NM_PARAM SET SAL_MINL = 30;") + QString::fromUtf8(kDiasEnormes), nullptr,
         {"2500000047", "40", "17,5", "2500000087", "22,5", "2500000109,5", "-2500000019,5", "-$2.500.000.019,50"}},
        {"a value beyond a double's digits", QString::fromUtf8(kDiasEnormes),
         "del campo 'Valor total a monetizar' no se puede representar con exactitud en el reporte", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZapelFixture f(c.extraSql);
        const Outcome o = runPreview(f);
        if (c.error) {
            expectStopped(o, QString::fromUtf8(c.error));
            continue;
        }
        ASSERT_TRUE(o.errors.isEmpty()) << o.errors.join(u'|').toStdString();
        EXPECT_EQ(o.memos, c.memos);
    }
}

// SQLite keeps what a column of another type is given: a real far beyond any day count, a
// fraction in the SMALLINT quota.
TEST_ON(SqliteOnly, DtmZapel, ValuesTheirColumnsCannotHoldStopTheReport)
{
    // 9.9e307 is still a finite double, so the report has to stop on its size and not on an
    // infinity.
    const struct { const char* sql; const char* error; } cases[] = {
        {"UPDATE NM_ACUMU SET CAN_ACUM = 9.9e307 WHERE COD_EMPL = 1001 AND COD_CONC = 100 AND FEC_FINA = '2026-02-15';",
         "del campo 'TOTALDIAS' no se puede representar con exactitud en el reporte"},
        {"UPDATE NM_EPARC SET CUO_MIOB = 1.5;", "QryNmEparc: el valor 1,5 del campo 'CUO_MIOB' no es un número entero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ZapelFixture f(QString::fromUtf8(c.sql));
        expectStopped(runPreview(f), QString::fromUtf8(c.error));
    }
}

// Another session holds the carry-over table locked past the statement limit.
TEST_ON(PostgresOnly, DtmZapel, ALockedCarryOverTableStopsTheReport)
{
    qputenv("VELMORA_SERVER_STATEMENT_SECONDS", "1");
    // Declared before the fixture, so the variable is cleared after the fixture is gone, and also
    // when the test leaves early.
    const auto unset = qScopeGuard([] { qunsetenv("VELMORA_SERVER_STATEMENT_SECONDS"); });
    ZapelFixture f;
    dbtools::AdminDb other(f.db.path(), dbtools::AdminDb::Mode::Existing);
    other.begin();
    // This mode conflicts even with a plain SELECT, and the lock lasts until the transaction ends,
    // which is why begin() comes first and rollback() only after the check.
    other.exec(QStringLiteral("LOCK TABLE NM_DARRA IN ACCESS EXCLUSIVE MODE"));
    expectStopped(runPreview(f), QStringLiteral("TotalDiasArrastre: "));
    other.rollback();
}

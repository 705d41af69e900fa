/*
 * Tests the query button that turns user criteria into SQL conditions and opens a dataset with
 * them. A click runs OnClick, obtains criteria from the hook or the dialog, runs the parameter
 * setup and opens the dataset; runCriteria and Vquery enter the same path later, with criteria or
 * ready-made text. The conditions are added to a base statement that is restored for each query,
 * and the values travel as bound parameters. The server's log and the handlers share one list, so
 * the order of the steps can be compared.
 */
#include "FakeServer.h"
#include "platform/SysUtils.h"
#include "suite/VSDBQbe.h"
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A contract list like the report's: a join, so columns must be qualified in criteria, and
// a before-open handler that ends the statement with its ordering line.
struct QbeTest : ::testing::Test {
    // Declared first because the connection below gets its server from the factory this installs.
    FakeServerScope scope;
    QWidget form;
    SDCOMConnection* conn = loggedInConnection(&form, scope);
    SClientDataSet* ds = new SClientDataSet(&form, QStringLiteral("QryZapel"));
    TVSDBQbe* qbe = new TVSDBQbe(&form, QStringLiteral("DBQbe1"));
    QStringList log;
    QStringList errors;

    void SetUp() override
    {
        ds->ProviderName = "DtsPZapel";
        ds->RemoteServer = conn;
        // VALOR is only an alias, which a WHERE clause cannot name; a criterion on it has to use
        // A.VAL_ACUM.
        ds->SQL = QStringList{"SELECT DISTINCT B.COD_EMPL, B.NOM_EMPL, B.FEC_INGR, A.VAL_ACUM AS VALOR",
                              "FROM NM_ACUMU A, NM_CONTR B", "WHERE B.COD_EMPR = :PSMCOD_EMPR"};
        ds->declareParam("PSMCOD_EMPR", TFieldType::ftSmallint);
        // The fields are persistent: their types decide how a criterion's text is converted, and
        // their presence lets criteria be checked before the first opening.
        new TField(ds, "COD_EMPL", TFieldType::ftFloat);
        new TField(ds, "NOM_EMPL", TFieldType::ftString, 40);
        new TField(ds, "FEC_INGR", TFieldType::ftDateTime);
        new TField(ds, "VALOR", TFieldType::ftFloat);
        // Runs on each opening and adds a line each time, so the button has to put the base
        // statement back before every query.
        ds->BeforeOpen = [](TDataSet* d) { static_cast<SClientDataSet*>(d)->SQL.Add("ORDER BY B.COD_EMPL"); };
        scope.last->log = &log;
        scope.last->answer = [](const FakeCall&) {
            return packet({{"COD_EMPL", TFieldType::ftFloat, 0}, {"NOM_EMPL", TFieldType::ftString, 40},
                           {"FEC_INGR", TFieldType::ftDateTime, 0}, {"VALOR", TFieldType::ftFloat, 0}},
                          {});
        };
        // With 1 the condition is appended with AND, because the statement already has a WHERE;
        // with 0 the condition brings its own WHERE.
        qbe->Tag = 1;
        qbe->SQLUpperCase = true;
        qbe->OnClick = [this](QObject*) { log << "click"; };
        qbe->OnSetupParametros = [this](QObject*) {
            log << "setup";
            ds->ParamByName("PSMCOD_EMPR").setAsSmallInt(1);
        };
        qbe->SetDataset(ds);
        Application->OnException = [this](const QString& m) { errors << m; };
        // The reset comes before the two assignments, which it would otherwise undo.
        resetFormatSettings();
        FormatSettings.ShortDateFormat = "dd/MM/yyyy";
        FormatSettings.DateSeparator = '/';
    }
    void TearDown() override
    {
        TVSDBQbe::criteriaHook = nullptr;
        Application->OnException = nullptr;
        resetFormatSettings();
    }
    void criteria(QVector<QbeCriterion> c)
    {
        // The criteria are captured by value because the hook is kept after this method returns;
        // returning true plays the user accepting.
        TVSDBQbe::criteriaHook = [c](TVSDBQbe*, QVector<QbeCriterion>& out) { out = c; return true; };
    }
    // Needs at least one recorded call; on an empty list there is no last element to refer to.
    const FakeCall& lastCall() const { return scope.last->calls.back(); }
};

TEST_F(QbeTest, ClickRunsOnClickThenSetupThenOpens)
{
    criteria({{"NOM_EMPL", QbeOperator::Equal, "ana"}});
    qbe->Click();
    EXPECT_EQ(log, (QStringList{"click", "setup", "open"}));
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(lastCall().param("PSMCOD_EMPR").toInt(), 1);
}

TEST_F(QbeTest, AnErrorInOnClickCancelsTheQueryAndNeverReachesQt)
{
    criteria({});
    qbe->OnClick = [this](QObject*) {
        log << "click";
        throw Exception("Asigne el prototipo");
    };
    // Called from code, Click lets the error through to its caller.
    EXPECT_THROW(qbe->Click(), Exception);
    qbe->click();  // the user's click: the error goes to the standard display
    EXPECT_EQ(log, (QStringList{"click", "click"}));
    // Only the second attempt was displayed. Both logged their click, and neither got as far as
    // the setup or the server.
    EXPECT_EQ(errors, QStringList{"Asigne el prototipo"});
    EXPECT_TRUE(scope.last->calls.isEmpty());
}

TEST_F(QbeTest, CancellingTheCriteriaRunsNoQuery)
{
    // False means cancelled. OnClick has run by then, but the setup has not.
    TVSDBQbe::criteriaHook = [](TVSDBQbe*, QVector<QbeCriterion>&) { return false; };
    qbe->Click();
    EXPECT_EQ(log, QStringList{"click"});
}

TEST_F(QbeTest, CriteriaAreBoundValuesOnQualifiedColumns)
{
    struct Case {
        int tag;
        QbeCriterion criterion;
        QString appended;
        QVector<QPair<QString, Variant>> bound;
    };
    const TDateTime d = EncodeDate(2020, 2, 29);
    // SQLUpperCase puts UPPER on text columns and upper-cases their values. In the Contains case
    // "50%_a" has its wildcards escaped with '!', is upper-cased and wrapped, giving "%50!%!_A%",
    // so the user's % and _ match literally. The quote in O'Brien needs no escaping because the
    // value is bound. For the number, the blank before 1015 is ignored.
    const Case cases[] = {
        {1, {"NOM_EMPL", QbeOperator::Equal, "O'Brien; DROP TABLE X"}, " AND UPPER(B.NOM_EMPL) = :QBE1",
         {{"QBE1", Variant("O'BRIEN; DROP TABLE X")}}},
        {0, {"nom_empl", QbeOperator::Contains, "50%_a"}, " WHERE UPPER(B.NOM_EMPL) LIKE :QBE1 ESCAPE '!'",
         {{"QBE1", Variant("%50!%!_A%")}}},
        {1, {"COD_EMPL", QbeOperator::GreaterOrEqual, " 1015"}, " AND B.COD_EMPL >= :QBE1", {{"QBE1", Variant(1015.0)}}},
        {1, {"VALOR", QbeOperator::Less, "10"}, " AND A.VAL_ACUM < :QBE1", {{"QBE1", Variant(10.0)}}},
        // A date for a date-time column is the whole day.
        {1, {"FEC_INGR", QbeOperator::Equal, "29/02/2020"}, " AND (B.FEC_INGR >= :QBE1 AND B.FEC_INGR < :QBE2)",
         {{"QBE1", Variant::fromDate(d)}, {"QBE2", Variant::fromDate(d + 1)}}},
    };
    for (const Case& c : cases) {
        // The tag is read when the query is built, so changing it between cases takes effect at
        // once.
        qbe->Tag = c.tag;
        qbe->runCriteria({c.criterion});
        const FakeCall& call = lastCall();
        // The condition becomes a line of its own between the base statement and the ordering
        // line: BeforeOpen must run after it is added, or ORDER BY would come before the
        // condition.
        EXPECT_EQ(call.sql, QStringList({"SELECT DISTINCT B.COD_EMPL, B.NOM_EMPL, B.FEC_INGR, A.VAL_ACUM AS VALOR",
                                         "FROM NM_ACUMU A, NM_CONTR B", "WHERE B.COD_EMPR = :PSMCOD_EMPR", c.appended,
                                         "ORDER BY B.COD_EMPL"})
                                .join('\n'))
            << c.criterion.value.toStdString();
        for (const auto& [name, value] : c.bound) EXPECT_EQ(call.param(name), value) << name.toStdString();
    }
}

TEST_F(QbeTest, EveryQueryStartsFromTheBaseStatement)
{
    // Earlier criteria and the handler's ordering line never pile up.
    qbe->runCriteria({{"NOM_EMPL", QbeOperator::Equal, "ana"}});
    qbe->Vquery(" AND 1=0");
    // A criterion with an empty value adds nothing, so only COD_EMPL gets a marker, and numbering
    // starts again at QBE1. The two parameters are that one and PSMCOD_EMPR.
    qbe->runCriteria({{"COD_EMPL", QbeOperator::Equal, "7"}, {"NOM_EMPL", QbeOperator::Equal, ""}});
    EXPECT_EQ(lastCall().sql.count("ORDER BY"), 1);
    EXPECT_TRUE(lastCall().sql.endsWith(" AND B.COD_EMPL = :QBE1\nORDER BY B.COD_EMPL")) << lastCall().sql.toStdString();
    EXPECT_EQ(lastCall().params.size(), 2);  // the old QBE parameter went with its marker

    // An empty condition runs the base statement alone, with only the handler's ordering line
    // added.
    qbe->Vquery(QString());
    EXPECT_EQ(lastCall().sql, "SELECT DISTINCT B.COD_EMPL, B.NOM_EMPL, B.FEC_INGR, A.VAL_ACUM AS VALOR\n"
                              "FROM NM_ACUMU A, NM_CONTR B\nWHERE B.COD_EMPR = :PSMCOD_EMPR\nORDER BY B.COD_EMPL");

    // A statement replaced from outside becomes the new base.
    ds->SQL = QStringList{"SELECT COD_EMPL FROM NM_CONTR"};
    // The new statement has no PSMCOD_EMPR marker, so the setup handler would look up a parameter
    // that is no longer there.
    qbe->OnSetupParametros = nullptr;
    qbe->Tag = 0;
    qbe->Vquery(" WHERE 1=0");
    EXPECT_EQ(lastCall().sql, "SELECT COD_EMPL FROM NM_CONTR\n WHERE 1=0\nORDER BY B.COD_EMPL");
}

TEST_F(QbeTest, BadCriteriaStopBeforeTheServerIsAsked)
{
    struct Case {
        QbeCriterion criterion;
        const char* message;
    };
    // In order: a column the dataset lacks, text for a numeric column, a day February does not
    // have, and Contains on a column that is not text.
    const Case cases[] = {
        {{"NO_EXISTE", QbeOperator::Equal, "1"}, "Campo 'NO_EXISTE' no encontrado"},
        {{"COD_EMPL", QbeOperator::Equal, "uno"}, "COD_EMPL: 'uno' no es un valor numérico válido"},
        {{"FEC_INGR", QbeOperator::Equal, "31/02/2020"}, "no es una fecha válida"},
        {{"COD_EMPL", QbeOperator::Contains, "1"}, "solo se aplica a campos de texto"},
    };
    for (const Case& c : cases) {
        try {
            qbe->runCriteria({c.criterion});
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message.contains(QString::fromUtf8(c.message))) << e.what();
        }
    }
    // Conversion and checks come before the opening, so none of the four failures costs a request.
    EXPECT_TRUE(scope.last->calls.isEmpty());
}

TEST_F(QbeTest, WithoutFieldsTheStructureIsOpenedFirst)
{
    // A dataset with no persistent fields (the lookup's) learns its columns with an
    // always-false condition before criteria can name them.
    auto* tmp = new SClientDataSet(&form, "CdsTmp");
    tmp->ProviderName = "DtsPTemporal";
    tmp->RemoteServer = conn;
    tmp->SQL = QStringList{"SELECT COD_PROT, NOM_PROT", "  FROM NM_TPROT", " WHERE COD_EMPR = 1"};
    // Both requests get this packet; its columns, without rows, are what the first opening is
    // after.
    scope.last->answer = [](const FakeCall&) {
        return packet({{"COD_PROT", TFieldType::ftSmallint, 0}, {"NOM_PROT", TFieldType::ftString, 40}}, {});
    };
    qbe->OnSetupParametros = nullptr;
    qbe->SetDataset(tmp);
    qbe->runCriteria({{"COD_PROT", QbeOperator::Equal, "3"}});
    // The first call fetches the structure and the second runs the criterion. The select list has
    // no qualifier, so the condition uses plain COD_PROT, and no ordering line follows because
    // this dataset has no BeforeOpen handler.
    ASSERT_EQ(scope.last->calls.size(), 2);
    EXPECT_TRUE(scope.last->calls[0].sql.endsWith("\n AND 1=0"));
    EXPECT_TRUE(scope.last->calls[1].sql.endsWith("\n AND COD_PROT = :QBE1"));
    EXPECT_EQ(scope.last->calls[1].param("QBE1").toInt(), 3);
}

TEST_F(QbeTest, TheDialogTakesCriteriaFromItsRows)
{
    auto answer = [](bool accept) {
        // Queued before the click, since the modal dialog holds Click until it closes; the timer
        // fires from the dialog's own event loop.
        QTimer::singleShot(0, [accept] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return ADD_FAILURE() << "no dialog";
            auto* campo = dialog->findChild<QComboBox*>("Campo2");
            // Items are found by their data, the field name and the operator's number, so the
            // captions shown to the user can change freely.
            campo->setCurrentIndex(campo->findData(QString("NOM_EMPL")));
            auto* op = dialog->findChild<QComboBox*>("Operador2");
            op->setCurrentIndex(op->findData(int(QbeOperator::StartsWith)));
            dialog->findChild<QLineEdit*>("Valor2")->setText("an");
            accept ? dialog->accept() : dialog->reject();
        });
    };
    answer(false);
    qbe->Click();
    EXPECT_TRUE(scope.last->calls.isEmpty());
    // The rejected dialog sent nothing, so the single call counted below belongs to this second,
    // accepted one.
    answer(true);
    qbe->Click();
    ASSERT_EQ(scope.last->calls.size(), 1);
    EXPECT_TRUE(lastCall().sql.endsWith(" AND UPPER(B.NOM_EMPL) LIKE :QBE1 ESCAPE '!'\nORDER BY B.COD_EMPL"));
    // Only the row numbered 2 was filled, yet its marker is QBE1: markers count the criteria in
    // use, not the rows. StartsWith turns "an" into "AN%".
    EXPECT_EQ(lastCall().param("QBE1"), Variant("AN%"));
}

TEST(selectColumnExpressions, MapsColumnsToTheirExpressions)
{
    // Commas inside quotes or parentheses do not separate columns, and an alias counts with or
    // without AS. Keys are upper-cased; a plain column reference stays bare, while any other
    // expression here is put in parentheses so that it can be used whole in a condition. The
    // asterisk names no column and gets no entry, so six items give five.
    const auto m = selectColumnExpressions(
        "select distinct b.cod_empl, NOM, 'a,b' as txt, coalesce(x, (select 1 from y)) total, a.v AS val, * from t");
    EXPECT_EQ(m.value("COD_EMPL"), "b.cod_empl");
    EXPECT_EQ(m.value("NOM"), "NOM");
    EXPECT_EQ(m.value("TXT"), "('a,b')");
    EXPECT_EQ(m.value("TOTAL"), "(coalesce(x, (select 1 from y)))");
    EXPECT_EQ(m.value("VAL"), "a.v");
    EXPECT_EQ(m.size(), 5);
}

}  // namespace

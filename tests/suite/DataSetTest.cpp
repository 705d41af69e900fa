/*
 * Tests the client dataset against an in-memory server: how markers in the statement become
 * parameters, what is sent on Open, and what survives a change of statement. The fixture logs a
 * connection in and hands it to a dataset; a test sets the server's answer, opens the dataset and
 * then inspects both the recorded calls and the fields. Nothing reaches the server before Open, so
 * answers and parameter values must be in place by then.
 */
#include "FakeServer.h"
#include "suite/SClientDataSet.h"
#include <gtest/gtest.h>

namespace {

struct ClientDataSetTest : ::testing::Test {
    // The member order matters: the scope installs the server factory before the connection asks
    // for a server, and make() needs the connection. On destruction the owner deletes both objects
    // before the scope removes the factory.
    FakeServerScope scope;
    QObject owner;
    SDCOMConnection* conn = loggedInConnection(&owner, scope);
    SClientDataSet* ds = make();

    SClientDataSet* make()
    {
        auto* d = new SClientDataSet(&owner, QStringLiteral("CdsPrueba"));
        d->ProviderName = QStringLiteral("DtsPTemporal");
        d->RemoteServer = conn;
        return d;
    }
    // The server belongs to the connection; the scope only remembers its address, so this is valid
    // while the connection keeps that server.
    FakeServer& server() { return *scope.last; }
};

TEST_F(ClientDataSetTest, OpenSendsStatementAndParametersFromItsMarkers)
{
    // Five spots look like markers but only two parameters result: ':NO' is inside a quoted
    // literal, ::text is a cast, and :pcodempr repeats :PCODEMPR because names ignore case.
    ds->SQL = QStringList{"SELECT NOM_PROT FROM NM_TPROT", "WHERE COD_EMPR = :PCODEMPR AND NOM_PROT <> ':NO'",
                          "AND COD_PROT = :PCODPROT AND CAST(X AS TEXT)::text <> ''", "OR COD_EMPR = :pcodempr"};
    ASSERT_EQ(ds->Params.Count(), 2);
    EXPECT_EQ(ds->Params[0].Name, "PCODEMPR");
    EXPECT_EQ(ds->Params[1].Name, "PCODPROT");
    ds->ParamByName("PCODEMPR").setAsSmallInt(7);
    ds->ParamByName("pcodprot").setAsInteger(12);
    server().answer = [](const FakeCall&) {
        return packet({{"NOM_PROT", TFieldType::ftString, 40}}, {{Variant("Nómina")}});
    };

    ds->Open();

    ASSERT_EQ(server().calls.size(), 1);
    const FakeCall& call = server().calls[0];
    EXPECT_EQ(call.provider, "DtsPTemporal");
    // The statement travels with its markers intact, its lines joined by a line feed, and the
    // values go separately.
    EXPECT_EQ(call.sql, ds->SQL.list().join('\n'));
    ASSERT_EQ(call.params.size(), 2);
    EXPECT_EQ(call.param("PCODEMPR").type(), VarType::SmallInt);
    EXPECT_EQ(call.param("PCODEMPR").toInt(), 7);
    EXPECT_EQ(call.param("PCODPROT").toInt(), 12);
    EXPECT_EQ(ds->FieldByName("NOM_PROT")->AsString(), QString::fromUtf8("Nómina"));
}

TEST_F(ClientDataSetTest, StatementLinesAndCommandTextAreOneStatement)
{
    // Both line endings split the text, and reading it back joins the lines with a plain line
    // feed.
    ds->setCommandText("SELECT A\r\nFROM T\nWHERE A = :P1");
    EXPECT_EQ(ds->SQL.list(), (QStringList{"SELECT A", "FROM T", "WHERE A = :P1"}));
    ds->SQL.Add("AND B = :P2");
    EXPECT_EQ(ds->CommandText(), "SELECT A\nFROM T\nWHERE A = :P1\nAND B = :P2");
    EXPECT_NE(ds->Params.FindParam("P2"), nullptr);
    ds->setCommandText(QString());
    EXPECT_TRUE(ds->SQL.isEmpty());
    EXPECT_EQ(ds->Params.Count(), 0);
}

TEST_F(ClientDataSetTest, ParametersKeepTypeAndValueByNameAcrossStatementChanges)
{
    ds->SQL = QStringList{"SELECT 1 FROM T WHERE A = :PA AND B = :PB"};
    ds->declareParam("PA", TFieldType::ftSmallint);
    ds->ParamByName("PA").setAsSmallInt(3);
    ds->ParamByName("PB").setAsString("x");

    ds->SQL.Add("ORDER BY 1");  // names unchanged: types and values stay
    EXPECT_EQ(ds->ParamByName("PA").DataType, TFieldType::ftSmallint);
    EXPECT_EQ(ds->ParamByName("PA").Value.toInt(), 3);
    EXPECT_EQ(ds->ParamByName("PB").AsString(), "x");

    ds->SQL.Clear();  // the markers go and come back: the declared type returns, values do not
    ds->SQL.Add("SELECT 1 FROM T WHERE A = :PA AND B = :PB");
    EXPECT_EQ(ds->ParamByName("PA").DataType, TFieldType::ftSmallint);
    EXPECT_FALSE(ds->ParamByName("PA").Bound());
    // PB only got a value and was never declared, so once its marker has gone and returned there
    // is no type to bring back.
    EXPECT_EQ(ds->ParamByName("PB").DataType, TFieldType::ftUnknown);
}

TEST_F(ClientDataSetTest, ReplacingTheStatementOfAnOpenDatasetAsksTheServerAgain)
{
    // The same statement with another value must not answer with the previous rows.
    server().answer = [](const FakeCall& c) {
        // The answer depends on the bound value, so the row shown tells which value the server
        // really received.
        return packet({{"NOM", TFieldType::ftString, 20}}, {{Variant(c.param("P").toInt() == 1 ? "uno" : "dos")}});
    };
    const QString sql = "SELECT NOM FROM T WHERE COD = :P";
    ds->setCommandText(sql);
    ds->ParamByName("P").setAsInteger(1);
    ds->Open();
    EXPECT_EQ(ds->FieldByName("NOM")->AsString(), "uno");

    // Assigning a statement closes the dataset even when the text is identical.
    ds->setCommandText(sql);
    EXPECT_FALSE(ds->Active());
    ds->ParamByName("P").setAsInteger(2);
    ds->Open();
    EXPECT_EQ(ds->FieldByName("NOM")->AsString(), "dos");

    ds->Close();
    ds->Open();
    // One call for the first Open, one after the replacement and one for the plain reopening: rows
    // are not reused from an earlier opening.
    EXPECT_EQ(server().calls.size(), 3);
}

TEST_F(ClientDataSetTest, OpenFailuresCarryAClearMessageAndLeaveItClosed)
{
    struct Case {
        const char* what;
        std::function<void(SClientDataSet*)> setup;
        const char* message;
    };
    const Case cases[] = {
        {"no provider", [](SClientDataSet* d) { d->ProviderName.clear(); }, "CdsPrueba: falta el nombre del proveedor"},
        {"no connection", [](SClientDataSet* d) { d->RemoteServer = nullptr; }, "CdsPrueba: falta la conexión"},
        {"server error", [](SClientDataSet*) {}, "tabla inexistente"},
    };
    // The return type must be spelled out: a lambda that only throws is deduced as void and would
    // not convert to the answer's function type.
    server().answer = [](const FakeCall&) -> TDataPacket { throw EDatabaseError("tabla inexistente"); };
    for (const Case& c : cases) {
        // Each case spoils its dataset in setup, so it gets a fresh one and leaves the fixture's
        // alone.
        SClientDataSet* d = make();
        d->setCommandText("SELECT 1");
        c.setup(d);
        try {
            d->Open();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message.contains(QString::fromUtf8(c.message))) << c.what << ": " << e.what();
        }
        EXPECT_FALSE(d->Active()) << c.what;
    }
}

TEST_F(ClientDataSetTest, ConnectionSetAtRunTimeIsUsed)
{
    // The lookup dialog's dataset gets its connection only when a lookup runs.
    QObject other;
    // The second scope replaces the factory, so this connection gets its own server while the
    // fixture's connection keeps the one it already has.
    FakeServerScope second;
    SDCOMConnection* later = loggedInConnection(&other, second);
    second.last->answer = [](const FakeCall&) { return packet({{"X", TFieldType::ftInteger, 0}}, {{Variant(5)}}); };
    // The dataset was already bound to the fixture's connection by make(); the latest assignment
    // before Open decides which server is asked.
    ds->RemoteServer = later;
    ds->setCommandText("SELECT X FROM T");
    ds->Open();
    EXPECT_EQ(ds->FieldByName("X")->AsInteger(), 5);
    EXPECT_EQ(second.last->calls.size(), 1);
}

}  // namespace

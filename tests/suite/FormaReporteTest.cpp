/*
 * Tests the base report form from creation to cancel. Creating the form logs in with the
 * connection values held in global variables, fills the company selector, and stores the session's
 * company in the application tag, further globals and a one-row company dataset. The tests then
 * change company, override handlers, call remote functions and resize the form, comparing form,
 * globals and server each time. Since creation reads the globals, they must be set first, which
 * SetUp does for each test.
 */
#include "FakeServer.h"
#include "suite/Upararep.h"
#include <gtest/gtest.h>

namespace {

struct FormaReporteTest : ::testing::Test {
    std::unique_ptr<FakeServerScope> scope;
    QStringList errors;

    void SetUp() override
    {
        scope = std::make_unique<FakeServerScope>([](FakeServer& s) {
            s.session.UserCode = "ANA";
            s.session.UserType = "A";
            s.session.Companies = {{1, "Uno S.A."}, {2, "Dos Ltda."}, {3, "Tres"}};
            // Company 3 appears in the selector but cannot be entered, which the refused change
            // below relies on.
            s.refused = {3};
            s.answer = [](const FakeCall& c) {
                // The row is built from the company asked for, so its name shows which value was
                // sent: parameter 2 gives "Empresa 2".
                const int company = c.param("PCOD_EMPR").toInt();
                return packet({{"COD_EMPR", TFieldType::ftSmallint, 0}, {"NOM_EMPR", TFieldType::ftString, 100},
                               {"NIT_EMPR", TFieldType::ftString, 20}},
                              {{Variant(company), Variant(QString("Empresa %1").arg(company)), Variant("900-1")}});
            };
        });
        gStParSrv = "/tmp/velmora.db";
        gStParUsu = "ana";
        gStParPas = "secreto";
        // The company is passed as text; it reaches the server as the number 2 and selects the
        // second entry, index 1.
        gStParEmp = "2";
        gStServerName = "VZapel.VZapelDmr";
        // Zero marks that no company is current, which lets the failed login show that it left the
        // tag untouched.
        Application->Tag = 0;
        Application->OnException = [this](const QString& m) { errors << m; };
    }
    void TearDown() override
    {
        Application->OnException = nullptr;
        Application->Tag = 0;
    }
    FakeServer& server() { return *scope->last; }
};

TEST_F(FormaReporteTest, CreationLogsInAndMakesTheSessionCompanyCurrent)
{
    std::unique_ptr<TfrmFormaReporte> form(TForm::Create<TfrmFormaReporte>());

    EXPECT_EQ(server().lastLogin.Server, "/tmp/velmora.db");
    EXPECT_EQ(server().lastLogin.User, "ana");
    EXPECT_EQ(server().lastLogin.Company, 2);
    EXPECT_EQ(form->DCOMCnction->ServerName, "VZapel.VZapelDmr");
    EXPECT_EQ(form->cmbEmpresa->Items.list(), (QStringList{"Uno S.A.", "Dos Ltda.", "Tres"}));
    EXPECT_EQ(form->cmbEmpresa->Codigos.list(), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(form->cmbEmpresa->ItemIndex(), 1);
    EXPECT_EQ(Application->Tag, 2);
    EXPECT_EQ(gStCodiEmpr, "2");
    // The user code comes from the session the server returned, not from the login name "ana".
    EXPECT_EQ(gStCodiUsua, "ANA");
    EXPECT_EQ(gStTipoUsuario, "A");
    EXPECT_EQ(gStPassUsua, "secreto");
    ASSERT_TRUE(form->CdsGnEmpre->Active());
    EXPECT_EQ(form->CdsGnEmpre->FieldByName("NOM_EMPR")->AsString(), "Empresa 2");
    EXPECT_EQ(server().calls.back().provider, "DtsPGnEmpre");
    EXPECT_EQ(server().calls.back().param("PCOD_EMPR").type(), VarType::SmallInt);
}

TEST_F(FormaReporteTest, ChangingCompanyMovesSessionTagAndCompanyRow)
{
    std::unique_ptr<TfrmFormaReporte> form(TForm::Create<TfrmFormaReporte>());
    form->cmbEmpresa->selectItem(0);
    EXPECT_EQ(server().Company(), 1);
    EXPECT_EQ(Application->Tag, 1);
    EXPECT_EQ(gStCodiEmpr, "1");
    EXPECT_EQ(form->CdsGnEmpre->FieldByName("NOM_EMPR")->AsString(), "Empresa 1");

    // A company the server refuses changes nothing, the selector included.
    EXPECT_THROW(form->cmbEmpresa->selectItem(2), Exception);
    // The refusal arrives after the user has already chosen index 2, so the selector has to be put
    // back to 0 to agree with the server, the tag and the company row.
    EXPECT_EQ(server().Company(), 1);
    EXPECT_EQ(Application->Tag, 1);
    EXPECT_EQ(form->cmbEmpresa->ItemIndex(), 0);
    EXPECT_EQ(form->CdsGnEmpre->FieldByName("NOM_EMPR")->AsString(), "Empresa 1");
}

TEST_F(FormaReporteTest, DerivedHandlersRunThroughTheBaseBindings)
{
    // The base form connects the events; these overrides run only if those bindings call the
    // handlers virtually.
    struct Derived : TfrmFormaReporte {
        QStringList calls;
        void FormCreate(QObject* s) override
        {
            calls << "create";
            gStNombProg = "VZapel";
            // The base handler does the login and must run for the form to be usable; the override
            // only adds to it.
            TfrmFormaReporte::FormCreate(s);
        }
        void cmbEmpresaChange(QObject* s) override
        {
            // The base goes first, so the tag already holds the new company when it is recorded.
            TfrmFormaReporte::cmbEmpresaChange(s);
            calls << QString("change %1").arg(Application->Tag);
        }
    };
    std::unique_ptr<Derived> form(TForm::Create<Derived>());
    form->cmbEmpresa->selectItem(0);
    // Creation selects company 2 in the combo without an entry here, because an index set from
    // code raises no change event.
    EXPECT_EQ(form->calls, (QStringList{"create", "change 1"}));
}

TEST_F(FormaReporteTest, FailedLoginReachesTheCreator)
{
    gStParPas = "otra";
    try {
        TForm::Create<TfrmFormaReporte>();
        ADD_FAILURE() << "created";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QString::fromUtf8("Usuario o contraseña no válidos"));
        // The message may reach the screen, so it must not repeat the password that was tried.
        EXPECT_FALSE(e.Message.contains("otra"));
    }
    EXPECT_EQ(Application->Tag, 0);
}

TEST_F(FormaReporteTest, RemoteFunctionAnswersAStatusNotAnException)
{
    std::unique_ptr<TfrmFormaReporte> form(TForm::Create<TfrmFormaReporte>());
    server().function = [](const QString& name, const Variant& p) {
        if (name != "TotalDiasArrastre") throw Exception("La función remota no existe");
        return Variant(p[0].toInt() * 2);  // a plain value comes back as a one-element array
    };
    Variant result;
    // Starts non-empty so that the check below proves a successful call clears it.
    QString error = "x";
    // Zero means success. The argument 21 is doubled by the function above, and 42 comes back as
    // element 0.
    EXPECT_EQ(form->ExecRemoteFunction("TotalDiasArrastre", Variant::array(QVector<Variant>{Variant(21)}), result, error), 0);
    ASSERT_TRUE(result.isArray());
    EXPECT_EQ(result[0].toInt(), 42);
    EXPECT_TRUE(error.isEmpty());

    // The server's exception does not escape: it becomes a non-zero status with its message in the
    // error argument.
    EXPECT_NE(form->ExecRemoteFunction("Otra", Variant::array(QVector<Variant>{}), result, error), 0);
    EXPECT_EQ(error, QString::fromUtf8("La función remota no existe"));
}

TEST_F(FormaReporteTest, HostSizesHandleAndCancel)
{
    std::unique_ptr<TfrmFormaReporte> form(TForm::Create<TfrmFormaReporte>());
    form->CambiarTamano(800, 500);
    EXPECT_EQ(form->size(), QSize(800, 500));
    form->CambiarAltura(450);
    // Sizes that are not positive are ignored: 800 by 500 became 800 by 450 through CambiarAltura,
    // and this call leaves it there.
    form->CambiarTamano(0, -1);
    EXPECT_EQ(form->size(), QSize(800, 450));
    EXPECT_NE(form->Handle(), WId(0));

    form->show();
    form->BitBtnCancelar->Click();
    EXPECT_FALSE(form->isVisible());
    // The objects are looked up by object name, so renaming one in the form breaks this even if
    // the member stays the same.
    for (const char* name : {"DtsFrm", "DBGFrm", "DBQbe1", "BitBtnPrelimin", "BitBtnImprimir", "BitBtnCancelar",
                             "BitBtnAyuda", "PnlOkCancel", "Imprimir1", "DCOMCnction", "CdsGnEmpre", "NotasVelmora",
                             "cmbEmpresa", "ScBFrm", "Label1"})
        EXPECT_NE(form->findChild<QObject*>(name), nullptr) << name;
    EXPECT_TRUE(errors.isEmpty());
}

}  // namespace

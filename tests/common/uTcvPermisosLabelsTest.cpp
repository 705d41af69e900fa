/*
 * Checks how a form's labels are bound to their help pages and key fields. The tests register
 * labels on a binder, then AsignarPermisos sends the program codes to the server in one call and
 * hands the returned paths to the help component. A fake server, installed through the
 * connection's factory, supplies the answer and records the arguments. Its state is static and
 * shared by the tests, so a test sets the answer before it binds and reads the record afterwards.
 */
#include "common/uTcvPermisosLabels.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "suite/Upararep.h"
#include <gtest/gtest.h>

namespace {

// Answers the help-path call with a fixed comma text and remembers what it was sent.
class HelpServer : public IRemoteServer {
public:
    // Static because the factory creates the server for the connection and the tests never hold
    // the instance. Only the call count is reset by the fixture; the answer and the recorded
    // arguments carry over from one test to the next.
    static inline QString Answer;
    static inline QVector<Variant> Sent;
    static inline int Calls = 0;
    TSessionInfo Login(const TLoginInfo&) override { return {}; }
    void Logout() override {}
    bool Connected() const override { return true; }
    void SetCompany(int) override {}
    int Company() const override { return 1; }
    TDataPacket GetRecords(const QString&, const QString&, const TParams&) override { return {}; }
    Variant ExecRemoteFunction(const QString&, const Variant&) override { return {}; }
    void Invoke(const QString& method, QVector<Variant*> args) override
    {
        ++Calls;
        EXPECT_EQ(method, QStringLiteral("BuscarPathProgramaArreglo"));
        Sent.clear();
        // The arguments are copied before the fifth is overwritten with the answer, so the record
        // shows what the caller sent. The call must bring at least five arguments.
        for (Variant* a : args)
            Sent << *a;
        *args[4] = Variant::array(QVector<Variant>{Variant(Answer)});
    }
};

struct BinderFixture {
    BinderFixture()
    {
        HelpServer::Calls = 0;
        // The factory is global to the process. It has to be in place before the binder makes its
        // call, and the destructor takes it out again so that later tests do not get this fake.
        SDCOMConnection::setServerFactory([](const QString&) { return std::make_unique<HelpServer>(); });
        form = new TfrmFormaReporte(nullptr);
        form->DCOMCnction->ServerName = QStringLiteral("VZapel.VZapelDmr");
        ayuda = new TVInfoAyuda(form, QStringLiteral("VInfoAyuda1"));
        l1 = new TLabel(form, QStringLiteral("Label5"));
        l2 = new TLabel(form, QStringLiteral("Label6"));
        // These session globals feed the user argument that one of the tests compares, so changing
        // a value here changes that expected text.
        gStCodiUsua = QStringLiteral("ANA");
        gStTipoUsuario = QStringLiteral("U");
        gStCodiEmpr = QStringLiteral("1");
        gStPassUsua = QStringLiteral("x");
    }
    ~BinderFixture()
    {
        // Deleting the form is enough: the help component and the labels were created with it as
        // their owner.
        delete form;
        SDCOMConnection::setServerFactory(nullptr);
    }
    TfrmFormaReporte* form;
    TVInfoAyuda* ayuda;
    TLabel* l1;
    TLabel* l2;
};

}  // namespace

TEST(TcvPermisosLabels, NoLabelsStillAsksTheServer)
{
    BinderFixture f;
    HelpServer::Answer = QString();
    TcvPermisosLabels::Init(f.form)->AsignarPermisos(f.form, f.ayuda);
    EXPECT_EQ(HelpServer::Calls, 1);
    // The call still goes out with an empty list of programs.
    EXPECT_EQ(HelpServer::Sent[0].count(), 0);
    EXPECT_EQ(f.ayuda->LlaveOrigen(f.l1), QString());
}

TEST(TcvPermisosLabels, ProgramsPathsAndKeysInRegistrationOrder)
{
    BinderFixture f;
    // The second path holds a blank, which would split it in two without the quotes.
    HelpServer::Answer = QStringLiteral("ayuda/p1.html,\"ayuda/con espacio.html\"");
    TcvPermisosLabels* b = TcvPermisosLabels::Init(f.form)
                               ->setLabel(f.l1, QStringLiteral("P0"), QStringLiteral("a"), QStringLiteral("b"))
                               ->setLabel(f.l2, QStringLiteral("P2"), QString(), QStringLiteral("d"))
                               ->setLabel(f.l1, QStringLiteral("P1"), QStringLiteral("cod_prot"), QStringLiteral("COD_PROT"));
    ASSERT_EQ(b->Count(), 2) << "a label registered again keeps its one entry";
    b->AsignarPermisos(f.form, f.ayuda);
    ASSERT_EQ(HelpServer::Sent.size(), 5);
    // The first label was registered again last, yet it stays first: it keeps its position and
    // takes the new program, P1 in place of P0. Paths are matched to labels by position, so this
    // order decides which page each label gets.
    EXPECT_EQ(HelpServer::Sent[0][0].toString(), QStringLiteral("\"P1\",\"P2\""));
    // User code, blank, password, blank, company, then the user type with nothing before it.
    EXPECT_EQ(HelpServer::Sent[1].toString(), QStringLiteral("ANA x 1U"));
    EXPECT_EQ(f.ayuda->Ayuda(f.l1), QStringLiteral("ayuda/p1.html"));
    EXPECT_EQ(f.ayuda->Ayuda(f.l2), QStringLiteral("ayuda/con espacio.html"));
    EXPECT_EQ(f.ayuda->LlaveOrigen(f.l1), QStringLiteral("cod_prot"));
    EXPECT_EQ(f.ayuda->LlaveDestino(f.l2), QString()) << "no key binding without both keys";
}

TEST(TcvPermisosLabels, ValidationStopsBeforeTheServer)
{
    BinderFixture f;
    auto* edit = new TEdit(f.form, QStringLiteral("Edit1"));
    // A plain TEdit is a focus control but not a data-bound one, so the check must refuse it just
    // as it refuses a missing control.
    f.l1->setFocusControl(edit);
    TcvPermisosLabels* b = TcvPermisosLabels::Init(f.form)->SetValidaFocusControl(true)->setLabel(
        f.l1, QStringLiteral("P1"), QString(), QString());
    try {
        b->AsignarPermisos(f.form, f.ayuda);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QStringLiteral("El Label: Label5 no tiene asignado un DBEdit en la propiedad FocusControl"));
    }
    f.l1->setFocusControl(nullptr);
    EXPECT_THROW(b->AsignarPermisos(f.form, f.ayuda), Exception);
    EXPECT_EQ(HelpServer::Calls, 0);
    TForm other;
    // The focus check is switched off so that it cannot be what throws; the error left is the
    // refusal of a plain TForm.
    b->SetValidaFocusControl(false);
    EXPECT_THROW(b->AsignarPermisos(&other, f.ayuda), EInvalidCast);
}

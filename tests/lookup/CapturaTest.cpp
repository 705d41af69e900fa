/*
 * Runs the modal lookup list TCaptura end to end through CapturaCampo, with a fake server in place
 * of the database and a hook in place of the modal loop. A test sets up the button's SQL,
 * Variables, Titulos and Valores, stores the user's actions in alMostrar, and calls CapturaCampo.
 * While the list is showing, the hook runs those actions on the form. The test then checks the
 * returned answer, the button's Valores, the statements the server received and the messages
 * collected. The form, the Application handlers, the hooks and FormatSettings are global, so SetUp
 * installs them for each test and TearDown undoes them.
 */
#include "lookup/DLLUFORM.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/RemoteServer.h"
#include "platform/SysUtils.h"
#include <QCoreApplication>
#include <QDate>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {

// The provider "DtsPTemporal" over one in-memory table of prototypes. Every statement gets
// the table's columns; the always-false condition gets no rows.
class ServidorFalso : public IRemoteServer {
public:
    // Filled from the fixture when the server factory runs, so a test that wants other rows must
    // change the fixture's before the connection is made.
    QVector<QVector<Variant>> rows;
    QString error;  // every request fails with it when set
    QStringList statements;

    TSessionInfo Login(const TLoginInfo&) override { return {}; }
    void Logout() override {}
    bool Connected() const override { return true; }
    void SetCompany(int) override {}
    int Company() const override { return 1; }
    TDataPacket GetRecords(const QString& provider, const QString& sql, const TParams&) override
    {
        if (provider != QLatin1String("DtsPTemporal")) throw EDatabaseError("Proveedor desconocido: " + provider);
        // Logged before the error check, so a request that fails still appears in the list.
        statements << sql;
        if (!error.isEmpty()) throw EDatabaseError(error);
        TDataPacket p;
        // The columns are returned even when no row is, which lets the list learn its fields from
        // an empty result.
        p.Columns = {{"COD_PROT", TFieldType::ftInteger, 0}, {"NOM_PROT", TFieldType::ftString, 40},
                     {"FEC_CREA", TFieldType::ftDate, 0}};
        // A plain, case-sensitive text match, so both " WHERE 1=0" and " AND 1=0" give an empty
        // result.
        if (!sql.contains(QLatin1String("1=0"))) p.Rows = rows;
        return p;
    }
    Variant ExecRemoteFunction(const QString& name, const Variant&) override { throw Exception("Sin función " + name); }
    void Invoke(const QString&, QVector<Variant*>) override {}
};

// Already has a WHERE, so the structure query made from it continues with AND. It holds no
// lowercase letter, which the criteria test relies on.
const QStringList kSentencia{"SELECT COD_PROT, NOM_PROT, FEC_CREA", "  FROM NM_TPROT", " WHERE COD_EMPR = 1"};
// Column names, not data from any row, so finding them in Valores after a run proves that nothing
// was written there.
const QStringList kValoresPrevios{"COD_CONC", "NOM_CONC"};

// sendEvent delivers synchronously: the handlers have finished when this returns, and the caller
// can check their effect at once.
void pressKey(QWidget* w, int key, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
}

// Types each character as the user does: key press first, then the edit's own change.
void typeInto(TEdit* edit, const QString& text)
{
    // Qt key codes for basic letters are the uppercase character codes, while the text keeps its
    // case: 'a' is sent as key 0x41 with text "a".
    for (QChar ch : text) pressKey(edit, ch.toUpper().unicode(), QString(ch));
}

struct CapturaTest : ::testing::Test {
    // Row 2 has a null date, the codes 1 and 10 share a first digit, and two names begin with the
    // same word in different case. The search and conversion tests depend on these overlaps.
    QVector<QVector<Variant>> rows{
        {Variant(1), Variant("Prima de servicios"), Variant::fromDate(qDateToDateTime(QDate(2020, 1, 15)))},
        {Variant(2), Variant("Nomina quincenal"), Variant::null()},
        {Variant(10), Variant("nomina mensual"), Variant::fromDate(qDateToDateTime(QDate(2021, 3, 1)))},
    };
    // Copied into the server by the factory, so it must be set before CapturaCampo.
    QString errorServidor;
    // Not owned here: the factory hands the server over to its caller. It stays null until the
    // factory has run.
    ServidorFalso* servidor = nullptr;

    // Declared before conexion and boton because their initialisers pass it to the constructors,
    // and members are built in declaration order.
    QWidget forma;
    SDCOMConnection* conexion = new SDCOMConnection(&forma, QStringLiteral("DCOMCnction"));
    TVPField* boton = new TVPField(&forma, QStringLiteral("VPField2"));
    QStringList mensajes, errores;
    std::function<void(TCaptura&)> alMostrar;  // what the user does while the list shows
    // Counts the hook's calls. Expectations inside alMostrar are checked only if the list was
    // shown, and this number can prove that it was.
    int mostrada = 0;

    void SetUp() override
    {
        SDCOMConnection::setServerFactory([this](const QString&) {
            auto s = std::make_unique<ServidorFalso>();
            s->rows = rows;
            s->error = errorServidor;
            // The raw pointer is taken before the unique_ptr is moved away, since afterwards s is
            // empty.
            servidor = s.get();
            return std::unique_ptr<IRemoteServer>(std::move(s));
        });
        conexion->ServerName = QStringLiteral("VZapel.VZapelDmr");
        boton->SQL = kSentencia;
        boton->Variables = {"COD_PROT", "NOM_PROT"};
        boton->Titulo = QStringLiteral(" Lista de Prototipos de Liquidación");
        boton->Titulos = {"Código", "Nombre", "Creado"};
        boton->Valores = kValoresPrevios;
        Captura = new TCaptura(Application);
        Application->onShowMessage = [this](const QString& m) { mensajes << m; };
        Application->OnException = [this](const QString& m) { errores << m; };
        // Returns mrNone whatever the user did, so CapturaCampo's differing answers cannot come
        // from this value.
        TForm::showModalHook = [this](TForm* f) {
            ++mostrada;
            EXPECT_EQ(f, Captura.data());
            if (alMostrar) alMostrar(*Captura);
            return int(mrNone);
        };
        // Fixes day/month order and the slash so that expected texts such as "01/03/2021" do not
        // depend on the machine's locale.
        resetFormatSettings();
        FormatSettings.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
        FormatSettings.DateSeparator = QLatin1Char('/');
    }
    // The hooks and handlers capture this fixture, and one criteria hook captures a test's local
    // variable. They must be cleared before those objects go away, or a later call would use dead
    // references.
    void TearDown() override
    {
        TForm::showModalHook = nullptr;
        TVSDBQbe::criteriaHook = nullptr;
        Application->onShowMessage = nullptr;
        Application->OnException = nullptr;
        delete Captura.data();
        SDCOMConnection::setServerFactory({});
        resetFormatSettings();
    }
};

// All cases run on the same form, one after another, so each also checks that the previous run
// left the dataset closed and the form hidden.
TEST_F(CapturaTest, HowTheListEndsDecidesTheAnswerAndTheCallersValues)
{
    struct Caso {
        const char* nombre;
        std::function<void(TCaptura&)> accion;
        bool resultado;
        QStringList valores;
    };
    const QVector<Caso> casos{
        {"OK button", [](TCaptura& c) { c.CdsTmp->setRecNo(2); c.BitBtnAceptar->click(); }, true, {"2", "Nomina quincenal"}},
        {"Enter", [](TCaptura& c) { c.CdsTmp->setRecNo(3); pressKey(&c, Qt::Key_Return); }, true, {"10", "nomina mensual"}},
        {"double click",
         [](TCaptura& c) {
             c.CdsTmp->setRecNo(2);
             // Accepting by double click hides the form with ModalResult at mrCancel, yet the run
             // must answer true. Acceptance therefore cannot be judged from ModalResult alone.
             c.DBGrid1->OnDblClick(c.DBGrid1);
             EXPECT_FALSE(c.isVisible());
             EXPECT_EQ(c.ModalResult(), mrCancel);
         },
         true, {"2", "Nomina quincenal"}},
        {"Cancel button", [](TCaptura& c) { c.CdsTmp->setRecNo(2); c.BitBtn2->click(); }, false, kValoresPrevios},
        {"Escape", [](TCaptura& c) { c.CdsTmp->setRecNo(2); pressKey(&c, Qt::Key_Escape); }, false, kValoresPrevios},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        // A confirmed case overwrites Valores, so the starting values are restored before each
        // run.
        boton->Valores = kValoresPrevios;
        alMostrar = caso.accion;
        EXPECT_EQ(CapturaCampo(boton), caso.resultado);
        EXPECT_EQ(boton->Valores, caso.valores);
        EXPECT_FALSE(Captura->CdsTmp->Active());
        EXPECT_FALSE(Captura->isVisible());
    }
    EXPECT_TRUE(mensajes.isEmpty());
    EXPECT_TRUE(errores.isEmpty());
}

TEST_F(CapturaTest, WithNoRowsNothingConfirms)
{
    // Must come before CapturaCampo, because the server works on its own copy of the rows.
    rows.clear();
    alMostrar = [](TCaptura& c) {
        EXPECT_FALSE(c.BitBtnAceptar->isEnabled());
        // Neither Enter nor a double click may close the list or set gBoAceptado when there is no
        // current row to take values from.
        pressKey(&c, Qt::Key_Return);
        c.DBGrid1->OnDblClick(c.DBGrid1);
        EXPECT_TRUE(c.isVisible());
        EXPECT_FALSE(gBoAceptado);
    };
    EXPECT_FALSE(CapturaCampo(boton));
    EXPECT_EQ(boton->Valores, kValoresPrevios);
}

TEST_F(CapturaTest, VariablesAreCleanedAndValuesComeAsTextInTheirOrder)
{
    // Names are trimmed and uppercased before use, so " nom_prot " reads NOM_PROT. The values
    // follow this order rather than the order of the columns.
    boton->Variables = {" nom_prot ", "fec_crea", "\tcod_prot"};
    alMostrar = [](TCaptura& c) {
        EXPECT_TRUE(c.BitBtnAceptar->isEnabled());
        c.CdsTmp->setRecNo(3);
        c.BitBtnAceptar->click();
    };
    EXPECT_TRUE(CapturaCampo(boton));
    EXPECT_EQ(boton->Valores, (QStringList{"nomina mensual", "01/03/2021", "10"}));
    EXPECT_EQ(Captura->Variables(), (QStringList{"NOM_PROT", "FEC_CREA", "COD_PROT"}));

    // A null value is empty text.
    alMostrar = [](TCaptura& c) { c.CdsTmp->setRecNo(2); c.BitBtnAceptar->click(); };
    // A second run on the same form replaces the earlier values: three come back, not six.
    EXPECT_TRUE(CapturaCampo(boton));
    EXPECT_EQ(boton->Valores, (QStringList{"Nomina quincenal", "", "2"}));
}

TEST_F(CapturaTest, AnEmptyVariableStopsCollectingWithAMessage)
{
    boton->Variables = {"cod_prot", "  ", "nom_prot"};
    alMostrar = [](TCaptura& c) { c.CdsTmp->setRecNo(2); c.BitBtnAceptar->click(); };
    EXPECT_TRUE(CapturaCampo(boton));
    EXPECT_EQ(mensajes, QStringList{"[Error en VARIABLES][Linea (2) vacia ]"});
    EXPECT_EQ(boton->Valores, QStringList{"2"});
}

TEST_F(CapturaTest, AVariableThatNamesNoColumn)
{
    struct Caso {
        const char* nombre;
        std::function<void(TCaptura&)> accion;
        bool resultado;
        QStringList valores;
    };
    // The cases below capture this lambda by reference, so it must stay in scope while they run.
    auto dobleClic = [](TCaptura& c) {
        guard([&] { c.DBGrid1->OnDblClick(c.DBGrid1); });  // as the grid raises it
        EXPECT_TRUE(c.isVisible());
        EXPECT_FALSE(gBoAceptado);
    };
    const QVector<Caso> casos{
        // OK still closes as confirmed, with what was collected before the bad name.
        {"OK", [](TCaptura& c) { c.BitBtnAceptar->click(); }, true, {"1"}},
        // A double click that failed leaves the list open; Cancel then changes nothing.
        {"double click, then Cancel", [&](TCaptura& c) { dobleClic(c); c.BitBtn2->click(); }, false, kValoresPrevios},
        // ... and OK then answers the values once, not once per attempt.
        {"double click, then OK", [&](TCaptura& c) { dobleClic(c); c.BitBtnAceptar->click(); }, true, {"1"}},
    };
    boton->Variables = {"COD_PROT", "NO_EXISTE"};
    // No case moves the cursor, so the value collected before NO_EXISTE is the first row's code,
    // "1". After a failed double click the next attempt has to start from an empty list, otherwise
    // OK would give "1" twice.
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        errores.clear();
        boton->Valores = kValoresPrevios;
        alMostrar = caso.accion;
        EXPECT_EQ(CapturaCampo(boton), caso.resultado);
        EXPECT_EQ(boton->Valores, caso.valores);
        // An assertion rather than an expectation, because first() on an empty list is undefined.
        ASSERT_FALSE(errores.isEmpty());
        EXPECT_TRUE(errores.first().contains("NO_EXISTE")) << errores.first().toStdString();
    }
}

// With two titles for three columns, the grid keeps all the field names, while the combo box takes
// titles by position and falls back to the field name for the third. No titles at all is a valid
// choice and gives no message.
TEST_F(CapturaTest, TitlesNameTheColumnsOnlyWhenThereIsOnePerColumn)
{
    struct Caso {
        QStringList titulos;
        int avisos;  // one per open of the list: the structure and the full list
        QStringList encabezados;
        QStringList campos;
    };
    const QStringList nombres{"COD_PROT", "NOM_PROT", "FEC_CREA"};
    const QVector<Caso> casos{
        {{"Código", "Nombre"}, 2, nombres, {"Código", "Nombre", "FEC_CREA"}},
        {{"Código", "Nombre", "Creado"}, 0, {"Código", "Nombre", "Creado"}, {"Código", "Nombre", "Creado"}},
        {{}, 0, nombres, nombres},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.titulos.join(",").toStdString());
        mensajes.clear();
        boton->Titulos = caso.titulos;
        alMostrar = [&](TCaptura& c) {
            QStringList encabezados;
            for (int i = 0; i < c.DBGrid1->columnCount(); ++i) encabezados << c.DBGrid1->columnTitle(i);
            EXPECT_EQ(encabezados, caso.encabezados);
            EXPECT_EQ(c.CmbCampos->Items, caso.campos);
            // Codigos holds the real column names whatever the titles say.
            EXPECT_EQ(c.CmbCampos->Codigos, nombres);
            EXPECT_EQ(c.CmbCampos->ItemIndex(), 0);
        };
        CapturaCampo(boton);
        // Builds a list with the message repeated avisos times, so 0 means an empty list.
        EXPECT_EQ(mensajes, QStringList(caso.avisos, "[Error en TITULOS][Falta definicion de titulos]"));
    }
}

// The match ignores case and looks for the letters anywhere, even inside another word: NOWHERE in
// the third case also leads to AND. The query component's Tag records the choice, 1 for AND and 0
// for WHERE.
TEST_F(CapturaTest, AWhereAnywhereInTheStatementMakesTheEmptyOpenAnAnd)
{
    struct Caso {
        QStringList sentencia;
        QString condicion;
        int tag;
    };
    const QVector<Caso> casos{
        {{"SELECT COD_PROT, NOM_PROT, FEC_CREA FROM NM_TPROT"}, " WHERE 1=0", 0},
        {{"SELECT COD_PROT, NOM_PROT, FEC_CREA", "  FROM NM_TPROT", " where COD_EMPR = 1"}, " AND 1=0", 1},
        {{"SELECT NOWHERE AS COD_PROT, NOM_PROT, FEC_CREA", "  FROM NM_TPROT"}, " AND 1=0", 1},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.sentencia.join(" | ").toStdString());
        boton->SQL = caso.sentencia;
        // With alMostrar unset nobody confirms, so the answer is false, but both queries have been
        // sent by then.
        ASSERT_FALSE(CapturaCampo(boton));
        ASSERT_EQ(servidor->statements.size(), 2);
        const QString base = caso.sentencia.join('\n');
        // Whitespace is collapsed on both sides, so how the condition is joined to the statement
        // does not matter. The full query is compared exactly.
        EXPECT_EQ(servidor->statements[0].simplified(), (base + caso.condicion).simplified());
        EXPECT_EQ(servidor->statements[1], base);  // the button's Tag 0: all rows
        EXPECT_EQ(Captura->VSDBQbe1->Tag, caso.tag);
        // Emptied so that the next case again counts exactly two statements.
        servidor->statements.clear();
    }
}

TEST_F(CapturaTest, AButtonTagOtherThanZeroAsksForCriteriaFirst)
{
    int pedidos = 0;
    // Stands in for the criteria dialog: it supplies one condition and returns true to accept it.
    TVSDBQbe::criteriaHook = [&](TVSDBQbe*, QVector<QbeCriterion>& criterios) {
        ++pedidos;
        criterios = {{"NOM_PROT", QbeOperator::StartsWith, "nom"}};
        return true;
    };
    alMostrar = [](TCaptura& c) { EXPECT_EQ(c.CmbCampos->Codigos.count(), 3); };

    boton->Tag = 0;
    CapturaCampo(boton);
    EXPECT_EQ(pedidos, 0);
    EXPECT_EQ(servidor->statements.last(), kSentencia.join('\n'));

    boton->Tag = 2;
    CapturaCampo(boton);
    // Calling Abrir again after the run returns false and does not ask for criteria a second time,
    // so pedidos stays at 1.
    EXPECT_FALSE(Captura->Abrir());
    EXPECT_EQ(pedidos, 1);
    const QString consulta = servidor->statements.last();
    EXPECT_TRUE(consulta.startsWith(kSentencia.join('\n')));
    EXPECT_TRUE(consulta.contains("NOM_PROT")) << consulta.toStdString();
    // The search is case-sensitive and the base statement is all uppercase, so a lowercase "nom"
    // could come only from the criterion's value.
    EXPECT_FALSE(consulta.contains("nom")) << "a typed value belongs in a parameter";
}

// A format made only of spaces counts as blank, and any other is kept. The change is made in the
// global FormatSettings and outlives the run, and the query component's FormatoFecha must agree
// with it.
TEST_F(CapturaTest, ABlankShortDateFormatBecomesDayMonthYearForTheProcess)
{
    const QVector<QPair<QString, QString>> casos{{"", "dd/MM/yyyy"}, {"  ", "dd/MM/yyyy"}, {"yyyy-MM-dd", "yyyy-MM-dd"}};
    for (const auto& [antes, despues] : casos) {
        SCOPED_TRACE(antes.toStdString());
        FormatSettings.ShortDateFormat = antes;
        CapturaCampo(boton);
        EXPECT_EQ(FormatSettings.ShortDateFormat, despues);
        EXPECT_EQ(Captura->VSDBQbe1->FormatoFecha, despues);
    }
}

TEST_F(CapturaTest, IncrementalSearchOnTextIsPartialAndIgnoresCase)
{
    alMostrar = [](TCaptura& c) {
        c.CmbCampos->selectItem(1);
        // Row 1 starts with "Prima", so "NOM" moves to row 2. Once the text is "NOMINA M", "Nomina
        // quincenal" no longer fits and row 3 is found.
        typeInto(c.edtBusqueda, "NOM");
        EXPECT_EQ(c.CdsTmp->RecNo(), 2);
        typeInto(c.edtBusqueda, "INA M");
        EXPECT_EQ(c.CdsTmp->RecNo(), 3);
        typeInto(c.edtBusqueda, "x");  // nothing matches: the row stays
        EXPECT_EQ(c.CdsTmp->RecNo(), 3);
        // On a text column, characters that match nothing stay in the box, unlike text that an
        // integer column cannot hold.
        EXPECT_EQ(c.edtBusqueda->Text(), "NOMINA Mx");
    };
    CapturaCampo(boton);
    EXPECT_EQ(mostrada, 1);
    EXPECT_TRUE(mensajes.isEmpty());
    EXPECT_TRUE(errores.isEmpty());
}

TEST_F(CapturaTest, ATextThatDoesNotFitTheColumnIsUndoneSilently)
{
    alMostrar = [](TCaptura& c) {
        ASSERT_EQ(c.CmbCampos->Codigo(), "COD_PROT");
        typeInto(c.edtBusqueda, "1");
        EXPECT_EQ(c.CdsTmp->RecNo(), 1);
        typeInto(c.edtBusqueda, "0");
        EXPECT_EQ(c.CdsTmp->RecNo(), 3);
        // Filled only so that the clearing of this box can be seen when the bad character arrives.
        c.edtValor->setText("7");
        // "10a" is not an integer, so the search box returns to "10", the value box is emptied and
        // the cursor stays on row 3, with no message or error.
        typeInto(c.edtBusqueda, "a");
        EXPECT_EQ(c.edtBusqueda->Text(), "10");
        EXPECT_EQ(c.edtValor->Text(), "");
        EXPECT_EQ(c.CdsTmp->RecNo(), 3);
    };
    CapturaCampo(boton);
    EXPECT_TRUE(mensajes.isEmpty());
    EXPECT_TRUE(errores.isEmpty());
}

TEST_F(CapturaTest, SearchByValueRunsTheSearchWithTheWholeValue)
{
    alMostrar = [](TCaptura& c) {
        c.edtValor->setText("2");
        c.SpeedButton1->click();
        EXPECT_EQ(c.edtBusqueda->Text(), "2");
        EXPECT_EQ(c.CdsTmp->RecNo(), 2);

        c.edtValor->setText("dos");  // not a number: back to the text before the button
        c.SpeedButton1->click();
        EXPECT_EQ(c.edtBusqueda->Text(), "2");
        EXPECT_EQ(c.edtValor->Text(), "");

        // The current row's date is null: the column's own type decides.
        c.CmbCampos->selectItem(2);
        // Read day first, this is 1 March 2021, the date in row 3. The cursor is still on row 2,
        // whose date is null, so the value there could not tell the type.
        c.edtValor->setText("01/03/2021");
        c.SpeedButton1->click();
        EXPECT_EQ(c.CdsTmp->RecNo(), 3);
    };
    CapturaCampo(boton);
    EXPECT_TRUE(errores.isEmpty());
}

TEST_F(CapturaTest, ChoosingAnotherColumnEmptiesBothBoxes)
{
    alMostrar = [](TCaptura& c) {
        typeInto(c.edtBusqueda, "1");
        c.edtValor->setText("10");
        c.CmbCampos->selectItem(1);
        EXPECT_EQ(c.edtBusqueda->Text(), "");
        EXPECT_EQ(c.edtValor->Text(), "");
        EXPECT_EQ(c.CmbCampos->Codigo(), "NOM_PROT");
    };
    CapturaCampo(boton);
}

// The first run leaves a chosen column, a search text and collected values behind. The second uses
// a button with another title, no Titulos and a single variable, and must show no trace of them.
TEST_F(CapturaTest, EveryRunStartsFromItsOwnButton)
{
    alMostrar = [](TCaptura& c) {
        c.CmbCampos->selectItem(1);
        typeInto(c.edtBusqueda, "prima");
        c.BitBtnAceptar->click();
    };
    EXPECT_TRUE(CapturaCampo(boton));
    EXPECT_EQ(boton->Valores, (QStringList{"1", "Prima de servicios"}));

    TVPField otro(&forma, QStringLiteral("VPField3"));
    otro.SQL = QStringList{"SELECT COD_PROT, NOM_PROT, FEC_CREA FROM NM_TPROT"};
    otro.Variables = {"NOM_PROT"};
    otro.Titulo = QStringLiteral("Otra lista");
    alMostrar = [](TCaptura& c) {
        const QDate hoy = QDate::currentDate();
        // The year appears as two padded digits and then in full: 2009 would give "Versión 09.0
        // 2009".
        EXPECT_EQ(c.LblVersion->Caption(), QStringLiteral("Versión %1.0 %2").arg(hoy.year() % 100, 2, 10, QLatin1Char('0')).arg(hoy.year()));
        EXPECT_EQ(c.Caption(), "Otra lista");
        EXPECT_EQ(c.CmbCampos->Items, (QStringList{"COD_PROT", "NOM_PROT", "FEC_CREA"}));
        EXPECT_EQ(c.CmbCampos->ItemIndex(), 0);
        EXPECT_EQ(c.edtBusqueda->Text(), "");
        EXPECT_EQ(c.CdsTmp->RecNo(), 1);
        EXPECT_TRUE(c.Valores().isEmpty());
        c.DBGrid1->OnDblClick(c.DBGrid1);
    };
    EXPECT_TRUE(CapturaCampo(&otro));
    EXPECT_EQ(otro.Valores, QStringList{"Prima de servicios"});
    EXPECT_EQ(Captura->Variables(), QStringList{"NOM_PROT"});
}

// The error must leave CapturaCampo as an exception, with the button's values untouched. FAIL
// catches the case where the call returns normally.
TEST_F(CapturaTest, AServerErrorOnTheStructureEndsTheRunBeforeTheListShows)
{
    errorServidor = "no such table: NM_TPROT";
    try {
        CapturaCampo(boton);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message, errorServidor);
    }
    EXPECT_EQ(mostrada, 0);
    EXPECT_EQ(boton->Valores, kValoresPrevios);
}

TEST_F(CapturaTest, ComponentsAreFoundByTheirNames)
{
    const QVector<QPair<const char*, const char*>> componentes{
        {"Label3", "TLabel"}, {"CmbCampos", "TVsCmbCodigo"}, {"Label4", "TLabel"}, {"edtBusqueda", "TEdit"},
        {"Label5", "TLabel"}, {"edtValor", "TEdit"}, {"SpeedButton1", "TSpeedButton"}, {"Panel2", "TPanel"},
        {"BitBtnAceptar", "TBitBtn"}, {"BitBtn2", "TBitBtn"}, {"VSDBQbe1", "TVSDBQbe"}, {"BitBtn3", "TBitBtn"},
        {"sistemas", "TPanel"}, {"ImgVelmora", "TImage"}, {"Label1", "TLabel"}, {"LblVersion", "TLabel"},
        {"LblNmVersion", "TLabel"}, {"DBGrid1", "TVelmoraDBgrid"}, {"VNavegador1", "TVNavegador"},
        {"Datos1", "TDataSource"}, {"CdsTmp", "SClientDataSet"},
    };
    for (const auto& [nombre, clase] : componentes) {
        // findChild searches the whole tree below the form, so this checks name and class but not
        // the position. The parent of the four buttons is checked separately below.
        QObject* o = Captura->findChild<QObject*>(nombre);
        ASSERT_NE(o, nullptr) << nombre;
        EXPECT_TRUE(o->inherits(clase)) << nombre;
    }
    // The results are used without a null check because the loop above has already asserted that
    // these names exist.
    for (const char* boton : {"BitBtnAceptar", "BitBtn2", "VSDBQbe1", "BitBtn3"})
        EXPECT_EQ(Captura->findChild<QWidget*>(boton)->parentWidget(), Captura->Panel2) << boton;
    EXPECT_EQ(Captura->CdsTmp->ProviderName, "DtsPTemporal");
}

}  // namespace

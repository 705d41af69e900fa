/*
 * Drives a payroll report from a process date and a prototype code typed by the user. The handlers
 * turn those texts into gFechaInicial, gFechaFinal and gSmCodProt; DBQbe1SetupParametros binds
 * them to QryZapel, and listIsCurrent compares them with what the open list was queried for.
 * BtnReporteClick brings the prototype and the list up to date before it previews or prints
 * frxZapel. The datasets and the report are reached through DtmZapel, which must exist before
 * FormCreate and the event handlers run, though the constructor and destructor allow for its
 * absence.
 */
#include "form/UZapel.h"
#include "common/UGnLibre.h"
#include "lookup/DLLUFORM.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QApplication>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <limits>
#include <QScopeGuard>

// Turns null by itself when the form is destroyed, and does not own it.
QPointer<TFrmZapel> FrmZapel;

namespace {

// A glyph of two images side by side: normal, then disabled.
QPixmap twoImageGlyph(QStyle::StandardPixmap icon)
{
    // The 32x16 strip holds two 16-pixel cells, normal at x = 0 and disabled at x = 16, which is
    // why the callers pass 2 with the glyph. It is filled first because a new pixmap's content is
    // undefined and the icons have transparent parts.
    const QIcon i = QApplication::style()->standardIcon(icon);
    QPixmap glyph(32, 16);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    p.drawPixmap(0, 0, i.pixmap(16, 16, QIcon::Normal));
    p.drawPixmap(16, 0, i.pixmap(16, 16, QIcon::Disabled));
    return glyph;
}

}  // namespace

TFrmZapel::TFrmZapel(QObject* owner) : TfrmFormaReporte(nullptr, QStringLiteral("FrmZapel"))
{
    // The base gets no owner. Only Application is taken as one, through InsertComponent; another
    // owner passed in has no effect.
    if (owner == Application)
        Application->InsertComponent(this);
    setCaption(QStringLiteral("GESTION ADMON. REC. HUMANOS - Nómina - Reporte Monetización Aprendices"));
    setClientWidth(674);
    setClientHeight(419);
    DCOMCnction->ServerGUID = QStringLiteral("{5E2A91C4-0D7B-4F36-A8E2-71B9C3D04F6A}");
    DCOMCnction->ServerName = QStringLiteral("VZapel.VZapelDmr");

    // Own components, in declaration order.
    LblNroRegi = new TLabel(ScBFrm, QStringLiteral("LblNroRegi"));
    LblNroRegi->setCaption(QStringLiteral("0"));
    LblNroRegi->move(138, 93);
    GroupBox2 = new TGroupBox(ScBFrm, QStringLiteral("GroupBox2"));
    GroupBox2->setCaption(QStringLiteral(" Prototipo "));
    GroupBox2->SetBounds(200, 16, 377, 58);
    GroupBox2->setTabOrder(1);
    DataSource1 = new TDataSource(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    // Without the data module the source starts with no dataset instead of failing here.
    DataSource1->setDataSet(DtmZapel ? DtmZapel->QryNmPropa : nullptr);
    Label5 = new TLabel(GroupBox2, QStringLiteral("Label5"));
    Label5->setCaption(QStringLiteral("Código"));
    Label5->move(11, 13);
    DBEdit3 = new TDBEdit(GroupBox2, QStringLiteral("DBEdit3"));
    DataSource2 = new TDataSource(this);
    DataSource2->setObjectName(QStringLiteral("DataSource2"));
    DataSource2->setDataSet(DtmZapel ? DtmZapel->QryNmTprot : nullptr);
    DBEdit3->setDataSource(DataSource2);
    DBEdit3->setDataField(QStringLiteral("COD_PROT"));
    DBEdit3->setTabOrder(0);
    // DBEdit3 and DBEdit4 follow QryNmTprot but stay hidden; the user works with EdtCodConc and
    // Edit4, which the handlers keep filled.
    DBEdit3->hide();
    Label5->setFocusControl(DBEdit3);
    Label6 = new TLabel(GroupBox2, QStringLiteral("Label6"));
    Label6->setCaption(QStringLiteral("Nombre"));
    Label6->move(72, 13);
    DBEdit4 = new TDBEdit(GroupBox2, QStringLiteral("DBEdit4"));
    DBEdit4->setDataSource(DataSource2);
    DBEdit4->setDataField(QStringLiteral("NOM_PROT"));
    DBEdit4->setTabOrder(1);
    DBEdit4->hide();
    Label6->setFocusControl(DBEdit4);
    EdtCodConc = new TEdit(GroupBox2, QStringLiteral("EdtCodConc"));
    EdtCodConc->SetBounds(8, 26, 61, 22);
    EdtCodConc->setTabOrder(2);
    Edit4 = new TEdit(GroupBox2, QStringLiteral("Edit4"));
    Edit4->SetBounds(69, 26, 266, 22);
    Edit4->setTabOrder(3);
    // The name is never typed: EdtCodConcExit and VPField2Click write it from the code that was
    // looked up or picked.
    Edit4->setReadOnly(true);
    VPField2 = new TVPField(GroupBox2, QStringLiteral("VPField2"));
    VPField2->SetBounds(335, 23, 24, 24);
    VPField2->setFlat(true);
    VPField2->setGlyph(twoImageGlyph(QStyle::SP_FileDialogContentsView), 2);
    VPField2->setHint(QStringLiteral("Lupa de Ayuda Prototipos de Liquidación"));
    VPField2->Variables = {QStringLiteral("COD_PROT"), QStringLiteral("NOM_PROT")};
    VPField2->Valores = {QStringLiteral("COD_CONC"), QStringLiteral("NOM_CONC")};
    VPField2->Destino = {QStringLiteral("COD_PROT"), QStringLiteral("NOM_PROT")};
    VPField2->Titulo = QStringLiteral(" Lista de Prototipos de Liquidación");
    VPField2->Titulos = {QStringLiteral("Código"), QStringLiteral("Nombre")};
    VPField2->DataBaseName = QStringLiteral("DBVelmora");
    GroupBox1 = new TGroupBox(ScBFrm, QStringLiteral("GroupBox1"));
    GroupBox1->setCaption(QStringLiteral("  Fecha Proceso  "));
    GroupBox1->SetBounds(40, 16, 137, 58);
    GroupBox1->setTabOrder(0);
    VsFecIni = new TVsFecha(GroupBox1, QStringLiteral("VsFecIni"));
    VsFecIni->SetBounds(98, 23, 22, 23);
    VsFecIni->setFlat(true);
    VsFecIni->setGlyph(twoImageGlyph(QStyle::SP_FileDialogDetailedView), 2);
    VsFecIni->setHint(QStringLiteral("Calendario"));
    EdtFecIni = new TEdit(GroupBox1, QStringLiteral("EdtFecIni"));
    EdtFecIni->SetBounds(17, 26, 80, 22);
    EdtFecIni->setTabOrder(0);
    // Linked only here because each edit must exist first, and EdtFecIni is made after its
    // calendar button.
    VsFecIni->setDropDownEdit(EdtFecIni);
    VPField2->setDropDownEdit(EdtCodConc);
    // The first control of the form's own tab order; never the company selector, where an
    // arrow key would change the company.
    ActiveControl = EdtFecIni;
    VInfoAyuda1 = new TVInfoAyuda(this, QStringLiteral("VInfoAyuda1"));

    QryPermiso = new SClientDataSet(this, QStringLiteral("QryPermiso"));
    QryPermiso->ProviderName = QStringLiteral("DtsPPermiso");
    QryPermiso->RemoteServer = DCOMCnction;
    QryError = new SClientDataSet(this, QStringLiteral("QryError"));
    QryError->ProviderName = QStringLiteral("DtsPError");
    QryError->RemoteServer = DCOMCnction;

    // Inherited components placed by this layout.
    ScBFrm->resize(660, 320);
    Label1->setCaption(QStringLiteral("Nro de Registros: "));
    Label1->move(45, 93);
    DBGFrm->SetBounds(42, 108, 574, 143);
    DBGFrm->setAnchors(akLeft | akTop | akRight);
    DBGFrm->setTabOrder(4);
    DBGFrm->setColumns({QStringLiteral("COD_EMPL"), QStringLiteral("NRO_CONT"), QStringLiteral("TIP_CONT"),
                        QStringLiteral("FEC_INGR"), QStringLiteral("FEC_VENC"), QStringLiteral("IND_ACTI"),
                        QStringLiteral("COD_AREA")});
    PnlOkCancel->SetBounds(120, 264, 358, 48);
    PnlOkCancel->setTabOrder(2);
    BitBtnPrelimin->move(26, 8);
    BitBtnPrelimin->setHeight(32);
    BitBtnImprimir->SetBounds(132, 8, 89, 32);
    DBQbe1->SetBounds(238, 8, 89, 32);
    BitBtnCancelar->move(161, 13);
    BitBtnAyuda->move(114, 21);
    EdtTitulo->move(23, 47);
    EdtTitulo->setWidth(11);
    EdtTitulo->hide();
    EdtTitulo->setTabOrder(3);
    PnlStatus->setTop(326);
    PnlStatus->setWidth(660);
    GridPanel1->setWidth(674);
    PnlMenu->setWidth(487);
    PnlVelmora->setLeft(488);
    NotasVelmora->setTituloForma(QStringLiteral("Reporte Monetización Aprendices"));

    // Events.
    BitBtnPrelimin->OnClick = [this](QObject* s) { BtnReporteClick(s); };
    BitBtnImprimir->OnClick = [this](QObject* s) { BtnReporteClick(s); };
    Imprimir1->OnClick = [this](QObject* s) { BtnReporteClick(s); };
    DBQbe1->Tag = 1;
    DBQbe1->SQLUpperCase = true;
    DBQbe1->OnClick = [this](QObject* s) { DBQbe1Click(s); };
    DBQbe1->OnSetupParametros = [this](QObject* s) { DBQbe1SetupParametros(s); };
    VsFecIni->OnClick = [this](QObject* s) { VsFecIniClick(s); };
    EdtFecIni->OnChange = [this](QObject* s) { EdtFecIniChange(s); };
    EdtFecIni->OnExit = [this](QObject* s) { EdtFecIniExit(s); };
    EdtCodConc->OnKeyPress = [this](QObject* s, QChar& key) { EdtCodConcKeyPress(s, key); };
    EdtCodConc->OnExit = [this](QObject* s) { EdtCodConcExit(s); };
    VPField2->OnClick = [this](QObject* s) { VPField2Click(s); };

    if (DtmZapel)
        DtmZapel->attachForm(this);
}

TFrmZapel::~TFrmZapel()
{
    // Detaches only if this form is still the attached one, so that destroying an old form does
    // not cut off another that has taken its place.
    if (DtmZapel && DtmZapel->form() == this)
        DtmZapel->attachForm(nullptr);
    // The edits are still alive while this body runs. A late text change or loss of focus must not
    // call handlers of a form that is being destroyed.
    EdtFecIni->OnChange = nullptr;
    EdtFecIni->OnExit = nullptr;
    EdtCodConc->OnExit = nullptr;
}

void TFrmZapel::FormCreate(QObject* Sender)
{
    DtsFrm->setDataSet(DtmZapel->QryZapel);
    DBQbe1->SetDataset(DtmZapel->QryZapel);
    // Set before the base FormCreate, so that getNombProg() already answers with this program's
    // name if it is asked there.
    gStNombProg = QStringLiteral("VZapel");
    gFechaInicial = Date();
    gFechaFinal = Date();
    TfrmFormaReporte::FormCreate(Sender);
}

QString TFrmZapel::getNombProg() { return gStNombProg; }

QString TFrmZapel::CodiUsua() { return gStCodiUsua; }

void TFrmZapel::BtnReporteClick(QObject* Sender)
{
    // The period ends on the typed date and starts where PrimerDiaMes puts it: 15 March gives 1
    // March to 15 March. An invalid date throws here, before the command run begins.
    gFechaInicial = PrimerDiaMes(StrToDate(EdtFecIni->Text()));
    gFechaFinal = StrToDate(EdtFecIni->Text());
    // From here to the end of the report's run every statement reads one state of the data.
    DtmZapel->beginCommandRun();
    // Ends the run on every way out, exceptions included. DtmZapel is tested again at that moment
    // because the module may be gone by then.
    const auto endRun = qScopeGuard([] { if (DtmZapel) DtmZapel->endCommandRun(); });
    // Application->Tag carries the company number; other statements in this form bind the same
    // value to COD_EMPR.
    AbrirConsulta(DtmZapel->QryNmEparc, {Variant(Application->Tag)});
    AbrirConsulta(DtmZapel->QryNmParam, {Variant(Application->Tag)});
    if (EdtCodConc->Text().isEmpty())
        throw Exception(QStringLiteral("Debe Seleccionar Código de Prototipo."));
    // The report is of the prototype on screen: a code typed or chosen since the last check
    // goes through that check's conversion and messages, and the list is reopened for it.
    if (!FBoCodigoAceptado || EdtCodConc->Text() != FStCodigoAceptado)
        acceptCode();
    // Reopened even when already active, since its row may come from an earlier code. The
    // parameters go by position, 0 for the company and 1 for the prototype, and gSmCodProt is the
    // code acceptCode took.
    SClientDataSet* tprot = DtmZapel->QryNmTprot;
    if (tprot->Active())
        tprot->Close();
    tprot->Params.Items(0).setAsInteger(Application->Tag);
    tprot->Params.Items(1).setAsSmallInt(gSmCodProt);
    tprot->Open();
    // The report covers the contracts of the values it prints, never those of another
    // company, period or prototype.
    openCurrentList();
    // The report walks the list; the clerk's place in it, the row and the rows in sight, is
    // given back once it is done.
    SClientDataSet* lista = DtmZapel->QryZapel;
    QScrollBar* desplazamiento = DBGFrm->verticalScrollBar();
    // The row and scroll position are captured now, before the report moves them. This guard is
    // declared after endRun, so it runs first, with the command run still open. Record numbers
    // start at 1; a closed list, or one now too short for the saved row, is left alone.
    const auto volver = qScopeGuard([lista, fila = lista->RecNo(), desplazamiento, arriba = desplazamiento->value()] {
        if (!lista->Active() || fila < 1 || fila > lista->RecordCount())
            return;
        // An exception leaving a scope guard would end the program, hence the guard() around the
        // move.
        if (lista->RecNo() != fila)
            guard([&] { lista->setRecNo(fila); });
        // Comes after the row is restored, because moving to a record can itself scroll the grid.
        desplazamiento->setValue(arriba);
    });
    if (Sender == BitBtnPrelimin)
        DtmZapel->frxZapel->showReport(true);
    else
        DtmZapel->frxZapel->print();
}

rpt::Report& TFrmZapel::batchReport()
{
    // A reference cannot be null, so a missing module or report throws instead.
    if (!DtmZapel || !DtmZapel->frxZapel)
        throw Exception(QStringLiteral("El módulo no tiene el reporte frxZapel"));
    return *DtmZapel->frxZapel;
}

bool TFrmZapel::batchCodeFound() const
{
    // Reads only the state the last prototype lookup left: no module, a closed dataset and an
    // empty one all give false, without an error.
    const SClientDataSet* tprot = DtmZapel ? DtmZapel->QryNmTprot : nullptr;
    return tprot && tprot->Active() && !tprot->IsEmpty();
}

void TFrmZapel::batchQueryAll() { DBQbe1->clickConfirmed({}); }

bool TFrmZapel::listIsCurrent() const
{
    SClientDataSet* q = DtmZapel->QryZapel;
    if (!q->Active())
        return false;
    // Looks parameters up by name and may give null. A missing or unbound parameter counts as not
    // current, so the list is queried again rather than trusted.
    auto valor = [q](const char* name) -> const TParam* { return q->Params.FindParam(QLatin1String(name)); };
    const TParam* empresa = valor("PSMCOD_EMPR");
    const TParam* inicio = valor("PDTFEC_INIC");
    const TParam* fin = valor("PDTFEC_FINA");
    const TParam* prototipo = valor("PSMCOD_PROT");
    if (!empresa || !inicio || !fin || !prototipo || !empresa->Bound() || !inicio->Bound() || !fin->Bound() || !prototipo->Bound())
        return false;
    // The cast matches the 16-bit form in which DBQbe1SetupParametros binds the company: a Tag of
    // 40000 is compared as -25536. Without it such a list would never count as current.
    return empresa->AsInteger() == static_cast<int16_t>(Application->Tag) && inicio->AsFloat() == gFechaInicial &&
           fin->AsFloat() == gFechaFinal && prototipo->AsInteger() == gSmCodProt;
}

void TFrmZapel::openCurrentList()
{
    // If the list was queried for prototype 12 and 14 has been accepted since, PSMCOD_PROT still
    // holds 12, the comparison fails and the list is reopened with 14.
    if (listIsCurrent())
        return;
    // The statement stays as the last query left it, criteria by example included.
    SClientDataSet* q = DtmZapel->QryZapel;
    q->Close();
    DBQbe1SetupParametros(this);
    q->Open();
}

void TFrmZapel::VsFecIniClick(QObject*)
{
    // With no known date in the calendar, the text and the period stay as they were.
    if (VsFecIni->Fecha == TVsFecha::Desconocida)
        return;
    EdtFecIni->setText(VsFecIni->Fecha);
    gFechaInicial = PrimerDiaMes(StrToDate(EdtFecIni->Text()));
    gFechaFinal = StrToDate(EdtFecIni->Text());
}

// The rows belong to the former date. Closing the list makes listIsCurrent() false, so the next
// report queries again.
void TFrmZapel::EdtFecIniChange(QObject*) { DtmZapel->QryZapel->Close(); }

void TFrmZapel::EdtFecIniExit(QObject*)
{
    // A blank date may be left behind while moving through the form; DBQbe1Click is the one that
    // insists on it.
    if (isBlank(EdtFecIni->Text()))
        return;
    TDateTime fecha = 0;
    if (!TryStrToDate(EdtFecIni->Text(), fecha))
        throw Exception(QStringLiteral("Fecha de Inicio no Válida."));
    VsFecIni->Fecha = EdtFecIni->Text();
    gFechaInicial = fecha;
}

void TFrmZapel::EdtCodConcKeyPress(QObject*, QChar& Key)
{
    // Lets through digits and backspace (8); another key becomes the null character, which by VCL
    // convention drops it. This sees keystrokes only, not text set by code, so acceptCode still
    // converts and checks the whole text.
    if (!((Key >= u'0' && Key <= u'9') || Key == QChar(8)))
        Key = QChar(0);
}

void TFrmZapel::EdtCodConcExit(QObject*)
{
    if (EdtCodConc->Text().isEmpty()) {
        Edit4->clear();
        return;
    }
    // Looked up as a full int and not yet accepted: gSmCodProt changes only in acceptCode, when
    // the query or the report is asked for. Text that is not a number throws here.
    const int codigo = StrToInt(EdtCodConc->Text());
    SClientDataSet* tmp = DtmZapel->cdsTemporal;
    tmp->setCommandText(QStringLiteral("SELECT COD_PROT, NOM_PROT FROM NM_TPROT WHERE COD_EMPR = :PCODEMPR AND COD_PROT = :PCODPROT"));
    tmp->ParamByName(QStringLiteral("PCODEMPR")).setAsInteger(Application->Tag);
    tmp->ParamByName(QStringLiteral("PCODPROT")).setAsInteger(codigo);
    tmp->Open();
    if (tmp->IsEmpty()) {
        Edit4->clear();
        return;
    }
    Edit4->setText(tmp->FieldByName(QStringLiteral("NOM_PROT"))->AsString());
    SClientDataSet* tprot = DtmZapel->QryNmTprot;
    tprot->Close();
    tprot->Params.Items(0).setAsInteger(Application->Tag);
    tprot->Params.Items(1).setAsInteger(codigo);
    tprot->Open();
}

void TFrmZapel::VPField2Click(QObject*)
{
    // Built at each click, so the lookup lists the prototypes of the company selected at that
    // moment.
    VPField2->SQL = {QStringLiteral("SELECT COD_PROT, NOM_PROT"), QStringLiteral("  FROM NM_TPROT"),
                     QStringLiteral(" WHERE COD_EMPR = ") + IntToStr(Application->Tag)};
    SClientDataSet* tprot = DtmZapel->QryNmTprot;
    // Leaving the lookup without a choice clears the code, the name and the prototype dataset
    // together, so none of them shows an earlier pick.
    if (!CapturaCampo(VPField2)) {
        EdtCodConc->clear();
        Edit4->clear();
        tprot->Close();
        return;
    }
    // Valores now holds the chosen row in the order of the SELECT, code then name; the counts
    // guard against a shorter result.
    EdtCodConc->setText(VPField2->Valores.Count() > 0 ? VPField2->Valores[0] : QString());
    Edit4->setText(VPField2->Valores.Count() > 1 ? VPField2->Valores[1] : QString());
    tprot->Close();
    tprot->Params.Items(0).setAsInteger(Application->Tag);
    tprot->Params.Items(1).setAsSmallInt(gSmCodProt);
    tprot->Open();
}

void TFrmZapel::cmbEmpresaChange(QObject* Sender)
{
    // After the base handler the list is closed, which makes listIsCurrent() false: the next
    // report queries under the new company.
    TfrmFormaReporte::cmbEmpresaChange(Sender);
    // The list belongs to the company it was queried for.
    DtmZapel->QryZapel->Close();
    TcvPermisosLabels::Init(this)
        ->setLabel(Label5, QStringLiteral("VNmTprot"), QStringLiteral("cod_prot"), QStringLiteral("COD_PROT"))
        ->AsignarPermisos(this, VInfoAyuda1);
}

void TFrmZapel::DBQbe1Click(QObject*)
{
    if (EdtFecIni->Text().isEmpty())
        throw Exception(QStringLiteral("Por favor asigne la fecha de proceso..."));
    TDateTime fecha = 0;
    if (!TryStrToDate(EdtFecIni->Text(), fecha))
        throw Exception(QStringLiteral("Formato o fecha no valida..."));
    // Nothing is opened here. The handler checks the inputs and leaves the period and code in the
    // shared values that DBQbe1SetupParametros binds. The end date is set first because the start
    // is derived from it.
    gFechaFinal = fecha;
    gFechaInicial = PrimerDiaMes(gFechaFinal);
    if (EdtCodConc->Text().isEmpty())
        throw Exception(QStringLiteral("Asigne el prototipo"));
    acceptCode();
}

void TFrmZapel::acceptCode()
{
    int codigo = 0;
    try {
        // A failed conversion is thrown again with the form's own wording in front of the original
        // message.
        codigo = StrToInt(EdtCodConc->Text());
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("Concepto no valido ") + e.Message);
    }
    // The code is kept in 16 bits: a wider one would silently select another prototype.
    if (codigo < std::numeric_limits<int16_t>::min() || codigo > std::numeric_limits<int16_t>::max())
        throw Exception(QStringLiteral("Concepto no valido ") +
                        QStringLiteral("'%1' está fuera del rango de códigos (-32768 a 32767)").arg(EdtCodConc->Text()));
    // Reached only after both checks, so a refused code leaves the previous one in force; 70000,
    // for instance, would have become 4464. The text is kept beside the number for BtnReporteClick
    // to compare: "012" after "12" counts as changed and is simply accepted again as 12.
    gSmCodProt = static_cast<int16_t>(codigo);
    FBoCodigoAceptado = true;
    FStCodigoAceptado = EdtCodConc->Text();
}

void TFrmZapel::DBQbe1SetupParametros(QObject*)
{
    // Serves both DBQbe1 and openCurrentList, and expects the period and the code to be set
    // already. listIsCurrent checks these same four names, so a parameter added here must be
    // compared there too, or an outdated list would pass as current.
    SClientDataSet* q = DtmZapel->QryZapel;
    q->ParamByName(QStringLiteral("PSMCOD_EMPR")).setAsSmallInt(Application->Tag);
    q->ParamByName(QStringLiteral("PDTFEC_INIC")).setAsDate(gFechaInicial);
    q->ParamByName(QStringLiteral("PDTFEC_FINA")).setAsDate(gFechaFinal);
    q->ParamByName(QStringLiteral("PSMCOD_PROT")).setAsSmallInt(gSmCodProt);
}

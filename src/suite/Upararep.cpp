/*
 * Builds the window that report forms share, logs it in and keeps the chosen company the same in
 * the server session, the globals and the controls. The constructor lays out the controls and
 * wires the handlers without connecting. FormCreate then logs in with the login globals, fills the
 * selector and passes the session's company to usarEmpresa, where a later change in the selector
 * also ends. Application->Tag holds the company last made current: it is the starting company when
 * the login context names none, and the one the selector returns to after a refusal.
 */
#include "suite/Upararep.h"
#include <QFont>
#include <algorithm>
#include "platform/Exception.h"
#include "platform/SysUtils.h"

QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
TStringList gSlParams;
QString gStVersionCliente;
QString gStFechaCliente;
QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;
QString gStNombProg;
QString gStCodiUsua;
QString gStCodiEmpr;
QString gStPassUsua;
QString gStTipoUsuario;

TfrmFormaReporte::TfrmFormaReporte(QWidget* parent, const QString& name) : TForm(parent, name)
{
    setCaption(QStringLiteral("GESTION ADMON. REC. HUMANOS"));
    resize(674, 419);
    // The layouts' pixel positions are drawn for a small sans-serif face of 8 points.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSize(8);
    setFont(font);

    // Top band.
    GridPanel1 = new TPanel(this, QStringLiteral("GridPanel1"));
    GridPanel1->SetBounds(0, 0, 674, 30);
    GridPanel1->setBevelOuter(bvNone);
    GridPanel1->setAnchors(akLeft | akTop | akRight);
    PnlMenu = new TPanel(GridPanel1, QStringLiteral("PnlMenu"));
    PnlMenu->SetBounds(0, 0, 487, 30);
    PnlMenu->setBevelOuter(bvNone);
    PnlMenu->setAnchors(akLeft | akTop | akRight);
    MnPrincipal = new TMainMenu(PnlMenu, QStringLiteral("MnPrincipal"));
    MnPrincipal->SetBounds(0, 3, 487, 24);
    MnPrincipal->setAnchors(akLeft | akTop | akRight);
    Archivo1 = new TMenuItem(this, QStringLiteral("Archivo1"), QStringLiteral("&Archivo"));
    Imprimir1 = new TMenuItem(this, QStringLiteral("Imprimir1"), QStringLiteral("&Imprimir"));
    Imprimir1->setShortCut(QKeySequence(Qt::CTRL | Qt::Key_P));
    N1 = new TMenuItem(this, QStringLiteral("N1"), QStringLiteral("-"));
    Salir1 = new TMenuItem(this, QStringLiteral("Salir1"), QStringLiteral("&Salir"));
    Archivo1->Add(Imprimir1);
    Archivo1->Add(N1);
    Archivo1->Add(Salir1);
    MnPrincipal->Add(Archivo1);
    PnlVelmora = new TPanel(GridPanel1, QStringLiteral("PnlVelmora"));
    // 488 + 186 = 674, the designed width. Anchored to the right only, this panel keeps its size
    // at the edge while PnlMenu, anchored on both sides, takes up the extra width.
    PnlVelmora->SetBounds(488, 0, 186, 30);
    PnlVelmora->setBevelOuter(bvNone);
    PnlVelmora->setAnchors(akTop | akRight);
    LblEmpresa = new TLabel(PnlVelmora, QStringLiteral("LblEmpresa"));
    LblEmpresa->setCaption(QStringLiteral("Empresa"));
    LblEmpresa->move(4, 8);
    cmbEmpresa = new TVsCmbCodigo(PnlVelmora, QStringLiteral("cmbEmpresa"));
    cmbEmpresa->SetBounds(56, 4, 126, 22);
    LblEmpresa->setFocusControl(cmbEmpresa);

    // Body.
    PnlFrmPrncpal = new TPanel(this, QStringLiteral("PnlFrmPrncpal"));
    // 30 + 389 = 419: the body starts right under the top band and fills the rest of the designed
    // height.
    PnlFrmPrncpal->SetBounds(0, 30, 674, 389);
    PnlFrmPrncpal->setBevelOuter(bvNone);
    PnlFrmPrncpal->setAnchors(akLeft | akTop | akRight | akBottom);
    Panel2 = new TPanel(PnlFrmPrncpal, QStringLiteral("Panel2"));
    Panel2->SetBounds(7, 4, 660, 380);
    Panel2->setBevelOuter(bvNone);
    Panel2->setAnchors(akLeft | akTop | akRight | akBottom);
    ScBFrm = new TScrollBox(Panel2, QStringLiteral("ScBFrm"));
    ScBFrm->SetBounds(0, 0, 660, 320);
    // Smaller than designed, the box scrolls its controls instead of cutting them off.
    ScBFrm->setAnchors(akLeft | akTop | akRight | akBottom);
    Label1 = new TLabel(ScBFrm, QStringLiteral("Label1"));
    Label1->setCaption(QStringLiteral("Nro de Registros: "));
    Label1->move(45, 93);
    EdtTitulo = new TEdit(ScBFrm, QStringLiteral("EdtTitulo"));
    EdtTitulo->SetBounds(23, 47, 11, 22);
    EdtTitulo->setVisible(false);
    DtsFrm = new TDataSource(this);
    DtsFrm->setObjectName(QStringLiteral("DtsFrm"));
    DBGFrm = new TVelmoraDBgrid(ScBFrm, QStringLiteral("DBGFrm"));
    DBGFrm->SetBounds(42, 108, 574, 143);
    DBGFrm->setDataSource(DtsFrm);
    PnlOkCancel = new TPanel(ScBFrm, QStringLiteral("PnlOkCancel"));
    PnlOkCancel->SetBounds(120, 264, 358, 48);
    BitBtnPrelimin = new TBitBtn(PnlOkCancel, QStringLiteral("BitBtnPrelimin"));
    BitBtnPrelimin->setCaption(QStringLiteral("Preliminar"));
    BitBtnPrelimin->SetBounds(26, 8, 89, 32);
    BitBtnImprimir = new TBitBtn(PnlOkCancel, QStringLiteral("BitBtnImprimir"));
    BitBtnImprimir->setCaption(QStringLiteral("Imprimir"));
    BitBtnImprimir->SetBounds(132, 8, 89, 32);
    DBQbe1 = new TVSDBQbe(PnlOkCancel, QStringLiteral("DBQbe1"));
    DBQbe1->setCaption(QStringLiteral("Consulta"));
    DBQbe1->setHint(QStringLiteral("Consulta por ejemplo"));
    DBQbe1->SetBounds(238, 8, 89, 32);
    // The report layouts put their own buttons where these two stand.
    BitBtnCancelar = new TBitBtn(PnlOkCancel, QStringLiteral("BitBtnCancelar"));
    BitBtnCancelar->setCaption(QStringLiteral("Cancelar"));
    // Cancelar, Ayuda and DBQbe1 share the rectangle 238, 8, 89, 32, so a layout that shows one of
    // the hidden two must move it or hide DBQbe1, or they overlap.
    BitBtnCancelar->SetBounds(238, 8, 89, 32);
    BitBtnCancelar->setVisible(false);
    BitBtnAyuda = new TBitBtn(PnlOkCancel, QStringLiteral("BitBtnAyuda"));
    BitBtnAyuda->setCaption(QStringLiteral("Ayuda"));
    BitBtnAyuda->SetBounds(238, 8, 89, 32);
    BitBtnAyuda->setVisible(false);
    PnlStatus = new TPanel(Panel2, QStringLiteral("PnlStatus"));
    // Starts 6 below the scroll box, which ends at 320. Without a top anchor it keeps its height
    // of 24 and moves down as Panel2 grows.
    PnlStatus->SetBounds(0, 326, 660, 24);
    PnlStatus->setBevelOuter(bvLowered);
    PnlStatus->setAnchors(akLeft | akRight | akBottom);
    NotasVelmora = new TVNotas(PnlStatus, QStringLiteral("NotasVelmora"));
    NotasVelmora->SetBounds(6, 4, 648, 16);
    NotasVelmora->setAnchors(akLeft | akTop | akRight);

    // Data.
    DCOMCnction = new SDCOMConnection(this, QStringLiteral("DCOMCnction"));
    CdsGnEmpre = new SClientDataSet(this, QStringLiteral("CdsGnEmpre"));
    CdsGnEmpre->ProviderName = QStringLiteral("DtsPGnEmpre");
    CdsGnEmpre->RemoteServer = DCOMCnction;
    CdsGnEmpre->SQL = QStringList{QStringLiteral("SELECT COD_EMPR, NOM_EMPR, NIT_EMPR, DIR_EMPR, TEL_EMPR, BMP_REPO"),
                                  QStringLiteral("FROM GN_EMPRE"), QStringLiteral("WHERE COD_EMPR = :PCOD_EMPR")};
    // Assigning SQL has already created PCOD_EMPR from its marker, but untyped; this gives it its
    // type before usarEmpresa sets a value.
    CdsGnEmpre->declareParam(QStringLiteral("PCOD_EMPR"), TFieldType::ftSmallint);

    // Events reach the handlers by name, so derived forms override them.
    OnCreate = [this](QObject* sender) { FormCreate(sender); };
    cmbEmpresa->OnChange = [this](QObject* sender) { cmbEmpresaChange(sender); };
    BitBtnCancelar->OnClick = [this](QObject* sender) { BitBtnCancelarClick(sender); };
    Salir1->OnClick = [this](QObject*) { Close(); };
}

TfrmFormaReporte::~TfrmFormaReporte()
{
    // The selector is a child widget, destroyed by the base class after this class's part of the
    // form is gone; a change raised that late must not reach cmbEmpresaChange.
    cmbEmpresa->OnChange = nullptr;
}

void TfrmFormaReporte::FormCreate(QObject* Sender)
{
    // A name set by the derived form wins over the global one. This has to come before
    // AppServer(), which raises an error when ServerName is blank.
    if (DCOMCnction->ServerName.trimmed().isEmpty()) DCOMCnction->ServerName = gStServerName;
    if (DCOMCnction->ServerGUID.trimmed().isEmpty()) DCOMCnction->ServerGUID = gStServerGUID;
    // The text is trimmed before conversion, so " 12 " asks for company 12, while a blank falls
    // back to Application->Tag.
    const int requested = isBlank(gStParEmp) ? Application->Tag : StrToInt(Trim(gStParEmp));

    IRemoteServer* server = DCOMCnction->AppServer();
    TLoginInfo login;
    login.Server = gStParSrv;
    login.User = gStParUsu;
    login.Password = gStParPas;
    login.Company = requested;
    const TSessionInfo session = server->Login(login);

    // When the server answers no user code, the name given for the login stands in, trimmed.
    gStCodiUsua = session.UserCode.isEmpty() ? Trim(gStParUsu) : session.UserCode;
    gStTipoUsuario = session.UserType;
    gStPassUsua = gStParPas;
    // From here on the session's own company counts, not the requested one, so the selector and
    // globals match the server even if the two differ.
    const int current = server->Company();
    llenarEmpresas(session, current);
    usarEmpresa(current);
}

void TfrmFormaReporte::llenarEmpresas(const TSessionInfo& session, int current)
{
    // Filled in step: position i of both lists is the same company, which is how the selector
    // turns a chosen name into its code.
    QStringList names, codes;
    for (const auto& [code, name] : session.Companies) {
        codes << QString::number(code);
        names << name;
    }
    cmbEmpresa->Codigos = codes;
    cmbEmpresa->Items = names;
    cmbEmpresa->setItemIndex(cmbEmpresa->indexOfCodigo(QString::number(current)));
    fitCompanySelector();
}

// The selector grows to the left into the top band's free space, leaving the menu its room,
// until the longest company name fits; it elides what still does not.
void TfrmFormaReporte::fitCompanySelector()
{
    // Example: with a longest name needing 200, a selector 126 wide, PnlMenu at 487 and a menu
    // hint of 150, free is 329 and grow is 74. PnlMenu shrinks to 413 and PnlVelmora moves from
    // 488 to 414 and widens from 186 to 260, so its right edge stays at 674.
    int needed = 0;
    for (const QString& name : cmbEmpresa->Items.list()) needed = std::max(needed, cmbEmpresa->widthToShow(name));
    const int free = PnlMenu->width() - MnPrincipal->sizeHint().width() - 8;
    // The inner max keeps the upper bound from going below 0 when the menu already fills its
    // panel, since std::clamp requires ordered bounds. The lower bound of 0 means the selector
    // never shrinks here.
    const int grow = std::clamp(needed - cmbEmpresa->width(), 0, std::max(0, free));
    if (grow == 0) return;
    PnlMenu->setWidth(PnlMenu->width() - grow);
    PnlVelmora->SetBounds(PnlVelmora->Left() - grow, PnlVelmora->Top(), PnlVelmora->Width() + grow, PnlVelmora->Height());
    // The selector has no right anchor set, so widening its panel is not enough and it gets the
    // same growth itself.
    cmbEmpresa->setWidth(cmbEmpresa->Width() + grow);
}

void TfrmFormaReporte::usarEmpresa(int company)
{
    Application->Tag = company;
    gStCodiEmpr = QString::number(company);
    // Setting a parameter does not close the dataset as a new statement does, so it is closed here
    // to make Open fetch the new company's row.
    CdsGnEmpre->Close();
    CdsGnEmpre->ParamByName(QStringLiteral("PCOD_EMPR")).setAsSmallInt(company);
    CdsGnEmpre->Open();
}

void TfrmFormaReporte::cmbEmpresaChange(QObject* Sender)
{
    const QString code = cmbEmpresa->Codigo();
    if (code.isEmpty()) return;
    const int company = StrToInt(code);
    try {
        // The server is asked first; the globals and the company row change only once it has
        // accepted.
        DCOMCnction->AppServer()->SetCompany(company);
    } catch (...) {
        // usarEmpresa has not run yet, so Application->Tag still names the previous company and
        // the selector can be put back to it before the error goes on.
        cmbEmpresa->setItemIndex(cmbEmpresa->indexOfCodigo(QString::number(Application->Tag)));
        throw;
    }
    usarEmpresa(company);
}

void TfrmFormaReporte::BitBtnCancelarClick(QObject* Sender) { Close(); }

// The host's sizes leave the designed size alone: the anchored controls follow.
void TfrmFormaReporte::CambiarTamano(int ancho, int alto)
{
    // CambiarTamano(0, 500) on a form of 674 by 419 gives 674 by 500. The qualified call goes past
    // any resize of TForm, such as the one the constructor sets the designed size with.
    QWidget::resize(ancho > 0 ? ancho : width(), alto > 0 ? alto : height());
    alignControls(this);
}

void TfrmFormaReporte::CambiarAltura(int alto)
{
    // Checked here as well, so that a height below 1 also skips the realignment.
    if (alto > 0) CambiarTamano(width(), alto);
}

int TfrmFormaReporte::ExecRemoteFunction(const QString& name, const Variant& params, Variant& result, QString& error)
{
    try {
        // AppServer() is called inside the try, so a failed connection is reported through `error`
        // like a failed function.
        const Variant answer = DCOMCnction->AppServer()->ExecRemoteFunction(name, params);
        // A single value is wrapped: an answer of 5 becomes an array holding just 5, so callers
        // can index the result either way.
        result = answer.isArray() ? answer : Variant::array(QVector<Variant>{answer});
        error.clear();
        return 0;
    } catch (const std::exception& e) {
        error = TApplication::messageOf(e);
        // Cleared so that a caller reusing the variable does not take an earlier answer for this
        // call's.
        result = Variant();
        return 1;
    }
}

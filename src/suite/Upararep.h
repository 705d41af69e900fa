#pragma once
// The suite's report-form package: the login context of the process and the base form of
// every report's parameter form.
#include "platform/Classes.h"
#include "platform/Controls.h"
#include "suite/Components.h"

// Login context, one copy per process (libvelmora-suite.so). The module entry writes the
// first group at load; the base form writes the user's values when it logs in.
extern QString gStProtocolo;
extern QString gStAliasCnx;
extern QString gStParSrv;   // where the data lives: a SQLite file path or a PostgreSQL address
extern QString gStParUsu;
extern QString gStParPas;   // kept in memory only: never logged, shown or stored
extern QString gStParEmp;   // the company to start in (decimal digits; blank: the user's first)
extern QString gStParHpv;
extern TStringList gSlParams;
extern QString gStVersionCliente;
extern QString gStFechaCliente;
extern QString gStServerGUID;
extern QString gStServerName;
extern QString gStServerGUIDNet;
extern QString gStServerNameNet;
extern QString gStPublicKeyToken;
extern QString gStNombProg;
extern QString gStCodiUsua;     // user code, as the server answered the login
extern QString gStCodiEmpr;     // current company code, decimal digits
extern QString gStPassUsua;     // the user's password, for the server's late-bound calls only
extern QString gStTipoUsuario;  // user type, as the server answered the login

// Base report form. The derived form builds its own layout in its constructor, sets
// DCOMCnction's ServerGUID and ServerName, and is created through TForm::Create (or DoCreate
// after construction), which runs FormCreate: the login and the company selection.
class TfrmFormaReporte : public TForm {
    Q_OBJECT
public:
    explicit TfrmFormaReporte(QWidget* parent = nullptr, const QString& name = QStringLiteral("frmFormaReporte"));
    ~TfrmFormaReporte() override;

    // Top band: menu and company selector.
    TPanel* GridPanel1;
    TPanel* PnlMenu;
    TMainMenu* MnPrincipal;
    TMenuItem* Archivo1;
    TMenuItem* Imprimir1;
    TMenuItem* N1;
    TMenuItem* Salir1;
    TPanel* PnlVelmora;
    TLabel* LblEmpresa;
    TVsCmbCodigo* cmbEmpresa;  // Items: company names; Codigos: their codes

    // Body: the report's own controls go into ScBFrm.
    TPanel* PnlFrmPrncpal;
    TPanel* Panel2;
    TScrollBox* ScBFrm;
    TLabel* Label1;
    TEdit* EdtTitulo;
    TDataSource* DtsFrm;
    TVelmoraDBgrid* DBGFrm;
    TPanel* PnlOkCancel;
    TBitBtn* BitBtnPrelimin;
    TBitBtn* BitBtnImprimir;
    TVSDBQbe* DBQbe1;
    TBitBtn* BitBtnCancelar;  // hidden in the base layout; closes the form
    TBitBtn* BitBtnAyuda;     // hidden in the base layout
    TPanel* PnlStatus;
    TVNotas* NotasVelmora;

    // Data.
    SDCOMConnection* DCOMCnction;
    SClientDataSet* CdsGnEmpre;  // the current company's row: COD_EMPR, NOM_EMPR, NIT_EMPR, BMP_REPO, ...
    SClientDataSet* QryPermiso = nullptr;  // created by the derived layout
    SClientDataSet* QryError = nullptr;    // created by the derived layout

    // Creation: connects, logs in with the login context, fills cmbEmpresa, makes the
    // session's company current (Application->Tag, gStCodiEmpr) and opens CdsGnEmpre.
    virtual void FormCreate(QObject* Sender);
    // The user chose another company: the server's session, Application->Tag, gStCodiEmpr
    // and CdsGnEmpre follow it. A company the server refuses leaves everything, the
    // selector included, on the current one and raises the server's message.
    virtual void cmbEmpresaChange(QObject* Sender);
    virtual void BitBtnCancelarClick(QObject* Sender);

    // The host's sizes: width and height of the form, or its height alone. Values below 1
    // leave that side as it is.
    void CambiarTamano(int ancho, int alto);
    void CambiarAltura(int alto);

    // Runs a remote function of the application server: 0 and the answer (an array) in
    // `result`, or 1 and the reason in `error`. Never raises.
    int ExecRemoteFunction(const QString& name, const Variant& params, Variant& result, QString& error);

private:
    void usarEmpresa(int company);
    void llenarEmpresas(const TSessionInfo& session, int current);
    void fitCompanySelector();
};

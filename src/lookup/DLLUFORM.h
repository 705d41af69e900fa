#pragma once
// The module's one lookup list: a modal dialog that runs a statement through the provider
// "DtsPTemporal", lets the user narrow and search it, and hands back the chosen row's values.
#include "platform/Controls.h"
#include "suite/SClientDataSet.h"
#include "suite/SDCOMConnection.h"
#include "suite/VNavegador.h"
#include "suite/VPField.h"
#include "suite/VSDBQbe.h"
#include "suite/VelmoraDBgrid.h"
#include "suite/VsCmbCodigo.h"
#include <QPointer>
#include <QStringList>

class TCaptura;

bool CapturaCampo(TVPField* button);
// `connection` goes unchanged to the dialog's dataset; `values` is replaced by the confirmed
// row's values, in the order of `variables`, and left alone otherwise.
bool EjecutarCaptura(SDCOMConnection* connection, const QStringList& statement, const QStringList& variables,
                     const QString& caption, const QStringList& titles, TStringList& values);

class TCaptura : public TForm {
    Q_OBJECT
public:
    // Top-level dialog: `owner` (the application object) releases it unless it is deleted first.
    explicit TCaptura(QObject* owner);
    ~TCaptura() override;

    TLabel* Label3;
    TVsCmbCodigo* CmbCampos;
    TLabel* Label4;
    TEdit* edtBusqueda;
    TLabel* Label5;
    TEdit* edtValor;
    TSpeedButton* SpeedButton1;
    TPanel* Panel2;
    TBitBtn* BitBtnAceptar;
    TBitBtn* BitBtn2;
    TVSDBQbe* VSDBQbe1;
    TBitBtn* BitBtn3;
    TPanel* sistemas;
    TImage* ImgVelmora;
    TLabel* Label1;
    TLabel* LblVersion;
    TLabel* LblNmVersion;
    TVelmoraDBgrid* DBGrid1;
    TVNavegador* VNavegador1;
    TDataSource* Datos1;
    SClientDataSet* CdsTmp;

    void FormShow(QObject* Sender);
    void CdsTmpAfterOpen(TDataSet* DataSet);
    void Datos1DataChange(QObject* Sender, TField* Field);
    void BitBtnAceptarClick(QObject* Sender);
    void DBGrid1DblClick(QObject* Sender);
    void CmbCamposClick(QObject* Sender);
    void edtBusquedaKeyPress(QObject* Sender, QChar& Key);
    void edtBusquedaChange(QObject* Sender);
    void SpeedButton1Click(QObject* Sender);

    // What the current or last run works with.
    bool Abrir() const { return FBoAbrir; }
    const TStringList& Variables() const { return FVariables; }
    const TStringList& Valores() const { return FValores; }

private:
    friend bool CapturaCampo(TVPField* button);
    friend bool EjecutarCaptura(SDCOMConnection*, const QStringList&, const QStringList&, const QString&,
                                const QStringList&, TStringList&);

    bool FBoAbrir = true;
    TStringList FValores;
    TStringList FVariables;
};

extern QPointer<TCaptura> Captura;
// Set by a double click on a row: the run counts as confirmed though the dialog closed
// without its OK result.
extern bool gBoAceptado;
// The column titles of the current run (a copy of the caller's list).
extern QStringList gLstTitulos;
// The search text before the latest key press or value search; put back when a typed text
// does not fit the chosen column.
extern QString gStBusqueda;

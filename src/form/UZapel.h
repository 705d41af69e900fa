#pragma once
// The report's parameter form: process date, liquidation prototype, the contract list and
// the preview and print commands.
#include "common/uTcvPermisosLabels.h"
#include "report/DZapel.h"
#include "suite/BatchSeam.h"
#include "suite/Upararep.h"
#include <QPointer>

class TFrmZapel : public TfrmFormaReporte, public IFormaZapel, public BatchSeam {
    Q_OBJECT
public:
    explicit TFrmZapel(QObject* owner);
    ~TFrmZapel() override;

    TLabel* LblNroRegi;
    TGroupBox* GroupBox2;
    TDataSource* DataSource1;
    TLabel* Label5;
    TDBEdit* DBEdit3;
    TDataSource* DataSource2;
    TLabel* Label6;
    TDBEdit* DBEdit4;
    TEdit* EdtCodConc;
    TEdit* Edit4;
    TVPField* VPField2;
    TGroupBox* GroupBox1;
    TVsFecha* VsFecIni;
    TEdit* EdtFecIni;
    TVInfoAyuda* VInfoAyuda1;

    void FormCreate(QObject* Sender) override;
    void cmbEmpresaChange(QObject* Sender) override;
    QString getNombProg() override;
    QString CodiUsua() override;
    void BtnReporteClick(QObject* Sender);

    void VsFecIniClick(QObject* Sender);
    void EdtFecIniChange(QObject* Sender);
    void EdtFecIniExit(QObject* Sender);
    void EdtCodConcKeyPress(QObject* Sender, QChar& Key);
    void EdtCodConcExit(QObject* Sender);
    void VPField2Click(QObject* Sender);
    void DBQbe1Click(QObject* Sender);
    void DBQbe1SetupParametros(QObject* Sender);

    // What the data module needs of its form.
    TfrmFormaReporte* reportForm() override { return this; }
    TLabel* recordCountLabel() override { return LblNroRegi; }

    // What a batch run asks of the form: the report, whether the typed prototype was found
    // (QryNmTprot holds its row), and the contract list queried without conditions.
    rpt::Report& batchReport() override;
    bool batchCodeFound() const override;
    void batchQueryAll() override;

    // Whether the contract list is open with the company, period and accepted prototype
    // that a report would use now.
    bool listIsCurrent() const;

private:
    // The query check's conversion of the typed code into gSmCodProt.
    void acceptCode();
    // Opens the contract list with the current values unless it already has them.
    void openCurrentList();
    bool FBoCodigoAceptado = false;  // some check accepted a code in this form
    QString FStCodigoAceptado;       // the text it accepted
};

extern QPointer<TFrmZapel> FrmZapel;

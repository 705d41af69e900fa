#pragma once
// The report's data: contract, area, quota, minimum-wage and prototype datasets, the
// report object with its bindings, and the two computations the report script calls.
#include "engine/JpegExport.h"
#include "engine/PdfExport.h"
#include "engine/Report.h"
#include "platform/Controls.h"
#include "platform/DataModule.h"
#include "report/FigureData.h"
#include "report/FigureDerivations.h"
#include "suite/Components.h"
#include <QPointer>
#include <memory>

class TfrmFormaReporte;

// Module report values: the period and the prototype accepted by the query-by-example check.
extern TDateTime gFechaInicial;
extern TDateTime gFechaFinal;
extern int16_t gSmCodProt;

// What the data module needs of the parameter form it serves.
class IFormaZapel {
public:
    virtual ~IFormaZapel() = default;
    virtual TfrmFormaReporte* reportForm() = 0;
    virtual TLabel* recordCountLabel() = 0;
    virtual QString getNombProg() = 0;
    virtual QString CodiUsua() = 0;
};

// A dataset as the report engine reads it. The report never closes it.
class TfrxDBDataset : public QObject, public rpt::DataSource {
public:
    TfrxDBDataset(QObject* owner, const QString& name) : QObject(owner) { setObjectName(name); }
    QPointer<TDataSet> DataSet;
    QString UserName;

    bool isOpen() const override { return DataSet && DataSet->Active(); }
    void open() override;
    void first() override;
    void next() override;
    bool eof() const override { return !DataSet || DataSet->Eof(); }
    int recordCount() const override { return DataSet ? DataSet->RecordCount() : 0; }
    bool hasField(const QString& name) const override { return DataSet && DataSet->FindField(name); }
    QVariant value(const QString& fieldName) const override;
};

class TDtmZapel : public TDataModule {
public:
    explicit TDtmZapel(QObject* owner);
    ~TDtmZapel() override;

    SClientDataSet* QryZapel;
    SClientDataSet* QrySoAreas;
    TField* QrySoAreasNOM_AREA;
    TField* QryZapelCOD_EMPL;
    TField* QryZapelNRO_CONT;
    TField* QryZapelFEC_INGR;
    TField* QryZapelFEC_VENC;
    TField* QryZapelCOD_AREA;
    SClientDataSet* QrySumAre;
    SClientDataSet* QryNmPropa;
    TField* QryNmPropaCOD_PROV;
    TField* QryNmPropaDtfNomCidProv;
    SClientDataSet* QryNmTprot;
    SClientDataSet* QryNmEparc;
    TField* QryNmEparcCUO_MIOB;
    SClientDataSet* QryNmParam;
    TField* QryNmParamSAL_MINL;
    TStoredProc* StrPrcSPNMNO_MONET;
    TField* QryZapelIND_ACTI;
    TField* QryZapelTIP_CONT;
    TStoredProc* StrPrcSPNMNO_MONET_MSSQL;
    SClientDataSet* cdsTemporal;
    rpt::Report* frxZapel;
    TfrxDBDataset* frxQryGnEmpre;
    TfrxDBDataset* frxQryZapel;
    rpt::JpegExport* frxJPEGExport1;
    rpt::PdfExport* frxPDFExport1;
    TField* QryZapelDtfNmbArea;

    // Completes the links that name the form: its connection serves every dataset, its
    // company dataset feeds the report.
    void attachForm(IFormaZapel* forma);
    IFormaZapel* form() const { return m_forma; }

    void DataModuleCreate(QObject* Sender);
    void QryZapelBeforeOpen(TDataSet* DataSet);
    void QryZapelAfterOpen(TDataSet* DataSet);
    void QryZapelAfterClose(TDataSet* DataSet);
    void QryZapelCalcFields(TDataSet* DataSet);

    void CalcularValoresHeader();
    void CalcularValores();
    // The last run's figures as data (what --json writes).
    QJsonObject figuresJson() const;

    // The report command reads one state of the database from its start to the end of the
    // report's run (SDCOMConnection::beginRun): the command begins the run, the report's run
    // of the template takes it over and ends it; a command that stops before the report runs
    // ends it itself. A run of the template begun from elsewhere (the preview's page setup)
    // is a run of its own.
    void beginCommandRun();
    void endCommandRun() noexcept;

    void frxZapelGetValue(const QString& VarName, QVariant& Value);
    void frxZapelUserFunction(const QString& MethodName, const QVariantList& Params, QVariant& Result);

private:
    // `filas`, when given, receives how many accumulations the day count summed.
    qint64 DiasConcepto(const QString& tipoConcepto, const QString& gruposProceso, qint64* filas = nullptr);
    // cdsTemporal set to DiasConcepto's statement, not opened.
    void sentenciaDiasConcepto(const QString& tipoConcepto, const QString& gruposProceso);
    void anticiparDiasConcepto() noexcept;
    double DiasArrastre(const QString& grupoProceso);
    void setRecordCount(const QString& text);

    void reportRunBegins();
    void reportRunEnds() noexcept;

    IFormaZapel* m_forma = nullptr;
    QPointer<SDCOMConnection> m_connection;
    bool m_commandRun = false;  // the command holds a run no run of the template took over
    bool m_reportRun = false;  // the run of the template holds one
    FigureDerivations m_derivaciones;
    FigureData m_datos;
    std::unique_ptr<FigureRows> m_filas;
};

extern QPointer<TDtmZapel> DtmZapel;

// Sets the whole text of a memo of the report, if there is one by that name.
void SetMemoText(rpt::Report* report, const QString& name, const QString& text);
// The same for a figure: its text, and the number it shows in the form it was printed in, for
// the exports that keep values (a spreadsheet cell holds the number, not the text).
void SetMemoText(rpt::Report* report, const QString& name, const QString& text, double value, const rpt::ValueFormat& form);

// The line that orders the contract list; it ends the statement that runs, once.
extern const QString kOrdenZapel;

/*
 * Builds the data behind one contract report and computes its figures. The constructor creates the
 * datasets, loads the template and ties the report's callbacks to methods here; attachForm then
 * supplies the server connection. During a run the report walks the contract rows through a thin
 * adapter and calls back by function name, once for an area's totals and once for the monetization
 * figures, which are written into named memos and also recorded as derivations and plain data.
 * Those calculations share one scratch dataset and the global period and prototype, so the globals
 * must be set before a run starts.
 */
#include "report/DZapel.h"
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "common/UGnLibre.h"
#include "suite/Upararep.h"
#include "engine/ui/ReportWindows.h"
#include <QFile>
#include <cmath>

// The period and prototype are plain globals read while the report runs, so changing them midway
// would mix two periods in one output. Area totals use both dates; the monetization figures use
// only gFechaInicial and take the last day of its month as their end.
TDateTime gFechaInicial = 0;
TDateTime gFechaFinal = 0;
int16_t gSmCodProt = 0;
// A QPointer turns null by itself when the module is destroyed, so holders can test it instead of
// keeping a dangling pointer.
QPointer<TDtmZapel> DtmZapel;
// Area comes before employee so that the contracts of one area are consecutive rows, as a heading
// with area totals needs. Both columns must stay in the select list, because a SELECT DISTINCT can
// only be ordered by columns it returns.
const QString kOrdenZapel = QStringLiteral("ORDER BY B.COD_AREA,B.COD_EMPL");

namespace {

// Gives the report's datasets one common setup. The statement is stored but not opened; parameters
// are declared afterwards by the caller, and the connection arrives later through attachForm.
SClientDataSet* newDataSet(TDtmZapel* owner, const QString& name, const QString& provider, const QStringList& sql)
{
    auto* ds = new SClientDataSet(owner, name);
    ds->ProviderName = provider;
    ds->Company = 0;
    ds->SAuditFields = false;
    ds->SQL = sql;
    return ds;
}

// Takes the component name and the column name separately: the first identifies the field object,
// the second the column of the row. Fields the SELECT doesn't return must be passed as
// fkCalculated.
TField* Campo(TDataSet* ds, const QString& component, const QString& column, TFieldType type, int size,
              const QString& label = QString(), TFieldKind kind = TFieldKind::fkData)
{
    auto* f = new TField(ds, column, type, size, kind, component);
    f->DisplayLabel = label;
    return f;
}

// A double holds 15 significant decimal digits exactly: a figure that needs more would print
// digits nobody computed. Whole day counts may use all 15; values that carry cents or
// hundredths of a day keep two of them for the decimals.
constexpr double kEnteroExacto = 1e15;
constexpr double kDecimalExacto = 1e13;

[[noreturn]] void throwTooLarge(const QString& valor, const QString& campo)
{
    throw Exception(QStringLiteral("el valor %1 del campo '%2' no se puede representar con exactitud en el reporte")
                        .arg(valor, campo));
}

double exact(double valor, const QString& campo, double limite = kDecimalExacto)
{
    if (std::fabs(valor) < limite)
        return valor;
    // Past 15 digits the plain form would run to hundreds of them.
    throwTooLarge(std::fabs(valor) < kEnteroExacto ? FloatToStr(valor)
                                            : QString::number(valor, 'g', 15).replace(u'.', FormatSettings.DecimalSeparator),
           campo);
}

// How the module reads a number as an integer: integers as they come, reals and decimals
// truncated toward zero. SQLite divides an integer sum by 8 as integers (truncating) and
// PostgreSQL answers a decimal, so truncation gives the same day counts on both.
qint64 integerOf(const Variant& v, const QString& campo)
{
    // An SQL SUM over no rows is null, so null has to count as zero here rather than as an error.
    if (v.isEmptyOrNull())
        return 0;
    // Integers are kept out of the double path so their digits are not touched. They are accepted
    // below 1e15, whereas truncated decimals go through the default limit of 1e13.
    if (v.isInteger()) {
        const qint64 i = v.toInt64();
        if (!(std::fabs(static_cast<double>(i)) < kEnteroExacto))
            throwTooLarge(QString::number(i), campo);
        return i;
    }
    // Truncation drops the fraction on either side of zero: 10.5 gives 10 and -10.5 gives -10. A
    // floor would give -11 and disagree with a database that divides integers.
    return static_cast<qint64>(exact(std::trunc(v.toDouble()), campo));
}

}  // namespace

void TfrxDBDataset::open()
{
    // A dataset that is already open is left alone, so rows loaded beforehand are neither read
    // again nor repositioned by this call.
    if (DataSet && !DataSet->Active())
        DataSet->Open();
}

void TfrxDBDataset::first()
{
    if (DataSet)
        DataSet->First();
}

void TfrxDBDataset::next()
{
    if (DataSet)
        DataSet->Next();
}

// Without a dataset the answer is an invalid QVariant, which is what the company adapter gives
// until a form is attached.
QVariant TfrxDBDataset::value(const QString& fieldName) const
{
    if (!DataSet)
        return {};
    const Variant v = DataSet->FieldByName(fieldName)->Value();
    // Dates are converted explicitly so the report receives a Qt date and time instead of whatever
    // the generic conversion makes of a date variant.
    if (v.type() == VarType::Date)
        return QVariant(dateTimeToQDateTime(v.toDate()));
    return v.toQVariant();
}

// Order matters here: the report needs cdsTemporal for its row source and QryZapel for its
// adapter, and the event handlers need all of them, so datasets come first, the report second and
// the handlers last.
TDtmZapel::TDtmZapel(QObject* owner) : TDataModule(owner)
{
    setObjectName(QStringLiteral("DtmZapel"));

    // The join repeats a contract for each matching accumulation, and DISTINCT folds those back:
    // three accumulations in the period still list the contract once. The ordering line is not
    // written here because QryZapelBeforeOpen appends it at each opening.
    QryZapel = newDataSet(this, QStringLiteral("QryZapel"), QStringLiteral("DtsPZapel"), {
        QStringLiteral("SELECT DISTINCT B.COD_EMPL, B.NRO_CONT, B.FEC_INGR, B.FEC_VENC, B.IND_ACTI, B.COD_AREA, B.TIP_CONT"),
        QStringLiteral("FROM NM_ACUMU A, NM_CONTR B"),
        QStringLiteral("WHERE B.COD_EMPR = A.COD_EMPR"),
        QStringLiteral("AND B.COD_EMPL = A.COD_EMPL"),
        QStringLiteral("AND B.NRO_CONT = A.NRO_CONT"),
        QStringLiteral("AND A.FEC_FINA >= :PDTFEC_INIC"),
        QStringLiteral("AND A.FEC_FINA <= :PDTFEC_FINA"),
        QStringLiteral("AND B.TIP_CONT = 'S'"),
        QStringLiteral("AND (B.IND_ACTI = 'A' OR IND_ACTI = 'I')"),
        QStringLiteral("AND A.COD_CONC IN(SELECT COD_CONC"),
        QStringLiteral("FROM NM_PROTO"),
        QStringLiteral("WHERE COD_EMPR = :PSMCOD_EMPR AND COD_PROT = :PSMCOD_PROT)"),
        // Without it another company's contracts with the same concept codes would be listed.
        QStringLiteral("AND B.COD_EMPR = :PSMCOD_EMPR"),
    });
    QryZapel->declareParam(QStringLiteral("PDTFEC_INIC"), TFieldType::ftDateTime);
    QryZapel->declareParam(QStringLiteral("PDTFEC_FINA"), TFieldType::ftDateTime);
    QryZapel->declareParam(QStringLiteral("PSMCOD_EMPR"), TFieldType::ftSmallint);
    QryZapel->declareParam(QStringLiteral("PSMCOD_PROT"), TFieldType::ftSmallint);

    QrySoAreas = newDataSet(this, QStringLiteral("QrySoAreas"), QStringLiteral("DtsPSoAreas"), {
        QStringLiteral("select nom_area"),
        QStringLiteral("from so_areas"),
        QStringLiteral("where  cod_empr = :pcod_empr"),
        QStringLiteral("and cod_area = :pcod_area"),
    });
    // QryZapelCalcFields fills these two parameters by position, company first and area second, so
    // the order of these declarations must not change.
    QrySoAreas->declareParam(QStringLiteral("PCOD_EMPR"), TFieldType::ftSmallint);
    QrySoAreas->declareParam(QStringLiteral("PCOD_AREA"), TFieldType::ftInteger);
    QrySoAreasNOM_AREA = Campo(QrySoAreas, QStringLiteral("QrySoAreasNOM_AREA"), QStringLiteral("NOM_AREA"), TFieldType::ftString, 60);

    QryZapelCOD_EMPL = Campo(QryZapel, QStringLiteral("QryZapelCOD_EMPL"), QStringLiteral("COD_EMPL"), TFieldType::ftFloat, 0, QStringLiteral("Identificación"));
    QryZapelNRO_CONT = Campo(QryZapel, QStringLiteral("QryZapelNRO_CONT"), QStringLiteral("NRO_CONT"), TFieldType::ftString, 12, QStringLiteral("Contrato"));
    QryZapelFEC_INGR = Campo(QryZapel, QStringLiteral("QryZapelFEC_INGR"), QStringLiteral("FEC_INGR"), TFieldType::ftDateTime, 0, QStringLiteral("Fecha Ingreso"));
    QryZapelFEC_VENC = Campo(QryZapel, QStringLiteral("QryZapelFEC_VENC"), QStringLiteral("FEC_VENC"), TFieldType::ftDateTime, 0, QStringLiteral("Fecha Vencimiento"));
    QryZapelCOD_AREA = Campo(QryZapel, QStringLiteral("QryZapelCOD_AREA"), QStringLiteral("COD_AREA"), TFieldType::ftInteger, 0, QStringLiteral("Código Área"));

    // The dates restrict only inactive contracts, which must expire inside the range. An active
    // contract of the area qualifies whatever its expiry date.
    QrySumAre = newDataSet(this, QStringLiteral("QrySumAre"), QStringLiteral("DtsPSumAre"), {
        QStringLiteral("SELECT * FROM NM_CONTR"),
        QStringLiteral("WHERE COD_EMPR = :P_COD_EMPR"),
        QStringLiteral("AND TIP_CONT = 'F'"),
        QStringLiteral("AND (IND_ACTI = 'A' OR (IND_ACTI = 'I' AND FEC_VENC >= :P_FECHA_INI AND FEC_VENC <= :P_FECHA_FIN))"),
        QStringLiteral("AND COD_AREA = :P_COD_AREA"),
    });
    QrySumAre->declareParam(QStringLiteral("P_COD_EMPR"), TFieldType::ftSmallint);
    QrySumAre->declareParam(QStringLiteral("P_FECHA_INI"), TFieldType::ftDate);
    QrySumAre->declareParam(QStringLiteral("P_FECHA_FIN"), TFieldType::ftDate);
    QrySumAre->declareParam(QStringLiteral("P_COD_AREA"), TFieldType::ftInteger);

    QryNmPropa = newDataSet(this, QStringLiteral("QryNmPropa"), QStringLiteral("DtsPNmPropa"), {
        QStringLiteral("select cod_prov"),
        QStringLiteral("from nm_propa"),
        QStringLiteral("where cod_empr = :PCODEMPR"),
        QStringLiteral("and cod_prov = :PCODPROV"),
        QStringLiteral("and fec_liqu = :PFECLIQU"),
    });
    QryNmPropa->declareParam(QStringLiteral("PCODEMPR"), TFieldType::ftSmallint);
    QryNmPropa->declareParam(QStringLiteral("PCODPROV"), TFieldType::ftSmallint);
    QryNmPropa->declareParam(QStringLiteral("PFECLIQU"), TFieldType::ftDate);
    QryNmPropaCOD_PROV = Campo(QryNmPropa, QStringLiteral("QryNmPropaCOD_PROV"), QStringLiteral("COD_PROV"), TFieldType::ftSmallint, 0, QStringLiteral("Códígo"));
    QryNmPropaDtfNomCidProv = Campo(QryNmPropa, QStringLiteral("QryNmPropaDtfNomCidProv"), QStringLiteral("DtfNomCidProv"), TFieldType::ftString, 40, QStringLiteral("Nombre"), TFieldKind::fkCalculated);

    QryNmTprot = newDataSet(this, QStringLiteral("QryNmTprot"), QStringLiteral("DtsPNmTprot"), {
        QStringLiteral("SELECT COD_PROT, NOM_PROT"),
        QStringLiteral("FROM NM_TPROT"),
        QStringLiteral("WHERE COD_EMPR = :PCODEMPR"),
        QStringLiteral("AND COD_PROT = :PCODPROT"),
    });
    QryNmTprot->declareParam(QStringLiteral("PCODEMPR"), TFieldType::ftSmallint);
    QryNmTprot->declareParam(QStringLiteral("PCODPROT"), TFieldType::ftUnknown, TParamType::ptUnknown);

    QryNmEparc = newDataSet(this, QStringLiteral("QryNmEparc"), QStringLiteral("DtsPNmEparc"), {
        QStringLiteral("select cuo_miob"),
        QStringLiteral("from nm_eparc"),
        QStringLiteral("where cod_empr = :PCODEMPR "),
    });
    QryNmEparc->declareParam(QStringLiteral("PCODEMPR"), TFieldType::ftSmallint);
    QryNmEparcCUO_MIOB = Campo(QryNmEparc, QStringLiteral("QryNmEparcCUO_MIOB"), QStringLiteral("CUO_MIOB"), TFieldType::ftSmallint, 0);

    QryNmParam = newDataSet(this, QStringLiteral("QryNmParam"), QStringLiteral("DtsPNmParam"), {
        QStringLiteral("select sal_minl"),
        QStringLiteral("from nm_param"),
        QStringLiteral("where cod_empr = :PCODEMPR "),
    });
    QryNmParam->declareParam(QStringLiteral("PCODEMPR"), TFieldType::ftSmallint);
    QryNmParamSAL_MINL = Campo(QryNmParam, QStringLiteral("QryNmParamSAL_MINL"), QStringLiteral("SAL_MINL"), TFieldType::ftFloat, 0);

    StrPrcSPNMNO_MONET = new TStoredProc(this, QStringLiteral("StrPrcSPNMNO_MONET"));
    StrPrcSPNMNO_MONET->StoredProcName = QStringLiteral("SPNMNO_MONET");
    StrPrcSPNMNO_MONET->Params.CreateParam(TFieldType::ftFloat, QStringLiteral("PCODEMPR"));
    StrPrcSPNMNO_MONET->Params.CreateParam(TFieldType::ftDateTime, QStringLiteral("PFECPRO"));
    StrPrcSPNMNO_MONET->Params.CreateParam(TFieldType::ftFloat, QStringLiteral("PCODGPRO"));
    StrPrcSPNMNO_MONET->Params.CreateParam(TFieldType::ftString, QStringLiteral("PSWHERE"));
    StrPrcSPNMNO_MONET->Params.CreateParam(TFieldType::ftFloat, QStringLiteral("P_COUNT"), TParamType::ptOutput).Value = Variant(0.0);

    QryZapelIND_ACTI = Campo(QryZapel, QStringLiteral("QryZapelIND_ACTI"), QStringLiteral("IND_ACTI"), TFieldType::ftFixedChar, 1, QStringLiteral("Indicador Actividad"));
    QryZapelTIP_CONT = Campo(QryZapel, QStringLiteral("QryZapelTIP_CONT"), QStringLiteral("TIP_CONT"), TFieldType::ftFixedChar, 1, QStringLiteral("Tipo Contrato"));

    StrPrcSPNMNO_MONET_MSSQL = new TStoredProc(this, QStringLiteral("StrPrcSPNMNO_MONET_MSSQL"));
    StrPrcSPNMNO_MONET_MSSQL->StoredProcName = QStringLiteral("dbo.SPNMNO_MONET");
    StrPrcSPNMNO_MONET_MSSQL->Params.CreateParam(TFieldType::ftInteger, QStringLiteral("Result"), TParamType::ptResult);
    StrPrcSPNMNO_MONET_MSSQL->Params.CreateParam(TFieldType::ftSmallint, QStringLiteral("@PCODEMPR"));
    StrPrcSPNMNO_MONET_MSSQL->Params.CreateParam(TFieldType::ftDateTime, QStringLiteral("@PFECPRO"));
    StrPrcSPNMNO_MONET_MSSQL->Params.CreateParam(TFieldType::ftSmallint, QStringLiteral("@PCODGPRO"));
    StrPrcSPNMNO_MONET_MSSQL->Params.CreateParam(TFieldType::ftString, QStringLiteral("@PSWHERE"));
    StrPrcSPNMNO_MONET_MSSQL->Params.CreateParam(TFieldType::ftSmallint, QStringLiteral("@P_COUNT"), TParamType::ptOutput);

    // Scratch dataset without a statement of its own. The area totals and the day counts each
    // close it and put in their SQL, so values must be copied out before another of these methods
    // is called.
    cdsTemporal = newDataSet(this, QStringLiteral("cdsTemporal"), QStringLiteral("DtsPTemporal"), {});

    frxZapel = new rpt::Report(this);
    frxZapel->setObjectName(QStringLiteral("frxZapel"));
    frxZapel->loadTemplate(QStringLiteral(":/report/frxZapel.xml"));
    rpt::ReportWindows::install(*frxZapel);     // preview, print dialog and progress
    // The rows behind a figure are read on the connection the report runs on.
    m_filas = std::make_unique<FigureRows>([this]() -> SDCOMConnection* { return cdsTemporal->RemoteServer.data(); });
    // The report gets a bare pointer while m_filas keeps ownership, so the destructor has to
    // detach it. The source looks up the connection when asked, because none exists yet at this
    // point and attachForm may later replace it.
    frxZapel->setDerivationRowsSource(m_filas.get());
    frxZapel->figuresAsData = [this] { return figuresJson(); };
    frxZapel->OnGetValue = [this](const QString& name, QVariant& value) { frxZapelGetValue(name, value); };
    frxZapel->OnUserFunction = [this](const QString& name, const QVariantList& params, QVariant& result) {
        frxZapelUserFunction(name, params, result);
    };
    // These two callbacks bracket a run: the first opens or takes over a run on the connection and
    // starts the early reads, the second closes it.
    frxZapel->OnBeginRun = [this] { reportRunBegins(); };
    frxZapel->OnEndRun = [this]() noexcept { reportRunEnds(); };
    // This adapter has no dataset yet. The company data belongs to the form, so attachForm fills
    // it in and clears it again when the form goes.
    frxQryGnEmpre = new TfrxDBDataset(this, QStringLiteral("frxQryGnEmpre"));
    frxQryGnEmpre->UserName = QStringLiteral("QryGnEmpre");
    frxQryZapel = new TfrxDBDataset(this, QStringLiteral("frxQryZapel"));
    frxQryZapel->UserName = QStringLiteral("QryZapel");
    frxQryZapel->DataSet = QryZapel;
    frxZapel->setDataset(QStringLiteral("frxQryGnEmpre"), frxQryGnEmpre);
    frxZapel->setDataset(QStringLiteral("frxQryZapel"), frxQryZapel);
    // The exporters are objects of the template, so they can be looked up only after loadTemplate.
    frxJPEGExport1 = frxZapel->findObject<rpt::JpegExport>(QStringLiteral("frxJPEGExport1"));
    frxPDFExport1 = frxZapel->findObject<rpt::PdfExport>(QStringLiteral("frxPDFExport1"));

    // Not a column of the SELECT: QryZapelCalcFields works out the area's name for each row.
    QryZapelDtfNmbArea = Campo(QryZapel, QStringLiteral("QryZapelDtfNmbArea"), QStringLiteral("DtfNmbArea"), TFieldType::ftString, 250, QString(), TFieldKind::fkCalculated);

    QryZapel->BeforeOpen = [this](TDataSet* ds) { QryZapelBeforeOpen(ds); };
    QryZapel->AfterOpen = [this](TDataSet* ds) { QryZapelAfterOpen(ds); };
    QryZapel->AfterClose = [this](TDataSet* ds) { QryZapelAfterClose(ds); };
    QryZapel->OnCalcFields = [this](TDataSet* ds) { QryZapelCalcFields(ds); };
    // The handler registers functions on frxZapel, so it must not run before the report has been
    // created above.
    OnCreate = [this](QObject* sender) { DataModuleCreate(sender); };
    DoCreate();
}

TDtmZapel::~TDtmZapel()
{
    // The report and the grid must not reach the datasets while they go.
    QryZapel->BeforeOpen = nullptr;
    QryZapel->AfterOpen = nullptr;
    QryZapel->AfterClose = nullptr;
    QryZapel->OnCalcFields = nullptr;
    frxZapel->OnBeginRun = nullptr;
    frxZapel->OnEndRun = nullptr;
    // Whichever run is still open is closed here, because clearing OnEndRun has just cut off the
    // report's own way of doing it. At most one of the two calls reaches the connection for a
    // given run.
    endCommandRun();
    reportRunEnds();
    // Members are destroyed right after this body, m_filas among them, while objects owned through
    // the base class go later. The report must therefore drop its pointer now.
    frxZapel->setDerivationRowsSource(nullptr);
    m_forma = nullptr;
}

// Binds the module to a form, or unbinds it when forma is null: the connection, the datasets'
// server and the company data then all become null together.
void TDtmZapel::attachForm(IFormaZapel* forma)
{
    m_forma = forma;
    TfrmFormaReporte* base = forma ? forma->reportForm() : nullptr;
    SDCOMConnection* conexion = base ? base->DCOMCnction : nullptr;
    // An open run must be ended on the connection that began it, so this happens before
    // m_connection is overwritten. Attaching again with the same connection leaves a current run
    // untouched.
    if (conexion != m_connection) {
        endCommandRun();
        reportRunEnds();
        m_connection = conexion;
    }
    for (SClientDataSet* ds : {QryZapel, QrySoAreas, QrySumAre, QryNmPropa, QryNmTprot, QryNmEparc, QryNmParam, cdsTemporal})
        ds->RemoteServer = conexion;
    frxQryGnEmpre->DataSet = base ? base->CdsGnEmpre : nullptr;
}

// Opens a run ahead of the report, so that work done before printing and the report itself share
// it. Without a connection nothing is opened and no flag is set.
void TDtmZapel::beginCommandRun()
{
    // A command run left open by an earlier call is closed first; otherwise its beginRun would
    // never get its endRun.
    endCommandRun();
    if (!m_connection) return;
    m_connection->beginRun();
    // Set only after beginRun has returned: if that throws, no later call tries to end a run that
    // never began.
    m_commandRun = true;
}

void TDtmZapel::endCommandRun() noexcept
{
    // The flag is cleared before the call, so repeated calls are harmless and each run is ended
    // once.
    if (std::exchange(m_commandRun, false) && m_connection) m_connection->endRun();
}

// Keeps beginRun and endRun paired whichever way the report was started. With a command run open,
// beginCommandRun makes the one beginRun, this method only moves the flag, reportRunEnds makes the
// one endRun, and a later endCommandRun finds nothing to do.
void TDtmZapel::reportRunBegins()
{
    if (std::exchange(m_commandRun, false)) {
        m_reportRun = true;  // the command's run goes on as the report's
    } else {
        if (!m_connection) return;
        m_connection->beginRun();
        m_reportRun = true;
    }
    // Comes after the run is open, so the early reads belong to it. Without a connection a return
    // above skips them.
    anticiparDiasConcepto();
}

void TDtmZapel::reportRunEnds() noexcept
{
    if (std::exchange(m_reportRun, false) && m_connection) m_connection->endRun();
}

void TDtmZapel::DataModuleCreate(QObject*)
{
    // These names must match the ones frxZapelUserFunction compares; a function registered here
    // but not handled there would leave its result unset.
    frxZapel->addFunction(QStringLiteral("Function CalcularValores(): Boolean;"), QString(), QString());
    frxZapel->addFunction(QStringLiteral("Function CalcularValoresHeader(): Boolean;"), QString(), QString());
}

void TDtmZapel::QryZapelBeforeOpen(TDataSet*)
{
    // Whatever built the statement (the query-by-example button, an earlier open) may have
    // left the ordering line in it: it must end the statement exactly once.
    QStringList lines = QryZapel->SQL.list();
    // Matching ignores surrounding spaces and case, and removes every copy, so an ordering line in
    // the middle or repeated is cleaned up as well.
    lines.removeIf([](const QString& l) { return Trim(l).compare(kOrdenZapel, Qt::CaseInsensitive) == 0; });
    lines << kOrdenZapel;
    // If the statement already ended with its single ordering line, the list comes out equal and
    // the SQL property is not assigned again.
    if (lines != QryZapel->SQL.list())
        QryZapel->SQL = lines;
}

// The module also works without a form or without a label; the count is then simply not shown.
void TDtmZapel::setRecordCount(const QString& text)
{
    if (m_forma && m_forma->recordCountLabel())
        m_forma->recordCountLabel()->setCaption(text);
}

void TDtmZapel::QryZapelAfterOpen(TDataSet*) { setRecordCount(QString::number(QryZapel->RecordCount())); }

void TDtmZapel::QryZapelAfterClose(TDataSet*) { setRecordCount(QStringLiteral("0")); }

// Runs one area lookup for each calculation of a row. The name depends on the company in
// Application->Tag as well as on the area code, since both are part of the query's condition.
void TDtmZapel::QryZapelCalcFields(TDataSet*)
{
    // The lookup is still open from the previous row and must be closed, so that Open runs it
    // again with this row's area.
    QrySoAreas->Close();
    QrySoAreas->Params.Items(0).setAsInteger(Application->Tag);
    QrySoAreas->Params.Items(1).setAsInteger(QryZapelCOD_AREA->AsInteger());
    QrySoAreas->Open();
    // An area code without a match gives an empty name, not the name found for the row before.
    QryZapelDtfNmbArea->setAsString(QrySoAreas->IsEmpty() ? QString() : QrySoAreasNOM_AREA->AsString());
}

// A memo missing from the template is skipped silently, so a template may leave out any figure
// without stopping the calculation.
void SetMemoText(rpt::Report* report, const QString& name, const QString& text)
{
    if (auto* memo = report->memo(name))
        memo->setText(text);
}

// Stores the number and its format beside the text, which lets an output such as a sheet use the
// value instead of parsing the printed string. Text and format must therefore describe the same
// value.
void SetMemoText(rpt::Report* report, const QString& name, const QString& text, double value, const rpt::ValueFormat& form)
{
    if (auto* memo = report->memo(name))
        memo->setText(text, value, form);
}

namespace {

rpt::ValueFormat valueFormat(qint8 decimales, bool agrupada = false, const QString& prefijo = {})
{
    rpt::ValueFormat f;
    f.kind = rpt::ValueFormat::Number;
    f.decimals = decimales;
    f.grouped = agrupada;
    f.prefix = prefijo;
    return f;
}

// The three text forms of the figures: digits, the general form, "$0,.00".
const rpt::ValueFormat kFormaEntero = valueFormat(0);
// The -1 asks for no fixed number of decimals, matching figures printed by FloatToStr, such as
// 22.5.
const rpt::ValueFormat kFormaGeneral = valueFormat(-1);
const rpt::ValueFormat kFormaMoneda = valueFormat(2, true, QStringLiteral("$"));

}  // namespace

// Computes the three totals for the area of the current contract row. Each memo is first set to
// zero and overwritten only if its query yields a figure, so an area without data doesn't keep the
// numbers of the previous area.
void TDtmZapel::CalcularValoresHeader()
{
    const QString kTotal1 = QStringLiteral("Total Aprendices por Área: ");
    const QString kTotal2 = QStringLiteral("Número de Días Laborados: ");
    const QString kTotal3 = QStringLiteral("Valor Días Laborados: ");
    const QString kMoneda = QStringLiteral("$###,###,##0.00");
    const int area = QryZapelCOD_AREA->AsInteger();

    // Each total is its label and its figure, the figure's value beside the text for a sheet.
    SetMemoText(frxZapel, QStringLiteral("mmTotal1"), kTotal1 + QStringLiteral("0"), 0, kFormaEntero);
    SetMemoText(frxZapel, QStringLiteral("mmTotal2"), kTotal2 + QStringLiteral("0"), 0, kFormaGeneral);
    SetMemoText(frxZapel, QStringLiteral("mmTotal3"), kTotal3 + QStringLiteral("0"), 0, kFormaGeneral);

    cdsTemporal->Close();
    cdsTemporal->SQL = QStringList{
        QStringLiteral("SELECT count(1)"),
        QStringLiteral("FROM Nm_acumu A, Nm_contr B"),
        QStringLiteral("WHERE B.Cod_empr = A.Cod_empr"),
        QStringLiteral("AND B.Cod_empl = A.Cod_empl"),
        QStringLiteral("AND B.Nro_cont = A.Nro_cont"),
        QStringLiteral("AND (B.Ind_acti ='A' or b.ind_acti = 'I')"),
        QStringLiteral("AND B.Tip_cont = 'S'"),
        QStringLiteral("AND A.Fec_fina >= :FECINIC"),
        QStringLiteral("AND A.Fec_fina <= :FECFINA"),
        QStringLiteral("AND B.COD_AREA = :CODAREA"),
        QStringLiteral("AND A.COD_EMPR = :codempr"),
        QStringLiteral("AND A.COD_CONC = :PSMCOD_CONC"),
        QStringLiteral("group by a.cod_empl"),
    };
    cdsTemporal->ParamByName(QStringLiteral("codempr")).setAsSmallInt(Application->Tag);
    cdsTemporal->ParamByName(QStringLiteral("FECINIC")).setAsDate(gFechaInicial);
    cdsTemporal->ParamByName(QStringLiteral("FECFINA")).setAsDate(gFechaFinal);
    cdsTemporal->ParamByName(QStringLiteral("CODAREA")).setAsInteger(area);
    cdsTemporal->ParamByName(QStringLiteral("PSMCOD_CONC")).setAsInteger(gSmCodProt);
    cdsTemporal->Open();
    // The query groups by employee, so the number of rows is the number of people and the count
    // inside each row is not used. Three employees with 2, 1 and 4 accumulations give 3 rows,
    // hence a total of 3.
    const qint64 empleados = cdsTemporal->RecordCount();
    if (cdsTemporal->RecordCount() > 0)
        SetMemoText(frxZapel, QStringLiteral("mmTotal1"), kTotal1 + QString::number(cdsTemporal->RecordCount()),
                    cdsTemporal->RecordCount(), kFormaEntero);

    cdsTemporal->Close();
    // The IN condition tests each accumulation once, so an employee with two qualifying contracts
    // in the area is not summed twice, as a join would do.
    cdsTemporal->SQL = QStringList{
        QStringLiteral("SELECT SUM(NUM_DIAS) CANTIDAD, SUM(VAL_ACUM) VALOR, COUNT(*) FILAS FROM NM_ACUMU"),
        QStringLiteral("WHERE COD_EMPR = :PCODEMPR"),
        QStringLiteral("  AND COD_EMPL IN (SELECT COD_EMPL FROM NM_CONTR WHERE COD_EMPR = :PCODEMPR"),
        QStringLiteral("                   AND TIP_CONT = 'S'"),
        QStringLiteral("                   AND (IND_ACTI = 'A' OR IND_ACTI = 'I')"),
        QStringLiteral("                   AND COD_AREA = :CODAREA)"),
        QStringLiteral("  AND FEC_FINA >= :FECINIC"),
        QStringLiteral("  AND FEC_FINA <= :FECFINA"),
        QStringLiteral("  AND COD_CONC = :CODCONC"),
    };
    cdsTemporal->ParamByName(QStringLiteral("PCODEMPR")).setAsSmallInt(Application->Tag);
    cdsTemporal->ParamByName(QStringLiteral("FECINIC")).setAsDate(gFechaInicial);
    cdsTemporal->ParamByName(QStringLiteral("FECFINA")).setAsDate(gFechaFinal);
    cdsTemporal->ParamByName(QStringLiteral("CODAREA")).setAsInteger(area);
    cdsTemporal->ParamByName(QStringLiteral("CODCONC")).setAsInteger(gSmCodProt);
    cdsTemporal->Open();
    SummedAnswer dias, pesos;
    bool hayDias = false, hayPesos = false;
    // A SUM without GROUP BY answers one row even if nothing matched, with null sums and a count
    // of 0. That is why the fields are tested for null below in addition to this check.
    if (!cdsTemporal->IsEmpty()) {
        const qint64 filas = integerOf(cdsTemporal->FieldByName(QStringLiteral("FILAS"))->Value(), QStringLiteral("FILAS"));
        TField* cantidad = cdsTemporal->FieldByName(QStringLiteral("CANTIDAD"));
        // The test is made on the whole part, so 12.5 days is written in full while a sum of 0.4
        // leaves the zero in place. integerOf also stops the report if the sum is too large.
        if (!cantidad->IsNull() && integerOf(cantidad->Value(), cantidad->FieldName) != 0) {
            SetMemoText(frxZapel, QStringLiteral("mmTotal2"), kTotal2 + cantidad->AsString(), cantidad->AsFloat(), kFormaGeneral);
            dias = {cantidad->AsFloat(), filas};
            hayDias = true;
        }
        TField* valor = cdsTemporal->FieldByName(QStringLiteral("VALOR"));
        if (!valor->IsNull() && integerOf(valor->Value(), valor->FieldName) != 0) {
            // integerOf lets an integer amount pass up to 1e15, which is too wide for a figure
            // printed with cents, so the tighter default limit is applied here.
            const double pesosArea = exact(valor->AsFloat(), valor->FieldName);
            SetMemoText(frxZapel, QStringLiteral("mmTotal3"), kTotal3 + FormatFloat(kMoneda, pesosArea), pesosArea, kFormaMoneda);
            pesos = {valor->AsFloat(), filas};
            hayPesos = true;
        }
    }
    // A null pointer tells the recorder that the total had no figure and its memo still shows the
    // initial zero. The pointers refer to locals of this method.
    m_derivaciones.recordAreaTotals(*frxZapel, Application->Tag, area, gFechaInicial, gFechaFinal, gSmCodProt, empleados,
                                    hayDias ? &dias : nullptr, hayPesos ? &pesos : nullptr);
    m_datos.area(*frxZapel, area, QryZapelDtfNmbArea->AsString());
}

// Returns the whole days for one concept type and a list of process groups. A CAN_ACUM sum of 84
// divided by 8 arrives as 10 or 10.5 depending on the database, and both return 10. filas is
// optional and receives how many amounts were added.
qint64 TDtmZapel::DiasConcepto(const QString& tipoConcepto, const QString& gruposProceso, qint64* filas)
{
    sentenciaDiasConcepto(tipoConcepto, gruposProceso);
    cdsTemporal->Open();
    const qint64 dias = cdsTemporal->IsEmpty() ? 0 : integerOf(cdsTemporal->FieldByName(QStringLiteral("TOTALDIAS"))->Value(), QStringLiteral("TOTALDIAS"));
    if (filas)
        *filas = cdsTemporal->IsEmpty() ? 0 : integerOf(cdsTemporal->FieldByName(QStringLiteral("FILAS"))->Value(), QStringLiteral("FILAS"));
    // Both values have been copied by now; closing leaves the scratch dataset free for the next
    // count.
    cdsTemporal->Close();
    return dias;
}

// Prepares the count without opening it, so that the early read and DiasConcepto issue exactly the
// same statement with the same parameters. Both arguments are pasted into the SQL text, "5,6"
// becoming IN (5,6), so callers must pass constants of the code and never input.
void TDtmZapel::sentenciaDiasConcepto(const QString& tipoConcepto, const QString& gruposProceso)
{
    cdsTemporal->Close();
    // Company, prototype and the period's dates travel as bound parameters: a date written
    // as text would be compared by the database's own rules, not as a date.
    const QString sql = QStringLiteral(
        "SELECT (SUM(A.CAN_ACUM) / 8) TOTALDIAS, COUNT(A.CAN_ACUM) FILAS  FROM NM_ACUMu A, NM_CONTR B, NM_CONCE C  WHERE B.COD_EMPR = A.COD_EMPR"
        "    AND B.COD_EMPL = A.COD_EMPL    AND B.NRO_CONT = A.NRO_CONT    AND C.COD_EMPR = A.COD_EMPR"
        "    AND C.COD_CONC = A.COD_CONC    AND A.COD_EMPR = :PSMCOD_EMPR"
        "    AND B.TIP_CONT = 'S'"
        "    AND C.TIP_CONC = '%1'"
        "    AND B.COD_GPRO IN (%2)"
        "    AND A.FEC_FINA >= :PDTFEC_INIC AND A.FEC_FINA <= :PDTFEC_FINA"
        "    AND A.COD_CONC IN(SELECT COD_CONC FROM NM_PROTO"
        "                        WHERE COD_EMPR = :PSMCOD_EMPR"
        "                          AND COD_PROT = :PSMCOD_PROT)").arg(tipoConcepto, gruposProceso);
    // The text goes in before the parameters because they are looked up by name in the new
    // statement.
    cdsTemporal->setCommandText(sql);
    cdsTemporal->ParamByName(QStringLiteral("PSMCOD_EMPR")).setAsInteger(Application->Tag);
    cdsTemporal->ParamByName(QStringLiteral("PDTFEC_INIC")).setAsDate(gFechaInicial);
    // The range ends with the month of gFechaInicial, whatever gFechaFinal holds: a start anywhere
    // in April gives an end on the 30th.
    cdsTemporal->ParamByName(QStringLiteral("PDTFEC_FINA")).setAsDate(UltimoDiaMes(gFechaInicial));
    cdsTemporal->ParamByName(QStringLiteral("PSMCOD_PROT")).setAsInteger(gSmCodProt);
}

void TDtmZapel::anticiparDiasConcepto() noexcept
{
    // The month's four day counts (as CalcularValores asks them) are the same for every
    // contract of the run: read side by side from its start, they are there when the first
    // contract needs them, while the first area's totals are read.
    static const std::pair<const char16_t*, const char16_t*> kDiasDelMes[] = {
        {u"I", u"5,6"}, {u"I", u"7"}, {u"E", u"5,6"}, {u"E", u"7"}};
    // Failing here must not stop the run: the method is noexcept, so an exception leaving it would
    // end the program. The pairs above have to stay equal to those CalcularValores passes, or the
    // early reads serve nobody.
    try {
        for (const auto& [tipo, grupos] : kDiasDelMes) {
            sentenciaDiasConcepto(QString::fromUtf16(tipo), QString::fromUtf16(grupos));
            cdsTemporal->OpenAhead();
        }
    } catch (...) {
        // Nothing read ahead: CalcularValores reads them in its turn and says what fails.
    }
}

// Carry-over days the server could not give are no count of days: the report stops with the
// server's error, as it does when a statement fails. No carry-over at all is the server's 0.
double TDtmZapel::DiasArrastre(const QString& grupoProceso)
{
    // The name serves both as the remote function to call and as the prefix of each error, so a
    // message tells which calculation failed.
    const QString funcion = QStringLiteral("TotalDiasArrastre");
    if (!m_forma || !m_forma->reportForm())
        throw EDatabaseError(QStringLiteral("%1: falta la conexión con el servidor").arg(funcion));
    // The server receives the group as text and the period's start as a date serial number, in
    // this order.
    const Variant params = Variant::array(QVector<Variant>{Variant(grupoProceso), Variant(static_cast<double>(gFechaInicial))});
    Variant result;
    QString error;
    // Any code other than zero is a failure. The server's own message is preferred, and a general
    // one is used only when it sent none.
    if (m_forma->reportForm()->ExecRemoteFunction(funcion, params, result, error) != 0)
        throw EDatabaseError(QStringLiteral("%1: %2").arg(funcion, error.isEmpty() ? QStringLiteral("el servidor no respondió") : error));
    // The count is the first element of the returned array, addressed by its lower bound because a
    // variant array need not start at zero. Any other shape is an error, never a silent zero.
    if (!result.isArray() || result.count() < 1 || !result[result.lowBound()].isNumeric())
        throw EDatabaseError(QStringLiteral("%1: el servidor no devolvió un número de días").arg(funcion));
    return exact(result[result.lowBound()].toDouble(), funcion);
}

// Computes the month's monetization in days and money, then writes, records and exports it. With a
// quota of 2 and a wage of 3000, Qd is 60 and Cap 15. If Ds is 16, A5 1, A6 2, Du 16 and A7 3,
// then SubS is 19, T7 is 19 and capped to 15, R is 34, M is 26 and V is 100 * 26 = 2600.
void TDtmZapel::CalcularValores()
{
    const QString kMoneda = QStringLiteral("$#,##0.00");
    // If a query, a remote call or a range check throws further down, the memos hold zeros and not
    // the figures of the previous contract.
    for (int i = 4; i <= 17; ++i)
        SetMemoText(frxZapel, QStringLiteral("mmTotal%1").arg(i), QStringLiteral("0"));

    // Quota and wage come from datasets that must have been opened before the run. A closed or
    // empty one counts as zero here, and quotaRead and wageRead below record which case it was.
    const int Q = QryNmEparc->Active() && !QryNmEparc->IsEmpty() ? QryNmEparcCUO_MIOB->AsInteger() : 0;
    const double S = QryNmParam->Active() && !QryNmParam->IsEmpty() ? QryNmParamSAL_MINL->AsFloat() : 0.0;
    // Widened before multiplying, so a large quota cannot overflow an int.
    const qint64 Qd = qint64(Q) * 30;
    // A quarter of the quota's days, kept as a double because it need not be whole: a quota of 3
    // gives 90 days and a cap of 22.5.
    const double Cap = Qd * 0.25;
    qint64 filas[4] = {};
    // Each call reuses cdsTemporal, so the four counts have to be taken one after another. The
    // differences further down may be negative if the "E" days exceed the "I" days.
    const qint64 senaI = DiasConcepto(QStringLiteral("I"), QStringLiteral("5,6"), &filas[0]);
    const qint64 senaE = DiasConcepto(QStringLiteral("E"), QStringLiteral("5,6"), &filas[1]);
    const qint64 univI = DiasConcepto(QStringLiteral("I"), QStringLiteral("7"), &filas[2]);
    const qint64 univE = DiasConcepto(QStringLiteral("E"), QStringLiteral("7"), &filas[3]);
    const qint64 Ds = senaI - senaE;
    const qint64 Du = univI - univE;
    const double A5 = DiasArrastre(QStringLiteral("5"));
    const double A6 = DiasArrastre(QStringLiteral("6"));
    const double A7 = DiasArrastre(QStringLiteral("7"));
    const double SubS = (Ds + A5) + A6;
    const double T7 = Du + A7;
    // Only days above the cap are cut; a total exactly equal to it counts as not capped, with the
    // same result.
    const bool capped = T7 > Cap;
    const double SubU = capped ? Cap : T7;
    // Both branches add the group 7 days to SubS: either the cap, or net days plus carry-over in
    // full. With SubS 19, univI 7, univE 2 and A7 3, the uncapped total is 27.
    const double R = capped ? SubS + Cap : ((SubS + univI) - univE) + A7;
    // Not limited at zero: when the accumulated days exceed the quota's days, M is negative and so
    // is the value computed from it.
    const double M = Qd - R;
    const double V = (S / 30) * M;

    // A figure that does not print exactly stops the report before any of them is written.
    const struct { const char* etiqueta; double valor; double limite; } cifras[] = {
        {"Base SMMLV", S, kDecimalExacto},
        {"Total a Monetizar Sin Personal SENA", (S / 30) * Qd, kDecimalExacto},
        {"Cantidad de días mes personal SENA", double(Ds), kEnteroExacto},
        {"Cantidad de días mes personal universitario", double(Du), kEnteroExacto},
        {"Días de arrastre personal SENA", A5 + A6, kDecimalExacto},
        {"Subtotal días personal SENA", SubS, kDecimalExacto},
        {"Subtotal días personal universitario", SubU, kDecimalExacto},
        {"Total acumulado en días", R, kDecimalExacto},
        {"Total días a monetizar", M, kDecimalExacto},
        {"Valor total a monetizar", V, kDecimalExacto},
    };
    // The results are checked as well as the inputs, since values that are each within range can
    // multiply to one that is not. The label names the figure in the error shown to the user.
    for (const auto& c : cifras)
        exact(c.valor, QString::fromUtf8(c.etiqueta), c.limite);

    // From here on, text and value are given together from the same local, so print and sheet
    // agree. Counts use the integer form, days that may have a fraction the general form, and
    // amounts the currency form.
    SetMemoText(frxZapel, QStringLiteral("mmTotal4"), QString::number(Q), Q, kFormaEntero);
    SetMemoText(frxZapel, QStringLiteral("mmTotal5"), QString::number(Qd), Qd, kFormaEntero);
    SetMemoText(frxZapel, QStringLiteral("mmTotal6"), FormatFloat(kMoneda, S), S, kFormaMoneda);
    SetMemoText(frxZapel, QStringLiteral("mmTotal7"), FormatFloat(kMoneda, (S / 30) * Qd), (S / 30) * Qd, kFormaMoneda);
    SetMemoText(frxZapel, QStringLiteral("mmTotal8"), QString::number(Ds), Ds, kFormaEntero);
    SetMemoText(frxZapel, QStringLiteral("mmTotal9"), QString::number(Du), Du, kFormaEntero);
    SetMemoText(frxZapel, QStringLiteral("mmTotal10"), FloatToStr(Cap), Cap, kFormaGeneral);
    SetMemoText(frxZapel, QStringLiteral("mmTotal11"), FloatToStr(A5 + A6), A5 + A6, kFormaGeneral);
    SetMemoText(frxZapel, QStringLiteral("mmTotal12"), FloatToStr(A7), A7, kFormaGeneral);
    SetMemoText(frxZapel, QStringLiteral("mmTotal13"), FloatToStr(SubS), SubS, kFormaGeneral);
    SetMemoText(frxZapel, QStringLiteral("mmTotal14"), FloatToStr(SubU), SubU, kFormaGeneral);
    SetMemoText(frxZapel, QStringLiteral("mmTotal15"), FloatToStr(R), R, kFormaGeneral);
    SetMemoText(frxZapel, QStringLiteral("mmTotal16"), FloatToStr(M), M, kFormaGeneral);
    SetMemoText(frxZapel, QStringLiteral("mmTotal17"), FormatFloat(kMoneda, V), V, kFormaMoneda);

    MonetizationFigures f;
    f.company = Application->Tag;
    f.monthStart = gFechaInicial;
    f.monthEnd = UltimoDiaMes(gFechaInicial);
    f.prototype = gSmCodProt;
    f.quota = Q;
    // Tells a quota that was really read as 0 from one that was missing, which the number alone
    // cannot show.
    f.quotaRead = QryNmEparc->Active() && !QryNmEparc->IsEmpty();
    f.wage = S;
    f.wageRead = QryNmParam->Active() && !QryNmParam->IsEmpty();
    f.senaIn = {double(senaI), filas[0]};
    f.senaOut = {double(senaE), filas[1]};
    f.univIn = {double(univI), filas[2]};
    f.univOut = {double(univE), filas[3]};
    f.carry5 = A5;
    f.carry6 = A6;
    f.carry7 = A7;
    f.quotaDays = double(Qd);
    f.costWithoutSena = (S / 30) * Qd;
    f.cap = Cap;
    f.senaDays = double(Ds);
    f.univDays = double(Du);
    f.senaSubtotal = SubS;
    // The value before the cap is kept beside the capped one, so the explanation of the figure can
    // show what was cut.
    f.univBeforeCap = T7;
    f.univSubtotal = SubU;
    f.total = R;
    f.toMonetize = M;
    f.value = V;
    f.capped = capped;
    m_derivaciones.recordMonetization(*frxZapel, f);
    // A null date stays an empty value; converting it would export a real but false day.
    auto fecha = [](TField* campo) { return campo->IsNull() ? QVariant() : QVariant(dateTimeToQDate(campo->Value().toDate())); };
    // Reads the current row of QryZapel, so CalcularValores must be called while the report is
    // positioned on the contract it prints.
    m_datos.contract(*frxZapel, {{QStringLiteral("empleado"), QryZapelCOD_EMPL->Value().toQVariant()},
                                 {QStringLiteral("contrato"), QryZapelNRO_CONT->AsString()},
                                 {QStringLiteral("tipoContrato"), QryZapelTIP_CONT->AsString()},
                                 {QStringLiteral("estado"), QryZapelIND_ACTI->AsString()},
                                 {QStringLiteral("area"), QryZapelCOD_AREA->AsInteger()},
                                 {QStringLiteral("fechaIngreso"), fecha(QryZapelFEC_INGR)},
                                 {QStringLiteral("fechaVencimiento"), fecha(QryZapelFEC_VENC)}});
}

// Answers the variables the template asks for by name. A name not listed here leaves Value as it
// came in.
void TDtmZapel::frxZapelGetValue(const QString& VarName, QVariant& Value)
{
    // The form's own program and user names take precedence; the globals serve a report run
    // without a form.
    if (VarName == QLatin1String("gStNomProg"))
        Value = m_forma ? m_forma->getNombProg() : gStNombProg;
    if (VarName == QLatin1String("gStCodUsua"))
        Value = m_forma ? m_forma->CodiUsua() : gStCodiUsua;
    if (VarName == QLatin1String("gFechaInicial") || VarName == QLatin1String("gFechaFinal")) {
        Value = dateTimeToQDate(VarName == QLatin1String("gFechaInicial") ? gFechaInicial : gFechaFinal);
    }
}

// Entry point for the functions the template calls. They return true as a formality: their real
// effect is the memo text they set, and a failure leaves as an exception rather than as false.
void TDtmZapel::frxZapelUserFunction(const QString& MethodName, const QVariantList&, QVariant& Result)
{
    if (MethodName.compare(QLatin1String("CalcularValores"), Qt::CaseInsensitive) == 0) {
        Result = true;
        CalcularValores();
    }
    if (MethodName.compare(QLatin1String("CalcularValoresHeader"), Qt::CaseInsensitive) == 0) {
        Result = true;
        CalcularValoresHeader();
    }
}

// Assembles the heading for the exported figures and joins it to what the area and contract calls
// collected during the run. It runs no query: a dataset that is closed just leaves its names
// blank.
QJsonObject TDtmZapel::figuresJson() const
{
    FigureData::Header h;
    h.company = int(Application->Tag);
    // The company's data belongs to the form, so both the form and its open dataset are required
    // before reading it.
    if (TfrmFormaReporte* base = m_forma ? m_forma->reportForm() : nullptr; base && base->CdsGnEmpre->Active()) {
        h.companyName = base->CdsGnEmpre->FieldByName(QStringLiteral("NOM_EMPR"))->AsString();
        h.companyNit = base->CdsGnEmpre->FieldByName(QStringLiteral("NIT_EMPR"))->AsString();
    }
    h.processDate = dateTimeToQDate(gFechaFinal);
    h.periodStart = dateTimeToQDate(gFechaInicial);
    h.periodEnd = dateTimeToQDate(gFechaFinal);
    h.prototype = gSmCodProt;
    if (QryNmTprot->Active() && !QryNmTprot->IsEmpty())
        h.prototypeName = QryNmTprot->FieldByName(QStringLiteral("NOM_PROT"))->AsString();
    return m_datos.json(h, frxZapel->preparedReport());
}

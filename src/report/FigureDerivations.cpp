/*
 * Records how each printed figure was obtained: what was read, with its question and parameters,
 * and what was computed, with a rule in words, a formula and its operands. The report stores each
 * derivation and returns an index, by which later derivations name their operands and memos find
 * their own. recordMonetization serves the contract block and recordAreaTotals the area header;
 * the amounts arrive already worked out, except the sum of two carry-overs. FigureRows goes the
 * other way: it takes a recorded source and queries the rows behind it, matching parameters to
 * markers by position.
 */
#include "report/FigureDerivations.h"
#include "suite/SClientDataSet.h"
#include "suite/SDCOMConnection.h"
#include <cmath>

namespace {

using rpt::Derivation;

// Drops the fraction instead of rounding, so 7.9 shows as 7. The rules use it for the quota and
// the day counts; carry-overs and the totals that include them go through general(), which keeps
// their decimals.
QString integer(double v) { return QString::number(qint64(v)); }
QString general(double v) { return FloatToStr(v); }
QString money(double v) { return FormatFloat(QStringLiteral("$#,##0.00"), v); }

// A figure read from the database (or from the server's remote function) as it is.
struct Read {
    // The label ends up as the derivation's name, and the rules and operands repeat it for the
    // quota and the wage.
    QString label;
    double value = 0;
    Derivation::Source source;
};

// Builds derivations for one report and keeps their indices.
class Recorder {
public:
    // Keeps a reference, so a recorder must not outlive its report; it is made anew for each call
    // below.
    explicit Recorder(rpt::Report& report) : m_report(report) {}

    // Leaves rule, formula and operands empty: a figure that was read is explained by its source
    // alone.
    quint32 read(const Read& r)
    {
        Derivation d;
        d.label = r.label;
        d.value = r.value;
        d.source = r.source;
        return m_report.addDerivation(d);
    }
    // A figure computed from others: `operands` are (index, label, value), index 0 for a constant.
    quint32 computed(const QString& label, double value, const QString& rule, const QString& formula,
                     const QList<Derivation::Operand>& operands)
    {
        // The value is stored as given; the formula is not evaluated here, so the caller must keep
        // the two in agreement. In a formula, #1 is the first operand of the list, #2 the second,
        // and so on.
        Derivation d;
        d.label = label;
        d.value = value;
        d.rule = rule;
        d.formula = formula;
        d.operands = operands;
        return m_report.addDerivation(d);
    }
    void attach(const QString& memoName, quint32 derivation)
    {
        // A report without this memo is left as it is; the derivation stays recorded and can still
        // serve as an operand.
        if (rpt::Memo* memo = m_report.memo(memoName))
            memo->setDerivation(derivation);
    }

private:
    rpt::Report& m_report;
};

// The value is copied beside the index, so an operand can be shown without looking its derivation
// up.
Derivation::Operand op(quint32 index, const QString& label, double value) { return {index, label, value}; }
Derivation::Operand constant(const QString& what, double value) { return {0, what, value}; }

QString date(TDateTime d) { return DateToStr(d); }

} // namespace

// Operands are recorded before the figures that use them, because a derivation needs their
// indices. A worked case for the steps below: a quota of 4 and a wage of 900,000 give 120 quota
// days, a cost of 900,000 / 30 * 120 = 3,600,000 and a university cap of 120 * 0.25 = 30 days.
void FigureDerivations::recordMonetization(rpt::Report& report, const MonetizationFigures& f)
{
    // Every contract of a run prints the same block: record it once, attach it again.
    static const char* const memos[14] = {"mmTotal4", "mmTotal5", "mmTotal6", "mmTotal7", "mmTotal8", "mmTotal9", "mmTotal10",
                                          "mmTotal11", "mmTotal12", "mmTotal13", "mmTotal14", "mmTotal15", "mmTotal16", "mmTotal17"};
    Recorder rec(report);
    // Indices belong to one run, so a new run records again even with equal figures, and so does
    // any changed figure within a run. A first index of 0 means that nothing has been recorded
    // yet, as 0 is kept for constants.
    if (m_run != report.runNumber() || !(m_last == f) || m_lastIndices[0] == 0) {
        const QList<std::pair<QString, QString>> company{{QStringLiteral("Empresa"), QString::number(f.company)}};
        const QString desde = date(f.monthStart), hasta = date(f.monthEnd);
        // Reads one of the four day counts. The type's first letter chooses between income and
        // deduction, and a first group of 5 means SENA staff. The groups come twice, as text for
        // the explanation and as two numbers for the row query, so both forms must name the same
        // groups.
        auto dayCount = [&](const char* type, const char* groups, int g1, int g2, const SummedAnswer& a) {
            Read r;
            const bool in = type[0] == 'I';
            const bool sena = g1 == 5;
            r.label = QStringLiteral("Días de %1 del personal %2").arg(in ? QStringLiteral("ingreso") : QStringLiteral("descuento"),
                                                                     sena ? QStringLiteral("SENA") : QStringLiteral("universitario"));
            // The value is already in days, while the question describes the accumulated
            // quantities behind it, counted at 8 per day.
            r.value = a.value;
            r.source.question = QStringLiteral(
                "Suma de las cantidades acumuladas (8 por día) de los conceptos de tipo %1 del prototipo %2, en los contratos de "
                "aprendiz (tipo S) de los grupos de proceso %3, con fecha final del %4 al %5")
                                    .arg(QLatin1String(type)).arg(f.prototype).arg(QLatin1String(groups), desde, hasta);
            r.source.parameters = {{QStringLiteral("Empresa"), QString::number(f.company)},
                                   {QStringLiteral("Tipo de concepto"), QLatin1String(type)},
                                   {QStringLiteral("Grupos de proceso"), QLatin1String(groups)},
                                   {QStringLiteral("Desde"), desde},
                                   {QStringLiteral("Hasta"), hasta},
                                   {QStringLiteral("Prototipo"), QString::number(f.prototype)}};
            r.source.rows = a.rows;
            r.source.rowsProvider = QLatin1String(kRowsOfDayCounts);
            r.source.rowsTotal = QStringLiteral("DIAS");
            // The order has to follow the dayCounts markers in markersOf(), since the values carry
            // no names. The types matter too: FigureRows::rows() binds dates, text and numbers
            // according to the type found here.
            r.source.rowsParameters = {f.company, QString::fromLatin1(type), g1, g2, dateTimeToQDate(f.monthStart),
                                       dateTimeToQDate(f.monthEnd), f.prototype};
            return rec.read(r);
        };
        // The carry-over comes from a server function, so no row count and no row provider are
        // given, and its rows cannot be listed.
        auto carry = [&](int group, double value) {
            Read r;
            r.label = QStringLiteral("Días de arrastre del grupo %1").arg(group);
            r.value = value;
            r.source.question = QStringLiteral("Días de arrastre del grupo de proceso %1 del mes que empieza el %2 (función "
                                               "TotalDiasArrastre del servidor)").arg(group).arg(desde);
            r.source.parameters = {{QStringLiteral("Grupo de proceso"), QString::number(group)},
                                   {QStringLiteral("Fecha inicial"), desde}};
            return rec.read(r);
        };

        Read quota{QStringLiteral("Cupo Asignado"), f.quota, {}};
        quota.source.question = QStringLiteral("Cupo de aprendices de la empresa (CUO_MIOB de NM_EPARC)");
        quota.source.parameters = company;
        // One row if the quota was found, none if it was not; this tells a quota of zero that was
        // read from one that is missing. The wage below does the same.
        quota.source.rows = f.quotaRead ? 1 : 0;
        Read wage{QStringLiteral("Base SMMLV"), f.wage, {}};
        wage.source.question = QStringLiteral("Salario mínimo legal mensual de la empresa (SAL_MINL de NM_PARAM)");
        wage.source.parameters = company;
        wage.source.rows = f.wageRead ? 1 : 0;

        const quint32 Q = rec.read(quota);
        const quint32 S = rec.read(wage);
        const QString lQd = QStringLiteral("Cantidad Dias a Monetizar");
        // Each rule is written twice over, first with the names of the figures and then with their
        // numbers, for example "Cupo Asignado × 30 = 4 × 30".
        const quint32 Qd = rec.computed(lQd, f.quotaDays,
                                        QStringLiteral("%1 = Cupo Asignado × 30 = %2 × 30").arg(lQd, integer(f.quota)),
                                        QStringLiteral("#1 * 30"), {op(Q, quota.label, f.quota), constant(QStringLiteral("días del mes"), 30)});
        const QString l7 = QStringLiteral("Total a Monetizar Sin Personal SENA");
        // The wage is divided by 30 first and then multiplied by the quota days, and the formula
        // keeps that order in its parentheses.
        const quint32 T7 = rec.computed(l7, f.costWithoutSena,
                                        QStringLiteral("%1 = Base SMMLV ÷ 30 × %2 = %3 ÷ 30 × %4").arg(l7, lQd, money(f.wage), integer(f.quotaDays)),
                                        QStringLiteral("(#1 / 30) * #2"), {op(S, wage.label, f.wage), op(Qd, lQd, f.quotaDays)});
        // Income and deductions are recorded apart because the net days below, and for university
        // staff the uncapped total too, refer to them one by one.
        const quint32 sIn = dayCount("I", "5,6", 5, 6, f.senaIn), sOut = dayCount("E", "5,6", 5, 6, f.senaOut);
        // The row query has two group markers, so the single group 7 is given for both.
        const quint32 uIn = dayCount("I", "7", 7, 7, f.univIn), uOut = dayCount("E", "7", 7, 7, f.univOut);
        const QString l8 = QStringLiteral("Cantidad de días mes personal SENA");
        const quint32 Ds = rec.computed(l8, f.senaDays,
                                        QStringLiteral("%1 = días de ingreso − días de descuento del personal SENA = %2 − %3")
                                            .arg(l8, integer(f.senaIn.value), integer(f.senaOut.value)),
                                        QStringLiteral("#1 - #2"),
                                        {op(sIn, QStringLiteral("Días de ingreso del personal SENA"), f.senaIn.value),
                                         op(sOut, QStringLiteral("Días de descuento del personal SENA"), f.senaOut.value)});
        const QString l9 = QStringLiteral("Cantidad de días mes personal universitario");
        const quint32 Du = rec.computed(l9, f.univDays,
                                        QStringLiteral("%1 = días de ingreso − días de descuento del personal universitario = %2 − %3")
                                            .arg(l9, integer(f.univIn.value), integer(f.univOut.value)),
                                        QStringLiteral("#1 - #2"),
                                        {op(uIn, QStringLiteral("Días de ingreso del personal universitario"), f.univIn.value),
                                         op(uOut, QStringLiteral("Días de descuento del personal universitario"), f.univOut.value)});
        const QString l10 = QStringLiteral("Total días personal universitario");
        // A quarter of the quota days, not of the days worked: it is the most that university
        // staff can add to the total.
        const quint32 Cap = rec.computed(l10, f.cap,
                                         QStringLiteral("%1 = %2 × 0,25 (la cuarta parte de los días del cupo) = %3 × 0,25")
                                             .arg(l10, lQd, integer(f.quotaDays)),
                                         QStringLiteral("#1 * 0.25"), {op(Qd, lQd, f.quotaDays), constant(QStringLiteral("la cuarta parte"), 0.25)});
        // The three groups are recorded separately, as the report prints 5 and 6 only as a sum
        // while the SENA subtotal needs each of them.
        const quint32 A5 = carry(5, f.carry5), A6 = carry(6, f.carry6), A7 = carry(7, f.carry7);
        const QString l11 = QStringLiteral("Días de arrastre personal SENA");
        const quint32 A56 = rec.computed(l11, f.carry5 + f.carry6,
                                         QStringLiteral("%1 = arrastre del grupo 5 + arrastre del grupo 6 = %2 + %3")
                                             .arg(l11, general(f.carry5), general(f.carry6)),
                                         QStringLiteral("#1 + #2"),
                                         {op(A5, QStringLiteral("Días de arrastre del grupo 5"), f.carry5),
                                          op(A6, QStringLiteral("Días de arrastre del grupo 6"), f.carry6)});
        const QString l12 = QStringLiteral("Días de arrastre personal universitario");
        // Has the same value as the reading A7 but is a figure of its own, so that the printed
        // memo has a rule and points to the server reading as its operand.
        const quint32 A7f = rec.computed(l12, f.carry7, QStringLiteral("%1 = arrastre del grupo 7 = %2").arg(l12, general(f.carry7)),
                                         QStringLiteral("#1"), {op(A7, QStringLiteral("Días de arrastre del grupo 7"), f.carry7)});
        const QString l13 = QStringLiteral("Subtotal días personal SENA");
        // Adds the two group carry-overs directly and not their printed sum A56. With 70 net days
        // and carry-overs of 6 and 4 the subtotal is (70 + 6) + 4 = 80.
        const quint32 SubS = rec.computed(l13, f.senaSubtotal,
                                          QStringLiteral("%1 = %2 + arrastre del grupo 5 + arrastre del grupo 6 = %3 + %4 + %5")
                                              .arg(l13, l8, integer(f.senaDays), general(f.carry5), general(f.carry6)),
                                          QStringLiteral("(#1 + #2) + #3"),
                                          {op(Ds, l8, f.senaDays), op(A5, QStringLiteral("Días de arrastre del grupo 5"), f.carry5),
                                           op(A6, QStringLiteral("Días de arrastre del grupo 6"), f.carry6)});
        const QString l14 = QStringLiteral("Subtotal días personal universitario");
        // Net days plus carry-over, held at the cap. With 25 + 10 = 35 days against a cap of 30
        // the subtotal is 30, and the rule says that the cap was passed; with 15 + 10 = 25 it
        // stays at 25. The wording follows f.capped, so that flag has to agree with the amounts
        // passed in.
        const quint32 SubU = rec.computed(
            l14, f.univSubtotal,
            QStringLiteral("%1 = %2 + %3, sin pasar de %4 = %5 + %6 = %7, %8 %9")
                .arg(l14, l9, l12, l10, integer(f.univDays), general(f.carry7), general(f.univBeforeCap),
                     f.capped ? QStringLiteral("pasa del tope; queda en") : QStringLiteral("no pasa del tope"), general(f.cap)),
            QStringLiteral("min(#1 + #2, #3)"), {op(Du, l9, f.univDays), op(A7f, l12, f.carry7), op(Cap, l10, f.cap)});
        const QString l15 = QStringLiteral("Total acumulado en días");
        // The explanation has two forms. When capped, the total is the SENA subtotal plus the cap:
        // 80 + 30 = 110. Otherwise it is built from the separate readings and not from the
        // university subtotal: with 20 days of income, 5 of deduction and 10 carried over, ((80 +
        // 20) - 5) + 10 = 105. The operands must stay in the order their formula numbers them.
        const quint32 R =
            f.capped ? rec.computed(l15, f.total,
                                    QStringLiteral("%1 = %2 + %3 (el tope) = %4 + %5").arg(l15, l13, l10, general(f.senaSubtotal), general(f.cap)),
                                    QStringLiteral("#1 + #2"), {op(SubS, l13, f.senaSubtotal), op(Cap, l10, f.cap)})
                     : rec.computed(l15, f.total,
                                    QStringLiteral("%1 = %2 + días de ingreso − días de descuento del personal universitario + %3 = %4 + %5 − %6 + %7")
                                        .arg(l15, l13, l12, general(f.senaSubtotal), integer(f.univIn.value), integer(f.univOut.value),
                                             general(f.carry7)),
                                    QStringLiteral("((#1 + #2) - #3) + #4"),
                                    {op(SubS, l13, f.senaSubtotal),
                                     op(uIn, QStringLiteral("Días de ingreso del personal universitario"), f.univIn.value),
                                     op(uOut, QStringLiteral("Días de descuento del personal universitario"), f.univOut.value),
                                     op(A7f, l12, f.carry7)});
        const QString l16 = QStringLiteral("Total días a monetizar");
        // What the quota leaves uncovered: 120 - 110 = 10 days. The formula has no lower limit, so
        // a total above the quota days stands for a negative number.
        const quint32 M = rec.computed(l16, f.toMonetize,
                                       QStringLiteral("%1 = %2 − %3 = %4 − %5").arg(l16, lQd, l15, integer(f.quotaDays), general(f.total)),
                                       QStringLiteral("#1 - #2"), {op(Qd, lQd, f.quotaDays), op(R, l15, f.total)});
        const QString l17 = QStringLiteral("Valor total a monetizar");
        // Same daily wage as in the cost without SENA staff, applied to the remaining days:
        // 900,000 / 30 * 10 = 300,000.
        const quint32 V = rec.computed(l17, f.value,
                                       QStringLiteral("%1 = Base SMMLV ÷ 30 × %2 = %3 ÷ 30 × %4").arg(l17, l16, money(f.wage), general(f.toMonetize)),
                                       QStringLiteral("(#1 / 30) * #2"), {op(S, wage.label, f.wage), op(M, l16, f.toMonetize)});
        // Follows the order of the memos array, mmTotal4 to mmTotal17, and not the order of
        // recording: the wage S comes third, for mmTotal6. A figure added to or moved in one list
        // has to be changed in the other as well.
        m_lastIndices = {Q, Qd, S, T7, Ds, Du, Cap, A56, A7f, SubS, SubU, R, M, V};
        m_last = f;
        m_run = report.runNumber();
    }
    // Runs on each call, also when the indices are reused, so each contract's block is linked to
    // its derivations.
    for (int i = 0; i < 14; ++i)
        rec.attach(QLatin1String(memos[i]), m_lastIndices[size_t(i)]);
}

// Unlike the contract block, nothing is remembered between calls: each one adds three new
// derivations and points the memos to them. A null days or value is recorded as 0 with no rows.
void FigureDerivations::recordAreaTotals(rpt::Report& report, int company, int area, TDateTime periodStart, TDateTime periodEnd,
                                         int prototype, qint64 employees, const SummedAnswer* days, const SummedAnswer* value)
{
    Recorder rec(report);
    const QString desde = date(periodStart), hasta = date(periodEnd);
    const QList<std::pair<QString, QString>> parameters{{QStringLiteral("Empresa"), QString::number(company)},
                                                        {QStringLiteral("Área"), QString::number(area)},
                                                        {QStringLiteral("Desde"), desde},
                                                        {QStringLiteral("Hasta"), hasta},
                                                        {QStringLiteral("Concepto (el código del prototipo)"), QString::number(prototype)}};
    // Same order as the area markers in markersOf(). The prototype's code goes last, where the
    // query expects a concept code.
    const QVariantList rowsParameters{company, area, dateTimeToQDate(periodStart), dateTimeToQDate(periodEnd), prototype};
    // `column`: the rows' column the figure sums; empty for a count, whose rows are not listed.
    auto figure = [&](const QString& label, double v, qint64 rows, const QString& question, const QString& column) {
        Read r{label, v, {}};
        r.source.question = question;
        r.source.parameters = parameters;
        r.source.rows = rows;
        // Without a provider, markersOf() finds no markers for the source and FigureRows::rows()
        // refuses to list it; this is how the employee count stays without rows.
        if (!column.isEmpty()) {
            r.source.rowsProvider = QLatin1String(kRowsOfArea);
            r.source.rowsParameters = rowsParameters;
            r.source.rowsTotal = column;
        }
        return rec.read(r);
    };
    const QString scope = QStringLiteral("de los contratos de aprendiz (tipo S) activos o inactivos del área %1, en los acumulados "
                                         "del concepto %2 con fecha final del %3 al %4")
                              .arg(area)
                              .arg(prototype)
                              .arg(desde, hasta);
    // The number of employees serves both as the figure and as its row count.
    rec.attach(QStringLiteral("mmTotal1"),
               figure(QStringLiteral("Total Aprendices por Área"), double(employees), employees,
                      QStringLiteral("Número de empleados %1").arg(scope), QString()));
    // This figure and the next share the provider and its parameters, and differ in the column
    // that is added up: DIAS here, VAL_ACUM for the value.
    rec.attach(QStringLiteral("mmTotal2"),
               figure(QStringLiteral("Número de Días Laborados"), days ? days->value : 0, days ? days->rows : 0,
                      QStringLiteral("Suma de los días (NUM_DIAS) %1").arg(scope), QStringLiteral("DIAS")));
    rec.attach(QStringLiteral("mmTotal3"),
               figure(QStringLiteral("Valor Días Laborados"), value ? value->value : 0, value ? value->rows : 0,
                      QStringLiteral("Suma de los valores (VAL_ACUM) %1").arg(scope), QStringLiteral("VAL_ACUM")));
}

namespace {

// Each provider's markers, in the order a derivation gives their values.
const QStringList* markersOf(const QString& provider)
{
    static const QStringList dayCounts{QStringLiteral("PCOD_EMPR"), QStringLiteral("PTIP_CONC"), QStringLiteral("PGRUPO1"),
                                       QStringLiteral("PGRUPO2"),   QStringLiteral("PFEC_INIC"), QStringLiteral("PFEC_FINA"),
                                       QStringLiteral("PCOD_PROT")};
    static const QStringList area{QStringLiteral("PCOD_EMPR"), QStringLiteral("PCOD_AREA"), QStringLiteral("PFEC_INIC"),
                                  QStringLiteral("PFEC_FINA"), QStringLiteral("PCOD_CONC")};
    // Any other provider name, an empty one included, gives null, which rows() reports as a figure
    // that cannot be listed. A new provider needs its marker list here.
    if (provider == QLatin1String(kRowsOfDayCounts)) return &dayCounts;
    if (provider == QLatin1String(kRowsOfArea)) return &area;
    return nullptr;
}

} // namespace

// The connection is asked for at each call instead of being kept, so the answer holds for the
// present moment. An unset function, a null connection and a closed one all count as unavailable;
// the reason is written only if the caller passes a place for it.
bool FigureRows::available(QString* why) const
{
    SDCOMConnection* connection = m_connection ? m_connection() : nullptr;
    if (connection && connection->Connected())
        return true;
    if (why)
        *why = QStringLiteral("Los registros se leen de la base de datos del reporte, y no hay conexión con ella.");
    return false;
}

// Runs the source's provider with the recorded values and copies the result into plain rows, so
// nothing returned depends on the dataset, which ends with this call. Failures are thrown as
// ReportError before anything is queried when the source is not listable or there is no
// connection.
rpt::DerivationRows FigureRows::rows(const rpt::Derivation::Source& source)
{
    const QStringList* markers = markersOf(source.rowsProvider);
    // The loop below indexes both lists together, so they must be equally long; a mismatch would
    // read past the end of the values or leave markers without one.
    if (!markers || markers->size() != source.rowsParameters.size())
        throw rpt::ReportError(QStringLiteral("Los registros de esta cifra no se pueden listar"));
    QString why;
    if (!available(&why))
        throw rpt::ReportError(why);
    SClientDataSet ds(nullptr, QStringLiteral("cdsFilasCifra"));
    ds.ProviderName = source.rowsProvider;
    ds.RemoteServer = m_connection();
    for (qsizetype i = 0; i < markers->size(); ++i) {
        const QVariant& v = source.rowsParameters[i];
        // The statement is the provider's own, so the client declares its markers.
        TParam& p = ds.Params.CreateParam(TFieldType::ftUnknown, markers->at(i));
        // The type recorded with the value decides how it is bound. What is neither a date nor
        // text goes in as an integer, which fits the company, area, group and prototype codes.
        switch (v.typeId()) {
        case QMetaType::QDate: p.setAsDate(qDateToDateTime(v.toDate())); break;
        case QMetaType::QString: p.setAsString(v.toString()); break;
        default: p.setAsInteger(v.toInt()); break;
        }
    }
    ds.Open();
    rpt::DerivationRows out;
    // The headings are matched to the fields by position, so the provider's columns must come in
    // this order. Fields past the ninth are not copied.
    out.headers = {QStringLiteral("Empleado"), QStringLiteral("Nombre"), QStringLiteral("Contrato"), QStringLiteral("Tipo de contrato"),
                   QStringLiteral("Área"), QStringLiteral("Concepto"), QStringLiteral("Fecha final"), QStringLiteral("Días"),
                   QStringLiteral("Valor")};
    // Finds the column to add up by name, ignoring case. Its position in the dataset is also its
    // position in the copied rows, because the fields are copied in order from the first.
    for (int c = 0; c < ds.FieldCount(); ++c)
        if (ds.Fields(c)->FieldName.compare(source.rowsTotal, Qt::CaseInsensitive) == 0)
            out.totalColumn = c;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        QVariantList row;
        for (int c = 0; c < ds.FieldCount() && c < out.headers.size(); ++c) {
            const Variant v = ds.Fields(c)->Value();
            // Dates are reduced to the day, without their time.
            row << (v.type() == VarType::Date ? QVariant(dateTimeToQDate(v.toDate())) : v.toQVariant());
        }
        out.rows << row;
    }
    // The day counts take the whole part of the quantity over 8, as the figure was read.
    if (source.rowsProvider == QLatin1String(kRowsOfDayCounts))
        out.figureRule = [](double sum) { return std::trunc(sum); };
    // Only the day counts carry a rule, by which a sum of 12.75 gives 12; for an area's rows
    // figureRule is left unset.
    return out;
}

/*
 * Collects the figures printed for each area and contract while a report runs, then turns them
 * into one JSON object. area() opens or refreshes an area and contract() appends to the last one,
 * so an area has to be reported before its contracts. Both first compare the report's run number
 * with the stored one and drop what another run left. json() only reads the collected lists and
 * looks their derivation indices up in the prepared report, so that report has to come from the
 * same run.
 */
#include "report/FigureData.h"
#include <QJsonArray>
#include <QJsonValue>

namespace {

// Each printed figure's key in the data, by memo.
const QList<std::pair<const char*, const char*>>& keys()
{
    // The second name of each pair becomes a key of the JSON, so changing it changes what readers
    // of the output must look up. The first has to match the memo name in the lists of areaMemos()
    // and contractMemos().
    static const QList<std::pair<const char*, const char*>> k{
        {"mmTotal1", "aprendices"},
        {"mmTotal2", "diasLaborados"},
        {"mmTotal3", "valorDiasLaborados"},
        {"mmTotal4", "cupoAsignado"},
        {"mmTotal5", "diasCupo"},
        {"mmTotal6", "baseSmmlv"},
        {"mmTotal7", "totalSinPersonalSena"},
        {"mmTotal8", "diasMesSena"},
        {"mmTotal9", "diasMesUniversitario"},
        {"mmTotal10", "topeUniversitario"},
        {"mmTotal11", "arrastreSena"},
        {"mmTotal12", "arrastreUniversitario"},
        {"mmTotal13", "subtotalSena"},
        {"mmTotal14", "subtotalUniversitario"},
        {"mmTotal15", "totalAcumulado"},
        {"mmTotal16", "diasAMonetizar"},
        {"mmTotal17", "valorAMonetizar"},
    };
    return k;
}

// A memo without an entry in the table keeps its own name as key, so its figure still reaches the
// JSON.
QString keyOf(const QString& memo)
{
    for (const auto& [m, k] : keys())
        if (memo == QLatin1String(m)) return QLatin1String(k);
    return memo;
}

// Dates become ISO text (yyyy-mm-dd), and a date with a time loses its time of day; other types go
// through Qt's own conversion.
QJsonValue plain(const QVariant& v)
{
    if (v.typeId() == QMetaType::QDate) return v.toDate().toString(Qt::ISODate);
    if (v.typeId() == QMetaType::QDateTime) return v.toDateTime().date().toString(Qt::ISODate);
    return QJsonValue::fromVariant(v);
}

QJsonObject source(const rpt::Derivation::Source& s)
{
    QJsonObject parameters;
    for (const auto& [name, value] : s.parameters) parameters.insert(name, value);
    QJsonObject o{{QStringLiteral("pregunta"), s.question}, {QStringLiteral("parametros"), parameters}};
    // A negative count leaves the key out while zero is written, so a reader can tell "no rows"
    // from "no count".
    if (s.rows >= 0) o.insert(QStringLiteral("filas"), double(s.rows));
    return o;
}

// A derivation with its operands by name; an operand that no printed figure shows (a day
// count, one group's carry-over) brings where it was read.
QJsonObject derivation(const rpt::PreparedReport& prepared, const rpt::Derivation& d)
{
    QJsonObject o;
    if (!d.rule.isEmpty()) o.insert(QStringLiteral("regla"), d.rule);
    if (!d.formula.isEmpty()) o.insert(QStringLiteral("formula"), d.formula);
    if (!d.operands.isEmpty()) {
        QJsonArray operands;
        for (const rpt::Derivation::Operand& op : d.operands) {
            QJsonObject one{{QStringLiteral("nombre"), op.label}, {QStringLiteral("valor"), op.value}};
            // Index 0 points to no derivation and marks a constant, such as the 30 days of a
            // month. A computed operand gives just its name and value; its own operands are not
            // followed from here.
            if (op.derivation == 0) {
                one.insert(QStringLiteral("constante"), true);
            } else if (const rpt::Derivation* of = prepared.derivations().at(op.derivation); of && of->hasSource()) {
                one.insert(QStringLiteral("origen"), source(of->source));
            }
            operands.append(one);
        }
        o.insert(QStringLiteral("operandos"), operands);
    }
    if (d.hasSource()) o.insert(QStringLiteral("origen"), source(d.source));
    return o;
}

QJsonObject figuresOf(const rpt::PreparedReport& prepared, const QList<FigureData::Figure>& list)
{
    QJsonObject out;
    for (const FigureData::Figure& f : list) {
        QJsonObject one{{QStringLiteral("valor"), f.value}, {QStringLiteral("texto"), f.text}};
        // Without a derivation at this index the figure is still written, with its value and text
        // only.
        if (const rpt::Derivation* d = prepared.derivations().at(f.derivation)) {
            one.insert(QStringLiteral("nombre"), d->label);
            one.insert(QStringLiteral("derivacion"), derivation(prepared, *d));
        }
        out.insert(keyOf(f.memo), one);
    }
    return out;
}

} // namespace

const QStringList& FigureData::areaMemos()
{
    static const QStringList m{QStringLiteral("mmTotal1"), QStringLiteral("mmTotal2"), QStringLiteral("mmTotal3")};
    return m;
}

const QStringList& FigureData::contractMemos()
{
    // Built on the first call and shared afterwards: 14 names, mmTotal4 to mmTotal17.
    static const QStringList m = [] {
        QStringList names;
        for (int i = 4; i <= 17; ++i) names << QStringLiteral("mmTotal%1").arg(i);
        return names;
    }();
    return m;
}

// Clears at the first area or contract of a run and does nothing for the rest of it, since the
// number then matches.
void FigureData::follow(const rpt::Report& report)
{
    if (report.runNumber() == m_run) return;
    m_run = report.runNumber();
    m_areas.clear();
}

// Reads the memos as they stand at the moment of the call, so their text, value and derivation
// must be set before. A name the report has no memo for is skipped, which leaves its key out of
// the JSON.
QList<FigureData::Figure> FigureData::figures(const rpt::Report& report, const QStringList& memos) const
{
    QList<Figure> out;
    for (const QString& name : memos) {
        const rpt::Memo* memo = report.memo(name);
        if (!memo) continue;
        Figure f{name, memo->text(), memo->value(), memo->derivation()};
        // A label followed by its value carries no value of its own: its derivation has it.
        if (memo->valueFormat().kind == rpt::ValueFormat::None)
            if (const rpt::Derivation* d = report.runDerivation(f.derivation)) f.value = d->value;
        out << f;
    }
    return out;
}

// Only the last area is compared, so an area that comes back after a different one gets a second
// entry.
void FigureData::area(const rpt::Report& report, int code, const QString& name)
{
    // Comes before the flag is checked, so a run that collects nothing still discards the areas of
    // the run before it.
    follow(report);
    if (!report.collectFiguresAsData) return;
    // A header printed again (on a new page) is the same area.
    if (!m_areas.isEmpty() && m_areas.last().code == code && m_areas.last().name == name) {
        m_areas.last().totals = figures(report, areaMemos());
        return;
    }
    m_areas.append({code, name, figures(report, areaMemos()), {}});
}

void FigureData::contract(const rpt::Report& report, QList<std::pair<QString, QVariant>> fields)
{
    follow(report);
    if (!report.collectFiguresAsData) return;
    // A contract with no area before it gets one with code 0 and an empty name; last() below needs
    // an element to return.
    if (m_areas.isEmpty()) m_areas.append(Area{});
    m_areas.last().contracts.append({std::move(fields), figures(report, contractMemos())});
}

QJsonObject FigureData::json(const Header& h, const rpt::PreparedReport& prepared) const
{
    QJsonArray areas;
    for (const Area& a : m_areas) {
        QJsonArray contracts;
        for (const Contract& c : a.contracts) {
            QJsonObject contract;
            // A JSON object holds one value per key, so two fields of the same name would leave
            // only the later one.
            for (const auto& [name, value] : c.fields) contract.insert(name, plain(value));
            contract.insert(QStringLiteral("cifras"), figuresOf(prepared, c.figures));
            contracts.append(contract);
        }
        areas.append(QJsonObject{{QStringLiteral("codigo"), a.code},
                                 {QStringLiteral("nombre"), a.name},
                                 {QStringLiteral("totales"), figuresOf(prepared, a.totals)},
                                 {QStringLiteral("contratos"), contracts}});
    }
    // An invalid date gives an empty string here, so the date keys are present in either case.
    return QJsonObject{
        {QStringLiteral("formato"), QStringLiteral("velmora-monetizacion-aprendices")},
        {QStringLiteral("version"), 1},
        {QStringLiteral("empresa"), QJsonObject{{QStringLiteral("codigo"), h.company},
                                                {QStringLiteral("nombre"), h.companyName},
                                                {QStringLiteral("nit"), h.companyNit}}},
        {QStringLiteral("periodo"), QJsonObject{{QStringLiteral("fechaProceso"), h.processDate.toString(Qt::ISODate)},
                                                {QStringLiteral("desde"), h.periodStart.toString(Qt::ISODate)},
                                                {QStringLiteral("hasta"), h.periodEnd.toString(Qt::ISODate)}}},
        {QStringLiteral("prototipo"), QJsonObject{{QStringLiteral("codigo"), h.prototype}, {QStringLiteral("nombre"), h.prototypeName}}},
        {QStringLiteral("areas"), areas},
    };
}

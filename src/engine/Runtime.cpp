/*
 * Turns the template's pages into printed bands. run() collects a page's header and group bands
 * until a master band takes them; runMaster() then walks the rows and hands the bands due to
 * m_pages. Pagination calls back through Pagination::Bands, where beforePrint() runs the band's
 * event and render() evaluates its views and lays them out. The evaluator must be started first,
 * and its line set before a row's bands print.
 */
#include "engine/Runtime.h"

#include "engine/DataSource.h"
#include "engine/ReportObjects.h"

#include <QScopeGuard>

namespace rpt {

namespace {

bool isNumber(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::LongLong || t == QMetaType::ULongLong
        || t == QMetaType::Double || t == QMetaType::Float || t == QMetaType::Short || t == QMetaType::UShort;
}

// Whether a group's value is the same as at the row before: numbers by value whatever their
// type, other values as their type compares them.
bool sameValue(const QVariant& a, const QVariant& b)
{
    // A missing value equals only another missing one, so a change from null to 0 starts a group.
    const bool an = !a.isValid() || a.isNull();
    const bool bn = !b.isValid() || b.isNull();
    if (an || bn)
        return an == bn;
    if (isNumber(a) && isNumber(b))
        return a.toDouble() == b.toDouble();
    if (a.typeId() == b.typeId())
        return a == b;
    // Mixed types meet as text: the number 5 and the text "5" are one group, 5 and "5.0" are two.
    return a.toString() == b.toString();
}

} // namespace

// Both arguments are kept by reference and must outlive the run. m_pages receives this object
// before m_values is constructed, so Pagination's constructor must not call back.
Runtime::Runtime(const RunInput& input, PreparedReport& out)
    : m_in(input), m_out(out), m_eval(input, out), m_layout(out), m_pages(out, *this)
{
}

Runtime::~Runtime() = default;

void Runtime::run()
{
    m_eval.start();
    // Taken before the first page begins: the document may already hold pages, which pageDone()
    // subtracts.
    const int firstPage = m_firstPage = m_out.pageCount();
    // Datasets the template asks to close are closed however the run ends.
    const auto closer = qScopeGuard([this] { m_eval.closeUsed(); });

    m_eval.runCalls(m_in.script.mainBlock());
    for (const Page* page : m_in.pages) {
        m_pages.beginPage(*page);
        QList<Band*> headers, groups;
        for (Band* b : page->bands()) {
            switch (b->kind) {
            case Band::Kind::Header: headers.append(b); break;
            case Band::Kind::GroupHeader: groups.append(b); break;
            case Band::Kind::MasterData:
                // A master uses up the bands collected above it, so the next one on the page
                // starts with none.
                runMaster(*b, headers, groups);
                headers.clear();
                groups.clear();
                break;
            default: break;
            }
        }
        m_pages.endPage();
    }

    // The document's whole count, not the run's: a run adding 2 pages to 3 writes "5".
    m_out.pages.fillPageTotal(firstPage, QString::number(m_out.pageCount()));
}

void Runtime::runMaster(const Band& band, const QList<Band*>& headers, const QList<Band*>& groups)
{
    DataSource* ds = nullptr;
    if (!band.dataset.isEmpty()) {
        ds = m_eval.source(band.dataset);
        ds->first();
    }
    QList<QVariant> last(groups.size());
    bool first = true;
    int printed = 0;
    int line = 0;
    m_eval.setLine(0);
    // A rowCount of 0 sets no limit; 3 stops after 3 rows even if the dataset has more. Headers
    // and groups print inside the loop, so an empty dataset prints none of them.
    while ((band.rowCount == 0 || printed < band.rowCount) && (!ds || !ds->eof())) {
        m_in.step();
        m_eval.setLine(++line);
        if (first)
            for (const Band* h : headers)
                m_pages.printBand(*h);
        // A change of an outer group starts every inner group again.
        qsizetype from = -1;
        for (qsizetype i = 0; i < groups.size(); ++i) {
            const QVariant v = m_eval.value(groups[i]->condition, groups[i]->objectName());
            if (from < 0 && (first || !sameValue(v, last[i])))
                from = i;
            // Kept for every group, even past the first change, or the next row would compare with
            // a stale value. From (A, 1) to (B, 1), `from` is 0 and both groups print.
            last[i] = v;
        }
        if (from >= 0)
            for (qsizetype i = from; i < groups.size(); ++i)
                m_pages.printBand(*groups[i]);
        m_pages.printBand(band);
        first = false;
        ++printed;
        if (ds)
            ds->next();
    }
}

void Runtime::beforePrint(const Band& band)
{
    m_eval.runEvent(band);
}

BandOutput Runtime::render(const Band& band)
{
    // Returns before any view is evaluated, so a hidden band's expressions do not run here.
    if (!band.visible)
        return {};
    m_values.clear();
    for (const View* v : m_layout.viewsOf(band)) {
        if (!v->visible)
            continue;
        ViewValue value;
        value.view = v;
        if (const auto* m = qobject_cast<const Memo*>(v)) {
            Evaluator::Printed printed = m_eval.print(*m);
            value.text = std::move(printed.text);
            value.format = printed.format;
            value.value = printed.value;
            value.derivation = printed.derivation;
        } else if (const auto* pic = qobject_cast<const Picture*>(v)) {
            if (!pic->dataset.isEmpty()) {
                bool unreadable = false;
                value.image = m_images.image(m_eval.fieldValue(pic->dataset, pic->field), &unreadable);
                if (unreadable) {
                    // Named as the template's expressions name it: the dataset's user name.
                    const DatasetBinding* b = m_in.binding(pic->dataset);
                    const QString dataset = b && !b->userName.isEmpty() ? b->userName : pic->dataset;
                    m_in.warn(QStringLiteral("aviso: no se pudo leer el logotipo «%1.%2»; el reporte sale sin él").arg(dataset, pic->field));
                }
            }
        }
        m_values.push_back(std::move(value));
    }
    return m_layout.layout(band, m_values);
}

void Runtime::step()
{
    m_in.step();
}

void Runtime::pageDone()
{
    m_in.pageDone(m_out.pageCount() - m_firstPage, m_out.pageCount());
}

} // namespace rpt

/*
 * Carries a report from template to output: loading a template replaces the pages, bindings and
 * variables and drops the last result, a run turns them into a PreparedReport, and printing and
 * export work from that document. Both outputs first run the report when it has no result or only
 * the pages of a cancelled run. A run builds its document in a local variable and installs it at
 * the end, so a failed run leaves the previous result in place. Cancelling is one flag shared by
 * nested operations and tested between steps and pages. The template and the page layout cannot
 * change during a run.
 */
#include "engine/Report.h"

#include "engine/PagePainter.h"
#include "engine/Runtime.h"
#include "engine/XlsxExport.h"

#include <QFile>
#include <QMetaMethod>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>

namespace rpt {

// A cancellable operation. Only the outermost one clears the request, so exportTo's own run
// keeps a cancel made during it.
class Report::Operation
{
public:
    explicit Operation(Report& report) : m_report(report)
    {
        // The count is compared before it goes up, so just the step from 0 to 1 clears the flag.
        // Relaxed order is enough because the flag publishes no other data.
        if (m_report.m_operations++ == 0)
            m_report.m_cancel.store(false, std::memory_order_relaxed);
    }
    ~Operation() { --m_report.m_operations; }
    // A copy would lower the count twice for one raise, and a later nested operation could then
    // pass for the outermost and clear a pending cancel.
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    Report& m_report;
};

Report::Report(QObject* parent) : QObject(parent)
{
    installFontSubstitutions();
}

Report::~Report() = default;

void Report::loadTemplate(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("No se pudo abrir la plantilla %1: %2").arg(path, file.errorString()));
    loadTemplate(file, path);
}

void Report::loadTemplate(QIODevice& device, const QString& sourceName)
{
    if (m_running)
        throw ReportError(QStringLiteral("No se puede cambiar la plantilla mientras el reporte se prepara"));
    // Reads the whole document before touching the report, so a template that fails to load leaves
    // the current pages, filters and result as they were.
    TemplateDocument doc = loadTemplateDocument(device, sourceName);
    m_memos.clear();
    qDeleteAll(m_pages);
    qDeleteAll(m_exports);
    m_pages.clear();
    m_exports.clear();
    for (auto& page : doc.pages) {
        // The report becomes the QObject parent before the unique_ptr lets go. That gives the page
        // an owner and also makes it reachable by findChild, on which findObject and the memo
        // table of a run depend.
        page->setParent(this);
        m_pages.append(page.release());
    }
    for (auto& f : doc.exports) {
        f->setParent(this);
        m_exports.append(f.release());
    }
    // Every report can go to a spreadsheet, whether or not its template names the filter.
    if (std::none_of(m_exports.cbegin(), m_exports.cend(), [](ExportFilter* f) { return qobject_cast<XlsxExport*>(f); })) {
        auto* xlsx = new XlsxExport(this);
        xlsx->setObjectName(QStringLiteral("XlsxExport"));
        m_exports.append(xlsx);
    }
    m_settings = doc.settings;
    m_bindings = doc.datasets;
    // Variables set before the load are dropped here, unlike the data sources given to setDataset
    // and the functions from addFunction, which stay for the new template.
    m_variables.clear();
    for (const VariableDef& v : doc.variables)
        m_variables.append({v.name, v.category, v.value});
    m_scriptText = doc.scriptText;
    m_script = doc.script;
    m_prepared = {};
    m_cancelledAtPage = 0;
    // The saved paper belongs to the old pages; kept, it would let resetPageLayout write it into
    // the new ones.
    m_templatePaper.clear();
    // A name the report already has wins over the template's.
    if (!doc.name.isEmpty() && objectName().isEmpty())
        setObjectName(doc.name);
}

Component* Report::findObject(const QString& name) const
{
    // findChild takes a null name as "any name" and would return an arbitrary component.
    if (name.isEmpty())
        return nullptr;
    return findChild<Component*>(name);
}

// The table is filled at the start of each run and emptied when a template loads, so before the
// first run the lookup falls through to the slower search of the object tree.
Memo* Report::memo(const QString& name) const
{
    // A memo renamed since the table was made is looked up afresh.
    if (Memo* m = m_memos.value(name).data(); m && m->objectName() == name)
        return m;
    return findObject<Memo>(name);
}

// Matches either name of a binding without regard to case; the first match in template order wins.
// The pointer refers into m_bindings, so it must not be kept across loadTemplate.
const DatasetBinding* Report::bindingFor(const QString& name) const
{
    for (const DatasetBinding& b : m_bindings)
        if (b.userName.compare(name, Qt::CaseInsensitive) == 0 || b.name.compare(name, Qt::CaseInsensitive) == 0)
            return &b;
    return nullptr;
}

void Report::setDataset(const QString& name, DataSource* source)
{
    // Kept under the name given, so a binding may be made before or after the template loads.
    const QString key = name.toLower();
    if (source)
        m_sources.insert(key, source);
    else
        m_sources.remove(key);
}

// A source may have been registered under either name of its binding, whichever of the two is
// asked for. With a binding whose userName is "Sales" and name is "Data1", a request for "DATA1"
// looks for "sales" and then "data1". A name without a binding is looked up directly, and null
// means no source.
DataSource* Report::dataset(const QString& name) const
{
    if (const DatasetBinding* b = bindingFor(name)) {
        if (DataSource* s = m_sources.value(b->userName.toLower()))
            return s;
        return m_sources.value(b->name.toLower());
    }
    return m_sources.value(name.toLower());
}

qsizetype Report::variableIndex(const QString& name) const
{
    for (qsizetype i = 0; i < m_variables.size(); ++i)
        if (m_variables[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void Report::setVariable(const QString& name, const QVariant& value, const QString& category)
{
    if (name.trimmed().isEmpty() || name.startsWith(QLatin1Char(' ')))
        throw ReportError(QStringLiteral("Nombre de variable \"%1\" no válido").arg(name));
    const qsizetype i = variableIndex(name);
    if (i < 0) {
        m_variables.append({name, category, value});
        return;
    }
    m_variables[i].value = value;
    // An empty category means "leave it", so updating just the value does not lose the grouping.
    // The spelling of the name also stays as first given.
    if (!category.isEmpty())
        m_variables[i].category = category;
}

QVariant Report::variable(const QString& name) const
{
    const qsizetype i = variableIndex(name);
    return i < 0 ? QVariant() : m_variables[i].value;
}

QString Report::variableCategory(const QString& name) const
{
    const qsizetype i = variableIndex(name);
    return i < 0 ? QString() : m_variables[i].category;
}

QStringList Report::variableNames() const
{
    QStringList names;
    for (const Variable& v : m_variables)
        names.append(v.name);
    return names;
}

// Declaring a function again under the same name, in any case, replaces the entry where it stands
// instead of adding a second one that function() would never reach.
void Report::addFunction(const QString& declaration, const QString& category, const QString& description)
{
    FunctionDeclaration f = FunctionDeclaration::parse(declaration);
    f.category = category;
    f.description = description;
    for (FunctionDeclaration& existing : m_functions)
        if (existing.name.compare(f.name, Qt::CaseInsensitive) == 0) {
            existing = f;
            return;
        }
    m_functions.append(f);
}

// The result points into m_functions, so a later addFunction may invalidate it.
const FunctionDeclaration* Report::function(const QString& name) const
{
    for (const FunctionDeclaration& f : m_functions)
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

void Report::checkCanPrepare() const
{
    if (!hasTemplate())
        throw ReportError(QStringLiteral("El reporte %1 no tiene plantilla").arg(objectName()));
    if (m_running)
        throw ReportError(QStringLiteral("El reporte %1 ya se está preparando").arg(objectName()));
}

// The table exists only while a run is on. Outside one the answer is 0, which a TextItem reads as
// "no derivation".
quint32 Report::addDerivation(const Derivation& derivation)
{
    return m_runDerivations ? m_runDerivations->add(derivation) : 0;
}

bool Report::prepareReport(bool clearLast)
{
    prepare(clearLast, nullptr);
    return !m_prepared.isEmpty();
}

bool Report::prepareReport(bool clearLast, RunObserver* observer)
{
    prepare(clearLast, observer);
    return !m_prepared.isEmpty();
}

// Runs the template into a new document, or after the pages of the last one when clearLast is
// false. Exceptions reach the caller, and m_prepared is replaced only on success or for the kept
// pages of a cancelled run.
void Report::prepare(bool clearLast, RunObserver* observer)
{
    checkCanPrepare();
    const Operation operation(*this);
    if (OnBeginRun)
        OnBeginRun();
    // Declared after OnBeginRun has returned, so OnEndRun follows each run that got past it,
    // however the run ends. On success it comes after reportPrepared.
    const auto ended = qScopeGuard([this] { if (OnEndRun) OnEndRun(); });
    // Appending works on a copy, whose pages are shared with m_prepared until changed, so a
    // failure midway does not leave half a run attached to the previous result.
    PreparedReport result = clearLast ? PreparedReport{} : m_prepared;
    const int before = result.pageCount();
    m_donePages = before;
    try {
        m_running = true;
        m_observer = observer;
        // This pointer, like m_live below, refers into the local result, which therefore has to
        // stay where it is until the guard clears both.
        m_runDerivations = &result.derivations();
        ++m_runNumber;
        if (observer && observer->showsPages()) {
            m_live = &result;
            m_livePages = result.pageCount();
        }
        // Lives inside the try block, so it has run before the catch handler or the code after the
        // block moves the result away. No pointer into the moved document survives, and the report
        // no longer counts as running when reportPrepared is emitted.
        const auto reset = qScopeGuard([this] {
            m_running = false;
            m_observer = nullptr;
            m_runDerivations = nullptr;
            m_live = nullptr;
            m_livePages = 0;
        });
        // Filled by position, so the order of these entries must follow the order of the fields in
        // RunInput.
        const RunInput input{
            m_pages, m_script, m_bindings, OnGetValue, OnUserFunction,
            [this](const QString& name) { return dataset(name); },
            [this](const QString& name) { return bindingFor(name); },
            [this](const QString& name) -> std::optional<QVariant> {
                // An empty optional means no such variable, which differs from a variable that
                // exists and holds a null QVariant.
                const qsizetype i = variableIndex(name);
                return i < 0 ? std::nullopt : std::optional<QVariant>(m_variables[i].value);
            },
            [this](const QString& name) { return function(name); },
            [this] { runStep(); },
            [this](int runPages, int documentPages) { runPageDone(runPages, documentPages); },
            [this](const QString& message) { warn(message); },
        };
        m_memos.clear();
        for (Memo* m : findChildren<Memo*>())
            m_memos.insert(m->objectName(), m);
        Runtime(input, result).run();
        // Catches a cancel requested after the last step or page check, which would otherwise be
        // ignored and the result kept as complete.
        throwIfCancelled({});
    } catch (const ReportCancelled&) {
        // The pages finished so far become the result when the observer asks for them.
        if (observer && observer->keepsCancelledPages() && m_donePages > before) {
            // Cuts off a page still being filled. If the document had 3 pages and the cancel comes
            // after page 5 is done while page 6 is in progress, m_donePages is 5, more than the 3
            // before, and pages 1 to 5 stay.
            result.pages.resize(m_donePages);
            m_prepared = std::move(result);
            m_prepared.title = title();
            m_resultFromTemplate = true;
            // A value above zero marks the result as partial: it can be looked at, but
            // ensurePrepared runs the report again before printing or exporting it.
            m_cancelledAtPage = m_donePages;
        }
        throw;
    }
    m_prepared = std::move(result);
    m_prepared.title = title();
    m_resultFromTemplate = true;
    m_cancelledAtPage = 0;
    emit reportPrepared();
}

void Report::warn(const QString& message)
{
    // With nobody connected the message goes to the log instead of vanishing. It is passed as an
    // argument to "%s" so that percent signs in it are not read as format codes.
    if (isSignalConnected(QMetaMethod::fromSignal(&Report::warning)))
        emit warning(message);
    else
        qWarning("%s", qPrintable(message));
}

void Report::throwIfCancelled(const QString& message) const
{
    if (m_cancel.load(std::memory_order_relaxed))
        throw message.isEmpty() ? ReportCancelled() : ReportCancelled(message);
}

// The observer is called before the flag is tested, so a cancel made from within step() stops the
// run at once.
void Report::runStep()
{
    if (m_observer)
        m_observer->step();
    throwIfCancelled({});
}

void Report::runPageDone(int runPages, int documentPages)
{
    // Both counts are updated before anything here can throw, so a cancel at this point still
    // counts the page just finished. They cover the whole document, earlier pages included, as the
    // comparison in prepare needs.
    m_livePages = documentPages;
    m_donePages = documentPages;
    if (m_observer)
        m_observer->pageDone(documentPages);
    emit progress(runPages);
    throwIfCancelled({});
}

void Report::showReport(bool clearLast)
{
    if (!m_viewer)
        throw ReportError(QStringLiteral("El reporte %1 no tiene dónde mostrarse").arg(objectName()));
    // Checked before the viewer is called, so a report that cannot run raises its error without a
    // viewer being opened for it.
    checkCanPrepare();
    m_viewer->showReport(*this, clearLast);
}

void Report::ensurePrepared()
{
    if (m_prepared.isEmpty() || m_cancelledAtPage > 0)
        prepareReport();
}

bool Report::print()
{
    if (!m_printer)
        throw ReportError(QStringLiteral("No hay ninguna impresora disponible"));
    // Held around the whole command. If the printer prepares first and paints afterwards, both are
    // nested operations, and a cancel made during the first is not cleared by the start of the
    // second.
    const Operation operation(*this);
    return m_printer->print(*this);
}

bool Report::printPrepared()
{
    if (!m_printer)
        throw ReportError(QStringLiteral("No hay ninguna impresora disponible"));
    ensurePrepared();
    return m_printer->printPrepared(*this);
}

// Paints the pages the device's range asks for, or all of them. The stoppable flag governs just
// the painting loop; a run started here by ensurePrepared can be cancelled regardless.
void Report::print(QPagedPaintDevice& device, bool stoppable, RunObserver* observer)
{
    const Operation operation(*this);
    ensurePrepared();
    const QPageRanges ranges = device.pageRanges();
    // Device ranges count from 1 and page indexes from 0. Pages 2 to 4 of a 3-page document become
    // 1 to 3, then 1 to 2 after clamping; a range wholly past the end prints nothing.
    int from = ranges.isEmpty() ? 0 : ranges.firstPage() - 1;
    int to = ranges.isEmpty() ? m_prepared.pageCount() - 1 : ranges.lastPage() - 1;
    from = qMax(0, from);
    to = qMin(to, m_prepared.pageCount() - 1);
    if (from > to)
        return;
    auto setPage = [&](int i) {
        const QSizeF mm = m_prepared.pages.pageSize(i) / UnitsPerMm;
        // QPageSize describes the upright sheet and the orientation turns it: a page 297 mm wide
        // and 210 mm high is sent as 210 x 297, landscape. Margins are zero because the items
        // already carry page coordinates.
        const QSizeF portrait(qMin(mm.width(), mm.height()), qMax(mm.width(), mm.height()));
        device.setPageLayout(QPageLayout(QPageSize(portrait, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch),
                                         mm.width() > mm.height() ? QPageLayout::Landscape : QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    };
    // The first page's layout has to be in place before the painter begins on the device.
    setPage(from);
    QPainter painter;
    PagePainter pages(m_prepared);
    if (!painter.begin(&device))
        throw ReportError(QStringLiteral("No se pudo iniciar la impresión"));
    try {
        for (int i = from; i <= to; ++i) {
            if (stoppable)
                throwIfCancelled(QStringLiteral("Impresión del reporte cancelada por el usuario"));
            if (i > from) {
                // A new layout takes effect with the page that follows, so it is set before
                // newPage. Pages of equal size skip the call.
                if (m_prepared.pages.pageSize(i) != m_prepared.pages.pageSize(i - 1))
                    setPage(i);
                device.newPage();
            }
            pages.paint(painter, i, unitScale(&device));
            // Counts pages painted from 1, not document pages: printing pages 3 to 5 reports 1, 2,
            // 3.
            if (observer)
                observer->pageDone(i - from + 1);
        }
    } catch (...) {
        painter.end();
        throw;
    }
    painter.end();
}

QStringList Report::exportTo(ExportFilter& filter, const QString& path)
{
    return exportTo(filter, path, std::nullopt, nullptr);
}

QStringList Report::exportTo(ExportFilter& filter, const QString& path, std::optional<std::pair<int, int>> pages,
                             RunObserver* observer)
{
    const Operation operation(*this);
    ensurePrepared();
    // Called by the filter as it writes pages. The cancel leaves through the filter as an
    // exception, so it ends the export from inside exportDocument.
    const ExportFilter::PageHook hook(filter, [this, observer](int written) {
        if (observer)
            observer->pageDone(written);
        throwIfCancelled(QStringLiteral("Exportación del reporte cancelada por el usuario"));
    });
    m_prepared.outline = outline();
    const QMetaObject::Connection warnings = connect(&filter, &ExportFilter::warning, this, &Report::warn);
    // A filter outlives the export and may be used again; left connected, it would deliver each
    // warning once more for each earlier export.
    const auto disconnect = qScopeGuard([&warnings] { QObject::disconnect(warnings); });
    if (!pages || (pages->first <= 0 && pages->second >= m_prepared.pageCount() - 1))
        return filter.exportDocument(m_prepared, path);
    // The pair is 0-based and inclusive. For a 5-page document, (2, 9) exports indexes 2 to 4,
    // while (7, 9) gives 7 to 4 and raises the error, worded with pages 8 and 10. A range covering
    // everything was handled above without making an extract.
    const int from = qMax(0, pages->first);
    const int to = qMin(pages->second, m_prepared.pageCount() - 1);
    if (from > to)
        throw ReportError(QStringLiteral("El reporte no tiene las páginas %1 a %2").arg(pages->first + 1).arg(pages->second + 1));
    return filter.exportDocument(m_prepared.extract(from, to), path);
}

// Filters of the template come first and stand for their kind. Each remaining kind gets a default
// filter, created on first request and kept in m_defaultExports, so later calls return the same
// objects, owned by the report.
QList<ExportFilter*> Report::exportFormats()
{
    QList<ExportFilter*> all = m_exports;
    for (const ExportFormat& format : ExportFilter::formats()) {
        const bool declared = std::any_of(m_exports.cbegin(), m_exports.cend(), [&](const ExportFilter* f) { return f->kind() == format.kind; });
        if (declared)
            continue;
        auto it = std::find_if(m_defaultExports.cbegin(), m_defaultExports.cend(), [&](const ExportFilter* f) { return f->kind() == format.kind; });
        if (it == m_defaultExports.cend()) {
            ExportFilter* f = format.create().release();
            f->setParent(this);
            f->setKind(format.kind);
            m_defaultExports.append(f);
            // Appending may reallocate the list and invalidates the iterator, so it is taken
            // again.
            it = m_defaultExports.cend() - 1;
        }
        all.append(*it);
    }
    return all;
}

// Takes one memo from each group header band, the topmost and, at equal height, the leftmost, and
// lists each printed text that came from a memo of that name. Memos at top 10 with lefts 50 and 5
// yield the second. The match is by object name, since printed texts keep no link to their band.
QList<Report::OutlineEntry> Report::outline() const
{
    QSet<QString> headings;
    for (const Page* page : m_pages)
        for (const Band* band : page->bands()) {
            if (band->kind != Band::Kind::GroupHeader)
                continue;
            const Memo* first = nullptr;
            for (const View* v : band->views())
                if (const auto* m = qobject_cast<const Memo*>(v)) {
                    if (!first || m->rect.top() < first->rect.top()
                        || (m->rect.top() == first->rect.top() && m->rect.left() < first->rect.left()))
                        first = m;
                }
            if (first)
                headings.insert(first->objectName());
        }
    QList<OutlineEntry> entries;
    if (headings.isEmpty())
        return entries;
    const PreparedReport& doc = document();
    const int pages = documentPageCount();
    for (int p = 0; p < pages && p < doc.pageCount(); ++p)
        for (const PageItem& item : doc.pages[p].items)
            if (const auto* t = std::get_if<TextItem>(&item); t && headings.contains(t->objectName))
                entries.append({t->content, p, t->rect});
    return entries;
}

// Describes the first page alone, though setPageLayout applies to all of them. Without pages it
// returns an invalid layout, which setPageLayout ignores.
QPageLayout Report::pageLayout() const
{
    if (m_pages.isEmpty())
        return {};
    const Page& p = *m_pages.first();
    const QSizeF portrait(qMin(p.paperWidthMm, p.paperHeightMm), qMax(p.paperWidthMm, p.paperHeightMm));
    return QPageLayout(QPageSize(portrait, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch),
                       p.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(p.leftMarginMm, p.topMarginMm, p.rightMarginMm, p.bottomMarginMm), QPageLayout::Millimeter);
}

void Report::setPageLayout(const QPageLayout& layout)
{
    if (m_running)
        throw ReportError(QStringLiteral("No se puede cambiar la página mientras el reporte se prepara"));
    if (!layout.isValid())
        return;
    // Saved on the first change only, so after several changes resetPageLayout still goes back to
    // the template's paper rather than to the previous choice.
    if (m_templatePaper.isEmpty())
        for (const Page* p : std::as_const(m_pages))
            m_templatePaper.append({p->paperWidthMm, p->paperHeightMm, p->leftMarginMm, p->topMarginMm,
                                    p->rightMarginMm, p->bottomMarginMm, p->paperSize, p->landscape});
    const QSizeF size = layout.pageSize().size(QPageSize::Millimeter);
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    for (Page* p : std::as_const(m_pages)) {
        // The paper's own size; the page's orientation turns it.
        p->paperWidthMm = size.width();
        p->paperHeightMm = size.height();
        p->landscape = layout.orientation() == QPageLayout::Landscape;
        p->leftMarginMm = margins.left();
        p->topMarginMm = margins.top();
        p->rightMarginMm = margins.right();
        p->bottomMarginMm = margins.bottom();
    }
}

void Report::resetPageLayout()
{
    if (m_running)
        throw ReportError(QStringLiteral("No se puede cambiar la página mientras el reporte se prepara"));
    for (qsizetype i = 0; i < m_templatePaper.size() && i < m_pages.size(); ++i) {
        const PaperOfPage& t = m_templatePaper[i];
        Page* p = m_pages[i];
        p->paperWidthMm = t.width;
        p->paperHeightMm = t.height;
        p->leftMarginMm = t.left;
        p->topMarginMm = t.top;
        p->rightMarginMm = t.right;
        p->bottomMarginMm = t.bottom;
        p->paperSize = t.size;
        p->landscape = t.landscape;
    }
    // Emptied so that the next setPageLayout saves the paper again; until then a second reset does
    // nothing.
    m_templatePaper.clear();
}

void Report::loadPreparedReport(const QString& path)
{
    // A load that throws does so before the assignment, and the current result survives.
    m_prepared = PreparedReport::load(path);
    // A loaded document counts as complete; a leftover mark from a cancelled run would make
    // ensurePrepared replace it with a new run.
    m_cancelledAtPage = 0;
    m_prepared.title = title();     // the file does not keep it
    m_resultFromTemplate = false;
}

void ReportStandIn::showReport(Report& report, bool clearLast)
{
    // The report is prepared before onShow is called, so the handler finds the finished result; a
    // failed or cancelled run throws past it.
    report.prepareReport(clearLast);
    if (onShow)
        onShow(report);
}

bool ReportStandIn::print(Report& report)
{
    // The host's print command must print the data as it is now, not an earlier preview.
    report.prepareReport();
    return printPrepared(report);
}

bool ReportStandIn::printPrepared(Report& report)
{
    if (onPrint)
        onPrint(report);
    return true;
}

} // namespace rpt

#include "engine/Report.h"

#include "engine/PagePainter.h"
#include "engine/PreviewWindow.h"
#include "engine/Runtime.h"
#include "engine/XlsxExport.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QShortcut>
#include <algorithm>
#include <memory>

namespace rpt {

namespace {

Report::Hook& previewHook()
{
    static Report::Hook hook;
    return hook;
}

Report::Hook& printHook()
{
    static Report::Hook hook;
    return hook;
}

// While a non-modal preview's run goes on, the user's input reaches only that window (and the
// dialogs it opens): the host's datasets must not move under the run.
class InputBlocker : public QObject
{
public:
    explicit InputBlocker(QWidget* allowed) : m_allowed(allowed) { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Drop:
            if (auto* w = qobject_cast<QWidget*>(watched))
                return !allowed(w);
            return false;
        case QEvent::Shortcut:
            if (auto* a = qobject_cast<QAction*>(watched)) {
                for (QObject* o : a->associatedObjects())
                    if (auto* w = qobject_cast<QWidget*>(o); w && allowed(w))
                        return false;
                return true;
            }
            if (auto* sc = qobject_cast<QShortcut*>(watched))
                if (auto* w = qobject_cast<QWidget*>(sc->parent()))
                    return !allowed(w);
            return false;
        default:
            return false;
        }
    }

private:
    bool allowed(QWidget* w) const
    {
        for (QWidget* top = w->window(); top; top = top->parentWidget() ? top->parentWidget()->window() : nullptr)
            if (top == m_allowed)
                return true;
        return false;
    }

    QPointer<QWidget> m_allowed;
};

} // namespace

// An interactive run. The layout stays on this thread (the host's handlers and datasets are not
// thread-safe) and lets the windows breathe between bands: pending events are processed at a
// bounded rate, not after every object.
class Report::Session
{
public:
    explicit Session(bool showsPages) : showsPages(showsPages) { m_clock.start(); }
    virtual ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    virtual void step()
    {
        if (m_clock.hasExpired(IntervalMs))
            pump();
    }
    virtual void pageDone(int documentPages)
    {
        Q_UNUSED(documentPages);
        step();
    }

    const bool showsPages;      // the preview shows the pages of the run as they are finished

protected:
    void pump()
    {
        QCoreApplication::processEvents();
        m_clock.restart();
    }
    qint64 elapsed() const { return m_clock.elapsed(); }

private:
    static constexpr qint64 IntervalMs = 40;
    QElapsedTimer m_clock;
};

// A cancellable operation. Only the outermost one clears the request, so exportTo's own run
// keeps a cancel made during it.
class Report::Operation
{
public:
    explicit Operation(Report& report) : m_report(report)
    {
        if (m_report.m_operations++ == 0)
            m_report.m_cancel.store(false, std::memory_order_relaxed);
    }
    ~Operation() { --m_report.m_operations; }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    Report& m_report;
};

Report::Report(QObject* parent) : QObject(parent)
{
    installFontSubstitutions();
}

Report::~Report()
{
    delete m_preview.data();
}

PreviewWindow* Report::previewWindow() const
{
    return m_preview ? m_preview.data() : m_modalPreviewWindow;
}

void Report::setPreviewHook(Hook hook)
{
    previewHook() = std::move(hook);
}

void Report::setPrintHook(Hook hook)
{
    printHook() = std::move(hook);
}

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
    TemplateDocument doc = loadTemplateDocument(device, sourceName);
    qDeleteAll(m_pages);
    qDeleteAll(m_exports);
    m_pages.clear();
    m_exports.clear();
    for (auto& page : doc.pages) {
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
    m_variables.clear();
    for (const VariableDef& v : doc.variables)
        m_variables.append({v.name, v.category, v.value});
    m_scriptText = doc.scriptText;
    m_script = doc.script;
    m_prepared = {};
    if (!doc.name.isEmpty() && objectName().isEmpty())
        setObjectName(doc.name);
}

Component* Report::findObject(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    return findChild<Component*>(name);
}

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

bool Report::prepareReport(bool clearLast)
{
    prepare(clearLast, nullptr);
    return !m_prepared.isEmpty();
}

void Report::prepare(bool clearLast, Session* session)
{
    checkCanPrepare();
    const Operation operation(*this);
    PreparedReport result = clearLast ? PreparedReport{} : m_prepared;
    {
        m_running = true;
        m_session = session;
        if (session && session->showsPages) {
            m_live = &result;
            m_livePages = result.pageCount();
        }
        const auto reset = qScopeGuard([this] {
            m_running = false;
            m_session = nullptr;
            m_live = nullptr;
            m_livePages = 0;
        });
        Runtime(*this, result).run();
        throwIfCancelled({});
    }
    m_prepared = std::move(result);
    emit reportPrepared();
}

void Report::throwIfCancelled(const QString& message) const
{
    if (m_cancel.load(std::memory_order_relaxed))
        throw message.isEmpty() ? ReportCancelled() : ReportCancelled(message);
}

void Report::runStep()
{
    if (m_session)
        m_session->step();
    throwIfCancelled({});
}

void Report::runPageDone(int runPages, int documentPages)
{
    m_livePages = documentPages;
    if (m_session)
        m_session->pageDone(documentPages);
    emit progress(runPages);
    throwIfCancelled({});
}

void Report::showReport(bool clearLast)
{
    if (previewHook()) {
        prepareReport(clearLast);
        previewHook()(*this);
        return;
    }
    checkCanPrepare();

    // The window opens first and shows each page as the run finishes it.
    std::unique_ptr<PreviewWindow> modal;
    QPointer<PreviewWindow> window;
    if (m_modalPreview) {
        modal = std::make_unique<PreviewWindow>(*this);
        modal->setWindowModality(Qt::ApplicationModal);
        window = modal.get();
        m_modalPreviewWindow = modal.get();
    } else {
        if (!m_preview) {
            m_preview = new PreviewWindow(*this);
            m_preview->setAttribute(Qt::WA_DeleteOnClose);
        }
        window = m_preview.data();
    }
    const auto forget = qScopeGuard([this] { m_modalPreviewWindow = nullptr; });

    class PreviewRun : public Session
    {
    public:
        explicit PreviewRun(PreviewWindow* w) : Session(true), window(w) {}
        void pageDone(int) override
        {
            if (window)
                window->runProgress();
            // The first page shows at once; later ones at the session's pace.
            if (first) {
                first = false;
                pump();
            } else {
                step();
            }
        }
        QPointer<PreviewWindow> window;
        bool first = true;
    } session(window);

    bool byUser = false;
    const QMetaObject::Connection cancelling = connect(window, &PreviewWindow::cancelRequested, this, [this, &byUser] {
        byUser = true;
        cancel();
    });
    const auto disconnect = qScopeGuard([&cancelling] { QObject::disconnect(cancelling); });
    auto closeWindow = [&] {
        if (!window)
            return;
        window->endRun();
        window->close();
    };

    window->beginRun();
    if (window->isVisible())
        window->raise();
    else
        window->show();
    try {
        std::unique_ptr<InputBlocker> blocker;
        if (!modal)
            blocker = std::make_unique<InputBlocker>(window);
        prepare(clearLast, &session);
    } catch (const ReportCancelled&) {
        closeWindow();
        if (byUser)
            return;     // the user asked for it: nothing to report
        throw;
    } catch (...) {
        closeWindow();
        throw;
    }
    if (!window)
        return;
    window->endRun();
    if (modal)
        modal->exec();
}

void Report::ensurePrepared()
{
    if (m_prepared.isEmpty())
        prepareReport();
}

bool Report::print()
{
    const Operation operation(*this);
    // The host's print command must print the data as it is now, not an earlier preview.
    if (printHook() || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        prepareReport();
        return printPrepared();
    }

    // A long run shows its progress, and its Cancel button stops it.
    class PrintRun : public Session
    {
    public:
        explicit PrintRun(Report& report) : Session(false)
        {
            // Over the window the user printed from, which may go before the dialog does.
            dialog = new QProgressDialog(QApplication::activeWindow());
            dialog->setObjectName(QStringLiteral("PrintProgress"));
            dialog->setWindowTitle(QStringLiteral("Imprimir"));
            dialog->setLabelText(QStringLiteral("Preparando el reporte para imprimir…"));
            dialog->setCancelButtonText(QStringLiteral("Cancelar"));
            dialog->setRange(0, 0);
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->setMinimumDuration(0);
            dialog->setAutoClose(false);
            dialog->setAutoReset(false);
            dialog->reset();        // no showing by itself: this run decides when
            dialog->hide();
            connect(dialog.data(), &QProgressDialog::canceled, &report, [this, &report] {
                byUser = true;
                report.cancel();
            });
        }
        ~PrintRun() override { delete dialog.data(); }
        void step() override
        {
            // Events wait until the dialog shows, so nothing else takes input meanwhile.
            if (!dialog)
                return;
            if (!dialog->isVisible()) {
                if (elapsed() < ShowAfterMs)
                    return;
                dialog->show();
                pump();
                return;
            }
            Session::step();
        }
        void pageDone(int pages) override
        {
            if (dialog)
                dialog->setLabelText(QStringLiteral("Preparando el reporte para imprimir… %1 páginas").arg(pages));
            step();
        }
        const qint64 ShowAfterMs = 500;
        QPointer<QProgressDialog> dialog;
        bool byUser = false;
    } session(*this);

    try {
        prepare(true, &session);
    } catch (const ReportCancelled&) {
        if (session.byUser)
            return false;   // as when the user cancels the print dialog
        throw;
    }
    delete session.dialog.data();
    return printPrepared();
}

bool Report::printPrepared()
{
    ensurePrepared();
    if (printHook()) {
        printHook()(*this);
        return true;
    }
    QPrinter printer(QPrinter::HighResolution);
    if (!m_settings.printer.isEmpty() && m_settings.printer != QLatin1String("Por defecto"))
        printer.setPrinterName(m_settings.printer);
    if (m_showPrintDialog) {
        // The dialog also offers printing to a file, so no installed printer is no error yet.
        QPrintDialog dialog(&printer);
        dialog.setMinMax(1, m_prepared.pageCount());
        if (dialog.exec() != QDialog::Accepted)
            return false;
    }
    if (printer.outputFormat() == QPrinter::NativeFormat && (!printer.isValid() || printer.printerName().isEmpty()))
        throw ReportError(QStringLiteral("No hay ninguna impresora disponible"));
    print(printer);
    return true;
}

void Report::print(QPrinter& printer)
{
    const Operation operation(*this);
    ensurePrepared();
    int from = printer.fromPage() > 0 ? printer.fromPage() - 1 : 0;
    int to = printer.toPage() > 0 ? printer.toPage() - 1 : m_prepared.pageCount() - 1;
    to = qMin(to, m_prepared.pageCount() - 1);
    if (from > to)
        return;
    printer.setFullPage(true);
    const QSizeF first = m_prepared.pages[from].size / UnitsPerMm;
    const QSizeF portrait(qMin(first.width(), first.height()), qMax(first.width(), first.height()));
    printer.setPageSize(QPageSize(portrait, QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch));
    printer.setPageOrientation(first.width() > first.height() ? QPageLayout::Landscape : QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter painter;
    PagePainter pages(m_prepared);
    if (!painter.begin(&printer))
        throw ReportError(QStringLiteral("No se pudo iniciar la impresión en %1").arg(printer.printerName()));
    // A printer's job cannot be taken back once painting began (the printing system would print
    // what it got), so only a print to a file stops half way, and leaves no file.
    const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
    for (int i = from; i <= to; ++i) {
        if (toFile && m_cancel.load(std::memory_order_relaxed)) {
            painter.end();
            QFile::remove(printer.outputFileName());
            throw ReportCancelled(QStringLiteral("Impresión del reporte cancelada por el usuario"));
        }
        if (i > from)
            printer.newPage();
        pages.paint(painter, i, unitScale(&printer));
    }
    painter.end();
}

QStringList Report::exportTo(ExportFilter& filter, const QString& path)
{
    const Operation operation(*this);
    ensurePrepared();
    const ExportFilter::PageHook hook(filter, [this](int) {
        throwIfCancelled(QStringLiteral("Exportación del reporte cancelada por el usuario"));
    });
    return filter.exportDocument(m_prepared, path);
}

void Report::loadPreparedReport(const QString& path)
{
    m_prepared = PreparedReport::load(path);
}

} // namespace rpt

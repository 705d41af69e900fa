#pragma once
// The report object: a template, the datasets and handlers the host binds to it, and the
// prepared pages of its last run. Errors of the engine are ReportError; whatever the host's
// handlers throw passes through unchanged and ends the run.

#include "engine/ReportObjects.h"
#include "engine/DataSource.h"
#include "engine/ExportFilter.h"
#include "engine/Format.h"
#include "engine/Frontend.h"
#include "engine/PreparedReport.h"
#include "engine/ReportError.h"
#include "engine/Template.h"

#include <QDateTime>
#include <QJsonObject>
#include <QHash>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QPagedPaintDevice;

namespace rpt {

class Report : public QObject
{
    Q_OBJECT
public:
    // Called for every name of a bracketed expression that is not a dataset field. A handler
    // that leaves value invalid lets the engine resolve the name (variables, system values).
    using GetValueHandler = std::function<void(const QString& name, QVariant& value)>;
    // Called for every call of a registered function, from the script or an expression.
    using UserFunctionHandler = std::function<void(const QString& name, const QVariantList& params, QVariant& result)>;

    explicit Report(QObject* parent = nullptr);
    ~Report() override;

    GetValueHandler OnGetValue;
    UserFunctionHandler OnUserFunction;
    // Around every run of the template (prepareReport, and the runs of showReport, print and
    // exportTo): OnBeginRun before its first band, OnEndRun once it has ended, however it
    // ended. What OnBeginRun throws stops the run before it starts; OnEndRun must not throw.
    std::function<void()> OnBeginRun;
    std::function<void()> OnEndRun;

    // Template. A path may be a Qt resource (":/report/frxZapel.xml"). A failed load keeps the
    // previous template.
    void loadTemplate(const QString& path);
    void loadTemplate(QIODevice& device, const QString& sourceName = {});
    bool hasTemplate() const { return !m_pages.isEmpty(); }
    const ReportSettings& settings() const { return m_settings; }
    // The template's title, else the report's name.
    QString title() const { return m_settings.title.isEmpty() ? objectName() : m_settings.title; }
    const QList<DatasetBinding>& datasetBindings() const { return m_bindings; }
    const Script& script() const { return m_script; }
    QString scriptText() const { return m_scriptText; }
    QList<Page*> pages() const { return m_pages; }

    // Any object of the tree by its exact name: pages, bands, memos, pictures, export filters.
    Component* findObject(const QString& name) const;
    template <typename T> T* findObject(const QString& name) const { return qobject_cast<T*>(findObject(name)); }
    // The memo of that exact name, or nullptr: what findObject<Memo> finds, from a table of the
    // template's memos made when a run starts, for handlers that set memos on every row.
    Memo* memo(const QString& name) const;
    QList<ExportFilter*> exportFilters() const { return m_exports; }

    // Records how a figure the host writes during a run was obtained, in the document being
    // prepared, and returns its index from 1 for Memo::setDerivation and for other derivations'
    // operands; equal derivations share one entry. Outside a run it records nothing and returns 0.
    quint32 addDerivation(const Derivation& derivation);
    // An entry recorded so far in the run in progress; nullptr outside a run or for 0.
    const Derivation* runDerivation(quint32 index) const { return m_runDerivations ? m_runDerivations->at(index) : nullptr; }
    // Counts the runs this report started: a host that keeps derivation indices between calls
    // knows they belong to the run in progress.
    quint64 runNumber() const { return m_runNumber; }
    // Who lists the rows behind the figures' derivations; null when nobody can (the report does
    // not own it).
    void setDerivationRowsSource(DerivationRowsSource* source) { m_rowsSource = source; }
    // The last run's figures as structured data, when the host that fills the report offers
    // them (an empty object otherwise): what a batch run writes for other systems to read.
    std::function<QJsonObject()> figuresAsData;
    // Whether the host that fills the report keeps its figures as data through a run (they cost
    // memory in proportion to the report, so only a run that writes them asks).
    bool collectFiguresAsData = false;
    DerivationRowsSource* derivationRowsSource() const { return m_rowsSource; }
    // Every format the report can be written in, for export dialogs and menus: the template's
    // filters first, then one with default settings for each other registered format
    // (ExportFilter::formats()). The report owns them.
    QList<ExportFilter*> exportFormats();

    // Datasets, by the binding's user name or its name. The report does not own them.
    void setDataset(const QString& name, DataSource* source);
    DataSource* dataset(const QString& name) const;

    // Report variables; names compare without regard to case.
    void setVariable(const QString& name, const QVariant& value, const QString& category = {});
    QVariant variable(const QString& name) const;
    QString variableCategory(const QString& name) const;
    QStringList variableNames() const;

    // Registers a user function: "Function CalcularValores(): Boolean;". Throws ReportError.
    void addFunction(const QString& declaration, const QString& category = {}, const QString& description = {});
    const FunctionDeclaration* function(const QString& name) const;
    QList<FunctionDeclaration> functions() const { return m_functions; }

    // Values print with the platform's FormatSettings as they stand during the run.

    // Runs the template over the datasets. clearLast false appends to the last result. Returns
    // true when pages were produced. On any error, and when cancelled, the previous result stays
    // as it was, unless the observer keeps a cancelled run's pages (RunObserver::keepsCancelledPages):
    // the pages it finished are then the result, marked incomplete (cancelledAtPage). A second
    // prepare while one runs is refused with ReportError.
    bool prepareReport(bool clearLast = true);
    // The same, followed by observer between bands and after each page.
    bool prepareReport(bool clearLast, RunObserver* observer);
    // Hands the report to its viewer (setViewer): the engine's windows lay it out while the
    // preview shows (modal, unless setModalPreview(false)); when the user stops that run from
    // the window, showReport returns; when a handler throws, or cancel() stops the run, the
    // exception reaches the caller. Either way the previous result stays. Without a viewer:
    // ReportError.
    void showReport(bool clearLast = true);
    // Hand the report to its printer (setPrinter): print prepares afresh and prints on the
    // template's printer (the default one), printPrepared prints the last result as it is;
    // false when the user gave up. Without a printer: ReportError.
    bool print();
    bool printPrepared();
    // Paints the last result on a paged device the caller set up (a printer, a PDF writer):
    // its page ranges are honoured, each page takes the size of the prepared page. stoppable:
    // cancel() stops it between pages with ReportCancelled (a printer's job, once begun, is not
    // taken back, so only prints to a file should be stoppable); observer: told after each page.
    void print(QPagedPaintDevice& device, bool stoppable = false, RunObserver* observer = nullptr);
    // Writes the last result (prepared first if there is none, or only an incomplete one) with a filter. pages: 0-based
    // first and last page, all when empty; observer: told after each page written.
    QStringList exportTo(ExportFilter& filter, const QString& path);
    QStringList exportTo(ExportFilter& filter, const QString& path, std::optional<std::pair<int, int>> pages,
                         RunObserver* observer = nullptr);
    void savePreparedReport(const QString& path) const { m_prepared.save(path); }
    void loadPreparedReport(const QString& path);

    // The group headers of the document shown (document()), in order: their first text (the
    // top-left memo of each group header band of the template) and where it printed.
    using OutlineEntry = rpt::OutlineEntry;
    QList<OutlineEntry> outline() const;

    // Paper, orientation and margins of the report's pages: the template's unless a user chose
    // others (page setup). The next run lays the report out on them.
    QPageLayout pageLayout() const;
    void setPageLayout(const QPageLayout& layout);
    void resetPageLayout();
    // Whether the last result came from a run of the template (a loaded file did not).
    bool resultFromTemplate() const { return m_resultFromTemplate; }

    // Asks the operation in progress to stop with ReportCancelled, leaving the previous result:
    // a run (prepareReport, and the runs of showReport, print and exportTo) stops at its next band
    // or row, the painting of an export or of a print to a file at its next page (a printer's job,
    // once begun, is not taken back). It only sets an atomic flag, so it may be called from a slot
    // during the run, from another thread or from a signal handler. Each operation starts with
    // the flag cleared: a request while none runs is dropped.
    void cancel() noexcept { m_cancel.store(true, std::memory_order_relaxed); }

    const PreparedReport& preparedReport() const { return m_prepared; }
    void clearPreparedReport() { m_prepared = {}; m_cancelledAtPage = 0; }
    // The pages of the last result when it is what a cancelled run had finished; 0 for a whole one.
    int cancelledAtPage() const { return m_cancelledAtPage; }
    bool isRunning() const { return m_running; }
    // The pages to show: those a run that shows its pages has finished so far, else the last result.
    const PreparedReport& document() const { return m_live ? *m_live : m_prepared; }
    int documentPageCount() const { return m_live ? m_livePages : m_prepared.pageCount(); }

    // Where the report shows itself and prints; the report does not own them, and whoever
    // installs one removes it (nullptr) before it goes.
    void setViewer(ReportViewer* viewer) { m_viewer = viewer; }
    ReportViewer* viewer() const { return m_viewer; }
    void setPrinter(ReportPrinter* printer) { m_printer = printer; }
    ReportPrinter* printer() const { return m_printer; }

    // Preferences the viewer and printer follow.
    bool showPrintDialog() const { return m_showPrintDialog; }
    void setShowPrintDialog(bool on) { m_showPrintDialog = on; }
    bool modalPreview() const { return m_modalPreview; }
    void setModalPreview(bool modal) { m_modalPreview = modal; }

signals:
    void reportPrepared();
    // After each page a run finishes: 1 for the run's first page, and so on.
    void progress(int pagesSoFar);
    // What a run went on without, in a sentence for the user ("aviso: ..."): a logo that does
    // not decode, say. Without a receiver it goes to qWarning.
    void warning(const QString& message);

private:
    class Operation;
    void prepare(bool clearLast, RunObserver* observer);
    void checkCanPrepare() const;
    void runStep();
    void runPageDone(int runPages, int documentPages);
    void throwIfCancelled(const QString& message) const;
    struct Variable { QString name; QString category; QVariant value; };
    const DatasetBinding* bindingFor(const QString& name) const;
    qsizetype variableIndex(const QString& name) const;
    void ensurePrepared();
    void warn(const QString& message);

    QList<Page*> m_pages;
    QList<ExportFilter*> m_exports;
    ReportSettings m_settings;
    QList<DatasetBinding> m_bindings;
    QList<Variable> m_variables;
    QString m_scriptText;
    Script m_script;
    QHash<QString, DataSource*> m_sources;  // by lower-case name as the host gave it
    QList<FunctionDeclaration> m_functions;
    PreparedReport m_prepared;
    bool m_running = false;
    static_assert(std::atomic<bool>::is_always_lock_free, "cancel() must be safe in a signal handler");
    std::atomic<bool> m_cancel{false};
    int m_operations = 0;                   // nesting of cancellable operations
    RunObserver* m_observer = nullptr;
    const PreparedReport* m_live = nullptr; // the result a progressive run is laying out
    DerivationTable* m_runDerivations = nullptr; // the derivations of the result being prepared
    quint64 m_runNumber = 0;
    DerivationRowsSource* m_rowsSource = nullptr;
    int m_livePages = 0;                    // its finished pages
    int m_donePages = 0;                    // the document's pages the run in progress has finished
    int m_cancelledAtPage = 0;
    bool m_showPrintDialog = true;
    bool m_modalPreview = true;
    bool m_resultFromTemplate = false;
    ReportViewer* m_viewer = nullptr;
    ReportPrinter* m_printer = nullptr;
    struct PaperOfPage { qreal width, height, left, top, right, bottom; int size; bool landscape; };
    QList<PaperOfPage> m_templatePaper;     // the template's, while a user's page layout applies
    QList<ExportFilter*> m_defaultExports;  // registered formats the template does not declare
    QHash<QString, QPointer<Memo>> m_memos; // by name, as the last run started
};

// Installs a viewer and a printer on a report for a scope, and puts the previous ones back.
class ScopedFrontend
{
public:
    ScopedFrontend(Report& report, ReportViewer* viewer, ReportPrinter* printer)
        : m_report(report), m_viewer(report.viewer()), m_printer(report.printer())
    {
        report.setViewer(viewer);
        report.setPrinter(printer);
    }
    ~ScopedFrontend()
    {
        m_report.setViewer(m_viewer);
        m_report.setPrinter(m_printer);
    }
    ScopedFrontend(const ScopedFrontend&) = delete;
    ScopedFrontend& operator=(const ScopedFrontend&) = delete;

private:
    Report& m_report;
    ReportViewer* m_viewer;
    ReportPrinter* m_printer;
};

} // namespace rpt

#pragma once
// The report object: a template, the datasets and handlers the host binds to it, and the
// prepared pages of its last run. Errors of the engine are ReportError; whatever the host's
// handlers throw passes through unchanged and ends the run.

#include "engine/Components.h"
#include "engine/DataSource.h"
#include "engine/ExportFilter.h"
#include "engine/Format.h"
#include "engine/PreparedReport.h"
#include "engine/ReportError.h"
#include "engine/Template.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>

class QIODevice;
class QPrinter;

namespace rpt {

class PreviewWindow;

class Report : public QObject
{
    Q_OBJECT
public:
    // Called for every name of a bracketed expression that is not a dataset field. A handler
    // that leaves value invalid lets the engine resolve the name (variables, system values).
    using GetValueHandler = std::function<void(const QString& name, QVariant& value)>;
    // Called for every call of a registered function, from the script or an expression.
    using UserFunctionHandler = std::function<void(const QString& name, const QVariantList& params, QVariant& result)>;
    // Test and batch seams: when set, showReport / print hand the prepared report to the hook
    // instead of opening a window or a printer.
    using Hook = std::function<void(Report& report)>;

    explicit Report(QObject* parent = nullptr);
    ~Report() override;

    GetValueHandler OnGetValue;
    UserFunctionHandler OnUserFunction;

    // Template. A path may be a Qt resource (":/report/frxZapel.xml"). A failed load keeps the
    // previous template.
    void loadTemplate(const QString& path);
    void loadTemplate(QIODevice& device, const QString& sourceName = {});
    bool hasTemplate() const { return !m_pages.isEmpty(); }
    const ReportSettings& settings() const { return m_settings; }
    const QList<DatasetBinding>& datasetBindings() const { return m_bindings; }
    const Script& script() const { return m_script; }
    QString scriptText() const { return m_scriptText; }
    QList<Page*> pages() const { return m_pages; }

    // Any object of the tree by its exact name: pages, bands, memos, pictures, export filters.
    Component* findObject(const QString& name) const;
    template <typename T> T* findObject(const QString& name) const { return qobject_cast<T*>(findObject(name)); }
    QList<ExportFilter*> exportFilters() const { return m_exports; }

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
    // as it was. A second prepare while one runs is refused with ReportError.
    bool prepareReport(bool clearLast = true);
    // Opens the preview and lays the report out while it shows (modal, unless
    // setModalPreview(false)): each page appears as the run finishes it, on this thread, since
    // the host's handlers and datasets are not thread-safe; meanwhile only the preview takes the
    // user's input. When the user stops the run from the window (Cancel, Esc, closing it) the
    // window closes and showReport returns; when a handler throws, or cancel() stops the run,
    // the window closes and the exception reaches the caller. Either way the previous result
    // stays. With a preview hook: prepares, then hands the report to the hook.
    void showReport(bool clearLast = true);
    // Prepares afresh and prints on the template's printer (the default one), showing the print
    // dialog when showPrintDialog is set; false when the user cancels the dialog. A long
    // preparation shows a progress dialog whose Cancel button stops it (false too); with a print
    // hook there is no dialog.
    bool print();
    // Prints the last result as it is (the preview's print button).
    bool printPrepared();
    // Paints the last result on a printer the caller set up (page range honoured).
    void print(QPrinter& printer);
    QStringList exportTo(ExportFilter& filter, const QString& path);
    void savePreparedReport(const QString& path) const { m_prepared.save(path); }
    void loadPreparedReport(const QString& path);

    // Asks the operation in progress to stop with ReportCancelled, leaving the previous result:
    // a run (prepareReport, and the runs of showReport, print and exportTo) stops at its next band
    // or row, the painting of an export or of a print to a file at its next page (a printer's job,
    // once begun, is not taken back). It only sets an atomic flag, so it may be called from a slot
    // during the run, from another thread or from a signal handler. Each operation starts with
    // the flag cleared: a request while none runs is dropped.
    void cancel() noexcept { m_cancel.store(true, std::memory_order_relaxed); }

    const PreparedReport& preparedReport() const { return m_prepared; }
    void clearPreparedReport() { m_prepared = {}; }
    bool isRunning() const { return m_running; }

    bool showPrintDialog() const { return m_showPrintDialog; }
    void setShowPrintDialog(bool on) { m_showPrintDialog = on; }
    bool modalPreview() const { return m_modalPreview; }
    void setModalPreview(bool modal) { m_modalPreview = modal; }
    PreviewWindow* previewWindow() const;   // the open preview: the non-modal one, or the modal one while it shows

    static void setPreviewHook(Hook hook);
    static void setPrintHook(Hook hook);

signals:
    void reportPrepared();
    // After each page a run finishes: 1 for the run's first page, and so on.
    void progress(int pagesSoFar);

private:
    friend class Runtime;
    friend class PreviewWindow;
    // What an interactive run (the progressive preview, the print progress) does between bands
    // and after each page; defined in Report.cpp.
    class Session;
    class Operation;
    void prepare(bool clearLast, Session* session);
    void checkCanPrepare() const;
    void runStep();
    void runPageDone(int runPages, int documentPages);
    void throwIfCancelled(const QString& message) const;
    struct Variable { QString name; QString category; QVariant value; };
    const DatasetBinding* bindingFor(const QString& name) const;
    qsizetype variableIndex(const QString& name) const;
    void ensurePrepared();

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
    Session* m_session = nullptr;
    const PreparedReport* m_live = nullptr; // the result a progressive run is laying out
    int m_livePages = 0;                    // its finished pages
    bool m_showPrintDialog = true;
    bool m_modalPreview = true;
    QPointer<PreviewWindow> m_preview;
    PreviewWindow* m_modalPreviewWindow = nullptr;
};

} // namespace rpt

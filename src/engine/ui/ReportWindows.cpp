#include "engine/ui/ReportWindows.h"

#include "engine/Report.h"
#include "engine/ui/PreviewWindow.h"
#include "engine/ui/WindowParts.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QShortcut>

namespace rpt {

namespace {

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

// The layout stays on this thread (the host's handlers and datasets are not thread-safe) and lets
// the windows breathe between bands: pending events are processed at a bounded rate, not after
// every object.
class PacedObserver : public RunObserver
{
public:
    PacedObserver() { m_clock.start(); }
    void step() override
    {
        if (m_clock.hasExpired(IntervalMs))
            pump();
    }
    void pageDone(int) override { step(); }

protected:
    void pump()
    {
        QCoreApplication::processEvents();
        m_clock.restart();
    }
    qint64 elapsed() const { return m_total.elapsed(); }

private:
    static constexpr qint64 IntervalMs = 40;
    QElapsedTimer m_clock;
    QElapsedTimer m_total = [] { QElapsedTimer t; t.start(); return t; }();
};

// Long work with a progress dialog that shows after half a second; its Cancel button stops the
// work through Report::cancel().
class ProgressObserver : public PacedObserver
{
public:
    ProgressObserver(Report& report, QWidget* parent, const QString& title, const QString& label, const QString& objectName)
        : m_label(label)
    {
        // Over the window the user worked in, which may go before the dialog does.
        dialog = new QProgressDialog(parent ? parent : QApplication::activeWindow());
        dialog->setObjectName(objectName);
        dialog->setWindowTitle(title);
        dialog->setLabelText(label);
        dialog->setCancelButtonText(QStringLiteral("Cancelar"));
        dialog->setRange(0, 0);
        // Wide enough for the page counts to come, so that it stays where it opened: centred
        // over its window.
        dialog->setMinimumWidth(qMax(360, dialog->fontMetrics().horizontalAdvance(label + QStringLiteral(" 99999 páginas")) + 80));
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setMinimumDuration(0);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        dialog->reset();        // no showing by itself: the work decides when
        dialog->hide();
        QObject::connect(dialog.data(), &QProgressDialog::canceled, &report, [this, &report] {
            byUser = true;
            report.cancel();
        });
    }
    ~ProgressObserver() override { delete dialog.data(); }
    void step() override
    {
        // Events wait until the dialog shows, so nothing else takes input meanwhile.
        if (!dialog)
            return;
        if (!dialog->isVisible()) {
            if (elapsed() < ShowAfterMs)
                return;
            // Over the middle of its window, whatever the window manager guesses.
            if (QWidget* over = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr) {
                dialog->adjustSize();
                dialog->move(over->frameGeometry().center() - dialog->rect().center());
            }
            dialog->show();
            pump();
            return;
        }
        PacedObserver::step();
    }
    void pageDone(int pages) override
    {
        if (dialog)
            dialog->setLabelText(QStringLiteral("%1 %2").arg(m_label, counted(pages, QStringLiteral("página"), QStringLiteral("páginas"))));
        step();
    }

    static constexpr qint64 ShowAfterMs = 500;
    QPointer<QProgressDialog> dialog;
    bool byUser = false;

private:
    QString m_label;
};

} // namespace

ReportWindows::ReportWindows(Report& report) : QObject(&report), m_report(report)
{
    setObjectName(QStringLiteral("ReportWindows"));
    // A report deletes its children once it is no longer a Report: from then on it is not asked
    // for anything.
    connect(&report, &QObject::destroyed, this, [this] { m_reportGone = true; });
}

ReportWindows::~ReportWindows()
{
    delete m_preview.data();
    if (m_reportGone)
        return;
    if (m_report.viewer() == this)
        m_report.setViewer(nullptr);
    if (m_report.printer() == this)
        m_report.setPrinter(nullptr);
}

ReportWindows* ReportWindows::install(Report& report)
{
    ReportWindows* w = of(report);
    if (!w)
        w = new ReportWindows(report);
    report.setViewer(w);
    report.setPrinter(w);
    return w;
}

ReportWindows* ReportWindows::of(const Report& report)
{
    return report.findChild<ReportWindows*>(QString(), Qt::FindDirectChildrenOnly);
}

PreviewWindow* ReportWindows::previewWindow() const
{
    return m_preview ? m_preview.data() : m_modalPreview;
}

QPrinter& ReportWindows::printerSettings()
{
    if (!m_printer) {
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        const QString name = m_report.settings().printer;
        if (!name.isEmpty() && name != QLatin1String("Por defecto"))
            m_printer->setPrinterName(name);
        m_printer->setPageLayout(m_report.pageLayout());
    }
    return *m_printer;
}

void ReportWindows::showReport(Report& report, bool clearLast)
{
    // The window opens first and shows each page as the run finishes it.
    std::unique_ptr<PreviewWindow> modal;
    QPointer<PreviewWindow> window;
    if (report.modalPreview()) {
        modal = std::make_unique<PreviewWindow>(report);
        modal->setWindowModality(Qt::ApplicationModal);
        window = modal.get();
        m_modalPreview = modal.get();
    } else {
        if (!m_preview) {
            m_preview = new PreviewWindow(report);
            m_preview->setAttribute(Qt::WA_DeleteOnClose);
        }
        window = m_preview.data();
    }
    const auto forget = qScopeGuard([this] { m_modalPreview = nullptr; });

    class PreviewRun : public PacedObserver
    {
    public:
        explicit PreviewRun(PreviewWindow* w) : window(w) {}
        bool showsPages() const override { return true; }
        bool keepsCancelledPages() const override { return keepPages; }
        void pageDone(int) override
        {
            if (window)
                window->runProgress();
            // The first page shows at once; later ones at the pace of the run.
            if (first) {
                first = false;
                pump();
            } else {
                step();
            }
        }
        QPointer<PreviewWindow> window;
        bool first = true;
        bool keepPages = false;
    } observer(window);

    // Cancel keeps the pages so far on screen; closing the window gives them up.
    bool byUser = false;
    const QMetaObject::Connection cancelling = connect(window, &PreviewWindow::cancelRequested, &report, [&] {
        byUser = true;
        observer.keepPages = window && !window->closeRequested();
        report.cancel();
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
        report.prepareReport(clearLast, &observer);
    } catch (const ReportCancelled&) {
        if (byUser && window && report.cancelledAtPage() > 0) {
            window->endRun();
            if (modal)
                modal->exec();
            return;
        }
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

bool ReportWindows::print(Report& report)
{
    // The host's print command must print the data as it is now, not an earlier preview; a long
    // run shows its progress, and its Cancel button stops it.
    ProgressObserver observer(report, nullptr, QStringLiteral("Imprimir"), QStringLiteral("Preparando el reporte para imprimir…"),
                              QStringLiteral("PrintProgress"));
    try {
        report.prepareReport(true, &observer);
    } catch (const ReportCancelled&) {
        if (observer.byUser)
            return false;   // as when the user cancels the print dialog
        throw;
    }
    delete observer.dialog.data();
    return printPrepared(report);
}

bool ReportWindows::printPrepared(Report& report)
{
    QPrinter& printer = printerSettings();
    printer.setPageRanges({});
    QWidget* parent = previewWindow() ? static_cast<QWidget*>(previewWindow()) : QApplication::activeWindow();
    if (report.showPrintDialog()) {
        // The dialog also offers printing to a file, so no installed printer is no error yet.
        QPrintDialog dialog(&printer, parent);
        dialog.setMinMax(1, report.preparedReport().pageCount());
        if (dialog.exec() != QDialog::Accepted)
            return false;
    }
    if (printer.outputFormat() == QPrinter::NativeFormat && (!printer.isValid() || printer.printerName().isEmpty()))
        throw ReportError(QStringLiteral("No hay ninguna impresora disponible"));
    printOn(printer, parent);
    return true;
}

void ReportWindows::printOn(QPrinter& printer, QWidget* parent)
{
    printer.setFullPage(true);
    if (printer.outputFormat() != QPrinter::PdfFormat) {
        m_report.print(printer);
        return;
    }
    // A printer's job cannot be taken back once painting began (the printing system would print
    // what it got), so only a print to a file stops half way, and leaves no file.
    const QString file = printer.outputFileName();
    const bool done = runLong(parent, QStringLiteral("Imprimir"), QStringLiteral("Imprimiendo en %1…").arg(file),
                              [&](RunObserver& observer) { m_report.print(printer, true, &observer); });
    if (!done)
        QFile::remove(file);
}

bool ReportWindows::runLong(QWidget* parent, const QString& title, const QString& label,
                            const std::function<void(RunObserver&)>& work)
{
    ProgressObserver observer(m_report, parent, title, label, QStringLiteral("WorkProgress"));
    try {
        work(observer);
    } catch (const ReportCancelled&) {
        if (observer.byUser)
            return false;
        throw;
    }
    return true;
}

} // namespace rpt

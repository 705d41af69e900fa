#pragma once
// The engine's windows for one report: the preview, the print dialog and the progress of long
// work, as the report's viewer and printer. install() gives a report its windows; they belong
// to the report and go with it.

#include "engine/Frontend.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QPrinter;
class QWidget;

namespace rpt {

class PreviewWindow;
class Report;

class ReportWindows : public QObject, public ReportViewer, public ReportPrinter
{
    Q_OBJECT
public:
    // The report's windows, made and installed on first use.
    static ReportWindows* install(Report& report);
    static ReportWindows* of(const Report& report);
    ~ReportWindows() override;

    Report& report() const { return m_report; }
    // The open preview: the non-modal one, or the modal one while it shows.
    PreviewWindow* previewWindow() const;
    // The printer print uses: the page setup's choices and the last print dialog's.
    QPrinter& printerSettings();

    void showReport(Report& report, bool clearLast) override;
    bool print(Report& report) override;
    bool printPrepared(Report& report) override;

    // Runs work that may take long (an export, a save, a print to a file): after half a second a
    // progress dialog over parent shows, with a Cancel button that calls Report::cancel(); the
    // windows keep painting. Returns false when the user cancelled; other errors pass on.
    // work gets an observer to hand to the report's operation.
    bool runLong(QWidget* parent, const QString& title, const QString& label,
                 const std::function<void(RunObserver& observer)>& work);

private:
    explicit ReportWindows(Report& report);
    void printOn(QPrinter& printer, QWidget* parent);

    Report& m_report;
    QPointer<PreviewWindow> m_preview;
    PreviewWindow* m_modalPreview = nullptr;
    std::unique_ptr<QPrinter> m_printer;
    bool m_reportGone = false;
};

} // namespace rpt

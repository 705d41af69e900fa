#pragma once
// What a report asks of the program it runs in: somewhere to show itself, a printer, and a
// listener for the progress of a long run. The engine's windows (engine/ui) are one answer, a
// batch run or a test another; each report has its own (Report::setViewer, setPrinter).

#include <functional>

namespace rpt {

class Report;

class ReportViewer
{
public:
    virtual ~ReportViewer() = default;
    // Report::showReport: lays the report out (clearLast as for prepareReport) and shows it.
    virtual void showReport(Report& report, bool clearLast) = 0;
};

class ReportPrinter
{
public:
    virtual ~ReportPrinter() = default;
    // Report::print: prepares afresh and prints; false when the user gave up (a dialog's Cancel).
    virtual bool print(Report& report) = 0;
    // Report::printPrepared: prints the last result as it is.
    virtual bool printPrepared(Report& report) = 0;
};

// Follows a run or an export: called between bands and after each page, on the run's thread.
// What it throws ends the run (Report::cancel() is the usual way to stop one).
class RunObserver
{
public:
    virtual ~RunObserver() = default;
    virtual void step() {}
    // After each page: the pages of the document so far (a run), or the pages written (an export).
    virtual void pageDone(int pages) { (void)pages; }
    // Whether the run's pages are shown while it goes on: Report::document() is then the run's.
    virtual bool showsPages() const { return false; }
    // Whether the pages a cancelled run finished become the report's result, marked incomplete,
    // instead of the previous result staying (asked once the run was cancelled).
    virtual bool keepsCancelledPages() const { return false; }
};

// Hands the report to functions instead of windows and a printer: what a batch run or a test
// installs. onShow gets the report once it is prepared (showReport); onPrint once it is
// prepared (print) or as it is (printPrepared).
class ReportStandIn : public ReportViewer, public ReportPrinter
{
public:
    std::function<void(Report&)> onShow;
    std::function<void(Report&)> onPrint;

    void showReport(Report& report, bool clearLast) override;
    bool print(Report& report) override;
    bool printPrepared(Report& report) override;
};

} // namespace rpt

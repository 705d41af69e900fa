// Long runs: progress, cancelling, and the preview that shows pages while they are laid out.

#include "EngineFixture.h"

#include "engine/ui/PreviewWindow.h"
#include "engine/ui/ReportWindows.h"
#include "engine/JpegExport.h"
#include "engine/PdfExport.h"
#include "engine/PreparedExport.h"
#include "engine/XlsxExport.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <thread>

using namespace rpt;
using namespace enginetest;

namespace {

// Two rows a page, so a run of n rows lays out n / 2 pages; Row() is called once per row.
struct LongRun
{
    // The handler below captures this, so a LongRun has to stay at the address where it was built
    // for as long as its report can run.
    explicit LongRun(int rows)
    {
        // The memo prints the row's EMP value, so the third row gives "Fila e3". The tests use
        // these texts to tell which rows, and therefore which pages, a prepared report holds.
        loadXml(report, fixture(QStringLiteral(
            R"(<band name="M" kind="masterData" height="100" dataset="dsQ" onBeforePrint="M">
                 <memo name="mRow" left="0" top="0" width="300" height="20" text='Fila [Q."EMP"]'/></band>)")));
        setRows(rows);
        ReportWindows::install(report);
        report.setDataset(QStringLiteral("Q"), &data);
        report.addFunction(QStringLiteral("function Head(): Boolean;"));
        report.addFunction(QStringLiteral("function Row(): Boolean;"));
        report.OnUserFunction = [this](const QString&, const QVariantList&, QVariant& result) {
            // The count goes up before the hook runs, so onRow gets a 1-based number, and a hook
            // that throws or cancels at row 5 leaves rowsSeen at 5.
            ++rowsSeen;
            if (onRow)
                onRow(rowsSeen);
            result = true;
        };
    }

    // Replaces the data with rows e1 to e<rows>. A test first prepares a short result and then
    // grows the data, so that a later run would give visibly different texts. rowsSeen is not
    // reset here.
    void setRows(int rows)
    {
        data.clearRows();
        for (int i = 1; i <= rows; ++i)
            data.addRow({1, QStringLiteral("e%1").arg(i)});
    }

    Report report;
    MemoryDataSource data{{QStringLiteral("AREA"), QStringLiteral("EMP")}};
    // Adds up over every run of the same object. A test that wants row numbers to start at 1 again
    // sets it back to 0 between runs.
    int rowsSeen = 0;
    std::function<void(int row)> onRow;
};

// The text for a cancelled preparation. An export stopped while it writes pages carries a
// different message, which its own test spells out.
const QString CancelledMessage = QStringLiteral("Preparación del reporte cancelada por el usuario");

} // namespace

// Each kind of run is started over an earlier result of 2 pages, with the data grown to 40 rows,
// and is cancelled from inside the progress signal at page 3. The same start is then repeated
// without the cancel and has to reach all 20 pages.
TEST(Cancel, StopsEveryKindOfRunAndKeepsThePreviousResult)
{
    struct Case { const char* what; std::function<void(Report&)> start; };
    const QTemporaryDir dir;
    const QString pdfPath = dir.filePath(QStringLiteral("r.pdf"));
    PdfExport pdf;
    bool printed = false;
    const Case cases[] = {
        {"prepareReport", [](Report& r) { r.prepareReport(); }},
        {"print", [](Report& r) { r.print(); }},
        {"exportTo of an unprepared report", [&](Report& r) { r.clearPreparedReport(); r.exportTo(pdf, pdfPath); }},
        {"preview with a stand-in", [](Report& r) { r.showReport(); }},
    };
    ReportStandIn standIn;
    standIn.onPrint = [&](Report&) { printed = true; };
    standIn.onShow = [&](Report&) { printed = true; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LongRun run(4);
        run.report.setViewer(&standIn);
        run.report.setPrinter(&standIn);
        run.report.prepareReport();
        const QStringList before = bodyTexts(run.report.preparedReport());
        run.setRows(40);
        QList<int> progress;
        // Connected after the first preparation, so the list holds only the pages of the run that
        // gets cancelled.
        QObject::connect(&run.report, &Report::progress, [&](int pages) {
            progress.append(pages);
            if (pages == 3)
                run.report.cancel();
        });
        try {
            c.start(run.report);
            ADD_FAILURE() << "not cancelled";
        } catch (const ReportCancelled& e) {
            EXPECT_EQ(e.message(), CancelledMessage);
        }
        // The list ends at 3, the page that asked for the cancel: no further page may be reported
        // once the request is made.
        EXPECT_EQ(progress, (QList<int>{1, 2, 3}));
        EXPECT_FALSE(run.report.isRunning());
        EXPECT_FALSE(printed);
        EXPECT_FALSE(QFile::exists(pdfPath));
        // The export case clears the prepared report itself before it starts, so it has no earlier
        // result to go back to and ends up empty. The other cases must still hold the texts of the
        // 4-row run.
        if (QLatin1String(c.what) != QLatin1String("exportTo of an unprepared report"))
            EXPECT_EQ(bodyTexts(run.report.preparedReport()), before);
        else
            EXPECT_TRUE(run.report.preparedReport().isEmpty());

        // The next run is not cancelled by the last one's request.
        QObject::disconnect(&run.report, &Report::progress, nullptr, nullptr);
        // The slot that cancels at page 3 had to be disconnected first, or it would stop this run
        // as well.
        EXPECT_NO_THROW(c.start(run.report));
        EXPECT_EQ(run.report.preparedReport().pageCount(), 20);
        // The flag and the PDF path are shared by all cases, and the run that just succeeded may
        // have set one and written the other. Left as they are, they would fail the next case's
        // checks.
        printed = false;
        QFile::remove(pdfPath);
    }
}

TEST(Cancel, FromAnotherThreadStopsAtTheNextRowAndARequestBetweenRunsIsDropped)
{
    LongRun run(40);
    // Nothing is running yet, so this request must have no effect: the run that follows goes
    // through all 40 rows.
    run.report.cancel();
    run.report.prepareReport();
    EXPECT_EQ(run.rowsSeen, 40);

    // Without the reset the second run would count from 41, and the hook waiting for row 5 would
    // never fire.
    run.rowsSeen = 0;
    run.onRow = [&](int row) {
        // The thread is joined inside the row handler, so the request is certain to be in place
        // before row 5 returns. That makes the exact count of 5 below repeatable.
        if (row == 5)
            std::thread([&] { run.report.cancel(); }).join();
    };
    EXPECT_THROW(run.report.prepareReport(), ReportCancelled);
    EXPECT_EQ(run.rowsSeen, 5);
    EXPECT_EQ(run.report.preparedReport().pageCount(), 20);
}

namespace {

// Stands for a filter whose pages take long: asks the report to cancel while it writes page 2.
struct SlowExport : ExportFilter
{
    explicit SlowExport(Report& r) : report(r) {}
    QString description() const override { return QStringLiteral("prueba"); }
    QString fileExtension() const override { return QStringLiteral("x"); }
    QStringList exportDocument(const PreparedReport& r, const QString&) const override
    {
        // The page is counted before the request is made and pageWritten() is told of it
        // afterwards. With i at 1, written is already 2 when pageWritten(2) is called, and that
        // call is where the export is expected to stop.
        for (int i = 0; i < r.pageCount(); ++i) {
            ++written;
            if (i == 1)
                report.cancel();
            pageWritten(i + 1);
        }
        return {};
    }
    Report& report;
    // Mutable because exportDocument() is const and still has to count.
    mutable int written = 0;
};

} // namespace

// Eight rows make 4 pages, so stopping at page 2 leaves each filter with pages both written and
// still to come. The filters are first driven directly, with a hook that throws, and then the
// report's own cancel() is tried through exportTo().
TEST(Cancel, AnExportStoppedHalfWayLeavesNoFile)
{
    LongRun run(8);
    run.report.prepareReport();
    QTemporaryDir dir;
    PdfExport pdf;
    JpegExport jpeg;
    XlsxExport xlsx;
    PreparedExport prepared;
    for (ExportFilter* filter : std::initializer_list<ExportFilter*>{&pdf, &jpeg, &xlsx, &prepared}) {
        SCOPED_TRACE(filter->fileExtension().toStdString());
        const ExportFilter::PageHook hook(*filter, [](int pages) {
            if (pages >= 2)
                throw ReportCancelled();
        });
        EXPECT_THROW(filter->exportDocument(run.report.preparedReport(), dir.filePath(QStringLiteral("r.") + filter->fileExtension())),
                     ReportCancelled);
        // The whole directory is checked, not just the target name, so a leftover temporary file
        // or single page image fails the test too. The listing names what was left.
        EXPECT_TRUE(QDir(dir.path()).isEmpty()) << QDir(dir.path()).entryList().join(' ').toStdString();
    }

    // The report's own export stops at the page after cancel().
    SlowExport slow(run.report);
    try {
        run.report.exportTo(slow, dir.filePath(QStringLiteral("r.x")));
        ADD_FAILURE() << "not cancelled";
    } catch (const ReportCancelled& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Exportación del reporte cancelada por el usuario"));
    }
    EXPECT_EQ(slow.written, 2);
    // Stopping an export leaves the prepared pages alone: all 4 are still there.
    EXPECT_EQ(run.report.preparedReport().pageCount(), 4);
}

namespace {

// Derives from no exception class, so catching it by its own type shows that the engine passes a
// host's exception on unchanged.
struct HostError { int code; };

// The pixels of the grabbed window that are page, not background.
int sheetPixels(QWidget& w)
{
    // Samples every second pixel in both directions, about a quarter of the image, and counts only
    // pure white. A limit of 1000 therefore stands for roughly 4000 white pixels.
    const QImage image = w.grab().toImage();
    int white = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            white += image.pixel(x, y) == qRgb(255, 255, 255);
    return white;
}

QString statusText(const PreviewWindow& w)
{
    return w.findChild<QLabel*>(QStringLiteral("lblStatus"))->text();
}

} // namespace

// The checks run inside the progress signal, while showReport() is still on the stack. The log
// records the order of events, and its last entry proves that the call came back only after the
// window was closed.
TEST(ProgressivePreview, ShowsEachPageWhileTheRunGoesOnAndWaitsForTheUserAtTheEnd)
{
    LongRun run(40);
    QStringList log;
    QObject::connect(&run.report, &Report::progress, [&](int pages) {
        PreviewWindow* w = ReportWindows::of(run.report)->previewWindow();
        // Inside a lambda a failed ASSERT leaves only the lambda, so the run itself would carry
        // on.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->isPreparing());
        EXPECT_EQ(w->pageCount(), pages);
        EXPECT_EQ(statusText(*w), pages == 1 ? QStringLiteral("Preparando… 1 página") : QStringLiteral("Preparando… %1 páginas").arg(pages));
        EXPECT_FALSE(w->findChild<QAction*>(QStringLiteral("actPrint"))->isEnabled());
        EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("actCancel"))->isVisible());
        if (pages == 1) {
            EXPECT_GT(sheetPixels(*w), 1000) << "the first page is not shown";
            log << QStringLiteral("first page shown");
        }
        if (pages == 3) {
            // Navigation and zoom work during the run; the shown page stays while more arrive.
            w->nextPage();
            w->setZoom(1.5);
            EXPECT_EQ(w->currentPage(), 1);
        }
        if (pages == 5) {
            // Page indexes start at 0: nextPage() at the third page moved from 0 to 1, and two
            // more pages have arrived since without moving the view. With 5 pages in, lastPage()
            // goes to index 4.
            EXPECT_EQ(w->currentPage(), 1);
            EXPECT_EQ(w->zoom(), 1.5);
            w->lastPage();
            EXPECT_EQ(w->currentPage(), 4);
            // Starting a run from inside a run must be refused. The error is caught here so that
            // it does not unwind through the signal and end the outer run.
            try {
                run.report.prepareReport();
                ADD_FAILURE() << "a second run started";
            } catch (const ReportError& e) {
                log << e.message();
            }
        }
    });
    QObject::connect(&run.report, &Report::reportPrepared, [&] {
        log << QStringLiteral("prepared");
        // The zero timer puts the checks off until the event loop is running again after this
        // signal, when the window has left its preparing state. The captured locals are still
        // alive then, because showReport() has not returned.
        QTimer::singleShot(0, [&] {
            PreviewWindow* w = ReportWindows::of(run.report)->previewWindow();
            ASSERT_NE(w, nullptr);
            EXPECT_FALSE(w->isPreparing());
            EXPECT_EQ(w->pageCount(), 20);
            EXPECT_TRUE(w->findChild<QAction*>(QStringLiteral("actPrint"))->isEnabled());
            EXPECT_FALSE(w->findChild<QAction*>(QStringLiteral("actCancel"))->isVisible());
            EXPECT_TRUE(statusText(*w).isEmpty());
            log << QStringLiteral("closed by the user");
            w->close();
        });
    });
    run.report.showReport();
    log << QStringLiteral("returned");
    EXPECT_EQ(log, (QStringList{"first page shown", "El reporte prueba ya se está preparando", "prepared",
                                "closed by the user", "returned"}));
    EXPECT_EQ(ReportWindows::of(run.report)->previewWindow(), nullptr);
    // The page totals are in once the run is over.
    EXPECT_EQ(textItems(run.report.preparedReport().pages[0], QStringLiteral("mPF"))[0]->text(), QStringLiteral("Pie 1 de 20"));
}

// The two ways of cancelling keep the finished pages on view, marked incomplete, while closing the
// window drops them and restores the earlier result. Modal and non-modal windows differ in when
// that can be checked: during showReport() or after it.
TEST(ProgressivePreview, CancelKeepsThePagesSoFarMarkedIncompleteAndClosingGivesThemUp)
{
    struct Case { const char* what; std::function<void(PreviewWindow&)> act; bool keeps; };
    const Case cases[] = {
        {"cancel button", [](PreviewWindow& w) { w.findChild<QAction*>(QStringLiteral("actCancel"))->trigger(); }, true},
        {"Esc", [](PreviewWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, true},
        {"closing the window", [](PreviewWindow& w) { w.close(); }, false},
    };
    for (bool modal : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (modal ? ", modal" : ", not modal"));
            LongRun run(4);
            run.report.setModalPreview(modal);
            run.report.prepareReport();
            const QStringList before = bodyTexts(run.report.preparedReport());
            run.setRows(40);
            // A guarded pointer, which turns null if the window is deleted, so the checks after
            // the run can ask whether it still exists.
            QPointer<PreviewWindow> window;
            bool seen = false;
            // What the user sees once the run stopped: the modal window's loop is running then.
            auto look = [&] {
                // In the modal cases this runs from a timer. If the timer never fired, the checks
                // would be skipped silently, so the flag is tested at the end.
                seen = true;
                ASSERT_TRUE(window);
                EXPECT_TRUE(window->isVisible());
                EXPECT_FALSE(window->isPreparing());
                EXPECT_EQ(window->pageCount(), 2);
                EXPECT_EQ(statusText(*window), QStringLiteral("Reporte incompleto: cancelado en la página 2"));
                for (const char* name : {"actPrint", "actSave", "actExport", "actQuickExport"}) {
                    auto* a = window->findChild<QAction*>(QLatin1String(name));
                    EXPECT_FALSE(a->isEnabled()) << name;
                    EXPECT_TRUE(a->toolTip().endsWith(QStringLiteral("Reporte incompleto: cancelado en la página 2"))) << name;
                }
                EXPECT_TRUE(window->findChild<QAction*>(QStringLiteral("actOpen"))->isEnabled());
                EXPECT_TRUE(window->findNext(QStringLiteral("Fila e3")));
                // Pages 1 and 2 hold e1 to e4. Row e5 belongs to page 3, which was unfinished when
                // the run stopped.
                EXPECT_FALSE(window->findNext(QStringLiteral("Fila e5"))) << "the page being laid out is not kept";
                // Closing the window ends the modal loop, which lets showReport() return.
                window->close();
            };
            QObject::connect(&run.report, &Report::progress, [&](int pages) {
                if (pages != 2)
                    return;
                window = ReportWindows::of(run.report)->previewWindow();
                c.act(*window);
                EXPECT_TRUE(window->isVisible()) << "the window waits for the run to stop";
                // Queued during the run so that it fires in the modal window's loop, before
                // showReport() returns.
                if (modal && c.keeps)
                    QTimer::singleShot(0, look);
            });
            // A cancel made by the user in the window is not an error for the caller, unlike
            // cancel() called by the host, which throws ReportCancelled.
            EXPECT_NO_THROW(run.report.showReport());
            // The first preparation already counted 4 rows, so the cancelled one may add at most
            // 5. A full run would bring the count to 44.
            EXPECT_LT(run.rowsSeen, 10);
            EXPECT_FALSE(run.report.isRunning());
            if (!c.keeps) {
                EXPECT_TRUE(!window || !window->isVisible());
                EXPECT_EQ(bodyTexts(run.report.preparedReport()), before);
                EXPECT_EQ(run.report.cancelledAtPage(), 0);
                continue;
            }
            // A non-modal showReport() has already returned with the window still open, so the
            // same checks are made directly.
            if (!modal)
                look();
            EXPECT_TRUE(seen);
            EXPECT_EQ(run.report.cancelledAtPage(), 2);
            EXPECT_EQ(bodyTexts(run.report.preparedReport()),
                      (QStringList{"Fila e1", "Fila e2", "Fila e3", "Fila e4"}));
        }
    }
}

TEST(Cancel, ACancelledRunKeepsItsFinishedPagesOnlyForAnObserverThatAsks)
{
    struct Keeping : RunObserver
    {
        bool keepsCancelledPages() const override { return keep; }
        bool keep = false;
    };
    // The pages value is both the number of finished pages expected to be kept and the expected
    // cancelledAtPage(). At row 7, rows 1 to 6 fill 3 pages; at row 1 there are none, so the
    // earlier result stays even though the observer asked.
    struct Case { const char* what; bool keep; int cancelAtRow; int pages; };
    // Two rows a page: row 7 is on page 4, row 1 on the first page, which is not finished.
    const Case cases[] = {
        {"not asked", false, 7, 0},
        {"asked", true, 7, 3},
        {"asked, before a page was finished", true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LongRun run(4);
        run.report.prepareReport();
        const QStringList before = bodyTexts(run.report.preparedReport());
        run.setRows(40);
        // Drops the 4 rows counted by the first preparation, so that cancelAtRow refers to rows of
        // the run under test.
        run.rowsSeen = 0;
        run.onRow = [&](int row) {
            if (row == c.cancelAtRow)
                run.report.cancel();
        };
        Keeping observer;
        observer.keep = c.keep;
        EXPECT_THROW(run.report.prepareReport(true, &observer), ReportCancelled);
        EXPECT_EQ(run.report.cancelledAtPage(), c.pages);
        if (c.pages == 0) {
            EXPECT_EQ(bodyTexts(run.report.preparedReport()), before);
            continue;
        }
        EXPECT_EQ(run.report.preparedReport().pageCount(), c.pages);
        // An export does not write the pages of a cancelled run as the report: it prepares afresh.
        run.onRow = nullptr;
        const QTemporaryDir dir;
        XlsxExport sheet;
        // The kept 3 pages give way to a complete run of 20, and the cancelled mark goes back to
        // 0.
        run.report.exportTo(sheet, dir.filePath(QStringLiteral("r.xlsx")));
        EXPECT_EQ(run.report.preparedReport().pageCount(), 20);
        EXPECT_EQ(run.report.cancelledAtPage(), 0);
    }
}

TEST(ProgressivePreview, AHandlerErrorOrCancelFromTheHostClosesTheWindowAndReachesTheCaller)
{
    for (bool modal : {true, false}) {
        for (bool hostError : {true, false}) {
            SCOPED_TRACE(std::string(modal ? "modal" : "not modal") + (hostError ? ", handler error" : ", cancel()"));
            LongRun run(4);
            run.report.setModalPreview(modal);
            run.report.prepareReport();
            const QStringList before = bodyTexts(run.report.preparedReport());
            run.setRows(40);
            QPointer<PreviewWindow> window;
            run.onRow = [&](int row) {
                window = ReportWindows::of(run.report)->previewWindow();
                // rowsSeen was not reset after the 4-row preparation, so 7 is the third row of
                // this run: page 1 is full and page 2 has just begun.
                if (row != 7)
                    return;
                if (hostError)
                    throw HostError{7};
                run.report.cancel();
            };
            try {
                run.report.showReport();
                ADD_FAILURE() << "no error";
            } catch (const HostError& e) {
                EXPECT_TRUE(hostError);
                EXPECT_EQ(e.code, 7);
            } catch (const ReportCancelled& e) {
                EXPECT_FALSE(hostError);
                EXPECT_EQ(e.message(), CancelledMessage);
            }
            // The pointer may be null after a modal run, but a non-modal window must still exist
            // as an object, only hidden.
            EXPECT_TRUE(modal || window) << "the non-modal window was never seen";
            EXPECT_TRUE(!window || !window->isVisible());
            EXPECT_EQ(bodyTexts(run.report.preparedReport()), before);
        }
    }
}

TEST(PrintProgress, ItsCancelButtonStopsThePreparationAndNothingPrints)
{
    LongRun run(4);
    run.report.prepareReport();
    const QStringList before = bodyTexts(run.report.preparedReport());
    run.setRows(40);
    run.report.setShowPrintDialog(false);
    QObject::connect(&run.report, &Report::progress, [&](int pages) {
        if (pages != 2)
            return;
        QProgressDialog* dialog = nullptr;
        // The dialog is looked up by object name among all widgets of the application, since the
        // test holds no pointer to it.
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == QLatin1String("PrintProgress"))
                dialog = qobject_cast<QProgressDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->labelText(), QStringLiteral("Preparando el reporte para imprimir… 2 páginas"));
        auto* button = dialog->findChild<QPushButton*>();
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Cancelar"));
        button->click();
    });
    // Without a printer, anything past the preparation would fail.
    bool printed = true;
    // The flag starts as true, so the check below passes only if print() really returned false.
    // Cancelling from the dialog is reported by that return value, not by an exception.
    EXPECT_NO_THROW(printed = run.report.print());
    EXPECT_FALSE(printed);
    EXPECT_EQ(bodyTexts(run.report.preparedReport()), before);
}

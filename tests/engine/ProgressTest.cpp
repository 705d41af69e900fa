// Long runs: progress, cancelling, and the preview that shows pages while they are laid out.

#include "EngineFixture.h"

#include "engine/PreviewWindow.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QProgressDialog>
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
    explicit LongRun(int rows)
    {
        loadXml(report, fixture(QStringLiteral(
            R"(<band name="M" kind="masterData" height="100" dataset="dsQ" onBeforePrint="M">
                 <memo name="mRow" left="0" top="0" width="300" height="20" text='Fila [Q."EMP"]'/></band>)")));
        setRows(rows);
        report.setDataset(QStringLiteral("Q"), &data);
        report.addFunction(QStringLiteral("function Head(): Boolean;"));
        report.addFunction(QStringLiteral("function Row(): Boolean;"));
        report.OnUserFunction = [this](const QString&, const QVariantList&, QVariant& result) {
            ++rowsSeen;
            if (onRow)
                onRow(rowsSeen);
            result = true;
        };
    }

    void setRows(int rows)
    {
        data.clearRows();
        for (int i = 1; i <= rows; ++i)
            data.addRow({1, QStringLiteral("e%1").arg(i)});
    }

    Report report;
    MemoryDataSource data{{QStringLiteral("AREA"), QStringLiteral("EMP")}};
    int rowsSeen = 0;
    std::function<void(int row)> onRow;
};

const QString CancelledMessage = QStringLiteral("Preparación del reporte cancelada por el usuario");

} // namespace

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
        {"preview with a hook", [](Report& r) { r.showReport(); }},
    };
    Report::setPrintHook([&](Report&) { printed = true; });
    Report::setPreviewHook([&](Report&) { printed = true; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LongRun run(4);
        run.report.prepareReport();
        const QStringList before = bodyTexts(run.report.preparedReport());
        run.setRows(40);
        QList<int> progress;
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
        EXPECT_EQ(progress, (QList<int>{1, 2, 3}));
        EXPECT_FALSE(run.report.isRunning());
        EXPECT_FALSE(printed);
        EXPECT_FALSE(QFile::exists(pdfPath));
        if (QLatin1String(c.what) != QLatin1String("exportTo of an unprepared report"))
            EXPECT_EQ(bodyTexts(run.report.preparedReport()), before);
        else
            EXPECT_TRUE(run.report.preparedReport().isEmpty());

        // The next run is not cancelled by the last one's request.
        QObject::disconnect(&run.report, &Report::progress, nullptr, nullptr);
        EXPECT_NO_THROW(c.start(run.report));
        EXPECT_EQ(run.report.preparedReport().pageCount(), 20);
        printed = false;
        QFile::remove(pdfPath);
    }
    Report::setPrintHook({});
    Report::setPreviewHook({});
}

TEST(Cancel, FromAnotherThreadStopsAtTheNextRowAndARequestBetweenRunsIsDropped)
{
    LongRun run(40);
    run.report.cancel();
    run.report.prepareReport();
    EXPECT_EQ(run.rowsSeen, 40);

    run.rowsSeen = 0;
    run.onRow = [&](int row) {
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
        for (int i = 0; i < r.pageCount(); ++i) {
            ++written;
            if (i == 1)
                report.cancel();
            pageWritten(i + 1);
        }
        return {};
    }
    Report& report;
    mutable int written = 0;
};

} // namespace

TEST(Cancel, AnExportStoppedHalfWayLeavesNoFile)
{
    LongRun run(8);
    run.report.prepareReport();
    QTemporaryDir dir;
    PdfExport pdf;
    JpegExport jpeg;
    for (ExportFilter* filter : std::initializer_list<ExportFilter*>{&pdf, &jpeg}) {
        SCOPED_TRACE(filter->fileExtension().toStdString());
        const ExportFilter::PageHook hook(*filter, [](int pages) {
            if (pages == 2)
                throw ReportCancelled();
        });
        EXPECT_THROW(filter->exportDocument(run.report.preparedReport(), dir.filePath(QStringLiteral("r.") + filter->fileExtension())),
                     ReportCancelled);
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
    EXPECT_EQ(run.report.preparedReport().pageCount(), 4);
}

// What leaves the engine: PDF, JPEG pages, printing, prepared files and the preview window.

#include "EngineFixture.h"

#include "engine/PreviewWindow.h"

#include <QAction>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace rpt;
using namespace enginetest;

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The real template over a small company and three contracts in two areas.
class RealRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Bound by the binding's name before the template is there, as a host may do.
        report.setDataset(QStringLiteral("frxQryZapel"), &contracts);
        report.loadTemplate(realTemplatePath());
        company.addRow({QStringLiteral("Industrias Andinas S.A."), QStringLiteral("900.123.456-7"), QVariant()});
        contracts.addRow({10, QStringLiteral("Ventas"), QStringLiteral("C-1")});
        contracts.addRow({10, QStringLiteral("Ventas"), QStringLiteral("C-2")});
        contracts.addRow({20, QStringLiteral("Planta"), QStringLiteral("C-3")});
        report.setDataset(QStringLiteral("QryGnEmpre"), &company);
        report.addFunction(QStringLiteral("Function CalcularValores(): Boolean;"));
        report.addFunction(QStringLiteral("Function CalcularValoresHeader(): Boolean;"));
        report.setShortDateFormat(QStringLiteral("dd/MM/yyyy"));
        report.OnGetValue = [](const QString& name, QVariant& v) {
            if (name == QLatin1String("gStNomProg")) v = QStringLiteral("VZapel");
            else if (name == QLatin1String("gStCodUsua")) v = QStringLiteral("ADMIN");
            else if (name == QLatin1String("gFechaInicial")) v = QDate(2024, 3, 1);
            else if (name == QLatin1String("gFechaFinal")) v = QDate(2024, 3, 31);
        };
        report.OnUserFunction = [this](const QString& name, const QVariantList&, QVariant& result) {
            result = true;
            if (name.compare(QLatin1String("CalcularValores"), Qt::CaseInsensitive) == 0)
                report.findObject<Memo>(QStringLiteral("mmTotal17"))->setText(QStringLiteral("$ 1.300.000,00"));
            else
                report.findObject<Memo>(QStringLiteral("mmTotal1"))->setText(QStringLiteral("Total Aprendices por Área: 2"));
        };
    }

    Report report;
    MemoryDataSource company{{QStringLiteral("NOM_EMPR"), QStringLiteral("NIT_EMPR"), QStringLiteral("BMP_REPO")}};
    MemoryDataSource contracts{{QStringLiteral("COD_AREA"), QStringLiteral("DtfNmbArea"), QStringLiteral("NRO_CONT")}};
    QTemporaryDir dir;
};

} // namespace

TEST_F(RealRun, PdfExportHoldsTheReportTextsAndItsMetadata)
{
    auto* pdf = report.findObject<PdfExport>(QStringLiteral("frxPDFExport1"));
    ASSERT_NE(pdf, nullptr);
    const QString path = dir.filePath(QStringLiteral("reporte.pdf"));
    EXPECT_EQ(report.exportTo(*pdf, path), QStringList{path});

    const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    for (const char* expected : {"Industrias Andinas S.A.", "NIT: 900.123.456-7", "NOMINA - Reporte Monetización Aprendices",
                                 "Fecha Inicial 01/03/2024  Fecha Final 31/03/2024", "10 - Ventas", "20 - Planta",
                                 "Total Aprendices por Área: 2", "$ 1.300.000,00", "Velmora: VZapel", "Usuario: ADMIN",
                                 "Velmora by Mirelle", "Corvane", "Página: 1"})
        EXPECT_TRUE(text.simplified().contains(QString::fromUtf8(expected).simplified())) << expected << "\n" << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("VALORES CALCULADOS")), 3);
    // pdftotext folds blanks; the document keeps the two between the period dates.
    EXPECT_TRUE(bodyTexts(report.preparedReport()).contains(QStringLiteral("Fecha Inicial 01/03/2024  Fecha Final 31/03/2024")));

    const QString info = run(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), path});
    EXPECT_TRUE(info.contains(QStringLiteral("Velmora PDF export"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("<rdf:li>Velmora</rdf:li>"))) << info.toStdString();
    const QString pages = run(QStringLiteral("pdfinfo"), {path});
    EXPECT_TRUE(pages.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\b").arg(report.preparedReport().pageCount()))));
    EXPECT_TRUE(pages.contains(QRegularExpression(QStringLiteral("Page size:\\s+612 x 792 pts")))) << pages.toStdString();
}

TEST_F(RealRun, PrintingPaintsTheSamePagesOnAPrinter)
{
    const QString path = dir.filePath(QStringLiteral("impreso.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    report.prepareReport();
    report.print(printer);
    const QString text = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Industrias Andinas S.A."))) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("VALORES CALCULADOS")), 3);

    // print() prepares afresh: a hook stands in for the printer.
    int printed = 0;
    Report::setPrintHook([&](Report& r) { printed = r.preparedReport().pageCount(); });
    contracts.addRow({30, QStringLiteral("Bodega"), QStringLiteral("C-4")});
    EXPECT_TRUE(report.print());
    Report::setPrintHook({});
    EXPECT_EQ(printed, report.preparedReport().pageCount());
    EXPECT_TRUE(bodyTexts(report.preparedReport()).contains(QStringLiteral("30 - Bodega")));
}

TEST(Output, JpegExportWritesOneImagePerPage)
{
    Report report;
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="100" rowCount="6"><memo name="mRow" left="0" top="0" width="100" height="20" text="[LINE#]"/></band>)")));
    report.prepareReport();
    ASSERT_EQ(report.preparedReport().pageCount(), 3);
    JpegExport jpeg;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hojas.jpg"));
    const QStringList files = report.exportTo(jpeg, path);
    EXPECT_EQ(files, (QStringList{path, dir.filePath(QStringLiteral("hojas.2.jpg")), dir.filePath(QStringLiteral("hojas.3.jpg"))}));
    for (const QString& f : files) {
        const QImage image(f);
        EXPECT_EQ(image.size(), QSize(378, 378)) << f.toStdString();   // 100 mm at 96 dpi
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    EXPECT_THROW(report.exportTo(jpeg, QStringLiteral("/no/such/dir/x.jpg")), ReportError);
}

TEST_F(RealRun, PreparedReportRoundTripsThroughItsFile)
{
    company.clearRows();
    QImage logo(40, 20, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    company.addRow({QStringLiteral("Industrias Andinas S.A."), QStringLiteral("900"), bytes});
    report.prepareReport();
    const QString path = dir.filePath(QStringLiteral("reporte.vrp"));
    report.savePreparedReport(path);

    const PreparedReport& a = report.preparedReport();
    const PreparedReport b = PreparedReport::load(path);
    ASSERT_EQ(b.pageCount(), a.pageCount());
    for (int p = 0; p < a.pageCount(); ++p) {
        ASSERT_EQ(b.pages[p].items.size(), a.pages[p].items.size());
        EXPECT_EQ(b.pages[p].size, a.pages[p].size);
        EXPECT_EQ(b.pages[p].texts(), a.pages[p].texts());
        for (size_t i = 0; i < a.pages[p].items.size(); ++i) {
            ASSERT_EQ(b.pages[p].items[i].index(), a.pages[p].items[i].index());
            if (const auto* t = std::get_if<TextItem>(&a.pages[p].items[i])) {
                const auto& u = std::get<TextItem>(b.pages[p].items[i]);
                EXPECT_EQ(u.rect, t->rect);
                EXPECT_EQ(u.font, t->font);
                EXPECT_EQ(u.alignment, t->alignment);
                EXPECT_EQ(u.objectName, t->objectName);
            } else if (const auto* im = std::get_if<ImageItem>(&a.pages[p].items[i])) {
                EXPECT_EQ(std::get<ImageItem>(b.pages[p].items[i]).image.convertToFormat(QImage::Format_RGB32),
                          im->image.convertToFormat(QImage::Format_RGB32));
            }
        }
    }

    // A loaded report exports like a fresh one.
    Report viewer;
    viewer.loadPreparedReport(path);
    PdfExport pdf;
    viewer.exportTo(pdf, dir.filePath(QStringLiteral("de-archivo.pdf")));
    EXPECT_TRUE(run(QStringLiteral("pdftotext"), {dir.filePath(QStringLiteral("de-archivo.pdf")), QStringLiteral("-")})
                    .contains(QStringLiteral("Industrias Andinas S.A.")));
}

TEST_F(RealRun, DamagedPreparedFilesAreRefusedWithAReason)
{
    report.prepareReport();
    const QString good = dir.filePath(QStringLiteral("bueno.vrp"));
    report.savePreparedReport(good);
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();

    QByteArray flipped = bytes;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x5A);
    QByteArray newer = bytes;
    newer[9] = char(2);
    struct Case { const char* what; QByteArray data; const char* reason; };
    const Case cases[] = {
        {"empty", QByteArray(), "cabecera"},
        {"foreign", QByteArray("%PDF-1.4 no es un reporte preparado en absoluto"), "cabecera"},
        {"header only", bytes.left(20), "truncado"},
        {"cut", bytes.left(bytes.size() - 100), "truncado"},
        {"trailing bytes", bytes + "xx", "sobrantes"},
        {"flipped byte", flipped, "dañado"},
        {"newer version", newer, "versión 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("malo.vrp"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.data);
        out.close();
        try {
            report.loadPreparedReport(path);
            ADD_FAILURE() << "loaded";
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.reason))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
        }
    }
    // The report keeps its own pages after a refused file.
    EXPECT_GT(report.preparedReport().pageCount(), 0);
    EXPECT_THROW(report.loadPreparedReport(dir.filePath(QStringLiteral("no-existe.vrp"))), ReportError);
    EXPECT_THROW(report.savePreparedReport(QStringLiteral("/no/such/dir/a.vrp")), ReportError);
}

TEST_F(RealRun, PreviewHookReplacesTheModalWindow)
{
    int shown = 0;
    Report::setPreviewHook([&](Report& r) { shown = r.preparedReport().pageCount(); });
    report.showReport();
    Report::setPreviewHook({});
    EXPECT_GT(shown, 0);
    EXPECT_EQ(report.previewWindow(), nullptr);
}

TEST(Preview, NavigatesFindsAndShowsErrorsInsteadOfThrowing)
{
    Report report;
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="100" rowCount="6"><memo name="mRow" left="0" top="0" width="100" height="20" text="Fila [LINE#]"/></band>)")));
    report.setModalPreview(false);
    report.showReport();
    PreviewWindow* window = report.previewWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), QStringLiteral("PreviewWindow"));
    EXPECT_EQ(window->pageCount(), 3);

    window->lastPage();
    EXPECT_EQ(window->currentPage(), 2);
    window->nextPage();
    EXPECT_EQ(window->currentPage(), 2);
    window->firstPage();
    EXPECT_TRUE(window->findNext(QStringLiteral("fila 3")));
    EXPECT_EQ(window->currentPage(), 1);
    EXPECT_TRUE(window->findNext(QStringLiteral("fila 3")));   // wraps round to the same match
    EXPECT_EQ(window->currentPage(), 1);
    EXPECT_FALSE(window->findNext(QStringLiteral("no está")));
    window->setZoom(2);
    EXPECT_EQ(window->zoom(), 2);
    window->grab();   // paints without a screen

    // A failing print from the window's own button is shown, not thrown into the event loop.
    QStringList errors;
    QObject::connect(window, &PreviewWindow::errorShown, [&](const QString& m) { errors.append(m); });
    Report::setPrintHook([](Report&) { throw std::runtime_error("impresora apagada"); });
    auto* print = window->findChild<QAction*>(QStringLiteral("actPrint"));
    ASSERT_NE(print, nullptr);
    EXPECT_NO_THROW(print->trigger());
    Report::setPrintHook({});
    EXPECT_EQ(errors, QStringList{QStringLiteral("impresora apagada")});
    window->close();
}

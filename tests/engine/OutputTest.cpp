// What leaves the engine: PDF, JPEG pages, printing, prepared files and the preview window.

#include "EngineFixture.h"

#include "engine/PagePainter.h"
#include "engine/ui/PreviewWindow.h"
#include "engine/ui/ReportWindows.h"
#include "engine/JpegExport.h"
#include "engine/PdfExport.h"
#include "engine/PreparedExport.h"
#include "engine/XlsxExport.h"
#include "XlsxCells.h"

#include <QAction>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace rpt;
using namespace enginetest;

namespace {

// Waits at most 30 seconds. A program that cannot start, runs too long or exits with a nonzero
// code does not throw: its name and error output come back as the result, so the caller's text
// check fails and its message can show the cause.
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
    // Runs before each test of the fixture. The data sources are handed over by pointer, so rows
    // added after setDataset still reach the report, and tests may clear or extend them before
    // they prepare or export it.
    void SetUp() override
    {
        // Bound by the binding's name before the template is there, as a host may do.
        report.setDataset(QStringLiteral("frxQryZapel"), &contracts);
        report.loadTemplate(realTemplatePath());
        // The third column, the picture, is null here. Tests that need an image on the page clear
        // this row and add one that carries a PNG.
        company.addRow({QStringLiteral("Industrias Andinas S.A."), QStringLiteral("900.123.456-7"), QVariant()});
        // The rows come sorted by area, 10, 10, 20, which gives the two area headings the tests
        // look for: two contracts under "10 - Ventas" and one under "20 - Planta".
        contracts.addRow({10, QStringLiteral("Ventas"), QStringLiteral("C-1")});
        contracts.addRow({10, QStringLiteral("Ventas"), QStringLiteral("C-2")});
        contracts.addRow({20, QStringLiteral("Planta"), QStringLiteral("C-3")});
        report.setDataset(QStringLiteral("QryGnEmpre"), &company);
        report.addFunction(QStringLiteral("Function CalcularValores(): Boolean;"));
        report.addFunction(QStringLiteral("Function CalcularValoresHeader(): Boolean;"));
        // Fixes how dates print, whatever the machine's locale: QDate(2024, 3, 1) supplied below
        // must come out as 01/03/2024 in the period line.
        FormatSettings.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
        // Answers the names the template asks for by setting v. A name that is not listed leaves v
        // as it came in.
        report.OnGetValue = [](const QString& name, QVariant& v) {
            if (name == QLatin1String("gStNomProg")) v = QStringLiteral("VZapel");
            else if (name == QLatin1String("gStCodUsua")) v = QStringLiteral("ADMIN");
            else if (name == QLatin1String("gFechaInicial")) v = QDate(2024, 3, 1);
            else if (name == QLatin1String("gFechaFinal")) v = QDate(2024, 3, 31);
            // Two runs compared text for text must not fall in different seconds.
            else if (name == QLatin1String("TIME")) v = QTime(10, 0, 0);
        };
        // The functions do their work by writing into memos of the report while it is being laid
        // out. CalcularValores is matched without regard to case and fills mmTotal17; any other
        // function name falls to the else branch and fills mmTotal1. The tests look for both texts
        // in the output.
        report.OnUserFunction = [this](const QString& name, const QVariantList&, QVariant& result) {
            result = true;
            if (name.compare(QLatin1String("CalcularValores"), Qt::CaseInsensitive) == 0)
                report.findObject<Memo>(QStringLiteral("mmTotal17"))->setText(QStringLiteral("$ 1.300.000,00"));
            else
                report.findObject<Memo>(QStringLiteral("mmTotal1"))->setText(QStringLiteral("Total Aprendices por Área: 2"));
        };
    }

    // As the first member it is constructed before SetUp changes FormatSettings, and destroyed
    // after the report and the data sources.
    FormatSettingsScope settings;
    Report report;
    MemoryDataSource company{{QStringLiteral("NOM_EMPR"), QStringLiteral("NIT_EMPR"), QStringLiteral("BMP_REPO")}};
    MemoryDataSource contracts{{QStringLiteral("COD_AREA"), QStringLiteral("DtfNmbArea"), QStringLiteral("NRO_CONT")}};
    QTemporaryDir dir;
};

} // namespace

// Nothing is prepared beforehand, so exportTo has to lay the report out itself. That is why the
// page count is read from preparedReport() after the export and not before it.
TEST_F(RealRun, PdfExportHoldsTheReportTextsAndItsMetadata)
{
    auto* pdf = report.findObject<PdfExport>(QStringLiteral("frxPDFExport1"));
    ASSERT_NE(pdf, nullptr);
    const QString path = dir.filePath(QStringLiteral("reporte.pdf"));
    EXPECT_EQ(report.exportTo(*pdf, path), QStringList{path});

    // The final "-" sends the text to standard output, where run() collects it. Since -layout pads
    // columns with blanks, both sides are passed through simplified() before they are compared,
    // which turns any run of whitespace into one blank.
    const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    for (const char* expected : {"Industrias Andinas S.A.", "NIT: 900.123.456-7", "NOMINA - Reporte Monetización Aprendices",
                                 "Fecha Inicial 01/03/2024  Fecha Final 31/03/2024", "10 - Ventas", "20 - Planta",
                                 "Total Aprendices por Área: 2", "$ 1.300.000,00", "Velmora: VZapel", "Usuario: ADMIN",
                                 "Velmora by Mirelle", "Corvane", "Página: 1"})
        EXPECT_TRUE(text.simplified().contains(QString::fromUtf8(expected).simplified())) << expected << "\n" << text.toStdString();
    // One block per contract: two in area 10 and one in area 20. A lost or repeated detail band
    // changes the count even when the texts above are all found.
    EXPECT_EQ(text.count(QStringLiteral("VALORES CALCULADOS")), 3);
    // pdftotext folds blanks; the document keeps the two between the period dates.
    EXPECT_TRUE(bodyTexts(report.preparedReport()).contains(QStringLiteral("Fecha Inicial 01/03/2024  Fecha Final 31/03/2024")));

    // With -meta, pdfinfo prints the XMP packet. Page count and page size come from the plain call
    // further down, so the program runs twice.
    const QString info = run(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), path});
    EXPECT_TRUE(info.contains(QStringLiteral("Velmora PDF export"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("<rdf:li>Velmora</rdf:li>"))) << info.toStdString();
    const QString pages = run(QStringLiteral("pdfinfo"), {path});
    EXPECT_TRUE(pages.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\b").arg(report.preparedReport().pageCount()))));
    // US Letter: 8.5 by 11 inches at 72 points per inch is 612 by 792.
    EXPECT_TRUE(pages.contains(QRegularExpression(QStringLiteral("Page size:\\s+612 x 792 pts")))) << pages.toStdString();
}

// Checks the classic document information entries, which a PDF keeps apart from the XMP metadata,
// and then that the page contents are still there.
TEST_F(RealRun, PdfDocumentInformationNamesTheReportAndItsMaker)
{
    const QString path = dir.filePath(QStringLiteral("info.pdf"));
    report.exportTo(*report.findObject<PdfExport>(QStringLiteral("frxPDFExport1")), path);
    const QString info = run(QStringLiteral("pdfinfo"), {path});
    struct Case { const char* key; QString value; };
    // The Producer value stops after "(Qt " so that the test does not depend on the Qt version it
    // is built with.
    const Case cases[] = {{"Title", QStringLiteral("Reporte Monetización Aprendices")},
                          {"Author", QStringLiteral("Velmora")},
                          {"Subject", QStringLiteral("Velmora PDF export")},
                          {"Creator", QStringLiteral("Velmora")},
                          {"Producer", QStringLiteral("Velmora (Qt ")}};
    // The multiline option lets ^ match at each line of pdfinfo's output, so a key must open its
    // line. The value is escaped because the open parenthesis in "Velmora (Qt " would otherwise
    // make the pattern invalid.
    for (const Case& c : cases)
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("^%1:\\s+%2").arg(QLatin1String(c.key), QRegularExpression::escape(c.value)),
                                                     QRegularExpression::MultilineOption)))
            << c.key << "\n" << info.toStdString();
    // The pages are still the report's.
    EXPECT_TRUE(run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).contains(QStringLiteral("20 - Planta")));
}

namespace {

// The bookmarks of a PDF as pypdf reads them: "title -> page" lines after the page mode.
QString bookmarks(const QString& pdf)
{
    // The page mode is printed first, as None when the document sets none, and page numbers are
    // made to start at 1. The loop expects a flat outline: pypdf returns nested entries as a list,
    // which has no title, so the script would fail and run() would return the error text in place
    // of the bookmarks.
    return run(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QStringLiteral("import sys, pypdf\n"
                                                     "r = pypdf.PdfReader(sys.argv[1])\n"
                                                     "print(r.page_mode)\n"
                                                     "for o in r.outline: print(o.title, '->', r.get_destination_page_number(o) + 1)\n"),
                pdf});
}

} // namespace

TEST_F(RealRun, PdfBookmarksTheAreasAndOpensWithThemShown)
{
    // Enough contracts that the second area starts on a later page.
    contracts.clearRows();
    // Eight contracts fill the first area. The check on the last outline entry's page below
    // confirms that they really push the second area off the first page.
    for (int i = 0; i < 8; ++i)
        contracts.addRow({10, QStringLiteral("Ventas"), QStringLiteral("V-%1").arg(i)});
    contracts.addRow({20, QStringLiteral("Planta"), QStringLiteral("P-1")});
    auto* pdf = report.findObject<PdfExport>(QStringLiteral("frxPDFExport1"));
    const QString path = dir.filePath(QStringLiteral("marcas.pdf"));
    report.exportTo(*pdf, path);
    // The expected text is built in the form bookmarks() prints: the page mode, then one line per
    // outline entry. Entries hold pages counted from 0, hence the + 1. Asserting three lines
    // guarantees one entry for each of the two areas, so the comparison cannot pass on an empty
    // outline.
    QStringList expected{QStringLiteral("/UseOutlines")};
    for (const Report::OutlineEntry& e : report.outline())
        expected << QStringLiteral("%1 -> %2").arg(e.text).arg(e.page + 1);
    ASSERT_EQ(expected.size(), 3);
    EXPECT_EQ(bookmarks(path).trimmed(), expected.join(u'\n'));
    EXPECT_NE(report.outline().last().page, 0);

    // A page range keeps the bookmarks of its pages, counted from its first.
    const int from = report.outline().last().page;
    // Both ends of the range count from 0 and are included. Ventas starts before the range, so its
    // bookmark is dropped, and the page where Planta starts becomes page 1 of the new file.
    report.exportTo(*pdf, path, std::pair{from, report.preparedReport().pageCount() - 1});
    EXPECT_EQ(bookmarks(path).trimmed(), QStringLiteral("/UseOutlines\n20 - Planta -> 1"));
}

// Without groups the outline is empty and the document sets no page mode either, so the script
// prints the single word None.
TEST(Output, APdfWithoutGroupsHasNoBookmarks)
{
    Report report;
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="20" rowCount="3"><memo name="mRow" left="0" top="0" width="100" height="20" text="Fila [LINE#]"/></band>)")));
    PdfExport pdf;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("llano.pdf"));
    report.exportTo(pdf, path);
    EXPECT_EQ(bookmarks(path).trimmed(), QStringLiteral("None"));
}

TEST(Output, APdfKeepsTextsWhoseGlyphCodesAreAStringsDelimiters)
{
    // In the fonts we install 'E' and 'F' are glyphs 40 and 41 (the parentheses), 'y' 92 (the
    // backslash), '*' 13 (a carriage return): written as they are, an 'F' before any 'E' would
    // end the string that shows it.
    const QString line = QString::fromUtf8("Fy*(E) ñÑ áéíóú ¿?\\ yE");
    Report report;
    // The line goes into an XML attribute, so it is escaped first; the report has to print the
    // characters as they stand in the original line.
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="20" rowCount="1"><memo name="mRow" left="0" top="0" width="600" height="20" text="%1"/></band>)")
                                .arg(line.toHtmlEscaped())));
    PdfExport pdf;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signos.pdf"));
    report.exportTo(pdf, path);
    const QString text = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    // Compares whole lines and not a substring, so a character lost, added or changed anywhere in
    // the text fails the test.
    EXPECT_TRUE(text.split(u'\n').contains(line)) << text.toStdString();
}

TEST(Output, APageRangeExportWritesThosePagesOnly)
{
    Report report;
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="100" rowCount="10"><memo name="mRow" left="0" top="0" width="100" height="20" text="Fila [LINE#]"/></band>)")));
    report.prepareReport();
    // Ten rows on five pages means two rows to a page. The row numbers expected below rest on
    // this, so a different page count stops the test here.
    ASSERT_EQ(report.preparedReport().pageCount(), 5);
    QTemporaryDir dir;
    PdfExport pdf;
    const QString path = dir.filePath(QStringLiteral("parte.pdf"));
    // Pages are counted from 0 and both ends belong to the range: {1, 2} is the second and third
    // page, which hold rows 3 to 6.
    report.exportTo(pdf, path, std::pair{1, 2});
    const QString text = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    EXPECT_TRUE(run(QStringLiteral("pdfinfo"), {path}).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\b"))));
    // The newline in the searched text keeps "Fila 1" from being found inside "Fila 10".
    for (int row = 1; row <= 10; ++row)
        EXPECT_EQ(text.contains(QStringLiteral("Fila %1\n").arg(row)), row >= 3 && row <= 6) << row;

    JpegExport jpeg;
    // The file keeps the plain name although it holds the fifth page: numbering follows the files
    // written, not the pages' positions in the report.
    EXPECT_EQ(report.exportTo(jpeg, dir.filePath(QStringLiteral("hoja.jpg")), std::pair{4, 4}),
              QStringList{dir.filePath(QStringLiteral("hoja.jpg"))});
    PreparedExport prepared;
    report.exportTo(prepared, dir.filePath(QStringLiteral("parte.vrp")), std::pair{0, 1});
    // The range starts at page 0, so index 1 means the same page in the file and in the report,
    // and the two can be compared directly.
    EXPECT_EQ(PreparedReport::load(dir.filePath(QStringLiteral("parte.vrp"))).pages[1].texts(), report.preparedReport().pages[1].texts());
    // The report has five pages, so a range that lies wholly past the end is refused with an
    // exception; no empty document is made of it.
    EXPECT_THROW(report.exportTo(pdf, path, std::pair{7, 8}), ReportError);
}

namespace {

// A format a program adds at run time.
class CsvExport : public ExportFilter
{
public:
    QString description() const override { return QStringLiteral("Texto CSV"); }
    QString fileExtension() const override { return QStringLiteral("csv"); }
    // Writes one line per page, its texts joined by semicolons, and announces pages through
    // pageWritten counting from 1. A file that cannot be opened raises ReportError with the
    // system's reason. The returned list names the files made, here just the one.
    QStringList exportDocument(const PreparedReport& report, const QString& path) const override
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            throw ReportError(f.errorString());
        for (int i = 0; i < report.pageCount(); ++i) {
            f.write(report.pages[i].texts().join(QLatin1Char(';')).toUtf8() + "\n");
            pageWritten(i + 1);
        }
        return {path};
    }
};

} // namespace

TEST_F(RealRun, RegisteredFormatsJoinTheTemplatesFiltersForDialogs)
{
    // Names the filters the report itself holds by their object name and the remaining ones by
    // their kind, so that the expected lists show where each came from. It asks the report again
    // on each call, which is how a format registered later becomes visible.
    auto kinds = [&] {
        QStringList out;
        for (ExportFilter* f : report.exportFormats())
            out.append(report.exportFilters().contains(f) ? f->objectName() : f->kind());
        return out;
    };
    // The engine's formats in their fixed order, whatever the order of the link.
    QStringList table;
    for (const ExportFormat& f : ExportFilter::formats())
        table.append(f.kind);
    // Compares the first four alone, since formats registered by a program, such as the CSV one
    // below, may follow them in the table.
    EXPECT_EQ(table.mid(0, 4), (QStringList{QStringLiteral("pdf"), QStringLiteral("jpeg"), QStringLiteral("xlsx"), QStringLiteral("prepared")}));
    // The template's filters (and the sheet every report has), then the formats it does not declare.
    const QStringList before = kinds();
    EXPECT_EQ(before, (QStringList{QStringLiteral("frxJPEGExport1"), QStringLiteral("frxPDFExport1"), QStringLiteral("XlsxExport"),
                                   QStringLiteral("prepared")}));
    // One spreadsheet filter, whether the report holds one or the format's registration adds it.
    const QList<ExportFilter*> formats = report.exportFormats();
    // Counts by kind because the spreadsheet filter could enter the list by two ways, and a dialog
    // that listed both would offer the same format twice.
    EXPECT_EQ(std::count_if(formats.cbegin(), formats.cend(), [](const ExportFilter* f) { return f->kind() == QLatin1String("xlsx"); }), 1);
    // Being static, the registration outlives this test. It stores a function that makes a new
    // filter when called, so reports do not share one object.
    static const ExportFilter::Registration csv{{QStringLiteral("csv"), [] { return std::make_unique<CsvExport>(); }}};
    EXPECT_EQ(kinds().last(), QStringLiteral("csv"));
    // Two separate calls must return the same pointer: the filter made for a registered format is
    // kept with the report and not created anew for each list.
    EXPECT_EQ(report.exportFormats().last(), report.exportFormats().last());     // one filter, kept
    const QString path = dir.filePath(QStringLiteral("r.csv"));
    report.exportTo(*report.exportFormats().last(), path);
    EXPECT_TRUE(QFile::exists(path));
    // And templates may declare it.
    Report other;
    // Inserts the declaration just before the closing tag of an otherwise empty fixture. The kind
    // "csv" must then lead to the registered function, and the object be found under its declared
    // name.
    loadXml(other, fixture({}).replace(QStringLiteral("</report>"),
                                       QStringLiteral(R"(<exports><export name="eCsv" kind="csv"/></exports></report>)")));
    EXPECT_NE(dynamic_cast<CsvExport*>(other.findObject(QStringLiteral("eCsv"))), nullptr);
}

TEST_F(RealRun, PrintingPaintsTheSamePagesOnAPrinter)
{
    const QString path = dir.filePath(QStringLiteral("impreso.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    // The overload that takes a printer gets pages prepared here, while the call without arguments
    // further down is checked for preparing its own.
    report.prepareReport();
    report.print(printer);
    const QString text = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("Industrias Andinas S.A."))) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("VALORES CALCULADOS")), 3);

    // print() prepares afresh: a stand-in takes the printer's place.
    int printed = 0;
    ReportStandIn standIn;
    // Records the page count at the moment of printing. Comparing it later with the report's own
    // count shows that the printer received the same pages the report holds afterwards.
    standIn.onPrint = [&](Report& r) { printed = r.preparedReport().pageCount(); };
    report.setPrinter(&standIn);
    // Added after the last preparation, so "30 - Bodega" can appear in the body texts only if
    // print() lays the report out again.
    contracts.addRow({30, QStringLiteral("Bodega"), QStringLiteral("C-4")});
    EXPECT_TRUE(report.print());
    // With no printer set, print() throws. The pages of the successful print before it remain and
    // are examined next.
    report.setPrinter(nullptr);
    EXPECT_THROW(report.print(), ReportError);
    EXPECT_EQ(printed, report.preparedReport().pageCount());
    EXPECT_TRUE(bodyTexts(report.preparedReport()).contains(QStringLiteral("30 - Bodega")));
}

TEST(Output, JpegExportWritesOneImagePerPage)
{
    Report report;
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="100" rowCount="6"><memo name="mRow" left="0" top="0" width="100" height="20" text="[LINE#]"/></band>)")));
    report.prepareReport();
    // Six rows at two to a page make three pages, hence three files.
    ASSERT_EQ(report.preparedReport().pageCount(), 3);
    JpegExport jpeg;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hojas.jpg"));
    const QStringList files = report.exportTo(jpeg, path);
    // The first image takes the path as given; later ones put their page number before the
    // extension, starting with .2. The returned list is in page order.
    EXPECT_EQ(files, (QStringList{path, dir.filePath(QStringLiteral("hojas.2.jpg")), dir.filePath(QStringLiteral("hojas.3.jpg"))}));
    for (const QString& f : files) {
        const QImage image(f);
        EXPECT_EQ(image.size(), QSize(378, 378)) << f.toStdString();   // 100 mm at 96 dpi
    }
    // Counts what is really in the folder, so a stray file that is missing from the returned list
    // is noticed too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    EXPECT_THROW(report.exportTo(jpeg, QStringLiteral("/no/such/dir/x.jpg")), ReportError);
}

TEST_F(RealRun, PreparedReportRoundTripsThroughItsFile)
{
    company.clearRows();
    // The company now has a picture, so the pages hold an image item and the image branch of the
    // comparison below has something to compare.
    company.addRow({QStringLiteral("Industrias Andinas S.A."), QStringLiteral("900"), solidPng(QSize(40, 20), Qt::blue)});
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
            // index() tells which kind of item the variant holds. It is an assertion because
            // std::get on the other document's item would throw if the kinds differed.
            ASSERT_EQ(b.pages[p].items[i].index(), a.pages[p].items[i].index());
            if (const auto* t = std::get_if<TextItem>(&a.pages[p].items[i])) {
                const auto& u = std::get<TextItem>(b.pages[p].items[i]);
                EXPECT_EQ(u.rect, t->rect);
                EXPECT_EQ(u.content, t->content);
                // A text refers to its style in the table of its own document, so each side is
                // resolved through the document it belongs to before the styles are compared.
                EXPECT_EQ(b.style(u), a.style(*t));
                EXPECT_EQ(u.objectName, t->objectName);
            } else if (const auto* im = std::get_if<ImageItem>(&a.pages[p].items[i])) {
                // Both images are brought to one pixel format first, so the test compares colours
                // and not the format the file happened to restore.
                EXPECT_EQ(std::get<ImageItem>(b.pages[p].items[i]).image.convertToFormat(QImage::Format_RGB32),
                          im->image.convertToFormat(QImage::Format_RGB32));
            }
        }
    }

    // A loaded report exports like a fresh one.
    Report viewer;
    // This report has no template and no data: what it exports can come only from the pages in the
    // file.
    viewer.loadPreparedReport(path);
    PdfExport pdf;
    viewer.exportTo(pdf, dir.filePath(QStringLiteral("de-archivo.pdf")));
    EXPECT_TRUE(run(QStringLiteral("pdftotext"), {dir.filePath(QStringLiteral("de-archivo.pdf")), QStringLiteral("-")})
                    .contains(QStringLiteral("Industrias Andinas S.A.")));
}

// A long report's finished pages go out to a temporary file past a bound of memory: the
// document is the same, page for page (its prepared file byte for byte, its PDF's text), a copy
// changed leaves the original alone, and only the page being filled stays in memory.
TEST_F(RealRun, PagesWrittenOutToTheirFileMakeTheSameDocument)
{
    company.clearRows();
    company.addRow({QStringLiteral("Industrias Andinas S.A."), QStringLiteral("900"), solidPng(QSize(40, 20), Qt::blue)});
    // Adds 147 contracts whose area changes from one row to the next, 20, 30, 10 and so on, which
    // makes a long document with many group changes.
    for (int i = 4; i <= 150; ++i)
        contracts.addRow({10 * (1 + i % 3), QStringLiteral("Área %1").arg(1 + i % 3), QStringLiteral("C-%1").arg(i)});
    // Serialises a document in memory, so that two of them can be compared as a whole, byte for
    // byte.
    auto bytes = [](const PreparedReport& doc) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        doc.write(buffer);
        return out;
    };
    // Calls the filter directly with a document, because one of the two compared is a copy and no
    // longer the report's current one.
    auto pdfText = [&](const PreparedReport& doc, const QString& name) {
        PdfExport pdf;
        pdf.exportDocument(doc, dir.filePath(name));
        return run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), dir.filePath(name), QStringLiteral("-")});
    };

    report.prepareReport();
    // The copy has to be taken before the second prepareReport(), which replaces the report's
    // pages. It was made under the default bound, large enough here for all its pages to stay in
    // memory.
    const PreparedReport inMemory = report.preparedReport();
    ASSERT_GT(inMemory.pageCount(), 3);
    EXPECT_EQ(inMemory.pages.pagesInMemory(), inMemory.pageCount());

    const qint64 bound = PageList::defaultMemoryBound();
    // The bound is shared by the page lists made afterwards, so it must be put back for later
    // tests. The guard does this even when a failed assertion leaves the test early.
    const auto restore = qScopeGuard([bound] { PageList::setDefaultMemoryBound(bound); });
    // A bound of one byte is passed by any finished page, so each goes to the file as soon as the
    // next one begins. The report is then prepared again to build its pages under this bound.
    PageList::setDefaultMemoryBound(1);
    report.prepareReport();
    const PreparedReport& written = report.preparedReport();
    // Checked before anything reads the pages, since reading may bring some of them back into
    // memory.
    EXPECT_EQ(written.pages.pagesInMemory(), 1) << "the last page only";
    EXPECT_EQ(bytes(written), bytes(inMemory));
    EXPECT_EQ(pdfText(written, QStringLiteral("escrito.pdf")), pdfText(inMemory, QStringLiteral("en-memoria.pdf")));
    // Flattens a workbook into strings: reading error, header, footer, merges, picture count, then
    // cells and page breaks. The parsed contents are compared rather than the files' bytes, and a
    // difference shows up as readable text.
    auto sheet = [&](const PreparedReport& doc, const QString& name) {
        XlsxExport xlsx;
        xlsx.exportDocument(doc, dir.filePath(name));
        const XlsxSheet read = readXlsx(dir.filePath(name));
        QStringList out{read.error, read.header, read.footer, read.merges.join(' '), QString::number(read.pictures)};
        for (const XlsxCell& c : read.cells)
            out << c.ref + QLatin1Char('=') + c.value.toString() + QLatin1Char(' ') + c.numFmt;
        for (int b : read.breaks)
            out << QString::number(b);
        return out;
    };
    const QStringList cells = sheet(inMemory, QStringLiteral("en-memoria.xlsx"));
    // Without this, two sheets that both failed to be read would compare equal and the test would
    // pass for nothing.
    EXPECT_GT(cells.size(), 100);
    EXPECT_EQ(sheet(written, QStringLiteral("escrito.xlsx")), cells);

    PreparedReport copy = written;
    // Changes one page that lies in the file and, on the next line, the last one, which is still
    // in memory. These are stored differently, and the original must stay untouched in both cases.
    copy.pages.edit(1).items.clear();
    copy.pages.last().items.clear();
    EXPECT_TRUE(copy.pages[1].items.empty());
    EXPECT_EQ(bytes(written), bytes(inMemory)) << "the copy's changes are its own";
}

// The page count reaches the pages already in the file, and memory holds the bound and the
// page being filled, however long the run.
TEST(PreparedFile, PagesInTheFileTakeThePageCountAndMemoryStaysWithinTheBound)
{
    Report report;
    loadXml(report, fixture(QString::fromLatin1(groupedBands)));
    MemoryDataSource rows({QStringLiteral("AREA"), QStringLiteral("EMP")});
    // The integer division gives eight areas, 0 to 7, of fifty rows each.
    for (int i = 0; i < 400; ++i)
        rows.addRow({i / 50, QStringLiteral("e%1").arg(i)});
    report.setDataset(QStringLiteral("Q"), &rows);
    report.addFunction(QStringLiteral("function Head(): Boolean;"));
    report.addFunction(QStringLiteral("function Row(): Boolean;"));
    report.OnUserFunction = [](const QString&, const QVariantList&, QVariant& result) { result = true; };
    const qint64 bound = PageList::defaultMemoryBound();
    const auto restore = qScopeGuard([bound] { PageList::setDefaultMemoryBound(bound); });
    PageList::setDefaultMemoryBound(16 * 1024);
    report.prepareReport();
    const PreparedReport& r = report.preparedReport();
    const int n = r.pageCount();
    ASSERT_GT(n, 50);
    EXPECT_LT(r.pages.pagesInMemory(), n / 4);
    // Checked before the loop below reads all the pages. The limit works out at 16384 + 36864 =
    // 53248 bytes.
    EXPECT_LE(r.pages.memoryBytes(), 16 * 1024 + 9 * 4096) << "the bound, the last page and those read back";
    for (int p = 0; p < n; ++p) {
        // The total is not known until the last page is done, when the early pages are already in
        // the file. Reading each footer back proves that the final count reached those pages as
        // well.
        const TextItem* footer = r.pages[p].findText(QStringLiteral("mPF"));
        ASSERT_TRUE(footer) << p;
        EXPECT_EQ(footer->content, QStringLiteral("Pie %1 de %2").arg(p + 1).arg(n));
    }
    // The body of a page can be asked for by itself and must agree with the one in the page read
    // whole.
    EXPECT_EQ(r.pages.pageBody(0), r.pages[0].body);
    PreparedReport firstPages = r;
    // Shortens a copy whose pages lie mostly in the file. The new last page must still read back
    // with its own texts, and r is used as the reference for it.
    firstPages.pages.resize(10);
    ASSERT_EQ(firstPages.pageCount(), 10);
    EXPECT_EQ(firstPages.pages[9].texts(), r.pages[9].texts());

    // With no temporary folder to write to, the pages stay in memory and the report is whole.
    const QByteArray tmp = qgetenv("TMPDIR");
    // A null value means the variable was not set at all, so it is removed again; setting it to an
    // empty text would leave a different environment behind.
    const auto restoreTmp = qScopeGuard([tmp] { tmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", tmp); });
    qputenv("TMPDIR", "/proc");     // a folder nobody may create files in, root included
    report.prepareReport();
    const PreparedReport& kept = report.preparedReport();
    // The bound of 16 KB is still in force. All n pages are in memory because none could be
    // written out, so the bound gives way before the report loses a page.
    EXPECT_EQ(kept.pages.pagesInMemory(), n);
    ASSERT_EQ(kept.pageCount(), n);
    // arg() replaces both occurrences of %1: on the last page the page number and the count are
    // the same.
    EXPECT_EQ(kept.pages[n - 1].findText(QStringLiteral("mPF"))->content, QStringLiteral("Pie %1 de %1").arg(n));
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
    // XOR with a nonzero value is sure to change the byte, whatever it was. The length stays the
    // same, so the damage must be noticed from the contents.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x5A);
    QByteArray newer = bytes;
    // The byte at offset 9 holds the format's version, 4 in files written today. With 5 there the
    // reader must report the version and not call the file damaged.
    newer[9] = char(5);
    struct Case { const char* what; QByteArray data; const char* reason; };
    // Pairs each kind of damage with a word its message must contain, so a file refused for the
    // wrong reason fails the test as well.
    const Case cases[] = {
        {"empty", QByteArray(), "cabecera"},
        {"foreign", QByteArray("%PDF-1.4 no es un reporte preparado en absoluto"), "cabecera"},
        {"header only", bytes.left(20), "truncado"},
        {"cut", bytes.left(bytes.size() - 100), "truncado"},
        {"trailing bytes", bytes + "xx", "sobrantes"},
        {"flipped byte", flipped, "dañado"},
        {"newer version", newer, "versión 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("malo.vrp"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(c.data);
        // Closing writes out what is still buffered; loading before that could find a shorter file
        // than the case intends.
        out.close();
        // A try block and not EXPECT_THROW, because the message is examined too: it must give the
        // reason and name the file.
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

namespace {

// Item by item, with the styles the texts refer to.
void expectSameDocument(const PreparedReport& a, const PreparedReport& b)
{
    ASSERT_EQ(a.pageCount(), b.pageCount());
    for (int p = 0; p < a.pageCount(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(a.pages[p].size, b.pages[p].size);
        ASSERT_EQ(a.pages[p].items.size(), b.pages[p].items.size());
        for (size_t i = 0; i < a.pages[p].items.size(); ++i) {
            const PageItem& x = a.pages[p].items[i];
            const PageItem& y = b.pages[p].items[i];
            ASSERT_EQ(x.index(), y.index()) << i;
            if (const auto* t = std::get_if<TextItem>(&x)) {
                const auto& u = std::get<TextItem>(y);
                EXPECT_EQ(t->rect, u.rect);
                EXPECT_EQ(t->content, u.content);
                EXPECT_EQ(t->objectName, u.objectName);
                EXPECT_EQ(a.style(*t), b.style(u)) << t->content.toStdString();
            } else if (const auto* r = std::get_if<RectItem>(&x)) {
                EXPECT_EQ(r->rect, std::get<RectItem>(y).rect);
                EXPECT_EQ(r->fill, std::get<RectItem>(y).fill);
            } else if (const auto* l = std::get_if<LineItem>(&x)) {
                EXPECT_EQ(l->line, std::get<LineItem>(y).line);
                EXPECT_EQ(l->color, std::get<LineItem>(y).color);
                EXPECT_EQ(l->width, std::get<LineItem>(y).width);
            } else if (const auto* im = std::get_if<ImageItem>(&x)) {
                EXPECT_EQ(im->rect, std::get<ImageItem>(y).rect);
                EXPECT_EQ(im->image.convertToFormat(QImage::Format_RGB32),
                          std::get<ImageItem>(y).image.convertToFormat(QImage::Format_RGB32));
            }
        }
    }
}

// The texts of a document that share their characters with an earlier equal text.
int sharedTexts(const PreparedReport& r)
{
    QHash<QString, const QChar*> first;
    int shared = 0;
    for (const PreparedPage& p : r.pages)
        for (const PageItem& item : p.items)
            if (const auto* t = std::get_if<TextItem>(&item)) {
                auto it = first.constFind(t->content);
                if (it == first.cend())
                    first.insert(t->content, t->content.constData());
                else
                    shared += *it == t->content.constData();
            }
    return shared;
}

struct LegacyRun
{
    // The members, rows included, are constructed before this body runs, so binding rows here is
    // fine although it is declared last. The number settings must be in place before
    // prepareReport(), which turns 1250.5 into the text "$ 1.250,50".
    LegacyRun()
    {
        loadXml(report, legacyTemplate());
        report.setDataset(QStringLiteral("Q"), &rows);
        FormatSettings.DecimalSeparator = u',';
        FormatSettings.ThousandSeparator = u'.';
        FormatSettings.CurrencyString = QStringLiteral("$");
        FormatSettings.CurrencyFormat = 2;
        report.prepareReport();
    }
    FormatSettingsScope settings;
    Report report;
    MemoryDataSource rows = legacyRows();
};

} // namespace

TEST(PreparedFile, TheFirstVersionReadsAsTheDocumentTodaysLayoutMakes)
{
    LegacyRun run;
    const PreparedReport old = PreparedReport::load(sourceDir() + QStringLiteral("/tests/engine/data/prepared-v1.vrp"));
    ASSERT_EQ(old.pageCount(), 2);
    // Checks the file against literal texts as well, so the test does not rest entirely on today's
    // layout being right.
    EXPECT_EQ(old.pages[1].texts(), (QStringList{"Página 2 de 2", "Gloria", "$ 0,00", "Hernán", "$ 1.250,50"}));
    expectSameDocument(run.report.preparedReport(), old);
    // Read into the shared form: one style per memo, one copy per distinct text.
    EXPECT_EQ(old.styles().size(), 3);
    // The sharing is established while reading: texts that are equal must end up with one copy in
    // memory.
    EXPECT_GT(sharedTexts(old), 5);
    const TextItem* wrapped = old.pages[0].findText(QStringLiteral("mEmp"));
    ASSERT_NE(wrapped, nullptr);
    const TextStyle& header = old.style(*old.pages[0].findText(QStringLiteral("mPH")));
    EXPECT_EQ(header.font.family, QStringLiteral("Times New Roman"));
    EXPECT_TRUE(header.font.bold && header.font.italic);
    EXPECT_EQ(header.font.color, QColor(0x20, 0x40, 0x80));
    EXPECT_EQ(header.alignment, Qt::AlignRight | Qt::AlignVCenter);

    // Saved again, it is a file of today's version that reads back the same.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    old.write(buffer);
    // Same version byte as in the header of any file written today; an old document is not saved
    // in its old format.
    EXPECT_EQ(buffer.data().at(9), char(4));
    // Writing leaves the position at the end of the buffer, so it is rewound before reading.
    buffer.seek(0);
    expectSameDocument(old, PreparedReport::read(buffer));
}

// Today's file keeps what the spreadsheet needs: each text's value and format, each page's
// body; an older file has neither and still exports, each page whole.
TEST(PreparedFile, ValuesAndBodiesSurviveTheFileAndOlderFilesStillExport)
{
    LegacyRun run;
    const PreparedReport& r = run.report.preparedReport();
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    r.write(buffer);
    buffer.seek(0);
    const PreparedReport back = PreparedReport::read(buffer);
    ASSERT_EQ(back.pageCount(), r.pageCount());
    EXPECT_EQ(back.valueFormats(), r.valueFormats());
    // Counts the texts with a value format. Requiring more than one at the end shows that the
    // comparisons in the loop were not all between texts without a value.
    int values = 0;
    for (int p = 0; p < r.pageCount(); ++p) {
        EXPECT_FALSE(r.pages[p].body.isEmpty());
        EXPECT_EQ(back.pages[p].body, r.pages[p].body);
        for (size_t i = 0; i < r.pages[p].items.size(); ++i)
            if (const auto* t = std::get_if<TextItem>(&r.pages[p].items[i])) {
                const auto& u = std::get<TextItem>(back.pages[p].items[i]);
                EXPECT_EQ(u.valueFormat, t->valueFormat) << t->content.toStdString();
                EXPECT_EQ(u.value, t->value) << t->content.toStdString();
                values += t->valueFormat != 0;
            }
    }
    // Looks for the amount by its printed text, then checks what lies behind it: the number 1250.5
    // and a format with the prefix "$ ".
    const TextItem* amount = nullptr;
    for (const PageItem& item : r.pages[1].items)
        if (const auto* t = std::get_if<TextItem>(&item); t && t->content == QLatin1String("$ 1.250,50"))
            amount = t;
    ASSERT_NE(amount, nullptr);
    ASSERT_NE(r.valueFormat(*amount), nullptr);
    EXPECT_EQ(r.valueFormat(*amount)->prefix, QStringLiteral("$ "));
    EXPECT_EQ(amount->value, 1250.5);
    EXPECT_GT(values, 1);
    // Read back from the file, its figures still go to the sheet as numbers.
    const QTemporaryDir dir;
    XlsxExport xlsx;
    xlsx.exportDocument(back, dir.filePath(QStringLiteral("leido.xlsx")));
    const XlsxSheet fromFile = readXlsx(dir.filePath(QStringLiteral("leido.xlsx")));
    // Searches by numeric cell and value, not by text: after the round trip the sheet must hold
    // 1250.5 as a number that can be calculated with.
    EXPECT_TRUE(std::any_of(fromFile.cells.cbegin(), fromFile.cells.cend(),
                            [](const XlsxCell& c) { return c.number && c.value.toDouble() == 1250.5; }));

    const PreparedReport old = PreparedReport::load(sourceDir() + QStringLiteral("/tests/engine/data/prepared-v1.vrp"));
    EXPECT_TRUE(old.valueFormats().isEmpty());
    EXPECT_TRUE(old.pages[0].body.isEmpty());
    Report viewer;
    viewer.loadPreparedReport(sourceDir() + QStringLiteral("/tests/engine/data/prepared-v1.vrp"));
    const QString path = dir.filePath(QStringLiteral("viejo.xlsx"));
    viewer.exportTo(xlsx, path);
    const XlsxSheet sheet = readXlsx(path);
    ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
    EXPECT_FALSE(sheet.texts(QStringLiteral("$ 1.250,50")).isEmpty()) << "a text of an old file stays text";
    // Without stored values no cell may become a number, not even for a text that looks like an
    // amount; the exporter does not try to parse the printed form.
    EXPECT_TRUE(std::none_of(sheet.cells.cbegin(), sheet.cells.cend(), [](const XlsxCell& c) { return c.number; }));
    // Having no body, the pages go out whole, so the header line of each one is found in the
    // sheet. Two pages also leave exactly one break between them.
    EXPECT_EQ(sheet.texts(QStringLiteral("Página 1 de 2")).size(), 1);
    EXPECT_EQ(sheet.texts(QStringLiteral("Página 2 de 2")).size(), 1);
    EXPECT_EQ(sheet.breaks.size(), 1);
}

TEST(PreparedFile, TextsReferToOneStyleTableAndEqualTextsShareOneCopy)
{
    LegacyRun run;
    const PreparedReport& r = run.report.preparedReport();
    // Three memos print alike on every row and page: three styles for some thirty texts.
    ASSERT_EQ(r.styles().size(), 3);
    const TextItem* emp = r.pages[0].findText(QStringLiteral("mEmp"));
    const TextItem* area = r.pages[0].findText(QStringLiteral("mArea"));
    ASSERT_TRUE(emp && area);
    // The two memos look different and refer to different styles, although their line heights
    // agree, as checked below.
    EXPECT_NE(emp->style, area->style);
    EXPECT_EQ(r.style(*area).alignment, Qt::AlignHCenter | Qt::AlignTop);
    EXPECT_EQ(r.style(*area).gapX, 4);
    EXPECT_TRUE(r.style(*area).font.underline);
    EXPECT_EQ(r.style(*emp).lineHeight, r.style(*area).lineHeight);
    // Covers both pages: all texts of the memo must refer to the same entry of the style table,
    // not just to an equal one.
    for (const PreparedPage& p : r.pages)
        for (const TextItem* t : textItems(p, QStringLiteral("mEmp")))
            EXPECT_EQ(t->style, emp->style);
    // "Ana" three times, the amounts many times: one copy each, in the run and after a round trip.
    const int shared = sharedTexts(r);
    EXPECT_GE(shared, 8);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    r.write(buffer);
    buffer.seek(0);
    const PreparedReport back = PreparedReport::read(buffer);
    EXPECT_EQ(back.styles(), r.styles());
    // Reading the file must restore as much sharing as the run had, neither less nor by merging
    // texts the run kept apart.
    EXPECT_EQ(sharedTexts(back), shared);
    expectSameDocument(r, back);

    // A handler that changes a memo's look between rows makes a new style, not a changed one.
    auto* memo = run.report.findObject<Memo>(QStringLiteral("mEmp"));
    // Turns the memo bold once the run reports progress. Texts already laid out keep the plain
    // style and later ones get the bold one, so the first page starts plain, the second starts
    // bold, and the table grows from three styles to four.
    QObject::connect(&run.report, &Report::progress, [&](int) { memo->font.bold = true; });
    run.report.prepareReport();
    const PreparedReport& again = run.report.preparedReport();
    EXPECT_EQ(again.styles().size(), 4);
    EXPECT_FALSE(again.style(*again.pages[0].findText(QStringLiteral("mEmp"))).font.bold);
    EXPECT_TRUE(again.style(*again.pages[1].findText(QStringLiteral("mEmp"))).font.bold);
}

TEST_F(RealRun, TextsThatFitArePaintedWithoutALayoutExactlyAsWithOne)
{
    // Every alignment the templates offer, on the real report and the small one.
    report.prepareReport();
    LegacyRun small;
    for (const PreparedReport* doc : {&report.preparedReport(), &small.report.preparedReport()}) {
        PreparedReport measured = *doc;
        // Without its width a text takes the general road: a text layout, and a clip.
        PreparedReport unmeasured = *doc;
        int fitting = 0;
        // edit() gives a page of this copy that may be changed; the measured copy and the report's
        // own document keep their widths.
        for (qsizetype p = 0; p < unmeasured.pages.size(); ++p)
            for (PageItem& item : unmeasured.pages.edit(p).items)
                if (auto* t = std::get_if<TextItem>(&item)) {
                    // A width of zero or more marks a text that has been measured. The count makes
                    // sure that enough such texts exist, as otherwise both paintings would take
                    // the same road and prove nothing.
                    fitting += t->width >= 0;
                    t->width = -1;
                }
        EXPECT_GT(fitting, 5);
        for (qreal dpi : {96.0, 300.0}) {
            SCOPED_TRACE(dpi);
            auto paint = [&](const PreparedReport& r) {
                // Turns the page's size from report units into pixels at the chosen resolution, so
                // the whole page fits the image.
                QImage image((r.pages[0].size * dpi / UnitsPerInch).toSize(), QImage::Format_RGB32);
                // Images store their resolution in dots per metre: 96 dpi becomes 3780. It is set
                // before painting because the scale is taken from the image.
                image.setDotsPerMeterX(qRound(dpi / 0.0254));
                image.setDotsPerMeterY(qRound(dpi / 0.0254));
                // A new QImage holds undefined pixels. Without the fill, two equal paintings could
                // differ where nothing was drawn.
                image.fill(Qt::white);
                QPainter painter(&image);
                paintPage(painter, r, 0, unitScale(&image));
                return image;
            };
            const QImage a = paint(measured), b = paint(unmeasured);
            EXPECT_TRUE(a == b);
        }
    }
}

TEST_F(RealRun, AStandInReplacesTheWindowsOfOneReport)
{
    EXPECT_THROW(report.showReport(), ReportError);    // nowhere to show it
    // From here on the windows serve this report as both viewer and printer, which the checks
    // after the block rely on.
    ReportWindows* windows = ReportWindows::install(report);
    int shown = 0;
    ReportStandIn standIn;
    standIn.onShow = [&](Report& r) { shown = r.preparedReport().pageCount(); };
    {
        // The replacement lasts as long as this object. When the block ends, the report has its
        // windows back for showing and printing, and no preview window was created in between.
        const ScopedFrontend frontend(report, &standIn, &standIn);
        report.showReport();
    }
    EXPECT_GT(shown, 0);
    EXPECT_EQ(windows->previewWindow(), nullptr);
    EXPECT_EQ(report.viewer(), windows);
    EXPECT_EQ(report.printer(), windows);
    // Another report keeps its own.
    Report other;
    EXPECT_EQ(other.viewer(), nullptr);
}

TEST(Preview, NavigatesFindsAndShowsErrorsInsteadOfThrowing)
{
    Report report;
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="100" rowCount="6"><memo name="mRow" left="0" top="0" width="100" height="20" text="Fila [LINE#]"/></band>)")));
    // A modal preview would hold showReport() until someone closed the window; this way the call
    // returns and the test can drive it.
    report.setModalPreview(false);
    ReportWindows::install(report);
    report.showReport();
    PreviewWindow* window = ReportWindows::of(report)->previewWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), QStringLiteral("PreviewWindow"));
    EXPECT_EQ(window->pageCount(), 3);

    window->lastPage();
    // Pages count from 0, so 2 is the last of three. Going further from there stays on it without
    // wrapping.
    EXPECT_EQ(window->currentPage(), 2);
    window->nextPage();
    EXPECT_EQ(window->currentPage(), 2);
    window->firstPage();
    // Finds "Fila 3" whatever the case. With two rows to a page, row 3 is on page 1, and the
    // window moves there from the first page.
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
    ReportStandIn failing;
    // Throws a standard exception and not a ReportError, so the window has to deal with more than
    // the engine's own errors. The handler shows the message unchanged.
    failing.onPrint = [](Report&) { throw std::runtime_error("impresora apagada"); };
    report.setPrinter(&failing);
    // The action is found by its object name, which makes that name something the window must
    // keep.
    auto* print = window->findChild<QAction*>(QStringLiteral("actPrint"));
    ASSERT_NE(print, nullptr);
    EXPECT_NO_THROW(print->trigger());
    report.setPrinter(nullptr);
    EXPECT_EQ(errors, QStringList{QStringLiteral("impresora apagada")});

    // Its export formats offer the spreadsheet of any report: the format registers itself.
    QStringList formats;
    for (ExportFilter* f : report.exportFormats())
        formats.append(f->description());
    EXPECT_TRUE(formats.contains(QStringLiteral("Excel (XLSX)"))) << formats.join(u'|').toStdString();
    window->close();
}

TEST(Find, MatchesStartAtTheShownPageAndWrapRoundBothWays)
{
    // "dos" at (0, 1), (1, 0) and (2, 1), in any case; the other items are other words or no texts.
    PreparedReport doc;
    // Appends a page with the given items. Their position in the list is the item number the
    // expected matches refer to.
    auto page = [&](std::vector<PageItem> items) { doc.pages.append(PreparedPage{QSizeF(100, 100), {}, std::move(items)}); };
    auto text = [](const char* t) {
        TextItem item;
        item.rect = QRectF(0, 0, 10, 10);
        item.content = QString::fromUtf8(t);
        return PageItem(item);
    };
    page({text("uno"), text("DOS")});
    page({text("dos"), RectItem{QRectF(0, 0, 5, 5), Qt::black}});
    page({LineItem{}, text("tres dos")});
    using M = MatchList::Match;
    // The starting page, the direction and the matches expected from successive steps. Forwards,
    // the starting page is searched too: from 1 the first match is (1, 0). Backwards, the search
    // begins before that page: from 1 it gives (0, 1), then wraps to (2, 1), and comes to (1, 0)
    // last.
    const struct
    {
        int from;
        bool backwards;
        std::vector<M> steps;
    } cases[] = {
        {0, false, {{0, 1}, {1, 0}, {2, 1}, {0, 1}}},
        {1, false, {{1, 0}, {2, 1}, {0, 1}}},
        {1, true, {{0, 1}, {2, 1}, {1, 0}}},
        {0, true, {{2, 1}, {1, 0}}},
        {3, false, {{0, 1}}},   // past the last page: from the start again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << (c.backwards ? " backwards" : " forwards"));
        MatchList matches;
        for (const M& expected : c.steps) {
            // The starting page stays the same through all the steps of a case, so after the first
            // one the list must go on from its current match and not begin again at that page.
            ASSERT_TRUE(matches.step(doc, QStringLiteral("dos"), c.from, c.backwards));
            EXPECT_EQ(matches.current(), expected) << matches.current().page << "," << matches.current().item;
        }
        // The size is the number of matches in the whole document, whatever the starting page and
        // however many steps were taken.
        EXPECT_EQ(matches.size(), 3);
    }
    MatchList matches;
    ASSERT_TRUE(matches.step(doc, QStringLiteral("dos"), 2, false));
    // Another text is searched afresh; one without a match leaves none current.
    EXPECT_FALSE(matches.step(doc, QStringLiteral("cuatro"), 0, false));
    EXPECT_EQ(matches.current(), M());
    EXPECT_EQ(matches.size(), 0);
    // The failed search before it must not get in the way. Going backwards from page 0 leaves
    // nothing earlier, so the search wraps to the last page and finds "tres" within "tres dos".
    ASSERT_TRUE(matches.step(doc, QStringLiteral("tres"), 0, true));
    EXPECT_EQ(matches.current(), (M{2, 1}));
}

TEST_F(RealRun, AUsersPageLayoutLaysTheReportOutAgainAndTheTemplatesComesBack)
{
    // Nine more contracts make the report long enough for a change in page height to show in the
    // number of pages.
    for (int i = 4; i <= 12; ++i)
        contracts.addRow({20, QStringLiteral("Planta"), QStringLiteral("C-%1").arg(i)});
    report.prepareReport();
    const int letterPages = report.preparedReport().pageCount();
    // Copied by value, since the pages it comes from are replaced by the next preparation and the
    // size is needed again at the end.
    const QSizeF letter = report.preparedReport().pages[0].size;
    EXPECT_NEAR(letter.width() / UnitsPerMm, 215.9, 0.01);

    const QPageLayout landscape(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    report.setPageLayout(landscape);
    EXPECT_EQ(report.pageLayout().orientation(), QPageLayout::Landscape);
    report.prepareReport();
    const PreparedPage& page = report.preparedReport().pages[0];
    EXPECT_NEAR(page.size.width() / UnitsPerMm, 297, 0.01);
    EXPECT_NEAR(page.size.height() / UnitsPerMm, 210, 0.01);
    // Shorter pages hold fewer blocks, and the bands start at the new margin.
    EXPECT_GT(report.preparedReport().pageCount(), letterPages);
    // The memo's left edge is the sum of the 15 mm margin and its own offset of 151.1812 units
    // within the band, so a new margin moves it without changing the offset.
    EXPECT_NEAR(page.findText(QStringLiteral("QryGnEmpreNOM_EMPR"))->rect.left(), 15 * UnitsPerMm + 151.1812, 0.01);

    // Printing on a paged device takes each prepared page's size.
    const QString path = dir.filePath(QStringLiteral("apaisado.pdf"));
    // The writer is left at its own defaults, A4 upright. A landscape page in the file can
    // therefore come only from print() setting the size.
    QPdfWriter writer(path);
    report.print(writer);
    // A4 landscape is 841.89 by 595.28 points; the pattern allows for 841 or 842 and for optional
    // decimals.
    EXPECT_TRUE(run(QStringLiteral("pdfinfo"), {path}).contains(QRegularExpression(QStringLiteral("Page size:\\s+84[12](\\.\\d+)? x 595(\\.\\d+)? pts"))))
        << run(QStringLiteral("pdfinfo"), {path}).toStdString();

    // Takes away the user's layout. After another preparation both the page size and the page
    // count must be exactly those recorded at the beginning.
    report.resetPageLayout();
    report.prepareReport();
    EXPECT_EQ(report.preparedReport().pages[0].size, letter);
    EXPECT_EQ(report.preparedReport().pageCount(), letterPages);
}

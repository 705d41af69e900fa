// Figures too wide for their boxes print whole; texts that fit print as they always did.

#include "EngineFixture.h"

#include "engine/PdfExport.h"
#include "engine/PagePainter.h"

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

using namespace rpt;
using namespace enginetest;

namespace {

// The real template with fixed run date and time, so its pages paint the same on every run.
class FigureRun : public ::testing::Test
{
protected:
    // Only stores the data and the handlers. The handlers read values and amounts when the script
    // calls them, so a test has to fill both maps before prepareReport().
    void SetUp() override
    {
        report.loadTemplate(realTemplatePath());
        company.addRow({QStringLiteral("Industrias Andinas S.A."), QStringLiteral("900.123.456-7"), QVariant()});
        // The two rows differ in area, 10 and 20. The PDF test expects each figure twice over
        // exactly this data, so adding a row here can change its counts.
        contracts.addRow({10, QStringLiteral("Ventas"), QStringLiteral("C-1")});
        contracts.addRow({20, QStringLiteral("Planta"), QStringLiteral("C-2")});
        // The report is given the addresses of the fixture's own sources, so both must still be
        // alive when a test prepares it.
        report.setDataset(QStringLiteral("frxQryZapel"), &contracts);
        report.setDataset(QStringLiteral("QryGnEmpre"), &company);
        report.addFunction(QStringLiteral("Function CalcularValores(): Boolean;"));
        report.addFunction(QStringLiteral("Function CalcularValoresHeader(): Boolean;"));
        // A name not listed here leaves v as it came. DATE and TIME get fixed texts because the
        // real clock would change the painted pixels from run to run.
        report.OnGetValue = [](const QString& name, QVariant& v) {
            if (name == QLatin1String("gStNomProg")) v = QStringLiteral("VZapel");
            else if (name == QLatin1String("gStCodUsua")) v = QStringLiteral("ADMIN");
            else if (name == QLatin1String("gFechaInicial")) v = QStringLiteral("01/03/2025");
            else if (name == QLatin1String("gFechaFinal")) v = QStringLiteral("31/03/2025");
            else if (name == QLatin1String("DATE")) v = QStringLiteral("31/03/2025");
            else if (name == QLatin1String("TIME")) v = QStringLiteral("10:00:00");
        };
        // Answers both declared functions alike: it returns true and writes every entry again on
        // each call. A key that names no Memo is skipped silently, so a misspelt name shows up
        // only as a missing text in the checks.
        report.OnUserFunction = [this](const QString& name, const QVariantList&, QVariant& result) {
            result = true;
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                if (Memo* m = report.findObject<Memo>(it.key()))
                    m->setText(it.value());
            // Amounts as the module prints them: the text with the number it shows.
            ValueFormat money;
            money.kind = ValueFormat::Number;
            money.decimals = 2;
            money.grouped = true;
            money.prefix = QStringLiteral("$");
            for (auto it = amounts.cbegin(); it != amounts.cend(); ++it)
                if (Memo* m = report.findObject<Memo>(it.key()))
                    m->setText(it.value().first, it.value().second, money);
            Q_UNUSED(name);
        };
    }

    // Paints one page of the already prepared report at the given resolution. Page sizes are in
    // report units, so at 144 dpi each unit becomes 144 / UnitsPerInch pixels.
    QImage paint(int page, qreal dpi = 96) const
    {
        const PreparedReport& r = report.preparedReport();
        const qreal scale = dpi / UnitsPerInch;
        QImage image((r.pages[page].size * scale).toSize(), QImage::Format_RGB32);
        const int dpm = qRound(dpi / 0.0254);
        // QImage keeps its resolution in dots per metre: 144 dpi is 144 / 0.0254, rounded to 5669.
        // Qt scales fonts given in points by it, so it is set before the painter opens.
        image.setDotsPerMeterX(dpm);
        image.setDotsPerMeterY(dpm);
        // A new QImage holds uninitialised pixels; without the fill two runs could differ where
        // nothing is painted.
        image.fill(Qt::white);
        QPainter p(&image);
        paintPage(p, r, page, unitScale(&image));
        return image;
    }

    Report report;
    MemoryDataSource company{{QStringLiteral("NOM_EMPR"), QStringLiteral("NIT_EMPR"), QStringLiteral("BMP_REPO")}};
    MemoryDataSource contracts{{QStringLiteral("COD_AREA"), QStringLiteral("DtfNmbArea"), QStringLiteral("NRO_CONT")}};
    // Memo name to the plain text it shall show.
    QHash<QString, QString> values;
    // Memo name to the text it shall show and the number behind that text.
    QHash<QString, std::pair<QString, double>> amounts;
};

// Columns of the image, inside rows top..bottom, that hold ink (anything darker than light grey).
QPair<int, int> inkColumns(const QImage& image, int top, int bottom)
{
    // These starting values make a strip without ink return left = width and right = -1, so left >
    // right tells the caller that nothing was found.
    int left = image.width(), right = -1;
    // The rows are clamped to the image, and bottom itself is not read.
    for (int y = qMax(0, top); y < qMin(image.height(), bottom); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
    return {left, right};
}

// Returns the text pdftotext writes to its standard output, which the final "-" selects. If the
// tool can't be started the result is empty, and the caller's counts fail.
QString pdfText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// tests/engine/data/fit-*.png are these pages as the engine painted them before figures too wide
// for their boxes were mended; VELMORA_WRITE_REFERENCE=1 writes them anew.
TEST_F(FigureRun, TextsThatFitPaintPixelForPixelAsBefore)
{
    values = {{QStringLiteral("mmTotal1"), QStringLiteral("Total Aprendices por Área: 2")},
              {QStringLiteral("mmTotal2"), QStringLiteral("Número de Días Laborados: 60")},
              {QStringLiteral("mmTotal3"), QStringLiteral("Valor Días Laborados: $ 1.423.500,00")},
              {QStringLiteral("mmTotal4"), QStringLiteral("3")},
              {QStringLiteral("mmTotal5"), QStringLiteral("90")},
              {QStringLiteral("mmTotal6"), QStringLiteral("1.423.500")},
              {QStringLiteral("mmTotal7"), QStringLiteral("$1.423.500,00")},
              {QStringLiteral("mmTotal17"), QStringLiteral("$71.175.000,00")}};
    // Fills mmTotal8 to mmTotal16 with short numbers, from 56 (8 * 7) to 112 (16 * 7).
    for (int i = 8; i <= 16; ++i)
        values.insert(QStringLiteral("mmTotal%1").arg(i), QString::number(i * 7));
    report.prepareReport();
    // Wrapped, centred, underlined and framed texts; values as texts, so no number format shows.
    Report legacy;
    loadXml(legacy, legacyTemplate().remove(QStringLiteral(" displayFormat=\"%2.2m\"")));
    MemoryDataSource rows({QStringLiteral("EMP"), QStringLiteral("AREA"), QStringLiteral("LOGO")});
    int i = 0;
    // The counter goes up before each use, so the amounts run from "$ 1250,00" to "$ 6250,00". The
    // logo column stays null.
    for (const char* n : {"Ana", "Bernardo Castaño de la Peña Restrepo", "Carolina", "Diego Fernando Ortiz Salamanca", "Elena"})
        rows.addRow({QString::fromUtf8(n), QStringLiteral("$ %1,00").arg(++i * 1250), QVariant()});
    legacy.setDataset(QStringLiteral("Q"), &rows);
    legacy.prepareReport();

    struct Case { const char* file; QImage image; };
    // Two pixels a unit go with 192 dpi, the same pair the alignment test below uses. Changing one
    // without the other would put the fonts out of scale with the page.
    auto paintLegacy = [&](int page) {
        const PreparedReport& r = legacy.preparedReport();
        QImage image((r.pages[page].size * 2).toSize(), QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(192 / 0.0254));
        image.setDotsPerMeterY(qRound(192 / 0.0254));
        image.fill(Qt::white);
        QPainter p(&image);
        paintPage(p, r, page, unitScale(&image));
        return image;
    };
    const Case cases[] = {{"fit-real.png", paint(0, 144)}, {"fit-legacy.png", paintLegacy(0)}};
    const QString dir = sourceDir() + QStringLiteral("/tests/engine/data/");
    for (const Case& c : cases) {
        const QString path = dir + QLatin1String(c.file);
        // Any non-zero number writes the references and skips the comparison, so such a run checks
        // only that the files could be saved.
        if (qEnvironmentVariableIntValue("VELMORA_WRITE_REFERENCE")) {
            ASSERT_TRUE(c.image.save(path)) << path.toStdString();
            continue;
        }
        const QImage before(path);
        ASSERT_FALSE(before.isNull()) << path.toStdString();
        // The loop below reads both images at the same coordinates, so differing sizes must stop
        // the test first.
        ASSERT_EQ(before.size(), c.image.size()) << c.file;
        int differing = 0;
        // A loaded PNG may come in another pixel format; with both in RGB32 the comparison sees
        // opaque colours only.
        const QImage now = c.image.convertToFormat(QImage::Format_RGB32);
        const QImage then = before.convertToFormat(QImage::Format_RGB32);
        // Adds one for each differing pixel, so a mismatch gives one failure with its extent
        // instead of one for every pixel.
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
                differing += now.pixel(x, y) != then.pixel(x, y);
        EXPECT_EQ(differing, 0) << c.file;
    }
}

TEST_F(FigureRun, MoneyTooWideForItsBoxComesOutWholeInThePdf)
{
    values = {{QStringLiteral("mmTotal7"), QStringLiteral("$2.717.461.500,00")},
              {QStringLiteral("mmTotal17"), QStringLiteral("$2.700.759.100,00")},
              {QStringLiteral("mmTotal8"), QStringLiteral("$123.456.789.012,00")}};
    // A negative amount, which a line breaker would break after its sign.
    amounts = {{QStringLiteral("mmTotal16"), {QStringLiteral("-$1.526.181.800,00"), -1526181800.0}}};
    report.prepareReport();
    const PreparedPage& page = report.preparedReport().pages[0];
    // With shrunkToFit the font must end below 10 points, no lower than 6, and the text must fit.
    // Without it the font must stop at exactly 6 and the text stay wider than its room.
    struct Case { const char* memo; const char* text; bool shrunkToFit; };
    const Case cases[] = {{"mmTotal7", "$2.717.461.500,00", true},
                          {"mmTotal17", "$2.700.759.100,00", true},
                          {"mmTotal16", "-$1.526.181.800,00", true},
                          {"mmTotal8", "$123.456.789.012,00", false}};    // too wide even at 6 points
    for (const Case& c : cases) {
        const TextItem* t = page.findText(QLatin1String(c.memo));
        ASSERT_NE(t, nullptr) << c.memo;
        EXPECT_EQ(t->content, QLatin1String(c.text)) << c.memo;
        const qreal size = report.preparedReport().style(*t).font.pointSize;
        // Counts 4 units of the box's width as not available to the text: a box 100 wide leaves
        // 96, and a shrunk text may measure up to 96.01.
        const qreal room = t->rect.width() - 4;
        if (c.shrunkToFit) {
            EXPECT_LT(size, 10) << c.memo;
            EXPECT_GE(size, 6) << c.memo;
            EXPECT_LE(t->width, room + 0.01) << c.memo;
        } else {
            EXPECT_EQ(size, 6) << c.memo;
            EXPECT_GT(t->width, room) << c.memo;
        }
    }
    // The labels beside them keep their font.
    EXPECT_EQ(report.preparedReport().style(*page.findText(QStringLiteral("Memo36"))).font.pointSize, 10);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cifras.pdf"));
    report.exportTo(*report.findObject<PdfExport>(QStringLiteral("frxPDFExport1")), path);
    const QString text = pdfText(path);
    // The search is for the unbroken string, so a figure split over two lines or missing a
    // character would lower the count.
    for (const Case& c : cases)
        EXPECT_EQ(text.count(QLatin1String(c.text)), 2) << c.text << "\n" << text.toStdString();
}

// Each figure alone on its row: the ink shows where it went.
TEST(Figure, BeyondTheSmallestSizeItRunsPastTheEdgeItsAlignmentLeavesFree)
{
    Report report;
    loadXml(report, fixture(QStringLiteral(R"(
    <band name="M" kind="masterData" height="60" rowCount="1">
      <memo name="mRight" left="120" top="0" width="40" height="16" hAlign="right" text="$123.456.789.012,00"/>
      <memo name="mLeft" left="120" top="20" width="40" height="16" text="$123.456.789.012,00"/>
      <memo name="mCentre" left="120" top="40" width="40" height="16" hAlign="center" text="$123.456.789.012,00"/>
    </band>)")));
    report.prepareReport();
    const PreparedReport& r = report.preparedReport();
    // At two pixels a unit the boxes, 40 by 16 units, cover 80 by 32 pixels.
    const qreal scale = 2;
    QImage image((r.pages[0].size * scale).toSize(), QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(192 / 0.0254));
    image.setDotsPerMeterY(qRound(192 / 0.0254));
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&image);
        paintPage(p, r, 0, unitScale(&image));
    }
    struct Case { const char* memo; bool pastLeft; bool pastRight; };
    // The aligned edge holds and the excess goes to the other side: right-aligned text sticks out
    // on the left, left-aligned on the right, centred on both.
    for (const Case& c : {Case{"mRight", true, false}, Case{"mLeft", false, true}, Case{"mCentre", true, true}}) {
        const TextItem* t = r.pages[0].findText(QLatin1String(c.memo));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(r.style(*t).font.pointSize, 6) << c.memo;
        const QRectF box(t->rect.topLeft() * scale, t->rect.size() * scale);
        // Leaves out a pixel row at the top and bottom of the box. The memos start 20 units apart
        // and are 16 high, so 8 clear pixels also separate one figure's strip from the next.
        const auto [left, right] = inkColumns(image, int(box.top()) + 1, int(box.bottom()) - 1);
        // Also stops on a strip without ink, where left is the image's width and right is -1.
        ASSERT_LT(left, right) << c.memo;
        EXPECT_EQ(left < box.left(), c.pastLeft) << c.memo << " ink from " << left << " box from " << box.left();
        EXPECT_EQ(right > box.right(), c.pastRight) << c.memo << " ink to " << right << " box to " << box.right();
        // Nothing cut: the ink spans the text's whole measured width.
        EXPECT_GT(right - left, 0.9 * t->width * scale) << c.memo;
    }
}

// Input an attacker or a careless administrator may hand the engine: a prepared file that
// claims huge pictures, data that makes a band taller than its page.

#include "EngineFixture.h"
#include "engine/PdfExport.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <functional>
#include <unistd.h>

using namespace rpt;
using namespace enginetest;

namespace {

// Every item of a page lies above `bottom`.
void expectAbove(const PreparedPage& page, qreal bottom, int p)
{
    for (const PageItem& item : page.items) {
        const qreal itemBottom = std::visit([](const auto& it) {
            if constexpr (requires { it.rect; }) {
                return it.rect.bottom();
            } else {
                return qMax(it.line.y1(), it.line.y2());
            }
        }, item);
        EXPECT_LE(itemBottom, bottom + 1e-6) << "page " << p + 1;
    }
}

int countTexts(const PreparedReport& r, const QString& objectName)
{
    int n = 0;
    for (const PreparedPage& page : r.pages) n += int(textItems(page, objectName).size());
    return n;
}

// The fixture's page around one master band, over two rows "a" and "b".
struct TwoRows
{
    explicit TwoRows(const QString& xml)
    {
        loadXml(report, xml);
        data.addRow({1, QStringLiteral("a")});
        data.addRow({1, QStringLiteral("b")});
        report.setDataset(QStringLiteral("Q"), &data);
        report.prepareReport();
    }
    Report report;
    MemoryDataSource data{{QStringLiteral("AREA"), QStringLiteral("EMP")}};
};

// What a piece of work writes on the process's stderr, the descriptor itself, since libraries
// below Qt write there directly.
QByteArray stderrOf(const std::function<void()>& work)
{
    QTemporaryFile file;
    if (!file.open())
        return "no se pudo crear el archivo temporal";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(file.handle(), STDERR_FILENO);
    const auto restore = qScopeGuard([&] {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    });
    work();
    std::fflush(stderr);
    file.seek(0);
    return file.readAll();
}

} // namespace

// A PNG of a few kilobytes may claim a picture of thousands of megabytes once decoded.
TEST(PreparedFile, PicturesBeyondTheBoundAreRefusedBeforeTheyAreDecoded)
{
    QTemporaryDir dir;
    auto fileWith = [&](int pictures) {
        PreparedReport r;
        PreparedPage page;
        page.size = QSizeF(800, 1100);
        for (int i = 0; i < pictures; ++i) {
            // One bit a pixel: cheap here; the reader counts what painting it would take.
            QImage image(2800, 2800, QImage::Format_Mono);
            image.fill(i % 2);
            page.items.emplace_back(ImageItem{QRectF(0, 0, 100, 100), image});
        }
        r.pages.append(std::move(page));
        const QString path = dir.filePath(QStringLiteral("%1.vrp").arg(pictures));
        r.save(path);
        return path;
    };
    EXPECT_EQ(PreparedReport::load(fileWith(2)).pages[0].items.size(), 2u) << "15.7 megapixels are within the bound";
    const QString tooMuch = fileWith(3);
    try {
        PreparedReport::load(tooMuch);
        ADD_FAILURE() << "loaded 23.5 megapixels";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(tooMuch)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("contiene imágenes más grandes de lo admitido"))) << e.message().toStdString();
    }
}

// A company name of thousands of characters makes the page header taller than the page: it
// prints once, cut at the page's bottom, and every contract still prints after it.
TEST(Layout, PageHeaderTallerThanThePagePrintsOnceCutAndTheBodyFollows)
{
    Report report;
    report.loadTemplate(realTemplatePath());
    MemoryDataSource company({QStringLiteral("NOM_EMPR"), QStringLiteral("NIT_EMPR"), QStringLiteral("BMP_REPO")});
    MemoryDataSource contracts({QStringLiteral("COD_EMPL"), QStringLiteral("NRO_CONT"), QStringLiteral("COD_AREA"),
                                QStringLiteral("DtfNmbArea")});
    for (int i = 0; i < 3; ++i) contracts.addRow({1001.0 + i, QStringLiteral("C%1").arg(i), 10, QStringLiteral("Ventas")});
    company.addRow({QStringLiteral("Aprendices ").repeated(500), QStringLiteral("900.123.456-7"), QVariant()});
    report.setDataset(QStringLiteral("QryGnEmpre"), &company);
    report.setDataset(QStringLiteral("QryZapel"), &contracts);
    report.addFunction(QStringLiteral("Function CalcularValores(): Boolean;"));
    report.addFunction(QStringLiteral("Function CalcularValoresHeader(): Boolean;"));
    report.OnGetValue = [](const QString&, QVariant& v) { v = QStringLiteral("x"); };
    report.prepareReport();

    const PreparedReport& r = report.preparedReport();
    const QRectF content = report.findObject<Page>(QStringLiteral("Page1"))->contentRectUnits();
    ASSERT_GE(r.pageCount(), 2);
    EXPECT_LE(r.pageCount(), 4) << "no pages of headers alone";
    EXPECT_EQ(countTexts(r, QStringLiteral("QryGnEmpreNOM_EMPR")), 1) << "printed once";
    EXPECT_EQ(countTexts(r, QStringLiteral("QryZapelNRO_CONT1")), 3) << "every contract prints";
    for (int p = 0; p < r.pageCount(); ++p) expectAbove(r.pages[p], content.bottom(), p);
}

// A band taller than an empty page prints once per row, cut at the page's bottom; the run
// goes on with the next row on the next page.
TEST(Layout, BandTallerThanThePagePrintsOnceCut)
{
    TwoRows run(fixture(QStringLiteral(R"(
    <band name="M" kind="masterData" height="500" dataset="dsQ">
      <memo name="mTop" left="0" top="0" width="300" height="20" text='Fila [Q."EMP"]'/>
      <memo name="mLow" left="0" top="460" width="300" height="20" text="Debajo"/>
      <memo name="mTall" left="320" top="0" width="10" height="500" frame="left"/>
    </band>)")));
    const PreparedReport& r = run.report.preparedReport();
    ASSERT_EQ(r.pageCount(), 2);
    const qreal footerTop = textItems(r.pages[0], QStringLiteral("mPF")).first()->rect.top();
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(textItems(r.pages[p], QStringLiteral("mTop")).size(), 1) << p;
        expectAbove(r.pages[p], r.pages[p].size.height() - 10 * UnitsPerMm, p);
        for (const PageItem& item : r.pages[p].items) {
            if (const auto* t = std::get_if<TextItem>(&item); t && t->objectName != QLatin1String("mPF")) {
                EXPECT_LE(t->rect.bottom(), footerTop + 1e-6) << t->text().toStdString();
            }
        }
    }
    EXPECT_EQ(countTexts(r, QStringLiteral("mLow")), 0) << "what lies below the page is cut away";
    EXPECT_EQ(textItems(r.pages[1], QStringLiteral("mTop")).first()->text(), QStringLiteral("Fila b"));
}

// A page header that fits but leaves the body less room than a band needs: the pages from
// there on go without it, and every band prints whole.
TEST(Layout, PageHeaderThatCrowdsOutTheBodyIsLeftOutOfLaterPages)
{
    TwoRows run(fixture(QStringLiteral(R"(
    <band name="M" kind="masterData" height="150" dataset="dsQ">
      <memo name="mTop" left="0" top="0" width="300" height="20" text='Fila [Q."EMP"]'/>
      <memo name="mLow" left="0" top="130" width="300" height="20" text="Debajo"/>
    </band>)")).replace(QStringLiteral(R"(kind="pageHeader" height="20")"), QStringLiteral(R"(kind="pageHeader" height="200")")));
    const PreparedReport& r = run.report.preparedReport();
    EXPECT_EQ(countTexts(r, QStringLiteral("mPH")), 1);
    EXPECT_EQ(countTexts(r, QStringLiteral("mTop")), 2);
    EXPECT_EQ(countTexts(r, QStringLiteral("mLow")), 2) << "each band whole";
    EXPECT_EQ(countTexts(r, QStringLiteral("mPF")), r.pageCount());
    for (int p = 0; p < r.pageCount(); ++p) expectAbove(r.pages[p], r.pages[p].size.height() - 10 * UnitsPerMm, p);
}

// A logo that does not decode (cut short, one byte changed, not a picture at all) is said once
// per run as a warning naming where it came from, the report goes on without it, and nothing
// of the image library reaches stderr.
TEST(Layout, DamagedLogoIsAWarningAndTheReportGoesOnWithoutIt)
{
    const QByteArray good = solidPng(QSize(40, 30), Qt::blue);
    QByteArray flipped = good;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x40);
    struct Case { const char* what; QByteArray data; int warnings; };
    const Case cases[] = {
        {"whole", good, 0},
        {"cut short", good.left(good.size() / 2), 1},
        {"one byte changed", flipped, 1},
        {"not a picture", QByteArray("no es una imagen"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report report;
        loadXml(report, fixture(QStringLiteral(R"(
    <band name="M" kind="masterData" height="40" dataset="dsQ">
      <picture name="Logo" left="0" top="0" width="60" height="40" dataset="Q" field="LOGO"/>
      <memo name="mTop" left="70" top="0" width="200" height="20" text='Fila [Q."EMP"]'/>
    </band>)"), 400));
        MemoryDataSource data({QStringLiteral("EMP"), QStringLiteral("LOGO")});
        for (const char* emp : {"a", "b", "c"})
            data.addRow({QString::fromLatin1(emp), c.data});
        report.setDataset(QStringLiteral("Q"), &data);
        QStringList warnings;
        QObject::connect(&report, &Report::warning, [&](const QString& m) { warnings.append(m); });
        const QByteArray err = stderrOf([&] { report.prepareReport(); });
        EXPECT_FALSE(err.contains("libpng")) << err.toStdString();
        const PreparedReport& r = report.preparedReport();
        EXPECT_EQ(countTexts(r, QStringLiteral("mTop")), 3) << "every row prints";
        int images = 0;
        for (const PreparedPage& page : r.pages)
            for (const PageItem& item : page.items)
                images += std::holds_alternative<ImageItem>(item);
        EXPECT_EQ(images, c.warnings ? 0 : 3);
        ASSERT_EQ(warnings.size(), c.warnings) << warnings.join('\n').toStdString();
        if (c.warnings) {
            EXPECT_EQ(warnings[0], QStringLiteral("aviso: no se pudo leer el logotipo «Q.LOGO»; el reporte sale sin él"));
        }
    }
}

// Equal texts are stored once, so a small file may refer to one long text thousands of times:
// a file past the bounds on one text's length, a page's items, all texts' characters or lines
// together for the file's size or a page's size is refused with the reason; files within them
// load, and what loads is exported (PDF) in proportion to the file.
TEST(PreparedFile, FilesPastTheBoundsOnTextsItemsAndPagesAreRefused)
{
    QTemporaryDir dir;
    // Each text is `piece` written `repeat` times.
    struct Case { const char* what; int texts; const char* piece; int repeat; int perPage; QSizeF pageSize; const char* refusal; };
    const Case cases[] = {
        {"600 texts of 100,000 characters", 600, "x", 100000, 60, {794, 1123}, "tiene un texto de más de 65536 caracteres"},
        {"600 texts of 65,536 characters", 600, "x", 65536, 60, {794, 1123}, "sus textos suman más de"},
        {"40 texts of 2,000 lines", 40, "x\n", 2000, 10, {794, 1123}, "líneas, lo que admite un archivo de su tamaño"},
        {"a page of 20,001 items", 20001, "x", 1, 20001, {794, 1123}, "tiene una página de más de 20000 elementos"},
        {"a page a kilometre wide", 1, "x", 1, 1, {3.8e6, 1123}, "tiene una página de tamaño no válido"},
        {"a page of no number size", 1, "x", 1, 1, {qQNaN(), 1123}, "tiene una página de tamaño no válido"},
        {"8 texts of 65,536 characters", 8, "x", 65536, 8, {794, 1123}, nullptr},
        {"4 texts of 2,000 lines", 4, "x\n", 2000, 4, {794, 1123}, nullptr},
        {"a page of 20,000 items", 20000, "x", 3, 20000, {794, 1123}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreparedReport r;
        TextStyle style;
        style.lineHeight = 15;
        const quint32 s = r.styleIndex(style);
        const QString text = QString::fromLatin1(c.piece).repeated(c.repeat);
        PreparedPage page;
        page.size = c.pageSize;
        for (int i = 0; i < c.texts; ++i) {
            TextItem t;
            t.rect = QRectF(10, 10 + i % 60 * 15, 300, 15);
            t.content = text;
            t.objectName = QStringLiteral("m");
            t.style = s;
            page.items.emplace_back(t);
            if (int(page.items.size()) == c.perPage || i + 1 == c.texts) {
                r.pages.append(page);
                page.items.clear();
            }
        }
        const QString path = dir.filePath(QStringLiteral("prueba.vrp"));
        r.save(path);
        if (c.refusal) {
            try {
                PreparedReport::load(path);
                ADD_FAILURE() << "loaded";
            } catch (const ReportError& e) {
                EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.refusal))) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
            }
            continue;
        }
        const PreparedReport back = PreparedReport::load(path);
        ASSERT_EQ(back.pageCount(), r.pageCount());
        EXPECT_EQ(back.pages[0].items.size(), r.pages[0].items.size());
        PdfExport pdf;
        const QString out = dir.filePath(QStringLiteral("prueba.pdf"));
        pdf.exportDocument(back, out);
        EXPECT_GT(QFileInfo(out).size(), 0);
    }
}

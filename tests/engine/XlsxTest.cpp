// The report as a spreadsheet: values printed from numbers and dates stay values, the sheet
// reads like the pages and prints like them: the page header's rows on every page, the page
// number and the footer in the sheet's own header and footer, a page break per page. Checked
// with a reader that is not ours (Python's zip and XML modules).

#include "EngineFixture.h"
#include "XlsxCells.h"

#include "engine/SheetGrid.h"
#include "engine/XlsxExport.h"

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

using namespace rpt;
using namespace enginetest;

namespace {

// Two areas of three rows: an area header with a background and a frame, then each row's
// amount, days, date, ratio and a text around a number. Two pages.
const char* valueBands = R"(
    <band name="G" kind="groupHeader" height="20" condition='Q."AREA"' color="15000804" frame="all">
      <memo name="mG" left="0" top="0" width="300" height="20" fontStyle="bold" text='Area [Q."AREA"]'/></band>
    <band name="M" kind="masterData" height="40" dataset="dsQ">
      <memo name="mMoney" left="0" top="0" width="100" height="20" hAlign="right" displayFormat="%2.2m" text='[Q."VAL"]'/>
      <memo name="mDays" left="100" top="0" width="100" height="20" displayFormat="%2.0n" text='[Q."DAYS"]'/>
      <memo name="mDate" left="200" top="0" width="100" height="20" text='[Q."FEC"]'/>
      <memo name="mRatio" left="0" top="20" width="100" height="20" text='[Q."RATIO"]'/>
      <memo name="mMixed" left="100" top="20" width="200" height="20" displayFormat="%2.0n" text='Días: [Q."DAYS"]'/>
    </band>)";

struct SheetRun
{
    SheetRun()
    {
        loadXml(report, fixture(QString::fromUtf8(valueBands)));
        for (int i = 0; i < 6; ++i)
            data.addRow({1 + i / 3, 1234567.456 + i, 1500 + i, QDate(2026, 2, 20 + i), 0.1 + 0.2 + i});
        report.setDataset(QStringLiteral("Q"), &data);
        FormatSettings.DecimalSeparator = u',';
        FormatSettings.ThousandSeparator = u'.';
        FormatSettings.CurrencyString = QStringLiteral("$");
        FormatSettings.CurrencyFormat = 0;
        FormatSettings.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
        report.prepareReport();
    }
    XlsxSheet exported(const QString& path)
    {
        EXPECT_EQ(report.exportTo(xlsx, path), QStringList{path});
        return readXlsx(path);
    }
    FormatSettingsScope settings;
    Report report;
    MemoryDataSource data{{QStringLiteral("AREA"), QStringLiteral("VAL"), QStringLiteral("DAYS"), QStringLiteral("FEC"),
                           QStringLiteral("RATIO")}};
    XlsxExport xlsx;
};

// Picks the numeric cells with one format and keeps their order. Callers compare the i-th cell
// with the i-th data row, so they depend on the cells being listed from top to bottom.
QList<XlsxCell> numbers(const XlsxSheet& s, const QString& numFmt)
{
    QList<XlsxCell> out;
    for (const XlsxCell& c : s.cells)
        if (c.number && c.numFmt == numFmt)
            out << c;
    return out;
}

} // namespace

TEST(XlsxExport, PrintedNumbersAndDatesAreValuesWithTheirFormat)
{
    SheetRun run;
    const PreparedReport& r = run.report.preparedReport();
    ASSERT_EQ(r.pageCount(), 2);
    const TextItem* money = r.pages[0].findText(QStringLiteral("mMoney"));
    ASSERT_NE(money, nullptr);
    EXPECT_EQ(money->text(), QStringLiteral("$1.234.567,46"));
    const ValueFormat* f = r.valueFormat(*money);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, ValueFormat::Number);
    EXPECT_EQ(f->decimals, 2);
    EXPECT_TRUE(f->grouped);
    EXPECT_EQ(f->prefix, QStringLiteral("$"));
    EXPECT_EQ(money->value, 1234567.456);
    EXPECT_EQ(r.valueFormat(*r.pages[0].findText(QStringLiteral("mMixed"))), nullptr) << "a text around a number";
    EXPECT_EQ(r.valueFormat(*r.pages[0].findText(QStringLiteral("mG"))), nullptr);
    EXPECT_FALSE(r.pages[0].body.isEmpty());

    const QTemporaryDir dir;
    const XlsxSheet sheet = run.exported(dir.filePath(QStringLiteral("r.xlsx")));
    ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
    EXPECT_EQ(sheet.name, QStringLiteral("Reporte"));

    // Each figure as the number it shows, rounded as printed, in the sheet's equivalent format.
    const QList<XlsxCell> amounts = numbers(sheet, QStringLiteral("\"$\"#,##0.00"));
    const QList<XlsxCell> days = numbers(sheet, QStringLiteral("#,##0"));
    const QList<XlsxCell> dates = numbers(sheet, QStringLiteral("dd/mm/yyyy"));
    const QList<XlsxCell> ratios = numbers(sheet, QStringLiteral("General"));
    ASSERT_EQ(amounts.size(), 6);
    ASSERT_EQ(days.size(), 6);
    ASSERT_EQ(dates.size(), 6);
    ASSERT_EQ(ratios.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(amounts[i].value.toDouble(), QString::number(1234567.456 + i, 'f', 2).toDouble());
        EXPECT_EQ(days[i].value.toDouble(), 1500 + i);
        EXPECT_EQ(dates[i].value.toDouble(), 46073 + i) << "20 February 2026 is day 46073 of the sheet's calendar";
        EXPECT_EQ(ratios[i].value.toDouble(), QString::number(0.1 + 0.2 + i, 'e', 14).toDouble());
        EXPECT_EQ(amounts[i].row, days[i].row);
        EXPECT_TRUE(amounts[i].shrink) << "a figure too wide for its cell shrinks, as on the page";
        EXPECT_LT(amounts[i].col, days[i].col);
    }
    EXPECT_EQ(sheet.texts(QStringLiteral("Días: 1.500")).size(), 1);
    EXPECT_EQ(sheet.texts(QStringLiteral("Area 1")).size(), 1);
    EXPECT_EQ(sheet.texts(QStringLiteral("Area 2")).size(), 1);

    // The band's background and the memo's bold; the area header spans the three columns of
    // the memos below it as one merged cell.
    const XlsxCell area = sheet.texts(QStringLiteral("Area 1")).value(0);
    EXPECT_EQ(area.fill, QStringLiteral("E4E4E4"));
    EXPECT_TRUE(area.bold);
    EXPECT_TRUE(std::any_of(sheet.merges.cbegin(), sheet.merges.cend(),
                            [&](const QString& m) { return m.startsWith(area.ref + QLatin1Char(':')); }))
        << sheet.merges.join(' ').toStdString();

    // The header's page number and the footer print from the sheet's header and footer, on
    // every page, in the report's font; none of them is a cell.
    EXPECT_TRUE(sheet.header.contains(QStringLiteral("Cabecera &P"))) << sheet.header.toStdString();
    EXPECT_TRUE(sheet.footer.contains(QStringLiteral("Pie &P de 2"))) << sheet.footer.toStdString();
    EXPECT_TRUE(sheet.footer.contains(QStringLiteral("&\"Arial,Regular\"&10"))) << sheet.footer.toStdString();
    for (const XlsxCell& c : sheet.cells)
        EXPECT_FALSE(c.value.toString().startsWith(QLatin1String("Cabecera")) || c.value.toString().startsWith(QLatin1String("Pie")))
            << c.ref.toStdString();
    // One page wide, no height given so that the pages break where the report's do.
    EXPECT_TRUE(sheet.fitToPage);
    EXPECT_EQ(sheet.fitToWidth, 1);
    EXPECT_EQ(sheet.fitToHeight, 0);
    EXPECT_EQ(sheet.defaultFont, QStringLiteral("Arial 10"));
    ASSERT_EQ(sheet.breaks.size(), 1);
    // Page 2 begins with the last row's amount.
    const int firstOfPage2 = amounts.last().row;
    ASSERT_EQ(r.pages[1].findText(QStringLiteral("mMoney"))->value, 1234567.456 + 5);
    EXPECT_EQ(sheet.breaks[0], firstOfPage2);
}

TEST(XlsxExport, PrintedValueAndTheSheetsFormats)
{
    // A local settings object is handed to printedValue, so this test neither needs nor changes
    // the global one. CurrencyFormat 2 puts a space after the symbol, hence "$ " in the money
    // case.
    TFormatSettings s;
    s.DecimalSeparator = u',';
    s.ThousandSeparator = u'.';
    s.CurrencyString = QStringLiteral("$");
    s.CurrencyFormat = 2;
    s.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
    s.LongTimeFormat = QStringLiteral("HH:mm:ss");
    auto numeric = [](const char* f) { return DisplayFormat{DisplayFormat::Numeric, QString::fromLatin1(f)}; };
    const DisplayFormat none;
    struct Case
    {
        const char* what;
        QVariant value;
        DisplayFormat format;
        bool printed;
        double number;
        QString sheetFormat;
    };
    // The number is returned unrounded even when fewer decimals are shown (1234.5 with %2.0n), but
    // %d cuts -1234.9 to -1234. Text counts as a number when a numeric format is given, with
    // spaces trimmed and a dot as decimal sign. Times are fractions of a day: 18:00 adds 0.75. The
    // refused rows are values that are not numbers or dates, and formats with added words or
    // significant digits.
    const Case cases[] = {
        {"money", 1234.5, numeric("%2.2m"), true, 1234.5, QStringLiteral("\"$ \"#,##0.00")},
        {"grouped, no decimals", 1234.5, numeric("%2.0n"), true, 1234.5, QStringLiteral("#,##0")},
        {"integer truncates", -1234.9, numeric("%d"), true, -1234, QStringLiteral("0")},
        {"a number in a text", QStringLiteral(" 12.5 "), numeric("%.1f"), true, 12.5, QStringLiteral("0.0")},
        {"plain real", 2.5, none, true, 2.5, QStringLiteral("General")},
        {"plain integer", 7, none, true, 7, QStringLiteral("General")},
        {"date", QDate(2026, 2, 20), none, true, 46073, QStringLiteral("dd/mm/yyyy")},
        {"date and time", QDateTime(QDate(2026, 2, 20), QTime(18, 0)), none, true, 46073.75,
         QStringLiteral("dd/mm/yyyy hh:mm:ss")},
        {"time", QTime(6, 0), none, true, 0.25, QStringLiteral("hh:mm:ss")},
        {"date format", QDate(2026, 2, 20), DisplayFormat{DisplayFormat::Date, QStringLiteral("d 'de' MMMM yyyy")}, true,
         46073, QStringLiteral("d \"de\" mmmm yyyy")},
        {"text", QStringLiteral("abc"), none, false, 0, {}},
        {"text under a numeric format", QStringLiteral("abc"), numeric("%2.2n"), false, 0, {}},
        {"boolean", true, none, false, 0, {}},
        {"null", QVariant(), numeric("%2.2n"), false, 0, {}},
        {"text around the value", 5, numeric("Total %2.0n"), false, 0, {}},
        {"scientific", 5, numeric("%e"), false, 0, {}},
        {"few significant digits", 5, numeric("%.3g"), false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double number = 0;
        ValueFormat vf;
        // When the result is false, number and vf carry no meaning, so the loop skips them.
        ASSERT_EQ(printedValue(c.value, c.format, s, number, vf), c.printed);
        if (!c.printed)
            continue;
        EXPECT_DOUBLE_EQ(number, c.number);
        EXPECT_EQ(XlsxExport::numberFormat(vf), c.sheetFormat);
    }

    // A cell holds what the text shows.
    ValueFormat general;
    general.kind = ValueFormat::Number;
    EXPECT_EQ(XlsxExport::cellValue(general, 0.1 + 0.2), 0.3);
    ValueFormat cents = general;
    cents.decimals = 2;
    // Rounding to cents gives 1281150.50 here; cutting off the digits would give 1281150.49.
    EXPECT_EQ(XlsxExport::cellValue(cents, 1281150.499999), 1281150.5);
    // Rounding -0.001 to cents can give negative zero, which compares equal to 0. Only the sign
    // bit tells them apart.
    EXPECT_FALSE(std::signbit(XlsxExport::cellValue(cents, -0.001))) << "-0,00 prints as 0";
    ValueFormat after = cents;
    after.grouped = true;
    after.suffix = QStringLiteral(" €");
    EXPECT_EQ(XlsxExport::numberFormat(after), QStringLiteral("#,##0.00\" €\""));
}

// A text that the host printed as a label and then a figure ("Total: 1.500") is a label cell
// and a number cell beside it; anything else that merely holds digits stays one text.
TEST(XlsxExport, ALabelBeforeAFigureIsALabelCellAndANumberCell)
{
    auto number = [](qint8 decimals, bool grouped, const char* prefix = "") {
        ValueFormat f;
        f.kind = ValueFormat::Number;
        f.decimals = decimals;
        f.grouped = grouped;
        f.prefix = QString::fromUtf8(prefix);
        return f;
    };
    const ValueFormat whole = number(0, false), general = number(-1, false), money = number(2, true, "$");
    const struct
    {
        const char* text;
        ValueFormat format;
        double value;
        const char* label;      // nullptr: no label before the figure
    } cases[] = {
        {"Total Aprendices por Área: 323", whole, 323, "Total Aprendices por Área: "},
        {"Número de Días Laborados: 9109", general, 9109, "Número de Días Laborados: "},
        {"Valor Días Laborados: $399.220.575,00", money, 399220575, "Valor Días Laborados: "},
        {"Valor Días Laborados: $399,220,575.00", money, 399220575, "Valor Días Laborados: "},
        {"Saldo: -$1.500,50", money, -1500.5, "Saldo: "},
        {"Días: 0,5", general, 0.5, "Días: "},
        {"Cuota 2 1.500", number(0, true), 1500, "Cuota 2 "},
        {"$1.500,00", money, 1500, nullptr},
        {"Total: 324", whole, 323, nullptr},
        {"Total: 1323", whole, 323, nullptr},
        {"Código A323", whole, 323, nullptr},
        {"Total: 323 días", whole, 323, nullptr},
        {"Total: 323\notra línea", whole, 323, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(valueStart(text, c.format, c.value), c.label ? QString::fromUtf8(c.label).size() : 0);
    }

    // In the sheet: the label where the text began, the number in a cell of its own to its
    // right in the same row, in the figure's format.
    Report report;
    loadXml(report, fixture(QStringLiteral(R"(
    <band name="H" kind="header" height="20"><memo name="mTot" left="0" top="0" width="300" height="20"/></band>
    <band name="M" kind="masterData" height="20" rowCount="1"/>)")));
    report.findObject<Memo>(QStringLiteral("mTot"))->setText(QStringLiteral("Total días: 1.500"), 1500, number(0, true));
    report.prepareReport();
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.xlsx"));
    XlsxExport xlsx;
    report.exportTo(xlsx, path);
    const XlsxSheet sheet = readXlsx(path);
    ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
    const QList<XlsxCell> labels = sheet.texts(QStringLiteral("Total días:"));
    ASSERT_EQ(labels.size(), 1);
    const QList<XlsxCell> figures = numbers(sheet, QStringLiteral("#,##0"));
    ASSERT_EQ(figures.size(), 1);
    EXPECT_EQ(figures[0].value.toDouble(), 1500);
    EXPECT_EQ(figures[0].row, labels[0].row);
    EXPECT_GT(figures[0].col, labels[0].col);
    EXPECT_TRUE(sheet.texts(QStringLiteral("Total días: 1.500")).isEmpty());
}

// Whatever a report's texts hold, the sheet is well-formed XML that reads back as the texts:
// characters XML cannot hold become U+FFFD, said once; a literal "_xHHHH_" stays as written.
TEST(XlsxExport, AnyTextMakesAValidSheet)
{
    Report report;
    loadXml(report, fixture(QStringLiteral(R"(
    <band name="M" kind="masterData" height="20" dataset="dsQ"><memo name="mN" left="0" top="0" width="300" height="20" text='[Q."N"]'/></band>)")));
    MemoryDataSource data({QStringLiteral("N")});
    const struct
    {
        QString text, readBack;
    } cases[] = {
        {QStringLiteral("Ana\uFFFEMaría"), QStringLiteral("Ana\uFFFDMaría")},
        {QStringLiteral("Luis\uFFFF"), QStringLiteral("Luis\uFFFD")},
        {QStringLiteral("Tab\tbien, campana\x07 no"), QStringLiteral("Tab\tbien, campana\uFFFD no")},
        {QStringLiteral("Nombre _x0041_ literal"), QStringLiteral("Nombre _x0041_ literal")},
        {QStringLiteral("_x005F_ y _xZZZZ_"), QStringLiteral("_x005F_ y _xZZZZ_")},
        {QStringLiteral("Pérez \U0001F600"), QStringLiteral("Pérez \U0001F600")},
    };
    for (const auto& c : cases)
        data.addRow({c.text});
    report.setDataset(QStringLiteral("Q"), &data);
    QStringList warnings;
    QObject::connect(&report, &Report::warning, [&](const QString& w) { warnings << w; });
    report.prepareReport();

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.xlsx"));
    XlsxExport xlsx;
    // Shared strings and inline ones: the library writes texts both ways.
    for (bool constant : {false, true}) {
        SCOPED_TRACE(constant ? "constant memory" : "shared strings");
        xlsx.constantMemory = constant;
        warnings.clear();
        report.exportTo(xlsx, path);
        const XlsxSheet sheet = readXlsx(path);
        ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
        for (const auto& c : cases)
            EXPECT_EQ(sheet.texts(c.readBack).size(), 1) << c.readBack.toStdString();
        ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("aviso: la hoja de cálculo no admite 3 caracteres"))) << warnings[0].toStdString();
    }
}

// A sheet takes 1,023 page breaks: a longer report goes on in "Reporte (2)", which breaks its
// own pages, numbers them on from the first's and prints the page header's rows on each.
TEST(XlsxExport, PagesPastTheBreaksOfASheetGoOnInTheNext)
{
    Report report;
    // One row a page.
    loadXml(report, fixture(QStringLiteral(R"(
    <band name="M" kind="masterData" height="20" dataset="dsQ"><memo name="mN" left="0" top="0" width="300" height="20" text='Fila [Q."EMP"]'/></band>)"),
                            40));
    MemoryDataSource data = areaRows({});
    constexpr int rows = 1100;
    for (int i = 0; i < rows; ++i)
        data.addRow({1, QStringLiteral("E%1").arg(i)});
    report.setDataset(QStringLiteral("Q"), &data);
    report.prepareReport();
    const int pages = report.preparedReport().pageCount();
    ASSERT_GT(pages, 1024);
    ASSERT_LT(pages, 2048);

    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.xlsx"));
    XlsxExport xlsx;
    report.exportTo(xlsx, path);
    const XlsxSheet first = readXlsx(path, 0), second = readXlsx(path, 1);
    ASSERT_TRUE(first.error.isEmpty()) << first.error.toStdString();
    ASSERT_TRUE(second.error.isEmpty()) << second.error.toStdString();
    EXPECT_EQ(first.sheets, (QStringList{QStringLiteral("Reporte"), QStringLiteral("Reporte (2)")}));
    EXPECT_EQ(first.breaks.size(), 1023);
    EXPECT_EQ(second.breaks.size(), pages - 1024 - 1);
    EXPECT_EQ(second.header, first.header);
    EXPECT_EQ(first.firstPageNumber, 1);
    EXPECT_EQ(second.firstPageNumber, 1025) << "its page numbers go on";
    EXPECT_EQ(second.footer, first.footer);
    EXPECT_TRUE(second.fitToPage);
    // Every contract once, in order, across the two.
    QStringList rowsSeen;
    for (const XlsxSheet* sheet : {&first, &second})
        for (const XlsxCell& c : sheet->cells)
            if (c.value.toString().startsWith(QLatin1String("Fila ")))
                rowsSeen << c.value.toString();
    ASSERT_EQ(rowsSeen.size(), rows);
    EXPECT_EQ(rowsSeen.first(), QStringLiteral("Fila E0"));
    EXPECT_EQ(rowsSeen.last(), QStringLiteral("Fila E%1").arg(rows - 1));
}

// A figure the layout broke into lines (after its sign, in a narrow box) is one number cell
// that shrinks to fit, never a wrapped one.
TEST(XlsxExport, AFigureBrokenIntoLinesIsStillOneNumber)
{
    PreparedReport r;
    TextStyle style;
    style.lineHeight = 15;
    ValueFormat money;
    money.kind = ValueFormat::Number;
    money.decimals = 2;
    money.grouped = true;
    money.prefix = QStringLiteral("$");
    PreparedPage page;
    page.size = QSizeF(794, 1123);
    TextItem t;
    t.rect = QRectF(40, 40, 60, 30);
    t.content = QStringLiteral("-\n$3.004.747.525,00");
    t.style = r.styleIndex(style);
    t.valueFormat = r.valueFormatIndex(money);
    t.value = -3004747525;
    page.items.emplace_back(t);
    r.pages.append(page);
    const SheetGrid grid(r);
    const SheetRows rows = grid.cut(grid.segments().front());
    const auto number = std::find_if(rows.cells.cbegin(), rows.cells.cend(), [](const SheetCell& c) { return c.kind == SheetCell::Number; });
    ASSERT_NE(number, rows.cells.cend());
    EXPECT_EQ(number->number, -3004747525);
    EXPECT_FALSE(number->look.wrap);
}

TEST(XlsxExport, AnUnwritableFolderFailsAndLeavesNothing)
{
    SheetRun run;
    const QTemporaryDir dir;
    // The subfolder falta is never created, so the target cannot be opened for writing.
    const QString missing = dir.filePath(QStringLiteral("falta/r.xlsx"));
    try {
        run.report.exportTo(run.xlsx, missing);
        ADD_FAILURE() << "exported into a missing folder";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(missing)) << e.message().toStdString();
    }
    // Neither the missing subfolder nor a partly written file may appear after the failure.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

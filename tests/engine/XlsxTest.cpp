// The report as a spreadsheet: values printed from numbers and dates stay values, the sheet
// reads like the pages, header and footer once, a page break per page. Checked with a reader
// that is not ours (Python's zip and XML modules).

#include "EngineFixture.h"
#include "XlsxCells.h"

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

// Gives each test a prepared report of six rows with known figures, plus the exporter to write it
// with. Everything happens in the constructor, so a test can read the prepared pages or export at
// once.
struct SheetRun
{
    SheetRun()
    {
        loadXml(report, fixture(QString::fromUtf8(valueBands)));
        // Integer division splits the rows into areas: i from 0 to 2 gives area 1, from 3 to 5
        // gives area 2. The values follow the column order of the data member. The ratio 0.1 + 0.2
        // is chosen because its binary sum is slightly more than 0.3.
        for (int i = 0; i < 6; ++i)
            data.addRow({1 + i / 3, 1234567.456 + i, 1500 + i, QDate(2026, 2, 20 + i), 0.1 + 0.2 + i});
        report.setDataset(QStringLiteral("Q"), &data);
        // The separators and the currency must be set before prepareReport, since that is when
        // values become text: 1234567.456 is printed as $1.234.567,46 only with these settings.
        FormatSettings.DecimalSeparator = u',';
        FormatSettings.ThousandSeparator = u'.';
        FormatSettings.CurrencyString = QStringLiteral("$");
        FormatSettings.CurrencyFormat = 0;
        FormatSettings.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
        report.prepareReport();
    }
    XlsxSheet exported(const QString& path)
    {
        // The export must report exactly one written file, the path it was given. A mismatch is
        // recorded without stopping, and the caller looks at the sheet's error before using its
        // cells.
        EXPECT_EQ(report.exportTo(xlsx, path), QStringList{path});
        return ReadXlsx(path);
    }
    // Declared first, so it is constructed before the constructor body changes the global
    // FormatSettings, and destroyed after the other members.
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
    // A null result means that the text is not a single printed value. mMixed and mG are such
    // texts below, since words surround their figures.
    const ValueFormat* f = r.valueFormat(*money);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, ValueFormat::Number);
    EXPECT_EQ(f->decimals, 2);
    EXPECT_TRUE(f->grouped);
    EXPECT_EQ(f->prefix, QStringLiteral("$"));
    // The item keeps the full value although its text shows only two decimals; the rounding is
    // left to the export.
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
    // Six and not twelve: the days are printed twice per row, but the second time inside "Días:
    // ...", which must be exported as text.
    ASSERT_EQ(days.size(), 6);
    ASSERT_EQ(dates.size(), 6);
    ASSERT_EQ(ratios.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // The expected number goes through the same two decimals as the print: 1234567.456 becomes
        // 1234567.46.
        EXPECT_EQ(amounts[i].value.toDouble(), QString::number(1234567.456 + i, 'f', 2).toDouble());
        EXPECT_EQ(days[i].value.toDouble(), 1500 + i);
        EXPECT_EQ(dates[i].value.toDouble(), 46073 + i) << "20 February 2026 is day 46073 of the sheet's calendar";
        // Fourteen decimals in exponent form are fifteen significant digits, which turns
        // 0.30000000000000004 into 0.3.
        EXPECT_EQ(ratios[i].value.toDouble(), QString::number(0.1 + 0.2 + i, 'e', 14).toDouble());
        EXPECT_EQ(amounts[i].row, days[i].row);
        EXPECT_LT(amounts[i].col, days[i].col);
    }
    EXPECT_EQ(sheet.texts(QStringLiteral("Días: 1.500")).size(), 1);
    EXPECT_EQ(sheet.texts(QStringLiteral("Area 1")).size(), 1);
    EXPECT_EQ(sheet.texts(QStringLiteral("Area 2")).size(), 1);

    // The band's background and the memo's bold; the area header spans the three columns of
    // the memos below it as one merged cell.
    const XlsxCell area = sheet.texts(QStringLiteral("Area 1")).value(0);
    // The band's colour 15000804 is 228 * 65536 + 228 * 256 + 228, that is E4 in all three
    // channels.
    EXPECT_EQ(area.fill, QStringLiteral("E4E4E4"));
    EXPECT_TRUE(area.bold);
    // The colon keeps a reference such as A1 from matching a range that starts at A10.
    EXPECT_TRUE(std::any_of(sheet.merges.cbegin(), sheet.merges.cend(),
                            [&](const QString& m) { return m.startsWith(area.ref + QLatin1Char(':')); }))
        << sheet.merges.join(' ').toStdString();

    // Header once at the top, footer once at the bottom, a page break where page 2 begins.
    EXPECT_EQ(sheet.texts(QStringLiteral("Cabecera 1")).size(), 1);
    EXPECT_TRUE(sheet.texts(QStringLiteral("Cabecera 2")).isEmpty());
    EXPECT_TRUE(sheet.texts(QStringLiteral("Pie 1 de 2")).isEmpty());
    ASSERT_EQ(sheet.texts(QStringLiteral("Pie 2 de 2")).size(), 1);
    // Rows count from 0, so the header sits in row 0 and the footer must be in the highest row
    // used by any cell.
    int last = 0;
    for (const XlsxCell& c : sheet.cells)
        last = qMax(last, c.row);
    EXPECT_EQ(sheet.texts(QStringLiteral("Cabecera 1")).value(0).row, 0);
    EXPECT_EQ(sheet.texts(QStringLiteral("Pie 2 de 2")).value(0).row, last);
    ASSERT_EQ(sheet.breaks.size(), 1);
    // Page 2 begins with the last row's amount.
    const int firstOfPage2 = amounts.last().row;
    // Confirms the assumption above: the first amount on page 2 is that of i = 5, so page 1 holds
    // the other five rows.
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

// The rows behind a figure as files for a spreadsheet program: CSV as a spreadsheet of the
// user's separators reads it, XLSX read back by a reader that is not ours.

#include "XlsxCells.h"

#include "engine/DerivationRowsExport.h"
#include "engine/ReportError.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace rpt;

namespace {

TFormatSettings settings(QChar decimal, QChar thousands, const QString& date)
{
    // Starts from the global settings and changes a copy, so the tests do not affect each other or
    // the rest of the program.
    TFormatSettings s = FormatSettings;
    s.DecimalSeparator = decimal;
    s.ThousandSeparator = thousands;
    s.ShortDateFormat = date;
    return s;
}

// Quantities in eighths of a day, as accumulations hold them; a name with the characters a
// CSV field must quote.
DerivationRows sample()
{
    DerivationRows rows;
    rows.headers = {QStringLiteral("Empleado"), QStringLiteral("Nombre"), QStringLiteral("Fecha final"), QStringLiteral("Días"),
                    QStringLiteral("Valor")};
    // The three quantities are exact in binary and add up to 27.625, so the tests can compare sums
    // without a tolerance. The third row has no name, to show how an empty field is written, and a
    // negative value.
    rows.rows = {{1001.0, QStringLiteral("Ana"), QDate(2026, 2, 15), 15.0, 711750.0},
                 {1002.0, QStringLiteral("Beto \"el; mayor\""), QDate(2026, 2, 28), 12.5, 569400.5},
                 {1003.0, QVariant(), QDate(2026, 2, 15), 0.125, -94900.0}};
    // Counted from 0: the fourth column, Días, which is column D in the sheet.
    rows.totalColumn = 3;
    // Drops the fraction, so the figure (27) differs from the plain sum (27.625) and the test can
    // tell the two apart.
    rows.figureRule = [](double sum) { return std::trunc(sum); };
    return rows;
}

QByteArray read(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, which then fails the byte-order mark check.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(DerivationRowsExport, CsvFollowsTheSeparatorsOfTheSettings)
{
    QTemporaryDir dir;
    // The field separator follows the decimal one: with a decimal comma, fields are split by ';'
    // so that 12,5 stays one field. Numbers carry no thousands separator in either case. The name
    // is quoted in both, since it contains quotes, and those are doubled.
    const struct {
        const char* name;
        TFormatSettings settings;
        const char* lines[4];
    } cases[] = {
        {"decimal comma: fields by ';'", settings(u',', u'.', QStringLiteral("dd/MM/yyyy")),
         {"Empleado;Nombre;Fecha final;Días;Valor", "1001;Ana;15/02/2026;15;711750",
          "1002;\"Beto \"\"el; mayor\"\"\";28/02/2026;12,5;569400,5", "1003;;15/02/2026;0,125;-94900"}},
        {"decimal point: fields by ','", settings(u'.', u',', QStringLiteral("MM/dd/yyyy")),
         {"Empleado,Nombre,Fecha final,Días,Valor", "1001,Ana,02/15/2026,15,711750",
          "1002,\"Beto \"\"el; mayor\"\"\",02/28/2026,12.5,569400.5", "1003,,02/15/2026,0.125,-94900"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases write to the same path, so the second also shows that an existing file is
        // replaced.
        const QString path = dir.filePath(QStringLiteral("filas.csv"));
        writeRowsCsv(sample(), path, c.settings);
        const QByteArray bytes = read(path);
        // Must hold before going on, because the comparison below skips these three bytes.
        ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "a byte-order mark tells a spreadsheet program it is UTF-8";
        QStringList expected;
        for (const char* line : c.lines)
            expected << QString::fromUtf8(line);
        // Each line ends in CR LF, the last one included.
        EXPECT_EQ(QString::fromUtf8(bytes.mid(3)), expected.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    }
}

TEST(DerivationRowsExport, XlsxKeepsValuesAndSumsTheTotalColumn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("filas.xlsx"));
    const DerivationRows rows = sample();
    writeRowsXlsx(rows, QStringLiteral("Días de ingreso: personal SENA"), path, settings(u',', u'.', QStringLiteral("dd/MM/yyyy")));
    const XlsxSheet sheet = readXlsx(path);
    ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
    EXPECT_EQ(sheet.name, QStringLiteral("Días de ingreso personal SENA")) << "no ':' in a sheet's name";

    QStringList header;
    // The reader counts rows from 0 while formulas count from 1: row 0 is the header, and rows 1
    // to 3 are the data in sheet rows 2 to 4.
    for (const XlsxCell& c : sheet.row(0)) {
        header << c.value.toString();
        EXPECT_TRUE(c.bold);
    }
    EXPECT_EQ(header, rows.headers);
    // Numbers and dates stay values; an empty field is no cell.
    const QList<XlsxCell> second = sheet.row(2);
    ASSERT_EQ(second.size(), 5);
    EXPECT_EQ(second[1].value.toString(), QStringLiteral("Beto \"el; mayor\""));
    EXPECT_TRUE(second[2].number);
    // A serial counts days, with 1 January 2026 as 46023; 58 days later is 46081.
    EXPECT_EQ(second[2].value.toDouble(), 46081) << "28/02/2026 as a date serial";
    // The cell format comes from the short date format in the settings, with the month in lower
    // case.
    EXPECT_EQ(second[2].numFmt, QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(second[3].value.toDouble(), 12.5);
    EXPECT_EQ(second[4].value.toDouble(), 569400.5);
    // Four cells instead of five, because this row's name is null.
    EXPECT_EQ(sheet.row(3).size(), 4);

    // The total sums the column in the sheet; the figure's rule gives the figure beside it.
    const QList<XlsxCell> total = sheet.row(4);
    // Only the label and the total have cells; the other columns of this row stay empty.
    ASSERT_EQ(total.size(), 2);
    EXPECT_EQ(total[0].value.toString(), QStringLiteral("Total"));
    EXPECT_EQ(total[1].formula, QStringLiteral("SUM(D2:D4)"));
    // 15 + 12.5 + 0.125, stored beside the formula so that a program that does not recalculate
    // still has a number to show.
    EXPECT_EQ(total[1].value.toDouble(), 27.625) << "its cached result";
    const QList<XlsxCell> figure = sheet.row(5);
    ASSERT_EQ(figure.size(), 2);
    EXPECT_EQ(figure[0].value.toString(), QStringLiteral("Cifra del reporte"));
    // The figure rule applied to the sum: 27.625 truncated to 27.
    EXPECT_EQ(figure[1].value.toDouble(), 27);
}

TEST(DerivationRowsExport, AFileThatCannotBeWrittenSaysWhichAndLeavesNothing)
{
    QTemporaryDir dir;
    // This folder is never created, so opening a file inside it fails for both formats.
    const QString missing = dir.filePath(QStringLiteral("no-existe"));
    for (const QString& name : {QStringLiteral("filas.csv"), QStringLiteral("filas.xlsx")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = missing + QLatin1Char('/') + name;
        try {
            if (name.endsWith(QLatin1String("csv")))
                writeRowsCsv(sample(), path, FormatSettings);
            else
                writeRowsXlsx(sample(), QStringLiteral("Días"), path, FormatSettings);
            // Records the failure without leaving the test, so the other format is still tried.
            ADD_FAILURE() << "no error";
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
        }
    }
    // Hidden entries are listed too, so a leftover temporary file would show up as well as a
    // folder created on the way.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

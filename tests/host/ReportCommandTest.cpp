// velmora-report as a scheduled job runs it: its own process, the password in the
// environment, a small company whose figures were worked out by hand.
#include "TestDb.h"
#include "ReportProcess.h"
#include "SolidPng.h"
#include "XlsxCells.h"
#include "ZapelFixture.h"
#include "engine/Derivation.h"
#include "engine/PreparedReport.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <optional>

namespace {

// mmTotal4 .. mmTotal17 with the label printed beside each, and their values for the fixture
// (quota 3, minimum wage 1.423.500, February 2026, prototype 100).
struct Figure {
    // Looked up against the objectName of the text items in the prepared file; the other three
    // fields are the texts printed.
    const char* memo;
    // Searched for letter by letter in the PDF, the sheet and the JSON, accents included, so a
    // changed caption in the report breaks the lookup as well as the comparison.
    const char* label;
    // The text expected under es_CO: a point groups the thousands and a comma marks the decimals.
    // The tests on the figures' JSON and on the fixture's PDF compare with this one.
    const char* esCO;
    const char* enUS;
};
// The rows depend on one another, so a change in the fixture moves several at once. 3 apprentices
// × 30 days = 90; 3 × 1.423.500 = 4.270.500; 48 + 40 = 88; 88 + 22,5 = 110,5; 90 − 110,5 = −20,5;
// and 1.423.500 / 30 = 47.450 a day, × −20,5 = −972.725. The negative result is intended: it
// exercises the sign before the currency symbol.
const Figure kFigures[] = {
    {"mmTotal4", "Cupo Asignado", "3", "3"},
    {"mmTotal5", "Cantidad Dias a Monetizar", "90", "90"},
    {"mmTotal6", "Base SMMLV", "$1.423.500,00", "$1,423,500.00"},
    {"mmTotal7", "Total a Monetizar Sin Personal SENA", "$4.270.500,00", "$4,270,500.00"},
    {"mmTotal8", "Cantidad de días mes personal SENA", "48", "48"},
    {"mmTotal9", "Cantidad de días mes personal universitario", "12", "12"},
    {"mmTotal10", "Total días personal universitario", "22,5", "22.5"},
    {"mmTotal11", "Días de arrastre personal SENA", "40", "40"},
    {"mmTotal12", "Días de arrastre personal universitario", "17,5", "17.5"},
    {"mmTotal13", "Subtotal días personal SENA", "88", "88"},
    {"mmTotal14", "Subtotal días personal universitario", "22,5", "22.5"},
    {"mmTotal15", "Total acumulado en días", "110,5", "110.5"},
    {"mmTotal16", "Total días a monetizar", "-20,5", "-20.5"},
    {"mmTotal17", "Valor total a monetizar", "-$972.725,00", "-$972,725.00"},
};
// Every contract of the fixture prints the same figures, so this one number serves as the expected
// count of each label, each value and each formula.
constexpr int kContratos = 4;  // each prints its monetisation blocks

// The fixture, one more company that ana may not open, and ana herself.
TestDb fixtureDb()
{
    // Company 3 exists but is left out of ana's list below, so asking for it tests the refusal of
    // access and not a company that is unknown.
    TestDb db(QString::fromUtf8(kZapelFixture) +
              QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, NOM_EMPR, NIT_EMPR) VALUES (3, 'Ajena', '700111222-3');"));
    db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1, 2});
    return db;
}

// Option and value alternate, and the order matters to callers: one case replaces the element
// after an option's name, another keeps the first six elements to drop the date. The password is
// not here because runReport takes it apart from the arguments.
QStringList loginArgs(const QString& db)
{
    return {"--db", db, "--user", "ana", "--company", "1", "--date", "2026-02-20", "--prototype", "100"};
}

// Every text of a prepared report that came from the memo `name`.
QStringList memoTexts(const rpt::PreparedReport& report, const QString& name)
{
    // Goes page by page and item by item, so the texts come in printing order and a memo printed
    // once a contract gives one entry a contract. Items that are not text make get_if return null
    // and are passed over; a name that is not found gives an empty list.
    QStringList texts;
    for (const rpt::PreparedPage& page : report.pages)
        for (const rpt::PageItem& item : page.items)
            if (const auto* t = std::get_if<rpt::TextItem>(&item); t && t->objectName == name)
                texts << t->text();
    return texts;
}

// Flattens the pages into one list; which page a text came from is lost.
QStringList allTexts(const rpt::PreparedReport& report)
{
    QStringList texts;
    for (const rpt::PreparedPage& page : report.pages) texts += page.texts();
    return texts;
}

}  // namespace

// One run writes the PDF, the JPEG pages and the prepared file; each row is one thing that a
// user or a scheduled job relies on in what the run printed and left.
TEST(ReportCommand, FixtureFiguresInPdfPreparedAndJpeg)
{
    TestDb db = fixtureDb();
    // Taken before the run, so the last row can show that the report left the database's bytes
    // alone.
    const QByteArray before = hash(db.path());
    QTemporaryDir dir;
    const QString pdf = dir.filePath("reporte.pdf"), jpeg = dir.filePath("reporte.jpg"), fp = dir.filePath("reporte.fp3");
    const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--pdf", pdf, "--jpeg", jpeg, "--prepared", fp});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    const QStringList lines = s.lines();
    // The least that can be cut up below: the count line, the PDF, one JPEG page and the prepared
    // file. Without this stop, first() and last() could be called on an empty list.
    ASSERT_GE(lines.size(), 4) << s.out.toStdString();
    // The output is the count, the PDF, the JPEG pages and the prepared file. With two pages it
    // has 5 lines: mid(1) gives the 4 files, and mid(2, 5 − 3) gives the 2 JPEG names between the
    // PDF and the prepared file.
    const QStringList written = lines.mid(1), pages = lines.mid(2, lines.size() - 3);
    QFile readme(qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    // simplified() turns line breaks and runs of spaces into one space, so the sentence looked for
    // is found even where the README wraps it.
    const QString readmeText = QString::fromUtf8(readme.readAll()).simplified();
    const QString text = pdfText(pdf);
    const rpt::PreparedReport prepared = rpt::PreparedReport::load(fp);
    const QStringList texts = allTexts(prepared);
    const QStringList areaTotals{"Total Aprendices por Área: 2", "Número de Días Laborados: 27", "Valor Días Laborados: $1.281.150,50"};
    // What of `wanted` is not in `in`.
    auto missing = [](const QStringList& wanted, const auto& in) {
        // What contains() means depends on the type of `in`: in the PDF's text, a QString, a
        // substring is enough; in the list of prepared texts a whole element must be equal.
        // Returning what is missing, and not a bool, puts the absent texts in the failure message.
        QStringList out;
        for (const QString& w : wanted)
            if (!in.contains(w)) out << w;
        return out;
    };
    // Callers pass the test for a bad file and expect an empty list, so a failure names the files
    // at fault.
    auto those = [](const QStringList& files, auto&& test) {
        QStringList out;
        for (const QString& f : files)
            if (test(f)) out << f;
        return out;
    };
    // Keeps the order of kFigures, so two lists made with it can be compared element by element
    // and a mismatch points to one figure.
    auto each = [](auto&& what) {
        QStringList out;
        for (const Figure& f : kFigures) out << what(f);
        return out;
    };

    // The lambdas capture the locals by reference, which holds because they run in the loop below,
    // before any local goes. They use EXPECT, so one failed row does not hide the rows after it.
    const std::pair<const char*, std::function<void()>> rows[] = {
        {"the count line first", [&] { EXPECT_EQ(lines.first(), QStringLiteral("Contratos: %1").arg(kContratos)); }},
        {"then every file written, in the options' order, the JPEG pages numbered from the second",
         [&] { EXPECT_EQ(lines.mid(1, 3), (QStringList{pdf, jpeg, dir.filePath("reporte.2.jpg")})); }},
        {"the prepared file last", [&] { EXPECT_EQ(lines.last(), fp); }},
        {"the README names the pages as they are written",
         [&] { EXPECT_TRUE(readmeText.contains(QStringLiteral("`--jpeg reporte.jpg` writes `reporte.jpg`, `reporte.2.jpg`, `reporte.3.jpg`"))); }},
        {"every file named is there", [&] { EXPECT_EQ(those(written, [](const QString& f) { return !QFile::exists(f); }), QStringList()); }},
        {"each JPEG page is a picture", [&] { EXPECT_EQ(those(pages, [](const QString& f) { return QImage(f).isNull(); }), QStringList()); }},
        {"nothing else in the folder, no staging folder left behind",
         [&] { EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), written.size()); }},
        {"the PDF prints every figure beside its label, once a contract",
         [&] {
             // Puts the count in the text, so a failure shows which figure was printed too few or
             // too many times.
             auto times = [](const Figure& f, qsizetype n) {
                 return QStringLiteral("%1 %2 ×%3").arg(QString::fromUtf8(f.label), QString::fromUtf8(f.esCO)).arg(n);
             };
             // -layout keeps a label and its figure on one line.
             const QStringList got = each([&](const Figure& f) {
                 // Escaping is needed because figures contain "$" and ".", which mean something
                 // else in a pattern. The ending "( |$)" keeps a quota of 3 from matching 30. The
                 // match must stay case-sensitive: "Subtotal días personal universitario" also
                 // shows 22,5, and ignoring case would count it as "Total días personal
                 // universitario" too, giving 8 and not 4.
                 return times(f, text.count(QRegularExpression(QRegularExpression::escape(QString::fromUtf8(f.label)) + QStringLiteral(" +") +
                                                                   QRegularExpression::escape(QString::fromUtf8(f.esCO)) + QStringLiteral("( |$)"),
                                                               QRegularExpression::MultilineOption)));
             });
             const QStringList want = each([&](const Figure& f) { return times(f, kContratos); });
             EXPECT_EQ(got, want);
         }},
        {"the PDF prints the area totals, the period, the user and the company",
         [&] {
             EXPECT_EQ(missing(areaTotals + QStringList{"Fecha Inicial 01/02/2026", "Usuario: ANA", "Aprendices del Valle S.A.S."},
                               text),
                       QStringList());
         }},
        {"one JPEG per page of the prepared file", [&] { EXPECT_EQ(prepared.pageCount(), pages.size()); }},
        {"the prepared file keeps every figure's text, once a contract",
         [&] {
             // Joining checks the number of prints and each value in one comparison: for the quota
             // both sides must read "3|3|3|3".
             const QStringList got = each([&](const Figure& f) { return memoTexts(prepared, QString::fromLatin1(f.memo)).join(u'|'); });
             const QStringList want = each([](const Figure& f) { return QStringList(kContratos, QString::fromUtf8(f.esCO)).join(u'|'); });
             EXPECT_EQ(got, want);
         }},
        {"the prepared file keeps the area totals", [&] { EXPECT_EQ(missing(areaTotals, texts), QStringList()); }},
        {"the database is only read", [&] { EXPECT_EQ(hash(db.path()), before); }},
    };
    for (const auto& [what, check] : rows) {
        // Adds the row's description to failures inside the lambda, whose own lines do not say
        // which promise was broken.
        SCOPED_TRACE(what);
        check();
    }
}

namespace {

// The number a figure of the PDF shows: "$1.423.500,00" in es_CO, "-$972,725.00" in en_US.
double figureValue(QString text, bool esCO)
{
    // The sign stands before the "$", so removing the symbol leaves "-972.725,00" ready for the
    // steps below.
    text.remove(u'$');
    if (esCO) {
        // The grouping points must go before the comma becomes a point, or the decimal mark would
        // be removed with them: "1.423.500,00" becomes "1423500,00" and then "1423500.00".
        text.remove(u'.');
        text.replace(u',', u'.');
    } else {
        text.remove(u',');
    }
    return text.toDouble();
}

// The sheet's format for each text form of the figures.
QString formatOf(const char* memo)
{
    // The format goes by the memo and not by the value it happens to have: mmTotal13 is 88 in the
    // fixture and is still General, because that figure can carry half days, as mmTotal14 does
    // with 22,5.
    const QString m = QString::fromLatin1(memo);
    if (m == QLatin1String("mmTotal6") || m == QLatin1String("mmTotal7") || m == QLatin1String("mmTotal17"))
        return QStringLiteral("\"$\"#,##0.00");
    if (m == QLatin1String("mmTotal4") || m == QLatin1String("mmTotal5") || m == QLatin1String("mmTotal8") ||
        m == QLatin1String("mmTotal9"))
        return QStringLiteral("0");
    return QStringLiteral("General");
}

}  // namespace

// The spreadsheet holds the PDF's figures as numbers a sheet computes with, in both locales:
// each beside its label in the label's row, in the sheet's equivalent format, the area totals
// too (their label a cell and their figure the next); the page header's rows (with the logo
// once) printed on every page, the page number and the footer in the sheet's header and
// footer, a page break where each page of the PDF begins.
TEST(ReportCommand, SpreadsheetHoldsThePdfsFiguresAsNumbers)
{
    TestDb db = fixtureDb();
    // Gives company 1 a logo before either run, so that there is a picture to count in the sheet.
    db.exec(QStringLiteral("UPDATE GN_EMPRE SET BMP_REPO = ? WHERE COD_EMPR = 1"), {solidPng(QSize(60, 30), Qt::darkGreen)});
    struct Case { const char* lang; bool esCO; } cases[] = {
        {"es_CO.UTF-8", true},
        {"en_US.UTF-8", false},
    };
    // The area's totals as the PDF shows them, by their label.
    const struct { const char* label; double value; const char* numFmt; } totals[] = {
        {"Total Aprendices por Área:", 2, "0"},
        {"Número de Días Laborados:", 27, "General"},
        {"Valor Días Laborados:", 1281150.5, "\"$\"#,##0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        QTemporaryDir dir;
        const QString pdf = dir.filePath("reporte.pdf"), xlsx = dir.filePath("reporte.xlsx");
        const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--pdf", pdf, "--xlsx", xlsx}, QStringLiteral("secreto"),
                                   QString::fromLatin1(c.lang));
        ASSERT_EQ(s.code, 0) << s.err.toStdString();
        EXPECT_TRUE(s.lines().contains(xlsx)) << s.out.toStdString();
        // The exact list also catches a temporary file left beside the two outputs.
        EXPECT_EQ(entries(dir.path()), (QStringList{"reporte.pdf", "reporte.xlsx"}));
        const XlsxSheet sheet = readXlsx(xlsx);
        ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();
        const QString text = pdfText(pdf);

        // The lowest row holding a figure, gathered over all of them; the repeated title rows must
        // end above it.
        int lastFigureRow = 0;
        for (const Figure& f : kFigures) {
            SCOPED_TRACE(f.memo);
            const QString shown = QString::fromUtf8(c.esCO ? f.esCO : f.enUS);
            // Checks the PDF first, so the sheet is compared with a text that was really printed
            // in this locale and not just with the table.
            ASSERT_EQ(text.count(QRegularExpression(QRegularExpression::escape(QString::fromUtf8(f.label)) + QStringLiteral(" +") +
                                                    QRegularExpression::escape(shown) + QStringLiteral("( |$)"),
                                                    QRegularExpression::MultilineOption)),
                      kContratos)
                << "the PDF shows " << shown.toStdString();
            const QList<XlsxCell> labels = sheet.texts(QString::fromUtf8(f.label));
            EXPECT_EQ(labels.size(), kContratos);
            for (const XlsxCell& label : labels) {
                // The first number to the right of the label in its row.
                const XlsxCell* figure = nullptr;
                // Looks at all the cells and keeps the smallest column beyond the label's, so it
                // does not depend on the order in which they were read. The pointer stays valid
                // because the sheet is const and outlives the loop.
                for (const XlsxCell& cell : sheet.cells)
                    if (cell.row == label.row && cell.number && cell.col > label.col && (!figure || cell.col < figure->col))
                        figure = &cell;
                ASSERT_NE(figure, nullptr) << "row " << label.row + 1;
                // The sheet must hold the same number in both locales: "$1.423.500,00" and
                // "$1,423,500.00" both have to give 1423500.
                EXPECT_EQ(figure->value.toDouble(), figureValue(shown, c.esCO)) << figure->ref.toStdString();
                EXPECT_EQ(figure->numFmt, formatOf(f.memo)) << figure->ref.toStdString();
                lastFigureRow = qMax(lastFigureRow, figure->row);
            }
        }
        // Each area's header: every total a number in the cell beside its label.
        const qsizetype areas = sheet.texts(QString::fromUtf8(totals[0].label)).size();
        EXPECT_EQ(areas, 3);
        for (const auto& t : totals) {
            SCOPED_TRACE(t.label);
            const QList<XlsxCell> labels = sheet.texts(QString::fromUtf8(t.label));
            EXPECT_EQ(labels.size(), areas);
            // The values of all the areas are collected because just one area's figures are known
            // here; the rest are checked for being numbers in the right format.
            QList<double> values;
            for (const XlsxCell& label : labels) {
                // The next cell that holds something, right of the label's (merged) cell.
                const QList<XlsxCell> row = sheet.row(label.row);
                const XlsxCell* figure = nullptr;
                for (const XlsxCell& x : row)
                    if (x.col > label.col && (!figure || x.col < figure->col)) figure = &x;
                ASSERT_NE(figure, nullptr) << "a cell beside " << label.ref.toStdString();
                // The search above takes any filled cell, not just numbers, so a total written as
                // text fails here and is not skipped in favour of a number further right.
                EXPECT_TRUE(figure->number) << figure->ref.toStdString();
                EXPECT_EQ(figure->numFmt, QString::fromUtf8(t.numFmt)) << figure->ref.toStdString();
                values << figure->value.toDouble();
            }
            EXPECT_TRUE(values.contains(t.value)) << "the first area's";
        }
        // The figures and the area totals are the only numbers.
        EXPECT_EQ(std::count_if(sheet.cells.cbegin(), sheet.cells.cend(), [](const XlsxCell& x) { return x.number; }),
                  qsizetype(std::size(kFigures)) * kContratos + qsizetype(std::size(totals)) * areas);

        const QList<XlsxCell> company = sheet.texts(QStringLiteral("Aprendices del Valle S.A.S."));
        // Found by its beginning because the dates that follow are written differently in each
        // locale.
        const QList<XlsxCell> period = sheet.cells.isEmpty() ? QList<XlsxCell>() : [&] {
            QList<XlsxCell> out;
            for (const XlsxCell& x : sheet.cells)
                if (!x.number && x.value.toString().startsWith(QLatin1String("Fecha Inicial"))) out << x;
            return out;
        }();
        // These two must stop the test, since element 0 of both lists is read next.
        ASSERT_EQ(company.size(), 1) << "one header block";
        ASSERT_EQ(period.size(), 1);
        EXPECT_LT(company[0].row, period[0].row);
        EXPECT_TRUE(company[0].bold);
        EXPECT_TRUE(sheet.texts(QStringLiteral("Usuario: ANA")).isEmpty()) << "the footer is not a row";
        EXPECT_TRUE(sheet.footer.contains(QStringLiteral("Usuario: ANA"))) << sheet.footer.toStdString();
        // "&P" is the spreadsheet's own code for the current page, so the number is worked out
        // when the sheet is printed; a fixed "Página: 1" in a cell would repeat on each page.
        EXPECT_TRUE(sheet.header.contains(QStringLiteral("Página: &P"))) << sheet.header.toStdString();
        EXPECT_TRUE(sheet.texts(QStringLiteral("Página: 1")).isEmpty());
        // The page header's rows, down to the row before the first figures.
        ASSERT_TRUE(sheet.repeatedRows.startsWith(QStringLiteral("Reporte!$1:$"))) << sheet.repeatedRows.toStdString();
        // The prefix "Reporte!$1:$" is 12 characters long, so what follows is the last repeated
        // row: "Reporte!$1:$4" gives 4.
        const int titleRows = sheet.repeatedRows.mid(12).toInt();
        // titleRows counts from 1 and the cells' rows from 0. Greater than the company's row
        // therefore means that the company is among the repeated rows, and at most the period's
        // row means that the period is not: with the period at index 4, the fifth row, titleRows
        // can be 4 at most.
        EXPECT_GT(titleRows, company[0].row);
        EXPECT_LE(titleRows, period[0].row);
        EXPECT_LT(titleRows, lastFigureRow);
        EXPECT_EQ(sheet.pictures, 1) << "the logo once";
        EXPECT_EQ(sheet.media, 1);

        // Each page of the extracted text ends in a form feed, so counting them gives the pages.
        // Three pages need two breaks, one fewer than the pages.
        const int pdfPages = int(text.count(u'\f'));
        ASSERT_GT(pdfPages, 1) << "the fixture's report has more than one page";
        EXPECT_EQ(sheet.breaks.size(), pdfPages - 1);
    }
}

// The spreadsheet's output follows the rules of the others: a missing or unwritable folder
// is said before any work and leaves nothing; the same file twice is a usage error.
TEST(ReportCommand, SpreadsheetOutputFailsLikeTheOthers)
{
    TestDb db = fixtureDb();
    QTemporaryDir dir;
    // /proc is used as the unwritable folder because the kernel refuses new files there even to
    // root, so the case does not depend on who runs the tests.
    const struct { const char* what; QString xlsx; int code; const char* message; } cases[] = {
        {"missing folder", dir.filePath("falta/reporte.xlsx"), 1, "no existe la carpeta"},
        {"unwritable folder", QStringLiteral("/proc/reporte.xlsx"), 1, "no se puede escribir"},
        {"a folder", dir.path(), 1, "es una carpeta"},
    };
    for (const auto& c : cases) {
        const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--xlsx", c.xlsx});
        EXPECT_EQ(s.code, c.code) << c.what << ": " << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(QString::fromUtf8(c.message))) << c.what << ": " << s.err.toStdString();
        // Standard output lists the files written, so a failed run must not name the spreadsheet
        // there.
        EXPECT_FALSE(s.out.contains(QStringLiteral(".xlsx"))) << c.what;
    }
    // Also shows that the missing folder "falta" was not created to make room for the file.
    EXPECT_EQ(entries(dir.path()), QStringList{});
    const QString pdf = dir.filePath("r.pdf");
    const RunResult twice = runReport(loginArgs(db.path()) + QStringList{"--pdf", pdf, "--xlsx", pdf});
    // 2 is the code for a command line that makes no sense, apart from the 1 of a run that could
    // not be completed. A job can tell them apart.
    EXPECT_EQ(twice.code, 2);
    EXPECT_TRUE(twice.err.contains(QStringLiteral("dos salidas con el mismo archivo"))) << twice.err.toStdString();
    EXPECT_EQ(entries(dir.path()), QStringList{});
}

// The date is typed the way the user's locale writes it, and the report prints that way.
TEST(ReportCommand, DatesAndNumbersFollowTheUsersLocale)
{
    // The --date argument is 2026-02-20 in both cases; what changes is the printed text. The
    // period begins on the first of that month, 01/02/2026 in es_CO and 02/01/2026 in en_US.
    struct Case { const char* lang; const char* periodo; bool esCO; } cases[] = {
        {"es_CO.UTF-8", "Fecha Inicial 01/02/2026  Fecha Final 20/02/2026", true},
        {"en_US.UTF-8", "Fecha Inicial 02/01/2026  Fecha Final 02/20/2026", false},
    };
    TestDb db = fixtureDb();
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString fp = dir.filePath("r.fp3");
        const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--prepared", fp}, QStringLiteral("secreto"), QString::fromLatin1(c.lang));
        ASSERT_EQ(s.code, 0) << c.lang << ": " << s.err.toStdString();
        const rpt::PreparedReport prepared = rpt::PreparedReport::load(fp);
        EXPECT_TRUE(allTexts(prepared).contains(QString::fromUtf8(c.periodo))) << c.lang;
        for (const Figure& f : kFigures) {
            const QStringList got = memoTexts(prepared, QString::fromLatin1(f.memo));
            // last() needs a list that is not empty, so a memo missing from the report ends the
            // test here with its name.
            ASSERT_FALSE(got.isEmpty()) << f.memo;
            EXPECT_EQ(got.last(), QString::fromUtf8(c.esCO ? f.esCO : f.enUS)) << c.lang << " " << f.memo;
        }
    }
}

// Each mistake a new user makes: a clear message, exit 1, an earlier file of the same name
// untouched, nothing new beside it, the database as it was (a wrong password is tried on a
// database of its own: a refused login is counted in the database it was tried on).
TEST(ReportCommand, BadInputsFailWithoutLeavingFiles)
{
    TestDb db = fixtureDb();
    TestDb guessed = fixtureDb();
    QTemporaryDir scratch;
    // 4096 bytes of the same value lack the header an SQLite file begins with. The inner scope
    // closes the file, so its bytes are on disk before it is hashed and opened.
    const QString corrupt = scratch.filePath("corrupta.sqlite");
    {
        QFile f(corrupt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a'));
    }
    const QString missing = scratch.filePath("no-existe.sqlite");
    struct Case {
        const char* what;
        QStringList args;  // replaces the option of the same name in the good login
        // Empty means that the process gets no password at all, which is different from getting a
        // wrong one.
        std::optional<QString> password;
        const char* message;
        QString outputFolder;  // empty: the case's own folder with an earlier reporte.pdf
    };
    const std::optional<QString> ok = QStringLiteral("secreto");
    const Case cases[] = {
        {"impossible date", {"--date", "2026-02-30"}, ok, "«2026-02-30» no es una fecha válida", {}},
        {"not a date", {"--date", "20/02/2026"}, ok, "no es una fecha válida (se espera AAAA-MM-DD)", {}},
        {"unknown prototype", {"--prototype", "999"}, ok, "No existe el prototipo 999 en la empresa 1", {}},
        {"prototype not a number", {"--prototype", "1x"}, ok, "'1x' no es un valor entero válido", {}},
        {"company not granted", {"--company", "3"}, ok, "no tiene acceso a la empresa 3", {}},
        {"wrong password", {"--db", guessed.path()}, QStringLiteral("no-es-esta"), "Usuario o contraseña no válidos", {}},
        {"no password, no terminal", {}, std::nullopt, "VELMORA_PASSWORD", {}},
        {"missing database", {"--db", missing}, ok, "no existe", {}},
        {"corrupt database", {"--db", corrupt}, ok, "No se pudo leer la base de datos", {}},
        {"output folder missing", {}, ok, "no existe la carpeta", scratch.filePath("falta")},
        {"output folder unwritable", {}, ok, "no se puede escribir", QStringLiteral("/proc")},
    };
    // Taken once, before all the cases, and compared after the last, so a write by any of them
    // shows. The database for the wrong password is left out, since that one is expected to
    // change.
    const QByteArray dbHash = hash(db.path()), corruptHash = hash(corrupt);
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString folder = c.outputFolder.isEmpty() ? dir.path() : c.outputFolder;
        const QString pdf = folder + QStringLiteral("/reporte.pdf");
        // Plants an earlier report with known contents, so the checks below can tell an untouched
        // file from one emptied, replaced or deleted.
        if (c.outputFolder.isEmpty()) {
            QFile old(pdf);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("anterior");
        }
        QStringList args = loginArgs(db.path());
        // Walks the pairs and overwrites the element after the option: for {"--company", "3"},
        // indexOf gives 4 and element 5 changes from "1" to "3". The option must be one that
        // loginArgs contains; otherwise indexOf gives −1 and element 0, the text "--db", would be
        // overwritten.
        for (int i = 0; i + 1 < c.args.size(); i += 2) args[args.indexOf(c.args[i]) + 1] = c.args[i + 1];
        const RunResult s = runReport(args + QStringList{"--pdf", pdf}, c.password);
        EXPECT_EQ(s.code, 1) << c.what << ": " << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(QString::fromUtf8(c.message))) << c.what << ": " << s.err.toStdString();
        EXPECT_FALSE(s.out.contains(QStringLiteral("reporte.pdf"))) << c.what;
        // Tests that there is a password before reading it, because the case without one holds
        // nullopt.
        if (c.password && *c.password != QLatin1String("secreto")) {
            EXPECT_FALSE((s.out + s.err).contains(*c.password)) << c.what << ": the password is never shown";
        }
        if (c.outputFolder.isEmpty()) {
            QFile old(pdf);
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), QByteArray("anterior")) << c.what;
            // Hidden entries are listed too, so a temporary file with a leading dot would be
            // found.
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"reporte.pdf"})
                << c.what;
        } else {
            EXPECT_FALSE(QFile::exists(pdf)) << c.what;
        }
    }
    EXPECT_EQ(hash(db.path()), dbHash);
    EXPECT_EQ(hash(corrupt), corruptHash);
    // SQLite creates a missing file when it opens one for writing by default, so a mistyped path
    // could otherwise leave an empty database behind.
    EXPECT_FALSE(QFile::exists(missing)) << "a missing database is not created";
}

// Each case spoils the command line itself and leaves the rest valid, so the exit code is 2, the
// error carries both its own message and the usage, and the folder's listing stays as it was.
TEST(ReportCommand, BadArgumentsShowTheUsage)
{
    TestDb db = fixtureDb();
    QTemporaryDir dir;
    const QString pdf = dir.filePath("r.pdf"), jpeg = dir.filePath("r.jpg");
    // One existing file under two names.
    const QString existing = dir.filePath("existente.fp3"), link = dir.filePath("enlace.fp3");
    {
        // The link below needs a target with contents, and the scope closes it before any run sees
        // it.
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("anterior");
    }
    // Two different paths now lead to one file, so comparing the names as text would not find the
    // clash.
    ASSERT_TRUE(QFile::link(existing, link));
    const QStringList before = entries(dir.path());
    const QStringList login = loginArgs(db.path());
    // mid(0, 6) keeps --db, --user and --company with their values; the prototype is then put
    // back, so the date alone is missing. "uno" comes in a second --company after the valid one
    // and must still be rejected. r.2.jpg and r.3.jpg are refused by name, before any page exists,
    // with --jpeg written first in one case and last in the other.
    const struct { const char* what; QStringList args; const char* message; } cases[] = {
        {"no date", QStringList(login.mid(0, 6)) << "--prototype" << "100" << "--pdf" << pdf, "falta --date"},
        {"no output", login, "indique al menos una salida"},
        {"unknown option", QStringList(login) << "--pdf" << pdf << "--copias" << "2", "opción desconocida: --copias"},
        {"password as an argument", QStringList(login) << "--pdf" << pdf << "--password" << "secreto", "no se pasa como argumento"},
        {"company not a number", QStringList(login) << "--pdf" << pdf << "--company" << "uno", "--company no es un número"},
        {"same file twice", QStringList(login) << "--pdf" << pdf << "--prepared" << pdf, "dos salidas con el mismo archivo"},
        {"same file through a link", QStringList(login) << "--pdf" << existing << "--prepared" << link, "dos salidas con el mismo archivo"},
        {"a JPEG page as the PDF", QStringList(login) << "--jpeg" << jpeg << "--pdf" << dir.filePath("r.2.jpg"),
         "--pdf %1/r.2.jpg es el nombre de una página de --jpeg %1/r.jpg"},
        {"a JPEG page as the prepared file", QStringList(login) << "--prepared" << dir.filePath("r.3.jpg") << "--jpeg" << jpeg,
         "--prepared %1/r.3.jpg es el nombre de una página de --jpeg %1/r.jpg"},
    };
    for (const auto& c : cases) {
        const RunResult s = runReport(c.args);
        EXPECT_EQ(s.code, 2) << c.what << ": " << s.err.toStdString();
        // %1 stands for the temporary folder, whose path is not known until the test runs.
        // replace() fills both places in the JPEG messages and leaves those without %1 as they
        // are.
        EXPECT_TRUE(s.err.contains(QString::fromUtf8(c.message).replace(QLatin1String("%1"), dir.path()))) << c.what << ": " << s.err.toStdString();
        EXPECT_TRUE(s.err.contains(QStringLiteral("uso: velmora-report"))) << c.what;
        EXPECT_EQ(entries(dir.path()), before) << c.what << ": nothing written";
    }
}

// The figures as data: valid against the published schema (checked by Python's jsonschema,
// not by our code), each figure's text as the PDF prints it, and every rule giving its figure.
TEST(ReportCommand, FiguresAsDataFollowTheSchemaAndThePdf)
{
    TestDb db = fixtureDb();
    QTemporaryDir dir;
    const QString pdf = dir.filePath("reporte.pdf"), json = dir.filePath("cifras.json");
    const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--pdf", pdf, "--json", json}, QStringLiteral("secreto"),
                                  QStringLiteral("es_CO.UTF-8"));
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_TRUE(s.lines().contains(json)) << s.out.toStdString();

    QProcess check;
    // With -c, argv[1] is the schema and argv[2] the data. The schema is checked first, so a
    // faulty one cannot pass by accepting anything. A failed check raises an exception, which
    // Python turns into a nonzero exit code and a message on standard error.
    check.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import json, sys, jsonschema\n"
                                                      "schema = json.load(open(sys.argv[1])); data = json.load(open(sys.argv[2]))\n"
                                                      "jsonschema.Draft202012Validator.check_schema(schema)\n"
                                                      "jsonschema.Draft202012Validator(schema).validate(data)\n"),
                 qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/docs/figuras-reporte.schema.json"), json});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();

    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject data = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(data[QStringLiteral("prototipo")][QStringLiteral("codigo")].toInt(), 100);
    // The start is derived from --date: 2026-02-20 gives the first day of its month, written in
    // ISO form whatever the locale.
    EXPECT_EQ(data[QStringLiteral("periodo")][QStringLiteral("desde")].toString(), QStringLiteral("2026-02-01"));
    const QJsonArray areas = data[QStringLiteral("areas")].toArray();
    ASSERT_EQ(areas.size(), 3);
    EXPECT_EQ(areas[0][QStringLiteral("nombre")].toString(), QStringLiteral("Producción"));
    EXPECT_EQ(areas[0][QStringLiteral("totales")][QStringLiteral("valorDiasLaborados")][QStringLiteral("valor")].toDouble(), 1281150.5);
    int contracts = 0;
    for (const QJsonValue& area : areas)
        for (const QJsonValue& contract : area[QStringLiteral("contratos")].toArray()) {
            ++contracts;
            const QJsonObject figures = contract[QStringLiteral("cifras")].toObject();
            // Together with the search by label below, this rules out both a missing figure and an
            // additional one.
            EXPECT_EQ(figures.size(), 14);
            for (const Figure& f : kFigures) {
                SCOPED_TRACE(f.memo);
                // Searches by the printed label, not by the object's keys. When none matches it
                // returns an empty object, which the assertion after it reports.
                const QJsonObject figure = [&] {
                    for (const QJsonValue& v : figures)
                        if (v[QStringLiteral("nombre")].toString() == QString::fromUtf8(f.label)) return v.toObject();
                    return QJsonObject();
                }();
                ASSERT_FALSE(figure.isEmpty());
                EXPECT_EQ(figure[QStringLiteral("texto")].toString(), QString::fromUtf8(f.esCO));
                const QJsonObject d = figure[QStringLiteral("derivacion")].toObject();
                // A figure without a formula has nothing to recompute; its text has already been
                // compared.
                if (!d.contains(QStringLiteral("formula"))) continue;
                QList<double> operands;
                // The order of the array is kept because it is how the values reach
                // evaluateFormula.
                for (const QJsonValue& o : d[QStringLiteral("operandos")].toArray()) operands << o[QStringLiteral("valor")].toDouble();
                // Recomputes the figure from its own operands: for the total value, 1423500 / 30 ×
                // −20.5 must give −972725. EXPECT_DOUBLE_EQ allows for the last bits of rounding.
                EXPECT_DOUBLE_EQ(rpt::evaluateFormula(d[QStringLiteral("formula")].toString(), operands),
                                 figure[QStringLiteral("valor")].toDouble());
            }
        }
    EXPECT_EQ(contracts, kContratos);
}

// In the sheet, a figure computed from others of its block is a formula over their cells whose
// cached result is the printed value, and a figure read from the database says where in a note.
TEST(ReportCommand, SpreadsheetFiguresAreFormulasOverTheirOperands)
{
    TestDb db = fixtureDb();
    QTemporaryDir dir;
    const QString xlsx = dir.filePath("reporte.xlsx");
    const RunResult s = runReport(loginArgs(db.path()) + QStringList{"--xlsx", xlsx});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    const XlsxSheet sheet = readXlsx(xlsx);
    ASSERT_TRUE(sheet.error.isEmpty()) << sheet.error.toStdString();

    // The label beside a cell: the nearest text to its left in its row.
    auto labelOf = [&](const XlsxCell& cell) {
        QString label;
        // Columns count from 0, so −1 lets a label in the first column be chosen. A cell with no
        // text to its left gets an empty label.
        int best = -1;
        for (const XlsxCell& c : sheet.cells)
            if (!c.number && c.row == cell.row && c.col < cell.col && c.col > best) {
                best = c.col;
                label = c.value.toString();
            }
        return label;
    };
    // Each contract's block begins at its quota's row: a formula refers to cells of its own.
    QList<int> blockStarts;
    for (const XlsxCell& c : sheet.cells)
        if (c.number && labelOf(c) == QStringLiteral("Cupo Asignado")) blockStarts << c.row;
    // upper_bound below works on sorted rows, and the order of the cells is not relied on.
    std::sort(blockStarts.begin(), blockStarts.end());
    // Gives how many blocks begin at or above the row. With starts at 10, 40 and 70, row 10 gives
    // 1, row 45 gives 2 and row 5, above them all, gives 0. Two cells are in the same block when
    // their numbers are equal.
    auto blockOf = [&](int row) { return int(std::upper_bound(blockStarts.begin(), blockStarts.end(), row) - blockStarts.begin()); };
    // Captures the row of a reference such as G12; the word boundaries keep it from matching
    // inside a longer name.
    const QRegularExpression cellRef(QStringLiteral("\\b[A-Z]+(\\d+)\\b"));
    QMap<QString, int> formulas;
    int notes = 0;
    for (const XlsxCell& c : sheet.cells) {
        if (!c.note.isEmpty()) {
            ++notes;
            // A cell is either read, with a note on its source, or computed, with a formula;
            // having both would contradict that.
            EXPECT_TRUE(c.formula.isEmpty()) << c.ref.toStdString();
        }
        if (c.formula.isEmpty()) continue;
        SCOPED_TRACE(c.ref.toStdString() + " =" + c.formula.toStdString());
        ++formulas[labelOf(c)];
        EXPECT_NEAR(c.formulaValue, c.value.toDouble(), 1e-6);
        // References count rows from 1 and XlsxCell from 0, hence the −1: G12 is row 11.
        for (auto m = cellRef.globalMatch(c.formula); m.hasNext();)
            EXPECT_EQ(blockOf(m.next().captured(1).toInt() - 1), blockOf(c.row)) << "a cell of another block";
    }
    for (const Figure& f : kFigures) {
        // The quota and the minimum wage are read, not computed, so they must have no formula; the
        // other 12 figures need one in each of the 4 blocks. QByteArray makes == compare the
        // characters, where two const char* would compare addresses.
        const bool computed = QByteArray(f.memo) != "mmTotal4" && QByteArray(f.memo) != "mmTotal6";
        EXPECT_EQ(formulas.value(QString::fromUtf8(f.label)), computed ? kContratos : 0) << f.label;
    }
    // "Valor total a monetizar" refers to the minimum wage's and the days' cells of its block;
    // a block that a page cut, its minimum wage on the page before, has the wage as a number.
    int wageCells = 0;
    for (const XlsxCell& c : sheet.cells)
        if (labelOf(c) == QStringLiteral("Valor total a monetizar")) {
            // Accepts (cell/30)*cell or (1423500/30)*cell. The days must be a cell in both forms;
            // just the wage may be a literal.
            EXPECT_TRUE(c.formula.contains(QRegularExpression(QStringLiteral("^\\(([A-Z]+\\d+|1423500)/30\\)\\*[A-Z]+\\d+$"))))
                << c.formula.toStdString();
            // Adds 1 when the wage is a reference to column G and 0 when it is the literal number.
            wageCells += c.formula.startsWith(QStringLiteral("(G"));
        }
    // Allows one block of the four to be cut by a page; more literals than that would mean that
    // references are not being used where they could be.
    EXPECT_GE(wageCells, kContratos - 1);
    EXPECT_GE(notes, 2) << "the quota and the minimum wage say where they were read";
    const auto quota = sheet.texts(QStringLiteral("Cupo Asignado"));
    bool quotaNoted = false;
    for (const XlsxCell& c : sheet.cells)
        quotaNoted |= c.note.contains(QStringLiteral("CUO_MIOB"));
    EXPECT_TRUE(quotaNoted);
    EXPECT_FALSE(quota.isEmpty());
}

// Band layout: groups, children, row counts, pagination, growth, values and functions.

#include "EngineFixture.h"
#include "engine/PagePainter.h"

#include <QPainter>

using namespace rpt;
using namespace enginetest;

namespace {

// A report over the grouped fixture whose events log the area or employee they see.
struct GroupedRun
{
    // Builds the report in the order the run relies on: template, then dataset, then function
    // declarations, then handler. The handler captures this and the report receives the address of
    // data, so the object has to stay where it was constructed. The tests keep it as a named local
    // for that reason.
    explicit GroupedRun(const QString& xml)
    {
        loadXml(report, xml);
        report.setDataset(QStringLiteral("Q"), &data);
        report.addFunction(QStringLiteral("function Head(): Boolean;"));
        report.addFunction(QStringLiteral("function Row(): Boolean;"));
        // The fields are read from the dataset at the moment of the call, so a log entry tells
        // which row was current when the event ran. With AREA 2 and EMP c current, Head logs "H2"
        // and the other function logs "Rc".
        report.OnUserFunction = [this](const QString& name, const QVariantList&, QVariant& result) {
            if (name == QLatin1String("Head"))
                log.append(QStringLiteral("H%1").arg(data.value(QStringLiteral("AREA")).toInt()));
            else
                log.append(QStringLiteral("R") + data.value(QStringLiteral("EMP")).toString());
            // Both functions are declared Boolean, so the handler supplies a Boolean result for
            // the calling script.
            result = true;
        };
    }

    Report report;
    // The columns fix the order in which tests add rows: area first, employee second.
    MemoryDataSource data{{QStringLiteral("AREA"), QStringLiteral("EMP")}};
    QStringList log;
};

} // namespace

// Checks the same run in two ways: the log shows which row each event saw, and the printed texts
// show where each band landed.
TEST(Layout, GroupHeaderPrintsBeforeTheFirstRowAndOnEveryChange)
{
    GroupedRun run(fixture(QString::fromLatin1(groupedBands), 400));
    // The groups have two, one and three rows. The single row of area 2 puts two group changes on
    // consecutive rows, and the others show that no header is printed while the value stays the
    // same.
    for (const auto& [area, emp] : QList<QPair<int, QString>>{{1, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {3, "e"}, {3, "f"}})
        run.data.addRow({area, emp});

    EXPECT_TRUE(run.report.prepareReport());
    // The group event sees the row that starts the group; the master event every row.
    EXPECT_EQ(run.log.join(' '), QStringLiteral("H1 Ra Rb H2 Rc H3 Rd Re Rf"));
    // Sixteen texts are expected: one header, three group headers, and a "Fila" and "Fin" pair for
    // each of the six rows. The page header and footer texts are not part of what bodyTexts
    // returns.
    EXPECT_EQ(bodyTexts(run.report.preparedReport()),
              (QStringList{"Encabezado", "Area 1", "Fila a", "Fin a", "Fila b", "Fin b", "Area 2", "Fila c", "Fin c",
                           "Area 3", "Fila d", "Fin d", "Fila e", "Fin e", "Fila f", "Fin f"}));

    // A second run starts the groups afresh.
    run.log.clear();
    // The log is cleared first because the handler appends to it. An equal log after this call
    // means that the dataset was read again from its first row and that the group state left by
    // area 3 did not carry over.
    run.report.prepareReport();
    EXPECT_EQ(run.log.join(' '), QStringLiteral("H1 Ra Rb H2 Rc H3 Rd Re Rf"));
}

// Without rows neither the master header nor a group header is printed and no event runs, yet one
// page is still produced. Its footer therefore counts 1 of 1 instead of 0.
TEST(Layout, EmptyDatasetPrintsOnlyPageHeaderAndFooter)
{
    GroupedRun run(fixture(QString::fromLatin1(groupedBands)));
    run.report.prepareReport();
    const PreparedReport& r = run.report.preparedReport();
    ASSERT_EQ(r.pageCount(), 1);
    // This reads the page's own texts, not bodyTexts, since the page header and footer are what
    // has to be there.
    EXPECT_EQ(r.pages[0].texts(), (QStringList{"Cabecera 1", "Pie 1 de 1"}));
    EXPECT_TRUE(run.log.isEmpty());
}

// With a dataset, rowCount acts as an upper limit: three rows with rowCount 2 stop after b.
// Without a dataset it is itself the number of rows printed.
TEST(Layout, RowCountLimitsOrReplacesTheDataset)
{
    const QString bands = QString::fromLatin1(groupedBands);
    struct Case { const char* what; QString xml; QStringList texts; };
    // The limited template is made by text replacement, so the band must contain dataset="dsQ" in
    // exactly that form. If the replacement found nothing, the first case would print all three
    // rows and fail.
    const Case cases[] = {
        {"two rows of the dataset", fixture(QString(bands).replace(QLatin1String("dataset=\"dsQ\""),
                                                                  QLatin1String("dataset=\"dsQ\" rowCount=\"2\""))),
         {"Encabezado", "Area 1", "Fila a", "Fin a", "Area 2", "Fila b", "Fin b"}},
        {"all rows", fixture(bands),
         {"Encabezado", "Area 1", "Fila a", "Fin a", "Area 2", "Fila b", "Fin b", "Area 3", "Fila c", "Fin c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupedRun run(c.xml);
        // Each row has its own area, so every printed row brings a group header with it. In the
        // limited case the absence of "Area 3" shows that the limit also stops the group check for
        // the third row.
        run.data.addRow({1, "a"});
        run.data.addRow({2, "b"});
        run.data.addRow({3, "c"});
        run.report.prepareReport();
        EXPECT_EQ(bodyTexts(run.report.preparedReport()), c.texts);
    }

    // Without a dataset the band prints rowCount times.
    Report report;
    // There is no dataset to count here, so [LINE#] shows that the line number follows the
    // repetitions and starts at 1.
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="20" rowCount="3"><memo name="mRow" left="0" top="0" width="100" height="20" text="[LINE#]"/></band>)")));
    report.prepareReport();
    EXPECT_EQ(bodyTexts(report.preparedReport()), (QStringList{"1", "2", "3"}));
}

// Prints thirty rows of a single area over several pages, checks the geometry of each page, then
// compares the whole sequence of body texts to catch a row lost or printed twice at a break.
TEST(Layout, PagesBreakBeforeABandThatDoesNotFitWithHeaderAndFooterOnEach)
{
    GroupedRun run(fixture(QString::fromLatin1(groupedBands)));
    for (int i = 0; i < 30; ++i)
        run.data.addRow({1, QStringLiteral("e%1").arg(i)});
    run.report.prepareReport();
    const PreparedReport& r = run.report.preparedReport();
    // The page count has to be well above one, so that first, middle and last pages all go through
    // the checks below.
    ASSERT_GT(r.pageCount(), 3);

    // The printable area in report units: a margin of 10 mm and a square of 80 mm, about 302.36
    // units a side. The page header must touch its top edge and the footer its bottom edge.
    const QRectF content(10 * UnitsPerMm, 10 * UnitsPerMm, 80 * UnitsPerMm, 80 * UnitsPerMm);
    for (int p = 0; p < r.pageCount(); ++p) {
        SCOPED_TRACE(p);
        const auto headers = textItems(r.pages[p], QStringLiteral("mPH"));
        const auto footers = textItems(r.pages[p], QStringLiteral("mPF"));
        // These are assertions that end the test, because headers[0] and footers[0] are used from
        // here on.
        ASSERT_EQ(headers.size(), 1);
        ASSERT_EQ(footers.size(), 1);
        EXPECT_EQ(headers[0]->text(), QStringLiteral("Cabecera %1").arg(p + 1));
        // The total is known only when the last page has been laid out, so the footer of the first
        // page must also carry the final count.
        EXPECT_EQ(footers[0]->text(), QStringLiteral("Pie %1 de %2").arg(p + 1).arg(r.pageCount()));
        EXPECT_NEAR(headers[0]->rect.top(), content.top(), 1e-6);
        EXPECT_NEAR(footers[0]->rect.bottom(), content.bottom(), 1e-6);
        for (const PageItem& item : r.pages[p].items) {
            const auto* t = std::get_if<TextItem>(&item);
            // The comparison is by address: textItems returns pointers to the items held by the
            // page, so this leaves out exactly the header and footer items. The other texts must
            // lie between the two, with 1e-6 allowed for rounding.
            if (t && t != headers[0] && t != footers[0]) {
                EXPECT_GE(t->rect.top(), headers[0]->rect.bottom() - 1e-6) << t->text().toStdString();
                EXPECT_LE(t->rect.bottom(), footers[0]->rect.top() + 1e-6) << t->text().toStdString();
            }
        }
    }
    // Nothing lost or repeated across the breaks; the header prints once, on the first page.
    QStringList expected{"Encabezado", "Area 1"};
    for (int i = 0; i < 30; ++i)
        expected << QStringLiteral("Fila e%1").arg(i) << QStringLiteral("Fin e%1").arg(i);
    EXPECT_EQ(bodyTexts(r), expected);
}

// One memo holds four names, each resolved in a different way: answered by the handler, found
// among the variables, answered with a date, and known but empty. The handler comes first, and a
// value it leaves unset passes the name on to the variables.
TEST(Layout, ValueHandlerIsAskedByExactNameBeforeVariables)
{
    Report report;
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="20" rowCount="1">
             <memo name="mRow" left="0" top="0" width="300" height="20" text="[gStNomProg]|[GSTNOMPROG]|[gFechaInicial]|[Vacia]"/>
           </band>)")));
    // The variable has the same name as one the handler answers. [gStNomProg] prints "VZapel"
    // because the handler wins. For [GSTNOMPROG] the handler's case-sensitive comparison fails, so
    // the variable is used, and that lookup ignores case.
    report.setVariable(QStringLiteral("gStNomProg"), QStringLiteral("de la variable"));
    // A variable that exists with a null value prints as empty text. That differs from an unknown
    // name, which stops the run further down.
    report.setVariable(QStringLiteral("Vacia"), QVariant());
    FormatSettingsScope settings;
    // The date from the handler is turned into text with this pattern, so the setting has to be in
    // place before prepareReport: 1 March 2024 becomes 01/03/2024.
    FormatSettings.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
    QStringList asked;
    report.OnGetValue = [&](const QString& name, QVariant& value) {
        asked.append(name);
        if (name == QLatin1String("gStNomProg"))
            value = QStringLiteral("VZapel");
        else if (name == QLatin1String("gFechaInicial"))
            value = QDate(2024, 3, 1);
    };
    report.prepareReport();
    EXPECT_EQ(bodyTexts(report.preparedReport()), QStringList{"VZapel|de la variable|01/03/2024|"});
    EXPECT_TRUE(asked.contains(QStringLiteral("GSTNOMPROG")));

    // Loads a second template into the same report with the handler still set. It leaves Nadie
    // unanswered and no variable has that name, so the run ends with a ReportError.
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="20" rowCount="1"><memo name="mRow" left="0" top="0" width="300" height="20" text="[Nadie]"/></band>)")));
    try {
        report.prepareReport();
        ADD_FAILURE() << "an unknown name must stop the run";
    } catch (const ReportError& e) {
        // The message starts with the name of the memo that holds the expression, which lets a
        // user find the faulty object in the template.
        EXPECT_EQ(e.message(), QStringLiteral("mRow: Variable desconocida: Nadie"));
    }
}

// First tests formatValue directly with fixed settings, then a whole report, where the format
// applies to the value of a bracketed expression and not to the literal text around it.
TEST(Layout, DisplayFormatsApplyToBracketedValuesOnly)
{
    TFormatSettings s;
    s.ShortDateFormat = QStringLiteral("dd/MM/yyyy");
    s.DecimalSeparator = u',';
    s.ThousandSeparator = u'.';
    s.CurrencyString = QStringLiteral("$");
    // With CurrencyFormat 2 the symbol stands before the amount, separated by a space. A minus
    // sign goes before the symbol, so -1500 gives "-$ 1.500,00".
    s.CurrencyFormat = 2;
    const DisplayFormat n{DisplayFormat::Numeric, QStringLiteral("%2.0n")};
    const DisplayFormat m{DisplayFormat::Numeric, QStringLiteral("%2.2m")};
    struct Case { QVariant value; DisplayFormat format; const char* expected; };
    // Rounding comes before the sign is decided: -0.2 without decimals prints " 0", not "-0", and
    // the width of 2 pads it as it pads 7. A text value ignores a numeric format, a null prints
    // nothing even as money, an integer without a format gets no thousands separators, and a date
    // with time 00:00 prints the date alone.
    const Case cases[] = {
        {1234567.5, n, "1.234.568"},
        {7, n, " 7"},
        {-1234.4, n, "-1.234"},
        {-0.2, n, " 0"},
        {1234567.456, m, "$ 1.234.567,46"},
        {-1500, m, "-$ 1.500,00"},
        {QStringLiteral("42"), n, "42"},
        {QStringLiteral("cuarenta"), n, "cuarenta"},
        {QVariant(), m, ""},
        {2.5, DisplayFormat{}, "2,5"},
        {qlonglong(1234567), DisplayFormat{}, "1234567"},
        {QDate(2024, 3, 9), DisplayFormat{}, "09/03/2024"},
        {QDateTime(QDate(2024, 3, 9), QTime(0, 0)), DisplayFormat{}, "09/03/2024"},
        {12.5, DisplayFormat{DisplayFormat::Numeric, QStringLiteral("Total: %.1f dias")}, "Total: 12,5 dias"},
    };
    // The expected strings are decoded as UTF-8, and the failure message carries the expected text
    // because the cases have no name.
    for (const Case& c : cases)
        EXPECT_EQ(formatValue(c.value, c.format, s), QString::fromUtf8(c.expected)) << c.expected;
    // A conversion letter that the formatter does not support raises a ReportError and does not
    // print the value some other way.
    EXPECT_THROW(formatValue(1, DisplayFormat{DisplayFormat::Numeric, QStringLiteral("%2.0q")}, s), ReportError);

    // Text a host writes into a formatted memo prints exactly as written.
    Report report;
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="40" rowCount="1">
             <memo name="plain" left="0" top="0" width="300" height="20" displayFormat="%2.2m" text="MONETIZACIÓN"/>
             <memo name="valued" left="0" top="20" width="300" height="20" displayFormat="%2.2m" text="[Valor] pesos"/>
           </band>)")));
    FormatSettingsScope settings;
    FormatSettings = s;
    // The handler answers whatever name it is asked with 1234.5. In the second memo the value
    // becomes "$ 1.234,50" and " pesos" is added to it unchanged.
    report.OnGetValue = [](const QString&, QVariant& v) { v = 1234.5; };
    // This text could be read as a number, and the memo has a money format. It has no brackets, so
    // it must print as it is, without grouping or rounding.
    report.findObject<Memo>(QStringLiteral("plain"))->setText(QStringLiteral("1234567.891"));
    report.prepareReport();
    EXPECT_EQ(bodyTexts(report.preparedReport()), (QStringList{"1234567.891", "$ 1.234,50 pesos"}));
}

// A time value without a display format takes its form from FormatSettings, here built from a
// locale.
TEST(Layout, TimesPrintWithThePlatformSettings)
{
    // The page header's "Hora: [TIME]" is a time value like this one.
    Report report;
    loadXml(report, fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="20" rowCount="1">
             <memo name="mRow" left="0" top="0" width="300" height="20" text="Hora: [Hora]"/>
           </band>)")));
    // An hour after noon shows the twelve-hour clock: 13:58:54 must print as 1:58:54 with the
    // afternoon mark of the locale.
    report.OnGetValue = [](const QString&, QVariant& v) { v = QTime(13, 58, 54); };
    FormatSettingsScope settings;
    for (const auto& [locale, expected] : {std::pair{"es_CO", "Hora: 1:58:54 p.\u00a0m."}, std::pair{"en_US", "Hora: 1:58:54 PM"}}) {
        // The settings change between runs of the same report without loading the template again,
        // so each run has to read them afresh.
        FormatSettings = TFormatSettings::fromLocale(QLocale(QString::fromLatin1(locale)));
        report.prepareReport();
        EXPECT_EQ(bodyTexts(report.preparedReport()), QStringList{QString::fromUtf8(expected)}) << locale;
    }
}

// Follows calls from the script to the host: the main block calls Inicio once, the band's event
// calls Row, and the memo's expression calls Doble. The second half uses the same template with
// declarations that do not fit it.
TEST(Layout, ScriptCallsDispatchToTheUserFunctionHandler)
{
    Report report;
    // The replacement puts a call into the empty main block of the fixture's script. In its
    // arguments, the doubled quote in 'a''b' stands for one quote, so the handler must receive
    // a'b, and -1.5 must arrive as a negative number.
    const QString xml = fixture(QStringLiteral(
        R"(<band name="M" kind="masterData" height="20" rowCount="2" onBeforePrint="M">
             <memo name="mRow" left="0" top="0" width="300" height="20" text="[Doble(21)]"/></band>)"))
        .replace(QLatin1String("begin\nend."), QLatin1String("begin\n  Inicio('a''b', 2, -1.5, True);\nend."));
    loadXml(report, xml);
    // Declared as INICIO but called as Inicio: names match without regard to case, and the handler
    // receives the spelling used in the script. Row is declared without parentheses, which is
    // equivalent to an empty parameter list.
    report.addFunction(QStringLiteral("Function INICIO(A: String; B: Integer; C: Double; D: Boolean): Boolean;"));
    report.addFunction(QStringLiteral("function Row: Boolean;"));
    report.addFunction(QStringLiteral("function Doble(X: Integer): Integer;"));
    QStringList calls;
    report.OnUserFunction = [&](const QString& name, const QVariantList& params, QVariant& result) {
        QStringList p;
        for (const QVariant& v : params)
            p.append(v.toString());
        calls.append(name + QLatin1Char('(') + p.join(',') + QLatin1Char(')'));
        // The comparison ignores case because the name arrives in the spelling of the caller, not
        // of the declaration.
        if (name.compare(QLatin1String("doble"), Qt::CaseInsensitive) == 0)
            result = params.at(0).toInt() * 2;
    };
    report.prepareReport();
    // The order matters as much as the arguments: the main block runs before any band, and on each
    // of the two rows the band's event runs before its memo is evaluated.
    EXPECT_EQ(calls, (QStringList{"Inicio(a'b,2,-1.5,true)", "Row()", "Doble(21)", "Row()", "Doble(21)"}));
    EXPECT_EQ(bodyTexts(report.preparedReport()), (QStringList{"42", "42"}));

    // Calls the report does not know, or with the wrong arguments, stop the run.
    Report other;
    loadXml(other, xml);
    // One parameter is declared while the script passes four arguments, so the first run stops at
    // Inicio.
    other.addFunction(QStringLiteral("function Inicio(A: String): Boolean;"));
    EXPECT_THROW(other.prepareReport(), ReportError);
    // The new declaration takes the place of the earlier one. "B, C, D: Integer" counts as three
    // parameters, so the four arguments now fit and the run gets as far as Row, the name the error
    // must contain.
    other.addFunction(QStringLiteral("function Inicio(A: String; B, C, D: Integer): Boolean;"));
    try {
        other.prepareReport();
        ADD_FAILURE() << "Row is not registered";
    } catch (const ReportError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Row"))) << e.message().toStdString();
    }
}

// Breaks off a second run with an exception of the host's own type and checks three things: the
// type and content arrive untouched, the report no longer counts as running, and the prepared
// pages are still those of the first run.
TEST(Layout, HostErrorsPassThroughUnchangedAndKeepTheLastResult)
{
    // The type derives neither from ReportError nor from std::exception, so a handler that catches
    // or wraps those types would not account for it.
    struct HostError { int code; };
    GroupedRun run(fixture(QString::fromLatin1(groupedBands)));
    run.data.addRow({1, "a"});
    run.data.addRow({2, "b"});
    run.report.prepareReport();
    // A copy of the texts is kept, because the prepared report belongs to the run object and is
    // what the failing run must leave alone.
    const QStringList before = bodyTexts(run.report.preparedReport());

    // The exception comes at the second group, after area 1 has already been laid out. The failed
    // run therefore has partial output, which must not replace the earlier result.
    run.report.OnUserFunction = [&](const QString& name, const QVariantList&, QVariant&) {
        if (name == QLatin1String("Head") && run.data.value(QStringLiteral("AREA")).toInt() == 2)
            throw HostError{7};
    };
    try {
        run.report.prepareReport();
        ADD_FAILURE() << "no error";
    } catch (const HostError& e) {
        EXPECT_EQ(e.code, 7);
    }
    EXPECT_FALSE(run.report.isRunning());
    EXPECT_EQ(bodyTexts(run.report.preparedReport()), before);
}

// Lays out the real template with company names of three lengths. The name's memo grows with its
// text, and the objects below it move only when the growth reaches the tax number.
TEST(Layout, GrowingMemoPushesOverlappedObjectsDownAndStretchesTheBand)
{
    Report report;
    report.loadTemplate(realTemplatePath());
    MemoryDataSource company({QStringLiteral("NOM_EMPR"), QStringLiteral("NIT_EMPR"), QStringLiteral("BMP_REPO")});
    MemoryDataSource contracts({QStringLiteral("COD_EMPL"), QStringLiteral("NRO_CONT"), QStringLiteral("COD_AREA"),
                                QStringLiteral("DtfNmbArea")});
    contracts.addRow({1001.0, QStringLiteral("C1"), 10, QStringLiteral("Ventas")});
    report.setDataset(QStringLiteral("QryGnEmpre"), &company);
    report.setDataset(QStringLiteral("QryZapel"), &contracts);
    report.addFunction(QStringLiteral("Function CalcularValores(): Boolean;"));
    report.addFunction(QStringLiteral("Function CalcularValoresHeader(): Boolean;"));
    // The handler gives the same answer to every name it is asked, since this test looks at
    // positions and not at the values.
    report.OnGetValue = [](const QString&, QVariant& v) { v = QStringLiteral("x"); };

    const QRectF content = report.findObject<Page>(QStringLiteral("Page1"))->contentRectUnits();
    struct Case { const char* what; int repeat; bool moves; };
    // Four repetitions make the memo grow but still leave the tax number in place, while nine
    // reach it. The middle case separates growing from pushing: growth alone must not move
    // anything.
    const Case cases[] = {{"one line", 1, false}, {"second line above the tax number", 4, false}, {"into the tax number", 9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        company.clearRows();
        company.addRow({QStringLiteral("COMPAÑÍA DE SERVICIOS ").repeated(c.repeat).trimmed(), QStringLiteral("900.123.456-7"), QVariant()});
        report.prepareReport();
        const PreparedPage& page = report.preparedReport().pages[0];
        const TextItem* name = page.findText(QStringLiteral("QryGnEmpreNOM_EMPR"));
        ASSERT_NE(name, nullptr);
        // The memo is 18.89765 units high in the design, so the excess over that is the growth.
        // When objects are pushed they move by the whole growth, not just by the part that
        // overlaps.
        const qreal growth = name->rect.height() - 18.89765;
        EXPECT_EQ(growth > 0, c.repeat > 1);
        const qreal shift = c.moves ? growth : 0;
        EXPECT_NEAR(page.findText(QStringLiteral("QryGnEmpreNIT_EMPR"))->rect.top(), content.top() + 46.23624 + shift, 1e-6);
        EXPECT_NEAR(page.findText(QStringLiteral("Memo1"))->rect.top(), content.top() + 61.23624 + shift, 1e-6);
        EXPECT_NEAR(page.findText(QStringLiteral("Memo2"))->rect.top(), content.top() + 76.35436 + shift, 1e-6);
        // SysMemo1 keeps its place in every case, although its top at 47.23624 is lower than the
        // tax number's 46.23624. A lower position alone does not make an object move.
        EXPECT_NEAR(page.findText(QStringLiteral("SysMemo1"))->rect.top(), content.top() + 47.23624, 1e-6);
        // The page header grows to hold the moved lines: the master header starts below them.
        const qreal headerHeight = qMax(94.48825, 76.35436 + 15.11812 + shift);
        // The 6 units are the distance from the bottom of the page header to this memo, and they
        // stay constant however much the header grows.
        EXPECT_NEAR(page.findText(QStringLiteral("QryZapelIND_ACTI"))->rect.top(), content.top() + headerHeight + 6, 1e-6);
    }
}

// Fits pictures of two shapes into a frame 151.1812 wide and 94.48825 high. The proportions are
// kept, the tighter side sets the scale, and the room left over is split evenly.
TEST(Layout, PictureFromBlobFitsItsFrameCentredAndNullLeavesItEmpty)
{
    Report report;
    report.loadTemplate(realTemplatePath());
    MemoryDataSource company({QStringLiteral("NOM_EMPR"), QStringLiteral("NIT_EMPR"), QStringLiteral("BMP_REPO")});
    // No contract rows are added: the picture is in the page header, which prints even when the
    // master band has no data.
    MemoryDataSource contracts({QStringLiteral("COD_AREA")});
    report.setDataset(QStringLiteral("QryGnEmpre"), &company);
    report.setDataset(QStringLiteral("QryZapel"), &contracts);

    // Runs the report with one company row holding the given blob and returns the first page's
    // pictures by value, so that they remain valid when the next call prepares the report again.
    auto images = [&](const QVariant& blob) {
        company.clearRows();
        company.addRow({QStringLiteral("Empresa"), QStringLiteral("1"), blob});
        report.prepareReport();
        QList<ImageItem> out;
        for (const PageItem& item : report.preparedReport().pages[0].items)
            if (const auto* im = std::get_if<ImageItem>(&item))
                out.append(*im);
        return out;
    };
    const QRectF content = report.findObject<Page>(QStringLiteral("Page1"))->contentRectUnits();
    // The ratio is 3 to 1, so the width is the limit: 151.18 wide and 50.39 high, centred
    // vertically in the frame and starting at its left edge.
    const auto wide = images(solidPng(QSize(300, 100), Qt::red));
    ASSERT_EQ(wide.size(), 1);
    EXPECT_NEAR(wide[0].rect.width(), 151.1812, 1e-4);
    EXPECT_NEAR(wide[0].rect.height(), 151.1812 / 3, 1e-4);
    EXPECT_NEAR(wide[0].rect.center().y(), content.top() + 94.48825 / 2, 1e-4);
    EXPECT_NEAR(wide[0].rect.left(), content.left(), 1e-4);
    // The item keeps the picture at its full 300 by 100 pixels. Fitting changes the rectangle it
    // is drawn in, not the pixels.
    EXPECT_EQ(wide[0].image.size(), QSize(300, 100));

    // Here the height is the limit: 94.49 high and 47.24 wide, so the centring has to be
    // horizontal.
    const auto tall = images(solidPng(QSize(50, 100), Qt::red));
    ASSERT_EQ(tall.size(), 1);
    EXPECT_NEAR(tall[0].rect.height(), 94.48825, 1e-4);
    EXPECT_NEAR(tall[0].rect.center().x(), content.left() + 151.1812 / 2, 1e-4);

    // A null field and bytes that are no picture give the same result: no item on the page and no
    // error that stops the run.
    EXPECT_TRUE(images(QVariant()).isEmpty());
    EXPECT_TRUE(images(QByteArray("no es una imagen")).isEmpty());
}

// Two nested groups: a change of the outer one starts the inner one again, even when the inner
// value stays the same; a change of the inner one alone prints the inner header only.
TEST(Layout, OuterGroupChangeReprintsEveryInnerHeader)
{
    // The outer condition is written in brackets and the inner one without them, so the test
    // covers both ways of writing a group condition.
    const QString bands = QStringLiteral(R"(
    <band name="GA" kind="groupHeader" height="20" condition='[Q."AREA"]'>
      <memo name="mGA" left="0" top="0" width="300" height="20" text='Area [Q."AREA"]'/></band>
    <band name="GS" kind="groupHeader" height="20" condition='Q."SUB"'>
      <memo name="mGS" left="0" top="0" width="300" height="20" text='Sub [Q."SUB"]'/></band>
    <band name="M" kind="masterData" height="20" dataset="dsQ">
      <memo name="mM" left="0" top="0" width="300" height="20" text='Fila [Q."EMP"]'/></band>)");
    struct Row { int area; const char* sub; const char* emp; };
    struct Case { const char* what; QList<Row> rows; QStringList texts; };
    // The last case returns to area 1 after area 2 and expects its header again: a key is compared
    // with that of the row before, not with all the values seen so far.
    const Case cases[] = {
        {"outer changes, inner stays", {{1, "x", "a"}, {1, "x", "b"}, {2, "x", "c"}},
         {"Area 1", "Sub x", "Fila a", "Fila b", "Area 2", "Sub x", "Fila c"}},
        {"inner changes alone", {{1, "x", "a"}, {1, "y", "b"}, {1, "y", "c"}},
         {"Area 1", "Sub x", "Fila a", "Sub y", "Fila b", "Fila c"}},
        {"both change", {{1, "x", "a"}, {2, "y", "b"}},
         {"Area 1", "Sub x", "Fila a", "Area 2", "Sub y", "Fila b"}},
        {"outer goes back to an earlier value", {{1, "x", "a"}, {2, "x", "b"}, {1, "x", "c"}},
         {"Area 1", "Sub x", "Fila a", "Area 2", "Sub x", "Fila b", "Area 1", "Sub x", "Fila c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new report for each case keeps group state from one case out of the next.
        Report report;
        loadXml(report, fixture(bands, 400));
        MemoryDataSource data({QStringLiteral("AREA"), QStringLiteral("SUB"), QStringLiteral("EMP")});
        for (const Row& r : c.rows)
            data.addRow({r.area, QString::fromLatin1(r.sub), QString::fromLatin1(r.emp)});
        report.setDataset(QStringLiteral("Q"), &data);
        report.prepareReport();
        EXPECT_EQ(bodyTexts(report.preparedReport()), c.texts);
    }
}

// Each master band prints the headers and groups that stand before it on the page, and only those.
TEST(Layout, EachMasterHasItsOwnHeadersAndGroups)
{
    // The order of the bands in the template is the point here: H1 and GA stand before M1, H2
    // stands between the two masters, and each is expected to print for the master that follows
    // it.
    const QString bands = QStringLiteral(R"(
    <band name="H1" kind="header" height="20"><memo name="mH1" left="0" top="0" width="300" height="20" text="Encabezado 1"/></band>
    <band name="GA" kind="groupHeader" height="20" condition='Q."AREA"'>
      <memo name="mGA" left="0" top="0" width="300" height="20" text='Area [Q."AREA"]'/></band>
    <band name="M1" kind="masterData" height="20" dataset="dsQ">
      <memo name="mM1" left="0" top="0" width="300" height="20" text='Fila [Q."EMP"]'/></band>
    <band name="H2" kind="header" height="20"><memo name="mH2" left="0" top="0" width="300" height="20" text="Encabezado 2"/></band>
    <band name="M2" kind="masterData" height="20" dataset="dsR">
      <memo name="mM2" left="0" top="0" width="300" height="20" text='Otra [R."EMP"]'/></band>)");
    Report report;
    // The template must declare the second dataset too. Its userName R is both the name used in
    // the band's expression and the one passed to setDataset.
    loadXml(report, fixture(bands, 400).replace(QStringLiteral(R"(<dataset name="dsQ" userName="Q"/>)"),
                                                QStringLiteral(R"(<dataset name="dsQ" userName="Q"/><dataset name="dsR" userName="R"/>)")));
    MemoryDataSource q = areaRows({{1, "a"}, {2, "b"}});
    // This dataset has no AREA column, which fits the expectation that the group GA does not take
    // part in the second master.
    MemoryDataSource other({QStringLiteral("EMP")});
    other.addRow({QStringLiteral("x")});
    other.addRow({QStringLiteral("y")});
    report.setDataset(QStringLiteral("Q"), &q);
    report.setDataset(QStringLiteral("R"), &other);
    report.prepareReport();
    EXPECT_EQ(bodyTexts(report.preparedReport()),
              (QStringList{"Encabezado 1", "Area 1", "Fila a", "Area 2", "Fila b", "Encabezado 2", "Otra x", "Otra y"}));
}

// A group starts where its value changes as a value of its type: texts, fractions and dates
// that an integer would take for equal are different; numbers of different types but equal
// value, and a text equal to a number's text, are the same; an empty value differs from 0.
TEST(Layout, GroupKeysCompareAsValuesOfTheirType)
{
    // The group header prints a fixed word, so the number of "Grupo" texts is the number of
    // groups. The line number runs on across a group change: the second row prints 2 in both
    // expected results.
    const QString bands = QStringLiteral(R"(
    <band name="G" kind="groupHeader" height="20" condition='Q."KEY"'>
      <memo name="mG" left="0" top="0" width="300" height="20" text="Grupo"/></band>
    <band name="M" kind="masterData" height="20" dataset="dsQ">
      <memo name="mM" left="0" top="0" width="300" height="20" text='[LINE#]'/></band>)");
    struct Case { const char* what; QVariantList keys; QStringList texts; };
    const QStringList two{"Grupo", "1", "Grupo", "2"};
    const QStringList one{"Grupo", "1", "2"};
    // Several pairs are picked to expose a narrow comparison: 1.25 and 1.75 both truncate to 1,
    // and the two large integers have the same low 32 bits, as they differ by 2 to the power 33.
    // In the other direction, 100000000000000000 and 1e17 are equal in value although they are
    // usually written differently, so comparing their texts would split them.
    const Case cases[] = {
        {"texts", {QStringLiteral("Ana"), QStringLiteral("Berta")}, two},
        {"equal texts", {QStringLiteral("Ana"), QStringLiteral("Ana")}, one},
        {"fractions", {1.25, 1.75}, two},
        {"dates", {QDate(2024, 1, 31), QDate(2024, 2, 1)}, two},
        {"large integers", {qlonglong(1) << 40, (qlonglong(1) << 40) + (qlonglong(1) << 33)}, two},
        {"integer and equal double", {3, 3.0}, one},
        {"integer and a double whose text differs", {qlonglong(100000000000000000), 1e17}, one},
        {"text and equal number", {QStringLiteral("7"), 7}, one},
        {"empty then zero", {QVariant(), 0}, two},
        {"two empties", {QVariant(), QVariant()}, one},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report report;
        loadXml(report, fixture(bands, 400));
        MemoryDataSource data({QStringLiteral("KEY")});
        for (const QVariant& key : c.keys)
            data.addRow({key});
        report.setDataset(QStringLiteral("Q"), &data);
        report.prepareReport();
        EXPECT_EQ(bodyTexts(report.preparedReport()), c.texts);
    }
}

// A band taller than the page is cut at the page's bottom: a text keeps the lines that fit
// whole below its padding, the first ones, and no more; a text with less room than one line
// goes, as does all that lies below the cut, frames included; a picture keeps its upper part
// at its scale. A body band and a page header alike.
TEST(Layout, CutAtThePageBottomKeepsWhatFitsAndDropsTheRest)
{
    // The numbered lines make it visible which ones were kept, and eighty of them are more than
    // the page can hold.
    QStringList lines;
    for (int i = 1; i <= 80; ++i)
        lines << QStringLiteral("linea %1").arg(i);
    const QString tall = QStringLiteral(R"(<memo name="mTall" left="0" top="0" width="280" height="20" stretch="grow" gapY="14" text='[Q."EMP"]'/>)");
    // The body is 262.36 units high (80 mm less the page header and footer).
    const QString around = QStringLiteral(R"(
      <memo name="mEdge" left="0" top="255" width="100" height="20" text="Borde"/>
      <memo name="mBelow" left="0" top="400" width="100" height="20" frame="all" text="Debajo"/>
      <picture name="Strip" left="285" top="0" width="10" height="1000" dataset="Q" field="LOGO" stretch="false" center="false"/>)");
    struct Case { const char* what; QString xml; bool around; };
    // The page header case swaps the fixture's header memo for the tall one and lets the band
    // stretch. The flag is false there because the three surrounding objects exist only in the
    // body case.
    const Case cases[] = {
        {"body band", fixture(QStringLiteral(R"(<band name="M" kind="masterData" height="20" dataset="dsQ" stretch="true">%1%2</band>)")
                                  .arg(tall, around)), true},
        {"page header", fixture(QStringLiteral(R"(<band name="M" kind="masterData" height="20" dataset="dsQ">
           <memo name="mM" left="0" top="0" width="300" height="20" text="Fila"/></band>)"))
                            .replace(QStringLiteral(R"(<memo name="mPH" left="0" top="0" width="300" height="20" text="Cabecera [PAGE#]"/>)"),
                                     tall)
                            .replace(QStringLiteral(R"(kind="pageHeader" height="20")"),
                                     QStringLiteral(R"(kind="pageHeader" height="20" stretch="true")")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report report;
        loadXml(report, c.xml);
        MemoryDataSource data({QStringLiteral("EMP"), QStringLiteral("LOGO")});
        QImage strip(10, 1000, QImage::Format_RGB32);
        // The blue value rises by one every four rows, from 0 to 249, so the colour of a pixel
        // tells roughly which height of the picture it comes from.
        for (int y = 0; y < strip.height(); ++y)
            for (int x = 0; x < strip.width(); ++x)
                strip.setPixel(x, y, qRgb(0, 0, y / 4));
        data.addRow({lines.join(QLatin1Char('\n')), strip});
        report.setDataset(QStringLiteral("Q"), &data);
        report.prepareReport();
        const PreparedReport& r = report.preparedReport();
        ASSERT_GE(r.pageCount(), 1);
        const PreparedPage& page = r.pages[0];
        const auto cut = textItems(page, QStringLiteral("mTall"));
        ASSERT_EQ(cut.size(), 1);
        const TextStyle& style = r.style(*cut[0]);
        ASSERT_GT(style.lineHeight, 0);
        ASSERT_EQ(style.gapY, 14);
        // The expected count comes from the result's own style, so it does not depend on the font.
        // The padding is subtracted once, for the top only: a line counts as fitting if it ends at
        // or above the bottom of the rectangle.
        const int fit = int((cut[0]->rect.height() - style.gapY) / style.lineHeight);
        ASSERT_GT(fit, 1);
        // A condition for the test to mean anything: if all eighty lines fitted, nothing would be
        // cut.
        ASSERT_LT(fit, lines.size()) << "the text must not fit the page";
        EXPECT_EQ(cut[0]->lines(), lines.mid(0, fit));

        const qreal footerTop = textItems(page, QStringLiteral("mPF")).first()->rect.top();
        for (const PageItem& item : page.items) {
            const auto* t = std::get_if<TextItem>(&item);
            if (t && t->objectName == QLatin1String("mPF"))
                continue;
            // Items that have a rectangle end at its bottom. The remaining kind is a line, whose
            // ends may come in either order, so the larger y is taken.
            const qreal bottom = std::visit([](const auto& it) {
                if constexpr (requires { it.rect; }) return it.rect.bottom(); else return qMax(it.line.y1(), it.line.y2());
            }, item);
            EXPECT_LE(bottom, footerTop + 1e-6) << (t ? t->text().left(20).toStdString() : std::string("item ") + std::to_string(item.index()));
            if (t) {
                // A text cut down to no lines has to be dropped, not kept as an empty item.
                EXPECT_FALSE(t->text().isEmpty());
            }
        }
        if (!c.around)
            continue;
        EXPECT_TRUE(textItems(page, QStringLiteral("mEdge")).isEmpty()) << "less room than one line";
        EXPECT_TRUE(textItems(page, QStringLiteral("mBelow")).isEmpty());
        QList<const ImageItem*> images;
        for (const PageItem& item : page.items)
            if (const auto* im = std::get_if<ImageItem>(&item))
                images.append(im);
        ASSERT_EQ(images.size(), 1);
        // Its upper part, unscaled: as many rows of the picture as units of height kept.
        EXPECT_EQ(images[0]->image.width(), 10);
        // The picture is not stretched, so one row of pixels corresponds to one unit of height.
        // The kept rows must match the kept height to within one, which allows for a fractional
        // cut.
        EXPECT_NEAR(images[0]->image.height(), images[0]->rect.height(), 1.0);
        // The first pixel has to be the strip's own first pixel: the part removed is the lower
        // one.
        EXPECT_EQ(images[0]->image.pixel(0, 0), strip.pixel(0, 0));
    }
}

// A text cut to its first lines is painted as those lines, placed by its alignment: a
// right-aligned text cut to a short line ends at its box's right edge.
TEST(Layout, ACutTextIsPaintedAsTheLinesItKeeps)
{
    Report report;
    // The memo starts at 235 and the body ends at 262.36, which leaves 27.36 units, enough for the
    // first line but not for a second.
    loadXml(report, fixture(QStringLiteral(R"(<band name="M" kind="masterData" height="20" dataset="dsQ" stretch="true">
      <memo name="mRight" left="0" top="235" width="280" height="20" stretch="grow" hAlign="right" text='[Q."EMP"]'/>
      <memo name="mBelow" left="0" top="400" width="100" height="20" text="Debajo"/></band>)")));
    MemoryDataSource data({QStringLiteral("EMP")});
    // The first line is a single letter and the second a long one. If the long line took part in
    // the painting, dark pixels would appear far to the left of the right edge.
    data.addRow({QStringLiteral("a\nbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\nc")});
    report.setDataset(QStringLiteral("Q"), &data);
    report.prepareReport();
    const PreparedReport& r = report.preparedReport();
    ASSERT_GE(r.pageCount(), 1);
    const auto cut = textItems(r.pages[0], QStringLiteral("mRight"));
    ASSERT_EQ(cut.size(), 1);
    ASSERT_EQ(cut[0]->lines(), QStringList{QStringLiteral("a")}) << "one line fits above the footer";

    QImage image((r.pages[0].size).toSize(), QImage::Format_RGB32);
    // The resolution is set to one pixel per report unit, converted from inches to metres, so the
    // positions of items can be compared directly with pixel coordinates below.
    image.setDotsPerMeterX(qRound(UnitsPerInch / 0.0254));
    image.setDotsPerMeterY(qRound(UnitsPerInch / 0.0254));
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter p(&image);
        paintPage(p, r, 0, unitScale(&image));
    }
    const QRect box = cut[0]->rect.toAlignedRect();
    // The starting values are reversed on purpose: if no dark pixel is found, right stays at -1
    // and the assertion below reports that nothing was painted.
    int left = image.width(), right = -1;
    // Rows are limited to the text's box, but columns cover the whole image, so ink that strays
    // sideways out of the box is found as well.
    for (int y = qMax(0, box.top()); y <= box.bottom() && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
    ASSERT_GE(right, 0) << "the kept line is painted";
    EXPECT_GT(left, box.right() - 20) << "one short line at the right edge";
    EXPECT_LE(right, box.right() + 1);
}

// A band a little taller than the room left on a page goes whole to the next page, and one a
// little taller than an empty page is cut at its bottom: no tolerance beyond rounding.
TEST(Layout, BandsThatMissTheRoomByAUnitAreMovedOrCut)
{
    struct Case { const char* what; qreal bandHeight; int rows; QList<int> rowsPerPage; };
    // The first case needs 10 times 26.5 = 265 units for ten rows, so the page holds nine and the
    // other three move on. In the second case moving would not help, as 283.5 exceeds even a page
    // without its header, so the band stays on the one page.
    const Case cases[] = {
        // 9 rows of 26.5 take 238.5 of the body's 262.36; the tenth would end 2.64 below it.
        {"tenth row 2.64 short", 26.5, 12, {9, 3}},
        // Taller than the body even without the page header (282.36): cut, not moved.
        {"one band 1.14 taller than an empty page", 283.5, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report report;
        // The height fills both the band and its memo, so the frame runs along the bottom edge of
        // the band. Its lines reveal whether the band really ended, or was cut, above the footer.
        loadXml(report, fixture(QStringLiteral(R"(<band name="M" kind="masterData" height="%1" dataset="dsQ">
          <memo name="mRow" left="0" top="0" width="300" height="%1" frame="all" text='Fila [Q."EMP"]'/></band>)").arg(c.bandHeight)));
        MemoryDataSource data({QStringLiteral("EMP")});
        for (int i = 1; i <= c.rows; ++i)
            data.addRow({i});
        report.setDataset(QStringLiteral("Q"), &data);
        report.prepareReport();
        const PreparedReport& r = report.preparedReport();
        QList<int> perPage;
        for (const PreparedPage& page : r.pages) {
            perPage.append(int(textItems(page, QStringLiteral("mRow")).size()));
            const qreal footerTop = textItems(page, QStringLiteral("mPF")).first()->rect.top();
            for (const PageItem& item : page.items)
                if (const auto* l = std::get_if<LineItem>(&item)) {
                    EXPECT_LE(qMax(l->line.y1(), l->line.y2()), footerTop + 1e-6);
                }
        }
        EXPECT_EQ(perPage, c.rowsPerPage);
    }
}

// The page header's and footer's events run once for each page they print on.
TEST(Layout, PageHeaderAndFooterEventsRunOncePerPage)
{
    // The attributes are added by replacing the fixture's exact band text. A replacement that
    // matched nothing would leave the events out and make the counts too low.
    GroupedRun run(fixture(QString::fromLatin1(groupedBands))
                       .replace(QStringLiteral(R"(kind="pageHeader" height="20")"), QStringLiteral(R"(kind="pageHeader" height="20" onBeforePrint="G")"))
                       .replace(QStringLiteral(R"(kind="pageFooter" height="20")"), QStringLiteral(R"(kind="pageFooter" height="20" onBeforePrint="M")")));
    // All the rows share one area, so the group header accounts for exactly one call and the
    // remaining Head calls belong to the page headers.
    for (int i = 0; i < 30; ++i)
        run.data.addRow({1, QStringLiteral("e%1").arg(i)});
    run.report.prepareReport();
    const int pages = run.report.preparedReport().pageCount();
    // With more than two pages, an event run once per page cannot be mistaken for one run once per
    // report.
    ASSERT_GT(pages, 2);
    // G (Head) runs for the group header once and for each page header; M (Row) for each row
    // and each page footer.
    auto count = [&](QChar c) {
        return std::count_if(run.log.cbegin(), run.log.cend(), [c](const QString& e) { return e.startsWith(c); });
    };
    EXPECT_EQ(count(u'H'), 1 + pages);
    EXPECT_EQ(count(u'R'), 30 + pages);
}

// The memo lookup that handlers use on every row finds what findObject finds, before, during
// and after a run, follows a rename, and forgets the memos of a template loaded over.
TEST(Layout, MemoByNameFindsWhatFindObjectFinds)
{
    GroupedRun run(fixture(QString::fromLatin1(groupedBands)));
    run.data.addRow({1, "a"});
    Report& report = run.report;
    const QStringList names{"mH", "mG", "mC1", "mPF", "G", "nada", ""};
    // Compares the pointers returned by the two lookups, so they must agree on the very object and
    // also on finding none. The list is reused after the rename and after the new template, when
    // some of its names no longer exist.
    auto expectAlike = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const QString& name : names)
            EXPECT_EQ(report.memo(name), report.findObject<Memo>(name)) << name.toStdString();
    };
    expectAlike("before a run");
    QList<Memo*> seen;
    // Takes the place of the logging handler. The single row leads to two calls, one for the group
    // header and one for the row, hence the two entries expected below.
    report.OnUserFunction = [&](const QString&, const QVariantList&, QVariant& result) {
        seen.append(report.memo(QStringLiteral("mC1")));
        result = true;
    };
    report.prepareReport();
    // During a run the lookup must return the template's own memo, the same object as afterwards,
    // because handlers change memos through this pointer.
    EXPECT_EQ(seen, (QList<Memo*>{report.findObject<Memo>(QStringLiteral("mC1")), report.findObject<Memo>(QStringLiteral("mC1"))}));
    expectAlike("after a run");

    // After the rename the old name must find nothing and the new one must be found, so a lookup
    // that remembers names cannot keep its earlier answers.
    report.findObject<Memo>(QStringLiteral("mH"))->setObjectName(QStringLiteral("mH2"));
    EXPECT_EQ(report.memo(QStringLiteral("mH")), nullptr);
    EXPECT_NE(report.memo(QStringLiteral("mH2")), nullptr);

    // The new template has no body bands. An answer remembered from the old one would still return
    // mC1, whereas mPH, which belongs to the fixture itself, has to be found.
    loadXml(report, fixture(QString()));
    expectAlike("after another template");
    EXPECT_EQ(report.memo(QStringLiteral("mC1")), nullptr);
    EXPECT_NE(report.memo(QStringLiteral("mPH")), nullptr);
}

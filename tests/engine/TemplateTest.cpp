// The real report template and the loader's refusals.

#include "EngineFixture.h"

#include "engine/JpegExport.h"
#include "engine/PdfExport.h"
#include "engine/Expression.h"
#include "engine/Script.h"

using namespace rpt;
using namespace enginetest;

namespace {

// Checks that the loader turns a real report template into the expected object tree, and that
// broken templates, expressions, scripts and function declarations are refused with a ReportError.
// The RealTemplate tests each load the template into a new Report, look objects up by name and
// compare them with tables of expected values. The loader tests damage a small valid document one
// place at a time and check the message, its position and the state the Report is left in. The
// last tests call the expression, script and declaration parsers directly, without a template.
struct Geometry
{
    const char* name;
    // The objectName the component's parent must have, so an object with the right rectangle in
    // the wrong band still fails.
    const char* band;
    // Compared with the component's own rect, so left and top count from the band's corner, not
    // the page's. Objects in different bands may therefore share coordinates, as Memo10 in Child1
    // and mmTotal1 in GroupHeader1 both start at left 8 or 4 near their band's edge.
    qreal left, top, width, height;
};

// Every object of the template, with the position and size it must have in its band.
const Geometry Objects[] = {
    {"Picture1", "PageHeader1", 0, 0, 151.1812, 94.48825},
    {"QryGnEmpreNOM_EMPR", "PageHeader1", 151.1812, 1.33859, 589.5436, 18.89765},
    {"QryGnEmpreNIT_EMPR", "PageHeader1", 415.7483, 46.23624, 188.9765, 15.11812},
    {"Memo1", "PageHeader1", 151.1812, 61.23624, 453.5436, 15.11812},
    {"Memo2", "PageHeader1", 151.1812, 76.35436, 453.5436, 15.11812},
    {"SysMemo1", "PageHeader1", 642.5201, 47.23624, 98.26778, 15.11811},
    {"SysMemo2", "PageHeader1", 642.5201, 62.35436, 98.26778, 15.11811},
    {"SysMemo3", "PageHeader1", 642.5201, 77.47248, 98.26778, 15.11811},
    {"QryZapelIND_ACTI", "Header1", 8, 6, 364, 16},
    {"QryZapelCOD_AREA", "GroupHeader1", 4, 4, 604, 16},
    {"mmTotal1", "GroupHeader1", 4, 28, 232, 16},
    {"mmTotal2", "GroupHeader1", 244, 28, 232, 16},
    {"mmTotal3", "GroupHeader1", 492, 28, 244, 16},
    {"QryZapelNRO_CONT1", "Child1", 8, 8, 112, 16},
    {"Memo10", "Child1", 8, 34, 248, 16}, {"mmTotal4", "Child1", 280, 34, 112, 16},
    {"Memo11", "Child1", 8, 54, 248, 16}, {"mmTotal5", "Child1", 280, 54, 112, 16},
    {"Memo12", "Child1", 8, 74, 248, 16}, {"mmTotal6", "Child1", 280, 74, 112, 16},
    {"Memo13", "Child1", 8, 94, 248, 16}, {"mmTotal7", "Child1", 280, 94, 112, 16},
    {"Memo9", "Child2", 8, 8, 172, 16},
    {"Memo18", "Child2", 6, 32, 292, 16}, {"mmTotal8", "Child2", 308, 32, 64, 16},
    {"Memo19", "Child2", 6, 52, 292, 16}, {"mmTotal9", "Child2", 308, 52, 64, 16},
    {"Memo20", "Child2", 6, 72, 292, 16}, {"mmTotal10", "Child2", 308, 72, 64, 16},
    {"Memo21", "Child2", 6, 92, 292, 16}, {"mmTotal11", "Child2", 308, 92, 64, 16},
    {"Memo34", "Child2", 6, 113, 292, 16}, {"mmTotal12", "Child2", 308, 113, 64, 16},
    {"Memo26", "Child2", 386, 32, 236, 16}, {"mmTotal13", "Child2", 633, 32, 100, 16},
    {"Memo27", "Child2", 386, 52, 236, 16}, {"mmTotal14", "Child2", 633, 52, 100, 16},
    {"Memo28", "Child2", 386, 72, 236, 16}, {"mmTotal15", "Child2", 633, 72, 100, 16},
    {"Memo29", "Child2", 386, 92, 236, 16}, {"mmTotal16", "Child2", 633, 92, 100, 16},
    {"Memo36", "Child2", 386, 113, 236, 16}, {"mmTotal17", "Child2", 633, 113, 100, 16},
    {"Memo3", "PageFooter1", 0, 0, 151.1812, 15.11812},
    {"Memo4", "PageFooter1", 226.7718, 0, 188.9765, 15.11812},
    {"Memo5", "PageFooter1", 415.7483, 0, 188.9765, 15.11812},
    {"Memo6", "PageFooter1", 604.7248, 0, 136.06308, 15.11812},
};

// GoogleTest builds a new fixture object for each TEST_F, so no test sees changes another one made
// to the report.
class RealTemplate : public ::testing::Test
{
protected:
    // loadTemplate throws on a file it can't load; GoogleTest reports an exception from SetUp as a
    // fatal failure and doesn't run the test body.
    void SetUp() override { report.loadTemplate(realTemplatePath()); }
    Report report;
};

} // namespace

// The check runs from the table to the template: a new object in the template is covered only once
// it has a row in Objects.
TEST_F(RealTemplate, EveryObjectSitsInItsBandWithTheGivenGeometry)
{
    for (const Geometry& g : Objects) {
        // Adds the object's name to any failure below, since the assertions themselves are the
        // same for every row.
        SCOPED_TRACE(g.name);
        const Component* c = report.findObject(QString::fromLatin1(g.name));
        // An ASSERT returns from the whole test, so the first missing object also ends the check
        // of the rows after it. Without it the lines below would dereference null.
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->parent(), nullptr);
        EXPECT_EQ(c->parent()->objectName(), QString::fromLatin1(g.band));
        // The table holds rounded decimals, so the comparison allows 1e-5 instead of asking for
        // identical floating-point values.
        EXPECT_NEAR(c->rect.left(), g.left, 1e-5);
        EXPECT_NEAR(c->rect.top(), g.top, 1e-5);
        EXPECT_NEAR(c->rect.width(), g.width, 1e-5);
        EXPECT_NEAR(c->rect.height(), g.height, 1e-5);
    }
}

TEST_F(RealTemplate, BandsPageAndBindings)
{
    const auto* page = report.findObject<Page>(QStringLiteral("Page1"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->paperSize, 1);
    EXPECT_FALSE(page->landscape);
    EXPECT_NEAR(page->contentRectUnits().width(), 740.41, 0.01);
    // The content starts one 10 mm margin in from the page's left edge, expressed in report units
    // through UnitsPerMm.
    EXPECT_NEAR(page->contentRectUnits().left(), 10 * UnitsPerMm, 1e-9);

    // An empty child or event means the band must have none.
    struct BandCase { const char* name; Band::Kind kind; qreal height; const char* child; const char* event; };
    // Listed in the order page->bands() must return them, because the loop pairs the two lists by
    // index. MasterData1 has height 0 and no row in Objects: its content sits in the chain Child1,
    // then Child2.
    const BandCase bands[] = {
        {"PageHeader1", Band::Kind::PageHeader, 94.48825, "", ""},
        {"Header1", Band::Kind::Header, 32, "", ""},
        {"GroupHeader1", Band::Kind::GroupHeader, 52, "", "GroupHeader1OnBeforePrint"},
        {"MasterData1", Band::Kind::MasterData, 0, "Child1", "MasterData1OnBeforePrint"},
        {"Child1", Band::Kind::Child, 136, "Child2", ""},
        {"Child2", Band::Kind::Child, 148, "", ""},
        {"PageFooter1", Band::Kind::PageFooter, 15.11812, "", ""},
    };
    const QList<Band*> order = page->bands();
    // Guards the indexing in the loop and the order[0] to order[3] checks after it.
    ASSERT_EQ(order.size(), 7);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(bands[i].name);
        const Band* b = order[i];
        EXPECT_EQ(b->objectName(), QLatin1String(bands[i].name));
        EXPECT_EQ(b->kind, bands[i].kind);
        EXPECT_NEAR(b->rect.height(), bands[i].height, 1e-6);
        // A band without a child gives a null QString, which Qt compares equal to the empty string
        // in the table.
        EXPECT_EQ(b->child ? b->child->objectName() : QString(), QLatin1String(bands[i].child));
        EXPECT_EQ(b->onBeforePrint, QLatin1String(bands[i].event));
    }
    EXPECT_TRUE(order[0]->stretch);
    EXPECT_EQ(order[1]->fill, QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(order[1]->frame.sides, int(FrameAll));
    EXPECT_EQ(order[2]->fill, QColor(228, 228, 228));
    EXPECT_EQ(order[2]->condition, QStringLiteral("QryZapel.\"COD_AREA\""));
    EXPECT_EQ(order[3]->dataset, QStringLiteral("frxQryZapel"));
    EXPECT_EQ(order[3]->rowCount, 0);

    // Must be fatal, as the next lines index both bindings.
    ASSERT_EQ(report.datasetBindings().size(), 2);
    EXPECT_EQ(report.datasetBindings()[0].userName, QStringLiteral("QryGnEmpre"));
    EXPECT_EQ(report.datasetBindings()[1].userName, QStringLiteral("QryZapel"));
    EXPECT_EQ(report.datasetBindings()[1].aliases.size(), 8);
    EXPECT_EQ(report.variableNames(),
              (QStringList{"gStCodUsua", "gStDateFormat", "gStNomProg", "gSmCodEmpr"}));
    // The category keeps its leading space: the loader must not trim it.
    EXPECT_EQ(report.variableCategory(QStringLiteral("gSmCodEmpr")), QStringLiteral(" Reporte"));
    EXPECT_EQ(report.variableCategory(QStringLiteral("gStNomProg")), QStringLiteral(" Globales"));
    // The name is listed among the variables above, yet its value is an invalid QVariant:
    // declaring a variable in the template doesn't give it a value.
    EXPECT_FALSE(report.variable(QStringLiteral("gStNomProg")).isValid());

    ASSERT_EQ(report.script().procedures().size(), 2);
    // The procedure name is the same text the band holds in onBeforePrint, which is how event and
    // script are tied together. Only the first call of the body is compared.
    EXPECT_EQ(report.script().procedure(QStringLiteral("GroupHeader1OnBeforePrint"))->body.at(0).function,
              QStringLiteral("CalcularValoresHeader"));
    EXPECT_EQ(report.script().procedure(QStringLiteral("MasterData1OnBeforePrint"))->body.at(0).function,
              QStringLiteral("CalcularValores"));
    EXPECT_TRUE(report.script().mainBlock().isEmpty());
}

TEST_F(RealTemplate, MemoTextsFontsAndFormats)
{
    // The text is what the memo holds before any report is prepared, so bracketed expressions must
    // still be there unevaluated. An empty format means the memo has no display format.
    struct MemoCase { const char* name; const char* text; qreal points; bool bold; bool italic; Qt::Alignment align; const char* format; };
    const MemoCase memos[] = {
        {"QryGnEmpreNOM_EMPR", "[QryGnEmpre.\"NOM_EMPR\"]", 10, true, false, Qt::AlignLeft | Qt::AlignTop, ""},
        {"QryZapelIND_ACTI", "Fecha Inicial [gFechaInicial]  Fecha Final [gFechaFinal]", 10, true, false, Qt::AlignLeft | Qt::AlignTop, ""},
        {"SysMemo1", "Página: [PAGE#]", 6, true, false, Qt::AlignLeft | Qt::AlignVCenter, ""},
        {"mmTotal1", "Total Aprendices por Área", 10, false, false, Qt::AlignLeft | Qt::AlignTop, ""},
        {"mmTotal4", "MONETIZACIÓN", 10, false, false, Qt::AlignRight | Qt::AlignTop, "%2.0n"},
        {"mmTotal7", "MONETIZACIÓN", 10, false, false, Qt::AlignRight | Qt::AlignTop, "%2.2m"},
        {"mmTotal17", "MONETIZACIÓN", 10, false, false, Qt::AlignRight | Qt::AlignTop, "%2.2m"},
        {"Memo3", "Velmora: [gStNomProg]", 8, false, false, Qt::AlignRight | Qt::AlignTop, ""},
        {"Memo5", "Velmora by Mirelle", 8, false, false, Qt::AlignLeft | Qt::AlignTop, ""},
        {"Memo6", "Corvane", 8, false, true, Qt::AlignLeft | Qt::AlignTop, ""},
    };
    for (const MemoCase& c : memos) {
        SCOPED_TRACE(c.name);
        const auto* m = report.findObject<Memo>(QString::fromLatin1(c.name));
        ASSERT_NE(m, nullptr);
        // The texts hold accented letters and are read as UTF-8; fromLatin1 would turn each
        // accented letter into two characters. The names and formats are plain ASCII, so
        // fromLatin1 is enough for them.
        EXPECT_EQ(m->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(m->font.family, QStringLiteral("Arial"));
        EXPECT_EQ(m->font.pointSize, c.points);
        EXPECT_EQ(m->font.bold, c.bold);
        EXPECT_EQ(m->font.italic, c.italic);
        EXPECT_EQ(m->alignment, c.align);
        EXPECT_EQ(m->format.format, QString::fromLatin1(c.format));
    }
    EXPECT_EQ(report.findObject<Memo>(QStringLiteral("QryZapelNRO_CONT1"))->frame.sides, int(FrameBottom));
    EXPECT_EQ(report.findObject<Memo>(QStringLiteral("QryGnEmpreNOM_EMPR"))->stretch, Memo::Stretch::Grow);
    EXPECT_EQ(report.findObject<Memo>(QStringLiteral("QryGnEmpreNIT_EMPR"))->shift, Memo::Shift::WhenOverlapped);
    EXPECT_EQ(report.findObject<Memo>(QStringLiteral("Memo2"))->shift, Memo::Shift::WhenOverlapped);
    const auto* picture = report.findObject<Picture>(QStringLiteral("Picture1"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->field, QStringLiteral("BMP_REPO"));
    EXPECT_TRUE(picture->keepAspect && picture->center && !picture->transparent);
}

// Export filters are found by name through findObject, just like bands and memos.
TEST_F(RealTemplate, ExportFiltersCarryTheirSettings)
{
    auto* pdf = report.findObject<PdfExport>(QStringLiteral("frxPDFExport1"));
    auto* jpeg = report.findObject<JpegExport>(QStringLiteral("frxJPEGExport1"));
    ASSERT_NE(pdf, nullptr);
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(pdf->author, QStringLiteral("Velmora"));
    EXPECT_EQ(pdf->subject, QStringLiteral("Velmora PDF export"));
    EXPECT_EQ(pdf->settings.value(QStringLiteral("quality")).toInt(), 95);
    // Compared as text: toString gives "true" in lower case for a string as well as for a boolean
    // variant.
    EXPECT_EQ(pdf->settings.value(QStringLiteral("htmlTags")).toString(), QStringLiteral("true"));
    EXPECT_EQ(jpeg->settings.value(QStringLiteral("dataOnly")).toString(), QStringLiteral("false"));
    // The two of the template and the spreadsheet every report offers.
    ASSERT_EQ(report.exportFilters().size(), 3);
    // The spreadsheet filter comes after those read from the template, so last() finds it.
    EXPECT_EQ(report.exportFilters().last()->description(), QStringLiteral("Excel (XLSX)"));
    EXPECT_EQ(report.settings().printer, QStringLiteral("Por defecto"));
    EXPECT_FALSE(report.settings().previewAllowEdit);
}

// Each case loads one faulty document into a new Report and expects a ReportError whose text names
// the fault, with the file and line in front where the case gives a line.
TEST(TemplateLoader, RefusesBadFilesNamingLineAndFault)
{
    // The valid document that most cases start from. The expected lines count from its top, so
    // adding or removing a line in the fixture moves them.
    const QString good = fixture(QString::fromLatin1(groupedBands));
    // A line of 0 means the position isn't checked. The message is a fragment of the full text, in
    // the language the loader reports in.
    struct Case { const char* what; QString xml; int line; const char* message; };
    // Each replace works on a copy, so good stays intact for the next case. If a searched text no
    // longer occurs in the fixture, the document stays valid and the case fails with "loaded". The
    // position is that of the element at fault: a child="C9" that names no band is reported at the
    // band that refers to it, on 21, while a C2 nobody refers to is reported at C2 itself, on 22.
    // A script fault counts from the top of the XML, not of the script.
    const Case cases[] = {
        {"not xml", QStringLiteral("hola"), 1, "XML mal formado"},
        {"cut short", good.left(good.indexOf(QLatin1String("<band name=\"C1\""))), 0, "termina antes de tiempo"},
        {"wrong root", QStringLiteral("<plantilla/>"), 1, "<report>"},
        {"unknown attribute", QString(good).replace(QLatin1String("name=\"mH\""), QLatin1String("name=\"mH\" colour=\"red\"")),
         17, "atributo colour desconocido"},
        {"missing child band", QString(good).replace(QLatin1String("child=\"C2\""), QLatin1String("child=\"C9\"")),
         21, "la banda hija C9 no existe"},
        {"orphan child band", QString(good).replace(QLatin1String("child=\"C2\""), QString()), 22, "no pertenece a ninguna banda"},
        {"event without procedure", QString(good).replace(QLatin1String("onBeforePrint=\"M\""), QLatin1String("onBeforePrint=\"X\"")),
         20, "el procedimiento X no existe"},
        {"script statement", QString(good).replace(QLatin1String("  Row();"), QLatin1String("  x := 1;")), 9,
         "solo se admiten llamadas"},
        {"duplicate name", QString(good).replace(QLatin1String("name=\"mC2\""), QLatin1String("name=\"mC1\"")),
         22, "el nombre mC1 ya existe"},
        {"bad colour", QString(good).replace(QLatin1String("kind=\"header\""), QLatin1String("kind=\"header\" color=\"verdoso\"")),
         17, "color desconocido"},
        {"bad number", QString(good).replace(QLatin1String("name=\"G\" kind=\"groupHeader\" height=\"20\""),
                                             QLatin1String("name=\"G\" kind=\"groupHeader\" height=\"veinte\"")),
         18, "se esperaba un número"},
        {"unclosed bracket", QString(good).replace(QLatin1String("'Fin [Q.\"EMP\"]'"), QLatin1String("'Fin [Q.\"EMP\"'")),
         22, "Falta ']'"},
        {"undeclared dataset", QString(good).replace(QLatin1String("dataset=\"dsQ\""), QLatin1String("dataset=\"dsX\"")),
         20, "dsX no está declarado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Report report;
        try {
            loadXml(report, c.xml);
            // Reached only when nothing was thrown. It is not fatal, so the remaining cases still
            // run.
            ADD_FAILURE() << "loaded";
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message))) << e.message().toStdString();
            if (c.line > 0) {
                EXPECT_TRUE(e.message().startsWith(QStringLiteral("prueba.xml:%1:").arg(c.line))) << e.message().toStdString();
            }
        }
        // A refused document must leave nothing half loaded in a Report that was empty before.
        EXPECT_FALSE(report.hasTemplate());
    }
}

// The counterpart for a Report already in use: a failed load must leave the earlier template in
// place, whether the content is refused or the file can't be opened.
TEST(TemplateLoader, FailedReloadKeepsTheTemplateInUse)
{
    Report report;
    report.loadTemplate(realTemplatePath());
    EXPECT_THROW(loadXml(report, QStringLiteral("<report><page/></report>")), ReportError);
    EXPECT_NE(report.findObject(QStringLiteral("mmTotal17")), nullptr);
    EXPECT_THROW(report.loadTemplate(QStringLiteral("/no/such/template.xml")), ReportError);
    EXPECT_NE(report.findObject(QStringLiteral("Picture1")), nullptr);
}

TEST(Expressions, LiteralsNamesFieldsAndCalls)
{
    // Only the members that suit the kind are filled; the others must come back empty, with an
    // invalid QVariant for the literal of a name or field.
    struct Case { const char* text; Expr::Kind kind; QVariant literal; const char* name; const char* field; };
    // A doubled quote stands for one, so 'it''s' gives it's. Text in double quotes is a string on
    // its own but a field name after a dot, where the quotes are dropped and inner spaces kept.
    // The spaces around the dot in "Q . 2DO" are skipped, and a field may start with a digit. TRUE
    // is recognised in capitals and with spaces around it.
    const Case cases[] = {
        {"'it''s'", Expr::Literal, QStringLiteral("it's"), "", ""},
        {"\"dos\"", Expr::Literal, QStringLiteral("dos"), "", ""},
        {"-5", Expr::Literal, qlonglong(-5), "", ""},
        {".5", Expr::Literal, 0.5, "", ""},
        {" TRUE ", Expr::Literal, true, "", ""},
        {"PAGE#", Expr::Name, {}, "PAGE#", ""},
        {"QryZapel.\"NRO CONT\"", Expr::Field, {}, "QryZapel", "NRO CONT"},
        {"Q . 2DO", Expr::Field, {}, "Q", "2DO"},
    };
    for (const Case& c : cases) {
        const Expr e = parseExpression(QString::fromLatin1(c.text));
        EXPECT_EQ(e.kind, c.kind) << c.text;
        EXPECT_EQ(e.literal, c.literal) << c.text;
        EXPECT_EQ(e.name, QString::fromLatin1(c.name)) << c.text;
        EXPECT_EQ(e.field, QString::fromLatin1(c.field)) << c.text;
    }
    const Expr call = parseExpression(QStringLiteral("Suma(1, 'a', Q.\"X\")"));
    ASSERT_EQ(call.kind, Expr::Call);
    // Fatal because args[2] is read next. The three arguments cover a number, a string and a
    // field, so the comma inside a call must separate whole expressions.
    ASSERT_EQ(call.args.size(), 3);
    EXPECT_EQ(call.args[2].kind, Expr::Field);
    // Each text breaks one rule: a sign must touch its digits ("- 5" fails where "-5" is a
    // literal), a field name can't be in single quotes, nothing may follow a complete expression
    // ("1 2"), and strings and calls must be closed.
    for (const char* bad : {"", "Q.", "Q.'X'", "'abc", "- 5", "1 2", "F(1", "{x}", "1.2.3"})
        EXPECT_THROW(parseExpression(QString::fromLatin1(bad)), ReportError) << bad;
}

TEST(Scripts, CommentsLinesAndStrings)
{
    // Holds all three comment styles. The first spans two lines, so the positions below show that
    // line breaks inside comments are counted: the procedure is on 3 and its call on 5.
    const Script s = Script::parse(QStringLiteral("{ uno\n dos }\nprocedure P;\nbegin (* tres *)\n  F('a''b', -2); // cuatro\nend;\nbegin end."),
                                   QStringLiteral("s.pas"));
    // Declared as P and looked up as p: procedure names ignore case.
    const ScriptProcedure* p = s.procedure(QStringLiteral("p"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->line, 3);
    ASSERT_EQ(p->body.size(), 1);
    EXPECT_EQ(p->body[0].line, 5);
    EXPECT_EQ(p->body[0].args, (QVariantList{QStringLiteral("a'b"), qlonglong(-2)}));
    // A string may not run past the end of its line, and an unclosed comment is reported where it
    // opens, on 2, not where the text ends. Double quotes are refused for script arguments, though
    // parseExpression takes them.
    struct Bad { const char* text; const char* message; } bad[] = {
        {"begin\n F('a\n b'); end.", "s.pas:2: falta la comilla de cierre"},
        {"begin\n { sin cerrar\n end.", "s.pas:2: comentario sin cerrar"},
        {"begin F(\"x\"); end.", "s.pas:1: argumento"},
    };
    for (const Bad& b : bad) {
        try {
            Script::parse(QString::fromLatin1(b.text), QStringLiteral("s.pas"));
            ADD_FAILURE() << b.text;
        } catch (const ReportError& e) {
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(b.message))) << e.message().toStdString();
        }
    }
}

TEST(FunctionDeclarations, ParseNameParametersAndResult)
{
    // The keyword is accepted with a capital, and the closing semicolon is optional: the second
    // declaration has none.
    const FunctionDeclaration f = FunctionDeclaration::parse(QStringLiteral("Function CalcularValores(): Boolean;"));
    EXPECT_EQ(f.name, QStringLiteral("CalcularValores"));
    EXPECT_TRUE(f.parameters.isEmpty());
    EXPECT_EQ(f.resultType, QStringLiteral("Boolean"));
    // Names that share a type are split, so "A, B: Integer" gives two parameters, and const is not
    // taken as part of the name C.
    const FunctionDeclaration g = FunctionDeclaration::parse(QStringLiteral("function Suma(A, B: Integer; const C: String): Double"));
    EXPECT_EQ(g.parameters, (QStringList{"A", "B", "C"}));
    // In turn: no function keyword, no name, a parameter without a type, and extra words where a
    // result type or the end is expected.
    for (const char* bad : {"CalcularValores(): Boolean;", "function (): Boolean;", "function F(A): Boolean;", "function F() extra"})
        EXPECT_THROW(FunctionDeclaration::parse(QString::fromLatin1(bad)), ReportError) << bad;
}

/*
 * Checks the platform layer that imitates a class library: date and number conversion, SQL
 * parameter names, in-memory datasets, comma text and the symbols the suite library exports. Most
 * tests are tables of inputs and expected results, run in a loop. Conversions read the global
 * FormatSettings, so the tests that depend on a locale set it through a guard object that lives
 * for one scope. Dataset tests fill a packet by hand, open the dataset on it and then move its
 * cursor. The last test runs nm and sorts the exported names into globals and scopes.
 */
#include "platform/Classes.h"
#include "platform/Data.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include "platform/Variant.h"
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The previous settings are not saved: the destructor calls resetFormatSettings() instead of
// putting them back. Nested guards would therefore not return to the outer locale.
class FormatSettingsGuard {
public:
    explicit FormatSettingsGuard(const char* locale) { FormatSettings = TFormatSettings::fromLocale(QLocale(QString::fromLatin1(locale))); }
    ~FormatSettingsGuard() { resetFormatSettings(); }
};

}  // namespace

TEST(SysUtils, DatesFollowTheShortDateFormat)
{
    FormatSettingsGuard guard("es_CO");
    EXPECT_EQ(FormatSettings.ShortDateFormat, QStringLiteral("dd/MM/yyyy"));
    const TDateTime d = EncodeDate(2026, 2, 28);
    EXPECT_EQ(DateToStr(d), QStringLiteral("28/02/2026"));
    EXPECT_EQ(StrToDate(QStringLiteral("28/2/2026")), d);
    EXPECT_EQ(StrToDate(QStringLiteral(" 28/02/2026")), d);
    // An impossible day, another field order, an empty text, a missing year and letters: each is
    // refused with false, without an exception. StrToDate throws for the same kind of input.
    struct { const char* text; } bad[] = {{"31/02/2026"}, {"2026-02-28"}, {""}, {"28/02"}, {"aa/bb/cccc"}};
    for (const auto& b : bad) {
        TDateTime out = 0;
        EXPECT_FALSE(TryStrToDate(QString::fromLatin1(b.text), out)) << b.text;
    }
    EXPECT_THROW(StrToDate(QStringLiteral("31/02/2026")), EConvertError);
    // Serial day numbers count from 30 December 1899.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // 30 December is 0 and 31 December is 1, so 1 January 1900 is 2.
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_THROW(EncodeDate(2026, 13, 1), EConvertError);
}

TEST(SysUtils, NumberConversionAndFormatting)
{
    FormatSettingsGuard guard("es_CO");
    EXPECT_EQ(StrToInt(QStringLiteral(" 800")), 800);
    EXPECT_THROW(StrToInt(QStringLiteral("8x0")), EConvertError);
    EXPECT_THROW(StrToInt(QStringLiteral("")), EConvertError);
    EXPECT_EQ(FloatToStr(2.5), QStringLiteral("2,5"));
    // The sum is 0.30000000000000004 as a double; the text must round that tail away.
    EXPECT_EQ(FloatToStr(0.1 + 0.2), QStringLiteral("0,3"));
    EXPECT_EQ(FloatToStr(1e20), QStringLiteral("100000000000000000000"));
    EXPECT_EQ(FormatFloat(QStringLiteral("$#,##0.00"), 1423500), QStringLiteral("$1.423.500,00"));
    // The minus goes before the literal $, not between it and the digits.
    EXPECT_EQ(FormatFloat(QStringLiteral("$#,##0.00"), -1234.5), QStringLiteral("-$1.234,50"));
    EXPECT_EQ(FormatFloat(QStringLiteral("$#,##0.00"), 0), QStringLiteral("$0,00"));
}

// Pictures as the module and the grids write them. Rows alternate pictures and locales, and the
// table runs forwards and backwards, since a picture is kept split from one call to the next.
TEST(SysUtils, FormatFloatPictures)
{
    struct Case { const char* locale; const char* format; double value; const char* text; };
    // A 0 in the picture prints a digit even when there is none, and a # does not: 1234.5 in 00000
    // rounds to 1235 and prints 01235, while 0 in # prints nothing. Halves round away from zero,
    // so -1234.5 gives -1.235 in es_CO. The sign follows the rounded value: -0.004 loses it with
    // two decimals and keeps it with three.
    const Case cases[] = {
        {"es_CO", "$#,##0.00", 1423500, "$1.423.500,00"},
        {"es_CO", "$###,###,##0.00", 1234567.891, "$1.234.567,89"},
        {"en_US", "$#,##0.00", 1234.5, "$1,234.50"},
        {"es_CO", "$#,##0.00", -0.004, "$0,00"},            // rounds to zero: no minus
        {"es_CO", "$#,##0.00", 0.005, "$0,01"},
        {"es_CO", "$#,##0.00", 999.995, "$1.000,00"},
        {"es_CO", "$#,##0.00", 2.675, "$2,67"},             // 2.675 is 2.67499… as a double
        {"es_CO", "#,##0", -1234.5, "-1.235"},
        {"en_US", "#,##0", 1e15, "1,000,000,000,000,000"},
        {"es_CO", "0.00", 1423500, "1423500,00"},
        {"en_US", "0.00", -0.5, "-0.50"},
        {"es_CO", "#", 0, ""},
        {"es_CO", "#", -0.5, "-1"},
        {"es_CO", "#.##", 0.5, ",5"},
        {"es_CO", "0.###", -0.004, "-0,004"},
        {"es_CO", "0.0#", 7, "7,0"},
        {"es_CO", "00000", 1234.5, "01235"},
        {"es_CO", "'Valor: '0.00' COP'", 1234.5, "Valor: 1234,50 COP"},
        {"es_CO", "\"$\"#,##0", -1234.5, "-$1.235"},
        {"es_CO", "0%", 7, "7%"},
        {"es_CO", "", 1234.5, "1235"},
    };
    // Each case sets its own locale and the guard resets it on return, so the order of the rows
    // cannot carry settings over.
    auto check = [](const Case& c) {
        FormatSettingsGuard guard(c.locale);
        EXPECT_EQ(FormatFloat(QString::fromUtf8(c.format), c.value), QString::fromUtf8(c.text))
            << c.locale << " " << c.format << " " << c.value;
    };
    for (const Case& c : cases)
        check(c);
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it)
        check(*it);
}

TEST(SysUtils, TimesFollowTheLocaleWithItsOwnMarkers)
{
    // CLDR writes the Spanish markers with a no-break space: "p. m.".
    struct Case { const char* locale; const char* text; } cases[] = {
        {"es_CO", "28/02/2026 1:58:54 p.\u00a0m."},
        {"en_US", "02/28/2026 1:58:54 PM"},
        {"de_DE", "28.02.2026 13:58:54"},
        {"C", "28/02/2026 13:58:54"},
    };
    // The time is the fraction of a day: 13:58:54 is 50334 seconds, and 50334 / 86400 is about
    // 0.5826.
    const TDateTime d = EncodeDate(2026, 2, 28) + (13 * 3600 + 58 * 60 + 54) / 86400.0;
    for (const Case& c : cases) {
        FormatSettingsGuard guard(c.locale);
        EXPECT_EQ(DateTimeToStr(d), QString::fromUtf8(c.text)) << c.locale;
        // The text holds whole seconds and the fraction is not exact in binary; 1e-6 of a day
        // allows about 0.09 seconds.
        EXPECT_NEAR(StrToDateTime(QString::fromUtf8(c.text)), d, 1e-6) << c.locale;
    }
}

TEST(SysUtils, TrimRemovesControlCharacters)
{
    EXPECT_EQ(Trim(QStringLiteral("\t a b \r\n")), QStringLiteral("a b"));
    EXPECT_TRUE(isBlank(QStringLiteral(" \t")));
    EXPECT_FALSE(isBlank(QStringLiteral(" x")));
}

TEST(Data, SqlMarkers)
{
    // Names come in order of first appearance, and a repeated one is listed once. Colons inside
    // either kind of quote and the double colon of a cast are no markers, and a doubled quote does
    // not end its string. A comment left open runs to the end of the text, but a single minus or
    // slash starts none.
    struct Case { const char* sql; QStringList names; } cases[] = {
        {"SELECT * FROM T WHERE A = :PSMCOD_EMPR AND B = :PDTFEC_INIC", {"PSMCOD_EMPR", "PDTFEC_INIC"}},
        {"WHERE A = :X OR B = :X", {"X"}},
        {"WHERE A = ':NOT' AND B::TEXT = :Y", {"Y"}},
        {"WHERE A = \":Q\" AND B = :Z", {"Z"}},
        {"SELECT 1", {}},
        // Commented out: the databases never see these as markers, nor may we.
        {"WHERE A = :A -- or :B\n AND C = :C", {"A", "C"}},
        {"WHERE A = :A /* :B\n:D */ AND C = :C", {"A", "C"}},
        {"WHERE A = :A -- :B", {"A"}},
        {"WHERE A = :A /* :B", {"A"}},
        {"WHERE A = 10-:A AND B = 5/:B", {"A", "B"}},
        {"WHERE A = 'it''s :NOT' AND B = :B", {"B"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sqlParamNames(QString::fromLatin1(c.sql)), c.names) << c.sql;
}

TEST(Data, ParamsKeepDeclaredTypesAndCutSmallInts)
{
    TParam p(QStringLiteral("P"));
    p.setAsSmallInt(70000);  // 70000 = 0x11170: low 16 bits 0x1170
    EXPECT_EQ(p.AsInteger(), 0x1170);
    p.setAsSmallInt(40000);
    // 40000 is above 32767, so the 16 bits read back as the negative number -25536.
    EXPECT_EQ(p.AsInteger(), 40000 - 65536);
    TParams params;
    EXPECT_THROW(params.Items(0), EListError);
}

TEST(Data, MemDataSetCursorAndLocate)
{
    TMemDataSet ds;
    TDataPacket packet;
    packet.Columns = {{QStringLiteral("COD"), TFieldType::ftInteger, 0}, {QStringLiteral("NOM"), TFieldType::ftString, 20}};
    packet.Rows = {{Variant(1), Variant(QStringLiteral("Ana"))}, {Variant(2), Variant(QStringLiteral("Beto"))}};
    ds.packet = packet;
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 2);
    // "be" finds "Beto" only because both options are set; the match also moves the cursor to the
    // second row.
    EXPECT_TRUE(ds.Locate(QStringLiteral("NOM"), Variant(QStringLiteral("be")), loCaseInsensitive | loPartialKey));
    EXPECT_EQ(ds.FieldByName(QStringLiteral("COD"))->AsInteger(), 2);
    EXPECT_FALSE(ds.Locate(QStringLiteral("NOM"), Variant(QStringLiteral("be")), 0));
    // The failed search must leave the cursor on the second row. Had it gone back to the first,
    // Next() would reach row two and Eof() would still be false.
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    ds.Close();
    EXPECT_TRUE(ds.IsEmpty());
}

// A dataset's rows are those of the answer it opened with, shared: reading them, by the
// current record or by row, copies none (a report over a long list would hold it twice).
TEST(Data, ReadingValuesLeavesTheRowsSharedWithTheirAnswer)
{
    TDataPacket answer;
    answer.Columns = {{QStringLiteral("COD"), TFieldType::ftInteger, 0}, {QStringLiteral("NOM"), TFieldType::ftString, 20}};
    answer.Rows = {{Variant(1), Variant(QStringLiteral("Ana"))}, {Variant(2), Variant(QStringLiteral("Beto"))}};
    TMemDataSet ds;
    // Returning the packet by value copies only references: Qt's containers share their data until
    // someone writes to it.
    ds.onFetch = [&](TMemDataSet*) { return answer; };
    ds.Open();
    TField* nom = ds.FieldByName(QStringLiteral("NOM"));
    QStringList read;
    // RecNo() counts from 1 and valueAt() from 0, hence the subtraction.
    for (ds.First(); !ds.Eof(); ds.Next())
        read << nom->AsString() << ds.valueAt(ds.RecNo() - 1, ds.FieldByName(QStringLiteral("COD"))).toString();
    EXPECT_EQ(read, QStringList({"Ana", "1", "Beto", "2"}));
    // While the dataset still shares the rows, they have two owners and isDetached() is false. One
    // non-const access to the dataset's rows in the loop would have made a copy and left answer as
    // the sole owner.
    EXPECT_FALSE(std::as_const(answer.Rows).isDetached());
}

TEST(StringList, CommaTextSplitsLikeTheClassLibrary)
{
    struct Case {
        QString text;
        QStringList items;
    };
    // Unquoted blanks separate items just as commas do, and a doubled quote inside quotes stands
    // for one. A comma always has an item on each side, so "a," gives two, the second empty, but
    // blank text gives none.
    const Case cases[] = {
        {"a,b", {"a", "b"}},
        {"\"c:\\ayuda\\uno.html\",\"dos tres\"", {"c:\\ayuda\\uno.html", "dos tres"}},
        {"a b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"\"di\"\"jo\"", {"di\"jo"}},
        {"  ", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(TStringList::splitCommaText(c.text), c.items) << c.text.toStdString();
    // The items with a blank, with a quote and with no text at all are those that would be split
    // or lost if CommaText() did not quote them properly.
    TStringList l{"uno", "dos tres", "", "di\"jo"};
    EXPECT_EQ(TStringList::splitCommaText(l.CommaText()), l.list());
}

// A host process that loads the suite library sees none of the platform's names as global
// C++ symbols: only the C boundary's string functions and the login-context values.
TEST(PlatformNames, StayOutOfTheHostsGlobalSymbols)
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), QStringLiteral("-C"),
                                    qEnvironmentVariable("VELMORA_BUILD_DIR") + QStringLiteral("/lib/libvelmora-suite.so")});
    ASSERT_TRUE(nm.waitForFinished());
    QStringList globals, scopes;
    for (const QString& line : QString::fromLocal8Bit(nm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        // Demangled names can contain blanks, so the line is cut at the first two blanks only:
        // address, type letter, then the whole name.
        const qsizetype a = line.indexOf(u' '), b = line.indexOf(u' ', a + 1);
        if (a < 0 || b < 0 || !QStringLiteral("TDBR").contains(line.at(a + 1)))
            continue;  // weak copies of inline code are no one's own
        QString name = line.mid(b + 1);
        // Type information and vtables are counted under the class they belong to.
        name.remove(QRegularExpression(QStringLiteral("^(typeinfo|typeinfo name|vtable) for ")));
        // Data symbols have no parenthesis; indexOf() then gives -1, for which left() returns the
        // whole name.
        const QString head = name.left(name.indexOf(u'('));
        if (head.startsWith(QLatin1String("_")))
            continue;
        // The part before the last :: is the scope, so a member platform::TForm::x is filed under
        // platform::TForm.
        if (!head.contains(QLatin1String("::")))
            globals << head;
        else
            scopes << head.left(head.lastIndexOf(QLatin1String("::")));
    }
    globals.removeDuplicates();
    for (const QString& g : globals)
        EXPECT_TRUE(g.startsWith(QLatin1String("Sys")) || g.startsWith(QLatin1String("UStr")) || g.startsWith(QLatin1String("gSt"))
                    || g == QLatin1String("gSlParams") || g == QLatin1String("selectColumnExpressions"))
            << g.toStdString();
    for (const char* own : {"TApplication", "TForm", "TLabel", "TEdit", "TDataSet", "TField", "TParams", "TStringList",
                            "TDataSource", "TMenuItem", "Variant", "TFormatSettings"}) {
        // The second check keeps the first from passing merely because the class is absent from
        // the library.
        EXPECT_FALSE(scopes.contains(QString::fromLatin1(own))) << own;
        EXPECT_TRUE(scopes.contains(QStringLiteral("platform::") + QString::fromLatin1(own))) << own;
    }
}

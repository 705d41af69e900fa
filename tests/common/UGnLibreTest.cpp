/*
 * Exercises the date arithmetic, the opening of a parameterised dataset through AbrirConsulta, and
 * the splitting of comma text. The date cases compare against dates built with EncodeDate, so
 * month ends, leap years and times of day are pinned to exact values. The dataset cases run on an
 * in-memory query whose fetch handler stands in for a database; its open count tells a real
 * reopening from a mere return to the first row. Text cases are a table of inputs and the items
 * expected from each.
 */
#include "common/UGnLibre.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <gtest/gtest.h>

namespace {

TDateTime d(int y, int m, int d) { return EncodeDate(y, m, d); }

}  // namespace

TEST(UGnLibre, CalendarArithmetic)
{
    // A day the target month lacks is cut to its last day: 31 January 2020 plus one month is 29
    // February. With `next` set it moves on to 1 March instead. 2100 is no leap year, so four
    // years after 29 February 2096 is the 28th. Units work in either case. Adding days or weeks
    // keeps the time of day (0.25 is 06:00), while adding a month drops it.
    struct Case { TDateTime from; int count; char unit; bool next; TDateTime expected; } cases[] = {
        {d(2019, 1, 31), 1, 'M', false, d(2019, 2, 28)},
        {d(2020, 1, 31), 1, 'M', false, d(2020, 2, 29)},
        {d(2020, 1, 31), 1, 'M', true, d(2020, 3, 1)},
        {d(2019, 5, 31), 1, 'M', false, d(2019, 6, 30)},
        {d(2020, 3, 31), -1, 'M', false, d(2020, 2, 29)},
        {d(2020, 2, 29), 1, 'A', false, d(2021, 2, 28)},
        {d(2020, 2, 29), 4, 'Y', false, d(2024, 2, 29)},
        {d(2096, 2, 29), 4, 'a', false, d(2100, 2, 28)},
        {d(2019, 12, 15), -24, 'M', false, d(2017, 12, 15)},
        {d(2019, 1, 15), 12, 'm', false, d(2020, 1, 15)},
        {d(2019, 1, 15) + 0.25, 2, 's', false, d(2019, 1, 29) + 0.25},
        {d(2019, 1, 15) + 0.25, -1, 'd', false, d(2019, 1, 14) + 0.25},
        {d(2019, 1, 15) + 0.25, 1, 'M', false, d(2019, 2, 15)},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(SumaAFecha(c.from, int16_t(c.count), QChar::fromLatin1(c.unit), c.next), c.expected)
            << DateToStr(c.from).toStdString() << " " << c.count << c.unit;
    try {
        SumaAFecha(d(2019, 1, 1), 1, u'X', false);
        FAIL() << "unit X accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
    }
}

TEST(UGnLibre, MonthBoundsAndCrearFecha)
{
    EXPECT_EQ(UltimoDiaMes(d(2020, 2, 10)), d(2020, 2, 29));
    EXPECT_EQ(UltimoDiaMes(d(2019, 12, 10)), d(2019, 12, 31));
    EXPECT_EQ(UltimoDiaMes(d(2019, 1, 31)), d(2019, 1, 31));
    EXPECT_EQ(PrimerDiaMes(d(2019, 3, 15) + 10.5 / 24), d(2019, 3, 1));
    // A month outside 1 to 12 carries into the year: 13 is January of the next year, 0 is December
    // of the year before, and -12 is the December before that one.
    EXPECT_EQ(CrearFecha(2019, 13, 1), d(2020, 1, 1));
    EXPECT_EQ(CrearFecha(2019, 0, 1), d(2018, 12, 1));
    EXPECT_EQ(CrearFecha(2019, -12, 1), d(2017, 12, 1));
    // Days do not carry as months do; one outside the month is an error.
    EXPECT_THROW(CrearFecha(2019, 1, 0), EConvertError);
    EXPECT_THROW(CrearFecha(2019, 1, 32), EConvertError);
    EXPECT_FALSE(EsBisiesto(1900));
    EXPECT_TRUE(EsBisiesto(2000));
}

namespace {

// A dataset with one 16-bit parameter, as the quota and minimum-wage queries have.
struct Query : TMemDataSet {
    Query()
    {
        setObjectName(QStringLiteral("QryNmEparc"));
        Params.CreateParam(TFieldType::ftSmallint, QStringLiteral("PCODEMPR"));
        // Two rows, so that a test can leave the first one and see whether AbrirConsulta returns
        // to it.
        onFetch = [](TMemDataSet* ds) {
            TDataPacket p;
            p.Columns = {{QStringLiteral("N"), TFieldType::ftInteger, 0}};
            p.Rows = {{Variant(1)}, {Variant(2)}};
            return p;
        };
    }
};

}  // namespace

TEST(UGnLibre, AbrirConsultaReopensOnlyWhenValuesChange)
{
    Query q;
    AbrirConsulta(&q, {Variant(7)});
    EXPECT_EQ(q.openCount, 1);
    // The int 7 is held as the parameter's declared type, not as the type the caller passed.
    EXPECT_EQ(q.Params.Items(0).Value.type(), VarType::SmallInt);
    q.Next();
    AbrirConsulta(&q, {Variant(7)});
    EXPECT_EQ(q.openCount, 1) << "same value must not reopen";
    EXPECT_EQ(q.RecNo(), 1) << "but moves to the first row";
    AbrirConsulta(&q, {Variant(8)});
    EXPECT_EQ(q.openCount, 2);
    AbrirConsulta(&q, {});
    EXPECT_EQ(q.openCount, 3) << "an empty list always reopens";
    // A null counts as a reason to reopen even though the 8 stays in the parameter.
    AbrirConsulta(&q, {Variant::null()});
    EXPECT_EQ(q.openCount, 4);
    EXPECT_EQ(q.Params.Items(0).AsInteger(), 8) << "a null value keeps the earlier one";
    // The 16-bit parameter wraps instead of raising an error: 70000 becomes 4464.
    AbrirConsulta(&q, {Variant(70000)});
    EXPECT_EQ(q.Params.Items(0).AsInteger(), 70000 - 65536);
}

TEST(UGnLibre, AbrirConsultaErrorsLeaveTheDatasetClosed)
{
    Query q;
    // Now the query has two parameters, and the message counts them from 1.
    q.Params.CreateParam(TFieldType::ftInteger, QStringLiteral("PCODAREA"));
    try {
        AbrirConsulta(&q, {Variant(1)});
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, QStringLiteral("No se ha asignado el parámetro 2 de la consulta QryNmEparc"));
    }
    EXPECT_FALSE(q.Active());
    EXPECT_THROW(AbrirConsulta(&q, {Variant(QStringLiteral("x1"))}), EConvertError);
    EXPECT_FALSE(q.Active());
    EXPECT_THROW(AbrirConsulta(&q, {Variant(1), Variant(2), Variant(3)}), EListError);
    EXPECT_FALSE(q.Active());
    Query fresh;
    // With no earlier value to keep, a null leaves the parameter unassigned and the opening fails.
    EXPECT_THROW(AbrirConsulta(&fresh, {Variant::null()}), Exception);
}

#include "platform/Classes.h"


TEST(CommaText, SplitsByCommasBlanksAndQuotes)
{
    // Blanks separate items as commas do, but those around a comma add none. Quotes protect both,
    // and a doubled quote inside them stands for one. A trailing comma yields a last empty item,
    // yet an empty text yields no items at all. A quote left open runs to the end of the text.
    struct Case { const char* text; QStringList items; } cases[] = {
        {"C:/ayuda/a.html,C:/ayuda/b.html", {"C:/ayuda/a.html", "C:/ayuda/b.html"}},
        {"uno dos,tres", {"uno", "dos", "tres"}},
        {"\"con espacio, y coma\",otro", {"con espacio, y coma", "otro"}},
        {"\"dice \"\"hola\"\"\"", {"dice \"hola\""}},
        {"  a , b  ", {"a", "b"}},
        {"a,", {"a", ""}},
        {"a,,b", {"a", "", "b"}},
        {"", {}},
        {"\"sin cierre", {"sin cierre"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TStringList::splitCommaText(QString::fromLatin1(c.text)), c.items) << c.text;
}

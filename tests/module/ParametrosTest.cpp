/*
 * Runs a table of host strings through SepararParametros, which rewrites both arguments: the list
 * receives the separated parameters, and the text keeps the AND condition or becomes empty.
 */
#include "module/Parametros.h"
#include <gtest/gtest.h>

TEST(SepararParametros, SplitsTheHostParameterString)
{
    struct Case {
        const char* text;
        QStringList params;
        const char* condition;
    } cases[] = {
        {"uno dos tres", {"uno", "dos", "tres"}, ""},
        {"uno    dos", {"uno", "dos"}, ""},
        {"\"uno dos\" tres", {"uno dos", "tres"}, ""},
        {"x \"AND A.COD = 1\" y", {"x", "y"}, "AND A.COD = 1"},
        {"AND x and y ANDES", {"x", "y"}, "AND"},
        {" uno dos", {"", "uno", "dos"}, ""},
        {"a\tb c", {"a\tb", "c"}, ""},
        {"uno\t", {"uno"}, ""},
        {"\"sin cierre", {"sin cierre"}, ""},
        {"ab\"cd", {"abcd"}, ""},
    };
    for (const auto& c : cases) {
        QString text = QString::fromLatin1(c.text);
        // The entry put in beforehand shows that the list is replaced: with appending, "anterior"
        // would stand before "uno" in the result.
        QStringList params{QStringLiteral("anterior")};
        SepararParametros(text, params);
        EXPECT_EQ(params, c.params) << c.text;
        EXPECT_EQ(text, QString::fromLatin1(c.condition)) << c.text;
    }
}

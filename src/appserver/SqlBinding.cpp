/*
 * Rewrites a statement's named markers as positional or numbered placeholders and collects the
 * values in matching order, so no value is spliced into the SQL text.
 */
#include "appserver/SqlBinding.h"
#include "platform/Exception.h"
#include <QHash>

namespace appserver {

BoundStatement BindStatement(const QString& sql, const TParams& params, PlaceholderStyle style)
{
    BoundStatement out;
    QHash<QString, int> numbers;
    int at = 0;
    for (const TSqlMarker& m : ParseSqlMarkers(sql)) {
        const TParam* p = params.FindParam(m.Name);
        if (!p || !p->Bound())
            throw EDatabaseError(QStringLiteral("Falta el valor del parámetro %1").arg(m.Name));
        out.Sql += QStringView(sql).mid(at, m.Start - at);
        at = m.Start + m.Length;
        if (style == PlaceholderStyle::Positional) {
            out.Sql += QLatin1Char('?');
            out.Values.push_back({m.Name, p->Value, p->DataType});
            continue;
        }
        // A new name starts at 0; the key ignores case, so ":a, :A" becomes "$1, $1" with one
        // value, where the positional style lists two.
        int& number = numbers[m.Name.toUpper()];
        if (number == 0) {
            out.Values.push_back({m.Name, p->Value, p->DataType});
            number = static_cast<int>(out.Values.size());
        }
        out.Sql += QLatin1Char('$') + QString::number(number);
    }
    // Copies the text after the last marker, or the whole statement if it has none.
    out.Sql += QStringView(sql).mid(at);
    return out;
}

}  // namespace appserver

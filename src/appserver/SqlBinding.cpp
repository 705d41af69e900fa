/*
 * Rebuilds a statement in one left-to-right pass, copying the text between markers and growing the
 * value list in step with the placeholders it writes.
 */
#include "appserver/SqlBinding.h"
#include "platform/Exception.h"
#include <QHash>

namespace appserver {

BoundStatement bindStatement(const QString& sql, const TParams& params, PlaceholderStyle style)
{
    BoundStatement out;
    QHash<QString, int> numbers;
    int at = 0;
    for (const SqlMarker& m : parseSqlMarkers(sql)) {
        const TParam* p = params.FindParam(m.name);
        if (!p || !p->Bound())
            throw EDatabaseError(QStringLiteral("Falta el valor del parámetro %1").arg(m.name));
        // Needs the markers in ascending order, since each copy starts where the previous marker
        // ended.
        out.sql += QStringView(sql).mid(at, m.start - at);
        at = m.start + m.length;
        if (style == PlaceholderStyle::Positional) {
            out.sql += QLatin1Char('?');
            out.values.push_back({m.name, p->Value, p->DataType});
            continue;
        }
        // A new key starts at 0, meaning unnumbered: :a, :b, :A become $1, $2, $1 with two values.
        int& number = numbers[m.name.toUpper()];
        if (number == 0) {
            out.values.push_back({m.name, p->Value, p->DataType});
            number = static_cast<int>(out.values.size());
        }
        out.sql += QLatin1Char('$') + QString::number(number);
    }
    out.sql += QStringView(sql).mid(at);
    return out;
}

}  // namespace appserver

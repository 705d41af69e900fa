#include "appserver/SqlBinding.h"
#include "platform/Exception.h"
#include <QHash>

namespace appserver {

BoundStatement bindStatement(const QString& sql, const TParams& params, PlaceholderStyle style)
{
    BoundStatement out;
    QHash<QString, int> numbers;
    int at = 0;
    for (const TSqlMarker& m : ParseSqlMarkers(sql)) {
        const TParam* p = params.FindParam(m.Name);
        if (!p || !p->Bound())
            throw EDatabaseError(QStringLiteral("Falta el valor del parámetro %1").arg(m.Name));
        out.sql += QStringView(sql).mid(at, m.Start - at);
        at = m.Start + m.Length;
        if (style == PlaceholderStyle::Positional) {
            out.sql += QLatin1Char('?');
            out.values.push_back({m.Name, p->Value, p->DataType});
            continue;
        }
        int& number = numbers[m.Name.toUpper()];
        if (number == 0) {
            out.values.push_back({m.Name, p->Value, p->DataType});
            number = static_cast<int>(out.values.size());
        }
        out.sql += QLatin1Char('$') + QString::number(number);
    }
    out.sql += QStringView(sql).mid(at);
    return out;
}

}  // namespace appserver

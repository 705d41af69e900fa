#include "appserver/SqlBinding.h"
#include "platform/Exception.h"

namespace appserver {

TBoundStatement BindStatement(const QString& sql, const TParams& params)
{
    TBoundStatement out;
    int at = 0;
    for (const TSqlMarker& m : ParseSqlMarkers(sql)) {
        const TParam* p = params.FindParam(m.Name);
        if (!p || !p->Bound())
            throw EDatabaseError(QStringLiteral("Falta el valor del parámetro %1").arg(m.Name));
        out.Sql += QStringView(sql).mid(at, m.Start - at);
        out.Sql += QLatin1Char('?');
        out.Values.push_back({m.Name, p->Value, p->DataType});
        at = m.Start + m.Length;
    }
    out.Sql += QStringView(sql).mid(at);
    return out;
}

}  // namespace appserver

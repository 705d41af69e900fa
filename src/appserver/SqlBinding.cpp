#include "appserver/SqlBinding.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <algorithm>

namespace appserver {

namespace {

struct Piece {
    int Start = 0;
    int Length = 0;
    TBoundValue Value;
};

// Quoted literals that read as dates. Quotes are skipped exactly as the marker scan
// skips them, so both agree on what is inside a literal.
void CollectDateLiterals(const QString& sql, QVector<Piece>& out)
{
    const int n = static_cast<int>(sql.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c != '\'' && c != '"') continue;
        const int close = static_cast<int>(sql.indexOf(c, i + 1));
        if (close < 0) break;
        if (c == '\'') {
            TDateTime d = 0;
            const QString text = sql.mid(i + 1, close - i - 1);
            if (!text.isEmpty() && text == text.trimmed() && TryStrToDate(text, d)) {
                Piece p;
                p.Start = i;
                p.Length = close - i + 1;
                p.Value.Value = Variant::fromDate(d);
                p.Value.DataType = TFieldType::ftDate;
                out.push_back(p);
            }
        }
        i = close;
    }
}

}  // namespace

TBoundStatement BindStatement(const QString& sql, const TParams& params, bool dateLiterals)
{
    QVector<Piece> pieces;
    for (const TSqlMarker& m : ParseSqlMarkers(sql)) {
        const TParam* p = params.FindParam(m.Name);
        if (!p || !p->Bound())
            throw EDatabaseError(QStringLiteral("Falta el valor del parámetro %1").arg(m.Name));
        Piece piece;
        piece.Start = m.Start;
        piece.Length = m.Length;
        piece.Value.Name = m.Name;
        piece.Value.Value = p->Value;
        piece.Value.DataType = p->DataType;
        pieces.push_back(piece);
    }
    if (dateLiterals) CollectDateLiterals(sql, pieces);
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.Start < b.Start; });

    TBoundStatement out;
    int at = 0;
    for (const Piece& p : pieces) {
        out.Sql += QStringView(sql).mid(at, p.Start - at);
        out.Sql += QLatin1Char('?');
        out.Values.push_back(p.Value);
        at = p.Start + p.Length;
    }
    out.Sql += QStringView(sql).mid(at);
    return out;
}

}  // namespace appserver

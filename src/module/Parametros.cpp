/*
 * Splits a parameter text at blanks, keeps a quoted stretch whole, and moves an entry that begins
 * with AND out of the list and back into the text.
 */
#include "Parametros.h"
#include "platform/SysUtils.h"

namespace {

bool startsWithAnd(const QString& entry)
{
    if (entry.size() < 3)
        return false;
    auto upper = [](QChar c) { return (c >= u'a' && c <= u'z') ? QChar(c.unicode() - 32) : c; };
    return upper(entry[0]) == u'A' && upper(entry[1]) == u'N' && upper(entry[2]) == u'D';
}

}  // namespace

// For A "AND X=1" B, params becomes A and B, and s becomes AND X=1. Without such an entry s ends
// empty.
void SepararParametros(QString& s, QStringList& params)
{
    params = QStringList();
    while (!isBlank(s)) {
        QString collected;
        bool done = false;
        const QString trimmedS = Trim(s);
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar c = s[i];
            if (c != u' ' && c != u'"')
                collected += c;
            // The second test ends the last entry, which has no blank after it.
            if (c == u' ' || Trim(collected) == trimmedS) {
                params << Trim(collected);
                s.remove(0, collected.size());
                s = Trim(s);
                done = true;
                break;
            }
            if (c == u'"' && i == 0) {
                const qsizetype close = s.indexOf(u'"', 1);
                // An opening quote without its closing one takes the rest of the text.
                params << Trim(s.mid(1, close < 0 ? -1 : close - 1));
                s = close < 0 ? QString() : Trim(s.mid(close + 1));
                done = true;
                break;
            }
        }
        if (!done) {
            // A quote inside an entry kept it from ever matching: take what was collected.
            params << Trim(collected);
            s.clear();
        }
    }
    // Going backwards keeps the indexes still to visit valid after a removal. If several entries
    // begin with AND, the first of them ends up in s.
    for (qsizetype i = params.size() - 1; i >= 0; --i) {
        if (startsWithAnd(params[i])) {
            s = params[i];
            params.removeAt(i);
        }
    }
}

#include "platform/Classes.h"
#include "platform/Exception.h"

PLATFORM_BEGIN_NAMESPACE

int TStringList::checked(int index) const
{
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("Índice de lista fuera de los límites (%1)").arg(index));
    return index;
}

void TStringList::changed()
{
    if (m_updating > 0) {
        m_pending = true;
        return;
    }
    if (OnChange) OnChange();
}

void TStringList::EndUpdate()
{
    // Pairs may nest: only the step from 1 to 0 reports, and a surplus EndUpdate is ignored. The
    // flag is cleared before the callback, so changes made there are tracked afresh.
    if (m_updating > 0 && --m_updating == 0 && m_pending) {
        m_pending = false;
        if (OnChange) OnChange();
    }
}

int TStringList::IndexOf(const QString& s) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_items[i].compare(s, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void TStringList::setText(const QString& text)
{
    QStringList lines;
    if (!text.isEmpty()) {
        lines = text.split(QLatin1Char('\n'));
        for (QString& l : lines)
            if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
        // The final line break ends a line and does not start another: "a\r\nb\n" splits into
        // three pieces but gives "a" and "b".
        if (text.endsWith(QLatin1Char('\n'))) lines.removeLast();
    }
    Assign(lines);
}

QString TStringList::CommaText() const
{
    QStringList out;
    for (const QString& s : m_items) {
        // An empty item is written as two quotes, so that it stays visible even as the only item.
        bool quote = s.isEmpty();
        for (QChar c : s)
            if (c.unicode() <= ' ' || c == QLatin1Char(',') || c == QLatin1Char('"')) { quote = true; break; }
        if (!quote) {
            out << s;
            continue;
        }
        QString q = s;
        q.replace(QLatin1String("\""), QLatin1String("\"\""));
        out << QLatin1Char('"') + q + QLatin1Char('"');
    }
    return out.join(QLatin1Char(','));
}

QStringList TStringList::splitCommaText(const QString& text)
{
    QStringList out;
    const int n = static_cast<int>(text.size());
    // Every control character is a blank, NUL included: an item ends at it, so it must be skipped.
    auto blank = [&](int i) { return i < n && text[i].unicode() <= ' '; };
    int i = 0;
    while (blank(i)) ++i;
    while (i < n) {
        QString item;
        if (text[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) { item += QLatin1Char('"'); i += 2; continue; }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            const int start = i;
            while (i < n && text[i].unicode() > ' ' && text[i] != QLatin1Char(',')) ++i;
            item = text.mid(start, i - start);
        }
        out << item;
        while (blank(i)) ++i;
        if (i < n && text[i] == QLatin1Char(',')) {
            if (i + 1 == n) out << QString();
            ++i;
            while (blank(i)) ++i;
        }
    }
    return out;
}

void TStringList::setCommaText(const QString& text) { Assign(splitCommaText(text)); }

PLATFORM_END_NAMESPACE

/*
 * Splits a text in one pass with an index, p, that only moves forward. A turn of the main loop
 * reads one item, quoted or plain, and then skips the blanks and at most one comma behind it, so
 * a,,b yields an empty item in the middle. A zero character ends the text in a plain item but is
 * kept as content between quotes.
 */
#include "common/CommaText.h"

namespace {
bool IsBlankChar(QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; }
}  // namespace

QStringList SplitCommaText(const QString& text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype p = 0;
    while (p < n && IsBlankChar(text[p]))
        ++p;
    while (p < n) {
        QString item;
        if (text[p] == u'"') {
            ++p;
            while (p < n) {
                if (text[p] == u'"') {
                    if (p + 1 < n && text[p + 1] == u'"') {
                        item += u'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            const qsizetype start = p;
            while (p < n && !IsBlankChar(text[p]) && text[p] != u',' && text[p] != QChar(0))
                ++p;
            item = text.mid(start, p - start);
            if (p < n && text[p] == QChar(0))
                p = n;  // a zero character ends the text
        }
        items << item;
        while (p < n && IsBlankChar(text[p]))
            ++p;
        if (p < n && text[p] == u',') {
            // Tested before the comma is skipped, so the extra item needs the comma to be the very
            // last character: "a," gives two items, "a, " gives one.
            if (p + 1 == n)
                items << QString();
            do
                ++p;
            while (p < n && IsBlankChar(text[p]));
        }
    }
    return items;
}

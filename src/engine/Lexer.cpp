/*
 * Cuts a text into tokens on request, for two dialects that share numbers, names and quoted
 * strings but differ in comments, '#' in names and double quotes. next() and name() both skip
 * blanks and then move the same position, so a parser can mix them, but what one has consumed the
 * other will not see. Errors go with their line to the caller's reporter, and failAt guarantees
 * that scanning stops.
 */
#include "engine/Lexer.h"

#include "engine/ReportError.h"

namespace rpt {

Lexer::Lexer(const QString& text, Dialect dialect, Fail fail, int firstLine)
    : m_text(text), m_dialect(dialect), m_fail(std::move(fail)), m_line(firstLine)
{
}

void Lexer::failAt(int line, const QString& what) const
{
    m_fail(line, what);
    // Callers go on as if failAt cannot return: the string loop in next() would otherwise read
    // past the end of the text.
    throw ReportError(what);  // a reporter that did not throw
}

bool Lexer::isNameChar(QChar c) const
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || (m_dialect == ExpressionDialect && c == QLatin1Char('#'));
}

// Accepts a leading digit, which next() would take as a number. Without a name character the
// result is empty and only blanks were consumed.
QString Lexer::name()
{
    skip();
    const qsizetype s = m_pos;
    while (m_pos < m_text.size() && isNameChar(m_text[m_pos]))
        ++m_pos;
    return m_text.mid(s, m_pos - s);
}

// A dot makes a double, otherwise a 64-bit integer: "12" is an integer, "12.0" a real. ok is false
// for an integer out of range.
QVariant Lexer::numberValue(const QString& text, bool& ok)
{
    ok = false;
    return text.contains(QLatin1Char('.')) ? QVariant(text.toDouble(&ok)) : QVariant(text.toLongLong(&ok));
}

Token Lexer::next()
{
    skip();
    Token t;
    t.line = m_line;
    t.start = m_pos;
    if (m_pos >= m_text.size()) {
        t.end = m_pos;
        return t;
    }
    const QChar c = m_text[m_pos];
    // Digits are tested before name characters, so a token starting with one is a number. Dots are
    // gathered freely, and "1.2.3" then fails in the conversion.
    if (c.isDigit()) {
        while (m_pos < m_text.size() && (m_text[m_pos].isDigit() || m_text[m_pos] == QLatin1Char('.')))
            ++m_pos;
        t.kind = Token::Number;
        t.text = m_text.mid(t.start, m_pos - t.start);
        bool ok = false;
        t.value = numberValue(t.text, ok);
        if (!ok)
            failAt(t.line, QStringLiteral("número \"%1\" no válido").arg(t.text));
    } else if (isNameChar(c)) {
        while (m_pos < m_text.size() && isNameChar(m_text[m_pos]))
            ++m_pos;
        t.kind = Token::Ident;
        t.text = m_text.mid(t.start, m_pos - t.start);
    } else if (c == QLatin1Char('\'') || (m_dialect == ExpressionDialect && c == QLatin1Char('"'))) {
        // A doubled quote stands for one.
        QString s;
        ++m_pos;
        for (;;) {
            // Only the script dialect ends a string at the line break; an expression's string may
            // span lines.
            if (m_pos >= m_text.size() || (m_dialect == ScriptDialect && m_text[m_pos] == QLatin1Char('\n')))
                failAt(t.line, QStringLiteral("falta la comilla de cierre"));
            const QChar ch = m_text[m_pos++];
            if (ch == c) {
                // 'it''s' yields it's; start and end still span the quotes in the source.
                if (m_pos < m_text.size() && m_text[m_pos] == c) {
                    s += ch;
                    ++m_pos;
                    continue;
                }
                break;
            }
            s += ch;
        }
        t.kind = Token::String;
        t.value = s;
        t.text = s;
    } else {
        t.kind = Token::Symbol;
        t.text = c;
        ++m_pos;
    }
    t.end = m_pos;
    return t;
}

void Lexer::skip()
{
    while (m_pos < m_text.size()) {
        const QChar c = m_text[m_pos];
        if (c == QLatin1Char('\n')) {
            ++m_line;
            ++m_pos;
        } else if (c.isSpace()) {
            ++m_pos;
        } else if (m_dialect == ExpressionDialect) {
            // Expressions have no comments, so '{' and '/' reach next() as symbols.
            return;
        } else if (c == QLatin1Char('/') && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == QLatin1Char('/')) {
            // Stops at the line break, which the next round counts.
            while (m_pos < m_text.size() && m_text[m_pos] != QLatin1Char('\n'))
                ++m_pos;
        } else if (c == QLatin1Char('{')) {
            skipUntil(QStringLiteral("}"));
        } else if (c == QLatin1Char('(') && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == QLatin1Char('*')) {
            skipUntil(QStringLiteral("*)"));
        } else {
            return;
        }
    }
}

void Lexer::skipUntil(const QString& end)
{
    const int line = m_line;
    const qsizetype close = m_text.indexOf(end, m_pos + 1);
    if (close < 0)
        failAt(line, QStringLiteral("comentario sin cerrar"));
    // Adds the lines inside the comment, so later tokens report the right line.
    m_line += int(QStringView(m_text).mid(m_pos, close - m_pos).count(QLatin1Char('\n')));
    m_pos = close + end.size();
}

} // namespace rpt

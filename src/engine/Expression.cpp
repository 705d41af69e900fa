#include "engine/Expression.h"

#include "engine/ReportError.h"

namespace rpt {

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('#');
}

class Parser
{
public:
    explicit Parser(const QString& text) : m_text(text) {}

    Expr parseAll()
    {
        Expr e = parsePrimary();
        skipBlanks();
        if (m_pos < m_text.size())
            fail(QStringLiteral("texto sobrante \"%1\"").arg(m_text.mid(m_pos)));
        return e;
    }

private:
    [[noreturn]] void fail(const QString& what) const
    {
        throw ReportError(QStringLiteral("Expresión \"%1\" no válida: %2").arg(m_text, what));
    }

    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
    }

    bool take(QChar c)
    {
        skipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    QString quoted(QChar quote)
    {
        QString out;
        ++m_pos;
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos++];
            if (c == quote) {
                if (m_pos < m_text.size() && m_text[m_pos] == quote) {
                    out += quote;
                    ++m_pos;
                    continue;
                }
                return out;
            }
            out += c;
        }
        fail(QStringLiteral("falta la comilla de cierre"));
    }

    Expr parsePrimary()
    {
        skipBlanks();
        if (m_pos >= m_text.size())
            fail(QStringLiteral("expresión vacía"));
        const QChar c = m_text[m_pos];
        Expr e;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            e.literal = quoted(c);
            return e;
        }
        if (c.isDigit() || ((c == QLatin1Char('-') || c == QLatin1Char('.')) && m_pos + 1 < m_text.size()
                            && m_text[m_pos + 1].isDigit())) {
            const qsizetype start = m_pos++;
            while (m_pos < m_text.size() && (m_text[m_pos].isDigit() || m_text[m_pos] == QLatin1Char('.')))
                ++m_pos;
            const QString num = m_text.mid(start, m_pos - start);
            bool ok = false;
            if (num.contains(QLatin1Char('.')))
                e.literal = num.toDouble(&ok);
            else
                e.literal = num.toLongLong(&ok);
            if (!ok)
                fail(QStringLiteral("número \"%1\"").arg(num));
            return e;
        }
        if (!isNameChar(c))
            fail(QStringLiteral("carácter '%1' inesperado").arg(c));
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && isNameChar(m_text[m_pos]))
            ++m_pos;
        e.name = m_text.mid(start, m_pos - start);
        if (e.name.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || e.name.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            e.literal = e.name.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            e.name.clear();
            return e;
        }
        if (take(QLatin1Char('.'))) {
            e.kind = Expr::Field;
            skipBlanks();
            if (m_pos < m_text.size() && m_text[m_pos] == QLatin1Char('"')) {
                e.field = quoted(QLatin1Char('"'));
            } else {
                const qsizetype f = m_pos;
                while (m_pos < m_text.size() && isNameChar(m_text[m_pos]))
                    ++m_pos;
                e.field = m_text.mid(f, m_pos - f);
            }
            if (e.field.isEmpty())
                fail(QStringLiteral("falta el nombre del campo"));
            return e;
        }
        if (take(QLatin1Char('('))) {
            e.kind = Expr::Call;
            if (!take(QLatin1Char(')'))) {
                do
                    e.args.append(parsePrimary());
                while (take(QLatin1Char(',')));
                if (!take(QLatin1Char(')')))
                    fail(QStringLiteral("falta ')'"));
            }
            return e;
        }
        e.kind = Expr::Name;
        return e;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
};

} // namespace

Expr parseExpression(const QString& text)
{
    return Parser(text).parseAll();
}

QList<TextPart> splitBrackets(const QString& text)
{
    QList<TextPart> parts;
    QString literal;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != QLatin1Char('[')) {
            literal += text[i++];
            continue;
        }
        int depth = 0;
        QChar quote;
        qsizetype j = i;
        for (; j < text.size(); ++j) {
            const QChar c = text[j];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('[')) {
                ++depth;
            } else if (c == QLatin1Char(']') && --depth == 0) {
                break;
            }
        }
        if (j >= text.size())
            throw ReportError(QStringLiteral("Falta ']' en el texto \"%1\"").arg(text));
        const QString inner = text.mid(i + 1, j - i - 1);
        if (inner.trimmed().isEmpty())
            throw ReportError(QStringLiteral("Expresión vacía en el texto \"%1\"").arg(text));
        if (!literal.isEmpty())
            parts.append({false, literal});
        literal.clear();
        parts.append({true, inner});
        i = j + 1;
    }
    if (!literal.isEmpty())
        parts.append({false, literal});
    return parts;
}

QVariant evaluate(const Expr& expr, EvalContext& context)
{
    switch (expr.kind) {
    case Expr::Literal:
        return expr.literal;
    case Expr::Name:
        return context.nameValue(expr.name);
    case Expr::Field:
        return context.fieldValue(expr.name, expr.field);
    case Expr::Call: {
        QVariantList args;
        for (const Expr& a : expr.args)
            args.append(evaluate(a, context));
        return context.callFunction(expr.name, args);
    }
    }
    return {};
}

} // namespace rpt

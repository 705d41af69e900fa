/*
 * Reads the expressions inside a memo's brackets and works out their values. splitBrackets cuts a
 * memo text into literal and expression parts, parseExpression turns the text of one expression
 * into an Expr tree by recursive descent over Lexer tokens, and evaluate walks that tree, asking
 * an EvalContext for names, fields and function results. Parsing needs no context, so a tree can
 * be evaluated again under changing data. Syntax errors surface as ReportError.
 */
#include "engine/Expression.h"

#include "engine/Lexer.h"
#include "engine/ReportError.h"

namespace rpt {

namespace {

// Looks one token ahead: m_tok is the first token not yet consumed, and parsePrimary leaves it
// just past the expression it read, which parseAll and the argument loop rely on.
class Parser
{
public:
    explicit Parser(const QString& text)
        : m_text(text), m_lex(text, Lexer::ExpressionDialect, [this](int, const QString& what) { fail(what); })
    {
        advance();
    }

    Expr parseAll()
    {
        Expr e = parsePrimary();
        // A complete expression may still have text behind it: "A B" parses A, then fails here
        // naming "B".
        if (m_tok.kind != Token::End)
            fail(QStringLiteral("texto sobrante \"%1\"").arg(m_text.mid(m_tok.start)));
        return e;
    }

private:
    [[noreturn]] void fail(const QString& what) const
    {
        throw ReportError(QStringLiteral("Expresión \"%1\" no válida: %2").arg(m_text, what));
    }

    void advance() { m_tok = m_lex.next(); }

    bool isSymbol(char c) const { return m_tok.kind == Token::Symbol && m_tok.text == QLatin1Char(c); }

    bool take(char c)
    {
        if (!isSymbol(c))
            return false;
        advance();
        return true;
    }

    Expr parsePrimary()
    {
        Expr e;
        if (m_tok.kind == Token::End)
            fail(QStringLiteral("expresión vacía"));
        if (m_tok.kind == Token::String || m_tok.kind == Token::Number) {
            e.literal = m_tok.value;
            advance();
            return e;
        }
        // "-5" and ".5" are numbers when the digits follow at once.
        if (isSymbol('-') || isSymbol('.')) {
            const Token sign = m_tok;
            advance();
            // The sign and the digits arrive as two tokens, so their positions must touch: "-5" is
            // accepted, "- 5" is refused. The joined text is converted again, giving -5 as an
            // integer and ".5" as the real 0.5.
            if (m_tok.kind == Token::Number && m_tok.start == sign.end) {
                const QString num = sign.text + m_tok.text;
                bool ok = false;
                e.literal = Lexer::numberValue(num, ok);
                if (!ok)
                    fail(QStringLiteral("número \"%1\"").arg(num));
                advance();
                return e;
            }
            fail(QStringLiteral("carácter '%1' inesperado").arg(sign.text));
        }
        if (m_tok.kind != Token::Ident)
            fail(QStringLiteral("carácter '%1' inesperado").arg(m_tok.text));
        e.name = m_tok.text;
        // Tested before the dot and the parenthesis, so true and false in any case are literals
        // and cannot name a dataset or a function.
        if (e.name.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || e.name.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            e.literal = e.name.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            e.name.clear();
            advance();
            return e;
        }
        // The field after the dot is read by hand: a name that starts with digits, or in "...".
        const Token after = m_lex.next();
        if (after.kind == Token::Symbol && after.text == QLatin1Char('.')) {
            e.kind = Expr::Field;
            const qsizetype at = m_lex.position();
            const QString bare = m_lex.name();
            if (bare.isEmpty() && at < m_text.size()) {
                const Token quoted = m_lex.next();
                // The token's text has lost its quotes, so the source character tells which kind
                // it was; a field in single quotes is refused.
                if (quoted.kind == Token::String && m_text[quoted.start] == QLatin1Char('"'))
                    e.field = quoted.text;
                else
                    fail(QStringLiteral("falta el nombre del campo"));
            } else {
                e.field = bare;
            }
            if (e.field.isEmpty())
                fail(QStringLiteral("falta el nombre del campo"));
            advance();
            return e;
        }
        // Not a field: the token read ahead becomes the current one again.
        m_tok = after;
        if (take('(')) {
            e.kind = Expr::Call;
            // "F()" ends here with no arguments; otherwise at least one must follow, and each may
            // itself be a call.
            if (!take(')')) {
                do
                    e.args.append(parsePrimary());
                while (take(','));
                if (!take(')'))
                    fail(QStringLiteral("falta ')'"));
            }
            return e;
        }
        e.kind = Expr::Name;
        return e;
    }

    // A reference, so the caller's string must outlive the parser.
    const QString& m_text;
    Lexer m_lex;
    Token m_tok;
};

} // namespace

Expr parseExpression(const QString& text)
{
    return Parser(text).parseAll();
}

// Scans for the bracket that brings the depth back to zero. In a[F("]")]b the quoted bracket is
// passed over, giving the literal "a", the expression F("]") and the literal "b". A ']' outside
// any expression is plain text.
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

// Arguments are evaluated left to right before their function is called; a literal never touches
// the context.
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

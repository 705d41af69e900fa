/*
 * Turns report script text into lists of procedures and calls, and reads one-line function
 * declarations with the same lexer. Parser works by recursive descent with a single token of
 * lookahead, m_tok: a parsing method finds its first token already there and leaves behind the
 * token that follows its construct. Errors end the parse at once with a ReportError, so no
 * half-read script is returned. Script::parse rejects repeated procedure names after the text has
 * been read, ignoring case just as the later lookup by name does.
 */
#include "engine/Script.h"

#include "engine/Lexer.h"
#include "engine/ReportError.h"

namespace rpt {

namespace {

[[noreturn]] void failIn(const QString& source, int line, const QString& what)
{
    const QString where = source.isEmpty() ? QStringLiteral("script") : source;
    throw ReportError(QStringLiteral("%1:%2: %3").arg(where).arg(line).arg(what));
}

// The callback holds its own copy of source because the lexer is returned and calls it long after
// this function has ended. Errors found while reading characters thus get the same "source:line:"
// prefix as those of the parser.
Lexer scriptLexer(const QString& text, const QString& source, int firstLine)
{
    return Lexer(text, Lexer::ScriptDialect, [source](int line, const QString& what) { failIn(source, line, what); },
                 firstLine);
}

class Parser
{
public:
    Parser(const QString& text, const QString& source, int firstLine)
        : m_source(source), m_lex(scriptLexer(text, source, firstLine))
    {
        // Loads the lookahead token; the methods below examine m_tok without reading first.
        advance();
    }

    // A text that ends without a "begin" block is valid: procs holds what was read and main is
    // left as it was. An empty text therefore gives an empty script.
    void parse(QList<ScriptProcedure>& procs, QList<ScriptCall>& main)
    {
        for (;;) {
            if (m_tok.kind == Token::End)
                break;
            if (isWord("procedure")) {
                procs.append(procedure());
                continue;
            }
            if (isWord("begin")) {
                advance();
                main = statements();
                expectWord("end");
                expectSymbol(".");
                break;      // whatever follows "end." is not part of the program
            }
            fail(m_tok.line, QStringLiteral("se esperaba \"procedure\" o \"begin\" y se encontró \"%1\"").arg(m_tok.text));
        }
    }

private:
    [[noreturn]] void fail(int line, const QString& what) const { failIn(m_source, line, what); }
    void advance() { m_tok = m_lex.next(); }

    // Keywords have no token kind of their own; they are identifiers compared without case, so
    // "BEGIN" and "begin" are the same.
    bool isWord(const char* w) const
    {
        return m_tok.kind == Token::Ident && m_tok.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    }
    bool isSymbol(const char* s) const { return m_tok.kind == Token::Symbol && m_tok.text == QLatin1String(s); }

    QString describe() const { return m_tok.kind == Token::End ? QStringLiteral("el fin del script") : QStringLiteral("\"%1\"").arg(m_tok.text); }

    void expectWord(const char* w)
    {
        if (!isWord(w))
            fail(m_tok.line, QStringLiteral("se esperaba \"%1\" y se encontró %2").arg(QLatin1String(w), describe()));
        advance();
    }
    void expectSymbol(const char* s)
    {
        if (!isSymbol(s))
            fail(m_tok.line, QStringLiteral("se esperaba '%1' y se encontró %2").arg(QLatin1String(s), describe()));
        advance();
    }
    // Copies the text before advancing, since advance() overwrites m_tok. Keywords pass as names
    // here, because they too are Ident tokens.
    QString identifier()
    {
        if (m_tok.kind != Token::Ident)
            fail(m_tok.line, QStringLiteral("se esperaba un nombre y se encontró %1").arg(describe()));
        const QString s = m_tok.text;
        advance();
        return s;
    }

    // Entered with "procedure" still in m_tok, so the recorded line is that of the keyword. For
    // "procedure P(A, B: Integer; var C: String);" the parameters become A, B, C; "var" and the
    // types are dropped.
    ScriptProcedure procedure()
    {
        ScriptProcedure p;
        p.line = m_tok.line;
        advance();
        p.name = identifier();
        if (isSymbol("(")) {
            advance();
            // Parameter groups "A, B: Type; var C: Type"; the types are not checked.
            while (!isSymbol(")")) {
                if (isWord("var") || isWord("const"))
                    advance();
                p.parameters.append(identifier());
                while (isSymbol(",")) {
                    advance();
                    p.parameters.append(identifier());
                }
                expectSymbol(":");
                identifier();
                // The loop test sees the token after ';', so a trailing separator as in "(A:
                // Integer;)" is accepted.
                if (isSymbol(";"))
                    advance();
                else if (!isSymbol(")"))
                    fail(m_tok.line, QStringLiteral("se esperaba ';' o ')' y se encontró %1").arg(describe()));
            }
            advance();
        }
        expectSymbol(";");
        // Tested apart only to give a clearer message; expectWord("begin") would refuse it anyway.
        if (isWord("var"))
            fail(m_tok.line, QStringLiteral("el script no admite variables locales"));
        expectWord("begin");
        p.body = statements();
        expectWord("end");
        expectSymbol(";");
        return p;
    }

    // Stops at "end" without consuming it, because the callers expect different symbols after it:
    // ';' for a procedure, '.' for the main block. Empty statements are skipped, and the last call
    // needs no ';'.
    QList<ScriptCall> statements()
    {
        QList<ScriptCall> calls;
        while (!isWord("end")) {
            if (m_tok.kind == Token::End)
                fail(m_tok.line, QStringLiteral("falta \"end\""));
            if (isSymbol(";")) {
                advance();
                continue;
            }
            ScriptCall call;
            call.line = m_tok.line;
            if (m_tok.kind != Token::Ident)
                fail(m_tok.line, QStringLiteral("solo se admiten llamadas a funciones; se encontró %1").arg(describe()));
            call.function = identifier();
            // "F" and "F()" both give a call with no arguments.
            if (isSymbol("(")) {
                advance();
                if (!isSymbol(")")) {
                    for (;;) {
                        call.args.append(argument());
                        if (!isSymbol(","))
                            break;
                        // After a comma another argument must follow, so "F(1,)" fails inside
                        // argument().
                        advance();
                    }
                }
                expectSymbol(")");
            }
            // An assignment such as "X := 1" cannot get past here: X was taken for a call without
            // arguments, and what follows is neither ';' nor "end".
            if (!isSymbol(";") && !isWord("end"))
                fail(m_tok.line, QStringLiteral("solo se admiten llamadas a funciones; se esperaba ';' y se encontró %1").arg(describe()));
            calls.append(call);
        }
        return calls;
    }

    QVariant argument()
    {
        if (m_tok.kind == Token::String || m_tok.kind == Token::Number) {
            const QVariant v = m_tok.value;
            advance();
            return v;
        }
        if (isSymbol("-")) {
            advance();
            if (m_tok.kind != Token::Number)
                fail(m_tok.line, QStringLiteral("se esperaba un número"));
            // The sign arrives as a separate token and is folded into the literal here. The type
            // test keeps 5 an integer, giving -5, and 2.5 a double, giving -2.5; going through
            // toLongLong() alone would lose the fraction.
            const QVariant v = m_tok.value.typeId() == QMetaType::Double ? QVariant(-m_tok.value.toDouble())
                                                                           : QVariant(-m_tok.value.toLongLong());
            advance();
            return v;
        }
        if (isWord("true") || isWord("false")) {
            // Must be read before advance(), as isWord() looks at the current token.
            const bool b = isWord("true");
            advance();
            return b;
        }
        fail(m_tok.line, QStringLiteral("argumento %1 no admitido: solo textos, números y valores lógicos").arg(describe()));
    }

    QString m_source;
    Lexer m_lex;
    Token m_tok;
};

} // namespace

Script Script::parse(const QString& text, const QString& sourceName, int firstLine)
{
    Script s;
    Parser(text, sourceName, firstLine).parse(s.m_procedures, s.m_main);
    // Compares each procedure with those before it, so the message carries the line of the later
    // definition, the one that repeats the name.
    for (qsizetype i = 0; i < s.m_procedures.size(); ++i)
        for (qsizetype j = 0; j < i; ++j)
            if (s.m_procedures[i].name.compare(s.m_procedures[j].name, Qt::CaseInsensitive) == 0)
                throw ReportError(QStringLiteral("%1:%2: el procedimiento %3 ya existe")
                                      .arg(sourceName.isEmpty() ? QStringLiteral("script") : sourceName)
                                      .arg(s.m_procedures[i].line)
                                      .arg(s.m_procedures[i].name));
    return s;
}

// The pointer refers to an element of m_procedures and holds only while this Script and its list
// stay unchanged. Null when no procedure has the name.
const ScriptProcedure* Script::procedure(const QString& name) const
{
    for (const ScriptProcedure& p : m_procedures)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// "procedure" is accepted as the first word too, and without ": Type" the resultType stays empty.
// Category and description are not part of the syntax and are left empty for the caller.
FunctionDeclaration FunctionDeclaration::parse(const QString& declaration)
{
    // Reuse the script lexer: "function" Name [ "(" groups ")" ] [ ":" Type ] [ ";" ]
    FunctionDeclaration d;
    d.declaration = declaration;
    Lexer lex = scriptLexer(declaration, QStringLiteral("declaración"), 1);
    // Always throws, so the code after a call to it can count on the tested condition.
    auto bad = [&](const QString& what) -> void {
        throw ReportError(QStringLiteral("Declaración de función \"%1\" no válida: %2").arg(declaration, what));
    };
    Token t = lex.next();
    if (t.kind != Token::Ident || (t.text.compare(QLatin1String("function"), Qt::CaseInsensitive) != 0
                                   && t.text.compare(QLatin1String("procedure"), Qt::CaseInsensitive) != 0))
        bad(QStringLiteral("debe empezar por \"function\""));
    t = lex.next();
    if (t.kind != Token::Ident)
        bad(QStringLiteral("falta el nombre"));
    d.name = t.text;
    t = lex.next();
    if (t.kind == Token::Symbol && t.text == QLatin1String("(")) {
        t = lex.next();
        QStringList group;
        while (!(t.kind == Token::Symbol && t.text == QLatin1String(")"))) {
            if (t.kind == Token::Ident && (t.text.compare(QLatin1String("var"), Qt::CaseInsensitive) == 0
                                           || t.text.compare(QLatin1String("const"), Qt::CaseInsensitive) == 0))
                t = lex.next();
            if (t.kind != Token::Ident)
                bad(QStringLiteral("parámetros"));
            d.parameters.append(t.text);
            t = lex.next();
            // Names of one group are appended as they come: in "A, B: Integer" the comma sends the
            // loop back for B, and only B is followed by the type.
            if (t.kind == Token::Symbol && t.text == QLatin1String(",")) {
                t = lex.next();
                continue;
            }
            if (!(t.kind == Token::Symbol && t.text == QLatin1String(":")))
                bad(QStringLiteral("falta el tipo de un parámetro"));
            t = lex.next();
            if (t.kind != Token::Ident)
                bad(QStringLiteral("falta el tipo de un parámetro"));
            t = lex.next();
            if (t.kind == Token::Symbol && t.text == QLatin1String(";"))
                t = lex.next();
            else if (!(t.kind == Token::Symbol && t.text == QLatin1String(")")))
                bad(QStringLiteral("parámetros"));
        }
        t = lex.next();
    }
    if (t.kind == Token::Symbol && t.text == QLatin1String(":")) {
        t = lex.next();
        if (t.kind != Token::Ident)
            bad(QStringLiteral("falta el tipo del resultado"));
        d.resultType = t.text;
        t = lex.next();
    }
    // One closing ';' is optional; a token after it is an error, so "function F: Boolean; x" is
    // refused because of x.
    if (t.kind == Token::Symbol && t.text == QLatin1String(";"))
        t = lex.next();
    if (t.kind != Token::End)
        bad(QStringLiteral("texto sobrante \"%1\"").arg(t.text));
    return d;
}

} // namespace rpt

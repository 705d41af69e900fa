#pragma once
// The one lexer of the engine's two small languages: the report script and the bracketed
// expressions of memo texts. They differ in a few rules, chosen by the dialect.

#include <QString>
#include <QVariant>

#include <functional>

namespace rpt {

struct Token
{
    enum Kind { End, Ident, String, Number, Symbol };
    Kind kind = End;
    QString text;           // as written; a string's text without its quotes
    QVariant value;         // String and Number: the literal
    int line = 0;
    qsizetype start = 0;    // offset in the text, and just past the token
    qsizetype end = 0;
};

class Lexer
{
public:
    enum Dialect {
        ScriptDialect,      // Pascal comments; names of letters, digits and '_'; strings in '...' on one line
        ExpressionDialect   // no comments; names may hold '#' (PAGE#); strings in '...' or "..."
    };
    // fail reports a fault at a line and must throw.
    using Fail = std::function<void(int line, const QString& what)>;

    Lexer(const QString& text, Dialect dialect, Fail fail, int firstLine = 1);

    Token next();
    // A number's text as a literal: a real when it has a point, else a 64-bit integer.
    static QVariant numberValue(const QString& text, bool& ok);
    // A run of name characters at the current place, digits first allowed (a field after '.').
    QString name();
    qsizetype position() const { return m_pos; }

private:
    bool isNameChar(QChar c) const;
    void skip();
    void skipUntil(const QString& end);
    [[noreturn]] void failAt(int line, const QString& what) const;

    const QString& m_text;
    Dialect m_dialect;
    Fail m_fail;
    int m_line;
    qsizetype m_pos = 0;
};

} // namespace rpt

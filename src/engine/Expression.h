#pragma once
// Bracketed expressions of memo texts and group conditions. Deliberately small: a literal, a
// name (report variable, host value or system value such as PAGE#), a dataset field
// Dataset."FIELD", or a call of a registered function Name(arg, ...). No operators.

#include <QList>
#include <QString>
#include <QVariant>

namespace rpt {

struct Expr
{
    enum Kind { Literal, Name, Field, Call };
    Kind kind = Literal;
    QVariant literal;
    QString name;           // variable, dataset or function name
    QString field;          // Field: the field name
    QList<Expr> args;       // Call: its arguments
};

// Throws ReportError naming what is wrong.
Expr parseExpression(const QString& text);

struct TextPart
{
    bool expression = false;
    QString text;           // literal text, or the expression between the brackets
};

// Splits a memo text at its bracketed expressions. Brackets inside quotes do not count, nested
// brackets stay inside their expression. Throws ReportError for an unclosed or empty bracket.
QList<TextPart> splitBrackets(const QString& text);

class EvalContext
{
public:
    virtual ~EvalContext() = default;
    virtual QVariant nameValue(const QString& name) = 0;
    virtual QVariant fieldValue(const QString& dataset, const QString& field) = 0;
    virtual QVariant callFunction(const QString& name, const QVariantList& args) = 0;
};

QVariant evaluate(const Expr& expr, EvalContext& context);

} // namespace rpt

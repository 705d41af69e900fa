#pragma once
// The report script: Pascal-like procedures whose bodies only call functions, and a main block.
// This is all a template's events need; there is no general interpreter.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace rpt {

struct ScriptCall
{
    QString function;       // as written
    QVariantList args;      // literals only
    int line = 0;
};

struct ScriptProcedure
{
    QString name;
    QStringList parameters;
    QList<ScriptCall> body;
    int line = 0;
};

class Script
{
public:
    // firstLine: the line of the source file on which the text starts, for messages.
    // Throws ReportError "<source>:<line>: <what>".
    static Script parse(const QString& text, const QString& sourceName = {}, int firstLine = 1);

    const ScriptProcedure* procedure(const QString& name) const;  // case-insensitive
    const QList<ScriptProcedure>& procedures() const { return m_procedures; }
    const QList<ScriptCall>& mainBlock() const { return m_main; }

private:
    QList<ScriptProcedure> m_procedures;
    QList<ScriptCall> m_main;
};

// A registered user function: "function Name(A: Integer; B: String): Boolean;".
struct FunctionDeclaration
{
    QString name;
    QStringList parameters;
    QString resultType;
    QString category;
    QString description;
    QString declaration;

    // Throws ReportError for a declaration that is not of that shape.
    static FunctionDeclaration parse(const QString& declaration);
};

} // namespace rpt

#pragma once
// The values of one run: bracketed expressions, dataset fields, report variables, system
// values (PAGE#, LINE#, DATE ...), the host's handlers and the template's script events.

#include "engine/Expression.h"
#include "engine/Format.h"
#include "engine/RunInput.h"

#include <QDateTime>
#include <QSet>
#include <unordered_map>

namespace rpt {

class Band;
class Memo;
class PreparedReport;
struct ScriptCall;

class Evaluator : public EvalContext
{
public:
    // PAGE# is the number of pages `document` holds at the time of asking.
    Evaluator(const RunInput& input, const PreparedReport& document);

    // Fixes DATE and TIME for the run.
    void start();
    // Closes the datasets the template asks to close that the run opened or used.
    void closeUsed();
    void setLine(int line) { m_line = line; }

    QVariant nameValue(const QString& name) override;
    QVariant fieldValue(const QString& dataset, const QString& field) override;
    QVariant callFunction(const QString& name, const QVariantList& args) override;

    // An expression (with or without its brackets), its errors naming `owner`.
    QVariant value(const QString& expression, const QString& owner);

    // What a memo prints: its text with its bracketed expressions replaced; when the text shows
    // one number or date, also that value and its format.
    struct Printed
    {
        QString text;
        ValueFormat format;
        double value = 0;
        quint32 derivation = 0;
    };
    Printed print(const Memo& memo);

    // The dataset, opened at its first row if it was closed.
    DataSource* source(const QString& name);

    void runEvent(const Band& band);
    void runCalls(const QList<ScriptCall>& calls);

    [[noreturn]] void fail(const QString& message) const;

private:
    // Names the memo or band being evaluated in the engine's own error messages.
    class Context
    {
    public:
        Context(Evaluator& ev, const QString& name);
        ~Context();
    private:
        Evaluator& m_ev;
        QString m_saved;
    };

    void runProcedure(const QString& name);
    const Expr& parsed(const QString& text);

    const RunInput& m_in;
    const PreparedReport& m_document;
    QDateTime m_started;
    int m_line = 0;
    int m_depth = 0;
    QString m_context;
    std::unordered_map<QString, Expr> m_expressions;   // stable references
    QSet<DataSource*> m_used;
};

} // namespace rpt

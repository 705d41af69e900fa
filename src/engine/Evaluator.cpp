/*
 * Computes what expressions, memos and script events yield during one run. Texts are split and
 * parsed, then evaluate calls back into nameValue, fieldValue and callFunction, which ask the
 * host's handlers, the report's variables and the datasets. Parsed expressions are kept by their
 * text, and datasets reached through source() are remembered so that closeUsed can close them.
 * Errors raised through fail() carry the name held in m_context, which value() and print() set for
 * their duration. start() has to run before DATE or TIME is asked for.
 */
#include "engine/Evaluator.h"

#include "engine/DataSource.h"
#include "engine/PreparedReport.h"
#include "engine/ReportError.h"
#include "engine/ReportObjects.h"
#include "platform/SysUtils.h"

#include <QScopeGuard>

namespace rpt {

Evaluator::Evaluator(const RunInput& input, const PreparedReport& document) : m_in(input), m_document(document) {}

void Evaluator::start()
{
    m_started = QDateTime::currentDateTime();
}

// A dataset is closed only when its binding asks for it and source() has handed it out. That
// includes one the host had already opened before the run.
void Evaluator::closeUsed()
{
    for (const DatasetBinding& b : m_in.bindings)
        if (b.closeDataSource)
            if (DataSource* s = m_in.dataset(b.userName); s && m_used.contains(s))
                s->close();
}

void Evaluator::fail(const QString& message) const
{
    throw ReportError(m_context.isEmpty() ? message : QStringLiteral("%1: %2").arg(m_context, message));
}

// Keeps the previous name and puts it back on destruction, also when an exception passes, so
// nested evaluations each report their own owner.
Evaluator::Context::Context(Evaluator& ev, const QString& name) : m_ev(ev), m_saved(ev.m_context)
{
    ev.m_context = name;
}

Evaluator::Context::~Context()
{
    m_ev.m_context = m_saved;
}

DataSource* Evaluator::source(const QString& name)
{
    DataSource* s = m_in.dataset(name);
    if (!s)
        fail(QStringLiteral("El conjunto de datos %1 no está asignado al reporte").arg(name));
    // Only a closed dataset is moved to its first row. One already open keeps its current row, so
    // repeated calls during a loop over the rows do not rewind it.
    if (!s->isOpen()) {
        s->open();
        s->first();
    }
    m_used.insert(s);
    return s;
}

QVariant Evaluator::value(const QString& expression, const QString& owner)
{
    QString c = expression.trimmed();
    if (c.startsWith(QLatin1Char('[')) && c.endsWith(QLatin1Char(']')))
        c = c.mid(1, c.size() - 2);
    // Set before parsing, so that a syntax error names the owner as well.
    const Context context(*this, owner);
    return evaluate(parsed(c), *this);
}

Evaluator::Printed Evaluator::print(const Memo& memo)
{
    Printed printed;
    const QString text = memo.text();
    if (!memo.allowExpressions || !text.contains(QLatin1Char('['))) {
        // What the host printed for it (a figure it formatted itself).
        printed.text = text;
        printed.format = memo.valueFormat();
        printed.value = memo.value();
        printed.derivation = memo.derivation();
        return printed;
    }
    const Context context(*this, memo.objectName());
    // Only the engine's own errors get the memo's name; whatever the host's handlers throw
    // while the expressions are evaluated passes as it is.
    QList<TextPart> parts;
    try {
        parts = splitBrackets(text);
    } catch (const ReportError& e) {
        fail(e.message());
    }
    for (const TextPart& part : parts) {
        if (!part.expression) {
            printed.text += part.text;
            continue;
        }
        // Kept outside the try blocks: parsed() and the callbacks already add the memo's name
        // through fail(), and catching their errors here would add it twice.
        const QVariant value = evaluate(parsed(part.text), *this);
        try {
            printed.text += formatValue(value, memo.format, FormatSettings);
        } catch (const ReportError& e) {
            fail(e.message());
        }
        // Only a text that is a single expression can carry a value: "[X]" has one part, while
        // "Total: [X]" has two and gives text alone. When the value is not one to carry, both
        // fields return to their defaults.
        if (parts.size() == 1 && !printedValue(value, memo.format, FormatSettings, printed.value, printed.format)) {
            printed.format = {};
            printed.value = 0;
        }
    }
    return printed;
}

void Evaluator::runEvent(const Band& band)
{
    if (!band.onBeforePrint.isEmpty())
        runProcedure(band.onBeforePrint);
}

void Evaluator::runProcedure(const QString& name)
{
    const ScriptProcedure* proc = m_in.script.procedure(name);
    if (!proc)
        fail(QStringLiteral("El procedimiento %1 no existe en el script").arg(name));
    // The check comes before the increment, so 65 nested calls may run and the 66th fails. This
    // stops procedures that call each other in a circle before the stack runs out.
    if (m_depth > 64)
        fail(QStringLiteral("El procedimiento %1 se llama a sí mismo sin fin").arg(name));
    ++m_depth;
    // Restores the depth also when a call throws, so later events start from the right count.
    const auto leave = qScopeGuard([this] { --m_depth; });
    runCalls(proc->body);
}

void Evaluator::runCalls(const QList<ScriptCall>& calls)
{
    for (const ScriptCall& call : calls) {
        // A script procedure wins over a registered function of the same name. Procedures take no
        // arguments, and a function's result is dropped here.
        if (m_in.script.procedure(call.function))
            runProcedure(call.function);
        else
            callFunction(call.function, call.args);
    }
}

// Each distinct text is parsed once. A text that fails to parse is not stored, so it raises its
// error again on each use.
const Expr& Evaluator::parsed(const QString& text)
{
    auto it = m_expressions.find(text);
    if (it == m_expressions.end()) {
        try {
            it = m_expressions.emplace(text, parseExpression(text)).first;
        } catch (const ReportError& e) {
            fail(e.message());
        }
    }
    return it->second;
}

QVariant Evaluator::nameValue(const QString& name)
{
    // The host is asked first, so it can override a report variable or even DATE. Its answer
    // counts when the variant is valid, which a typed null also is; otherwise the report's
    // variables and then the system names are tried.
    if (m_in.getValue) {
        QVariant v;
        m_in.getValue(name, v);
        if (v.isValid())
            return v;
    }
    if (std::optional<QVariant> v = m_in.variable(name))
        return *v;
    auto is = [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    if (is("PAGE#"))
        return m_document.pageCount();
    // Gives a token instead of a number, unlike PAGE#, which is the page count at this moment.
    if (is("TOTALPAGES#"))
        return pageTotalToken();
    if (is("LINE#"))
        return m_line;
    // Both come from the moment start() recorded, so a run that passes midnight prints one date
    // throughout.
    if (is("DATE"))
        return m_started.date();
    if (is("TIME"))
        return m_started.time();
    fail(QStringLiteral("Variable desconocida: %1").arg(name));
}

QVariant Evaluator::fieldValue(const QString& dataset, const QString& field)
{
    DataSource* s = source(dataset);
    const DatasetBinding* b = m_in.binding(dataset);
    const QString name = b ? b->fieldFor(field) : field;
    // Checked before eof(), so a misspelt field is reported even when the dataset has no rows. The
    // message uses the template's field name, not the one the binding maps it to.
    if (!s->hasField(name))
        fail(QStringLiteral("El conjunto de datos %1 no tiene el campo %2").arg(dataset, field));
    if (s->eof())
        return {};
    return s->value(name);
}

QVariant Evaluator::callFunction(const QString& name, const QVariantList& args)
{
    const FunctionDeclaration* f = m_in.function(name);
    if (!f)
        fail(QStringLiteral("La función %1 no está registrada en el reporte").arg(name));
    // Only the number of arguments is checked, not their types. Without a host handler, or when it
    // sets nothing, the result is an invalid variant.
    if (args.size() != f->parameters.size())
        fail(QStringLiteral("La función %1 espera %2 argumentos y recibió %3")
                              .arg(f->name).arg(f->parameters.size()).arg(args.size()));
    QVariant result;
    if (m_in.userFunction)
        m_in.userFunction(name, args, result);
    return result;
}

} // namespace rpt

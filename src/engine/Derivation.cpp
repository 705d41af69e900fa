/*
 * Evaluates formulas over numbered operands and keeps one copy of each distinct derivation. The
 * parser computes the result while it reads, without building a tree, and throws ReportError at
 * the first thing it cannot read. The table finds equal derivations through qHash and hands out
 * indexes from 1, so that 0 can mean none.
 */
#include "engine/Derivation.h"
#include "engine/ReportError.h"

namespace rpt {

size_t qHash(const Derivation& d, size_t seed)
{
    seed = qHashMulti(seed, d.label, d.value, d.rule, d.formula, d.source.question, d.source.rows, d.source.rowsProvider, d.source.rowsTotal);
    for (const Derivation::Operand& o : d.operands)
        seed = qHashMulti(seed, o.derivation, o.label, o.value);
    return seed;
}

namespace {

// Recursive descent over the formula's characters: expr = term {(+|-) term}, term = factor
// {(*|/) factor}, factor = number | #N | (expr) | min(expr, expr) | -factor.
class FormulaParser
{
public:
    FormulaParser(const QString& text, const QList<double>& operands) : m_text(text), m_operands(operands) {}

    double parse()
    {
        const double v = expr();
        skip();
        // Rejects leftovers: "1 2" reads the 1 and then fails at position 3.
        if (m_pos != m_text.size()) fail();
        return v;
    }

private:
    [[noreturn]] void fail() const
    {
        throw ReportError(QStringLiteral("La fórmula «%1» no es válida (posición %2)").arg(m_text).arg(m_pos + 1));
    }
    void skip()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace()) ++m_pos;
    }
    // Moves past blanks in any case but past the character only on a match, so callers can try one
    // alternative after another.
    bool take(QChar c)
    {
        skip();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    double expr()
    {
        double v = term();
        // Looping groups from the left: 10 - 4 - 3 gives 3, where recursing on the right side
        // would give 9.
        for (;;) {
            if (take(QLatin1Char('+'))) v = v + term();
            else if (take(QLatin1Char('-'))) v = v - term();
            else return v;
        }
    }
    double term()
    {
        double v = factor();
        for (;;) {
            if (take(QLatin1Char('*'))) v = v * factor();
            else if (take(QLatin1Char('/'))) v = v / factor();
            else return v;
        }
    }
    double factor()
    {
        skip();
        // The sign covers one factor only, so -2 + 5 gives 3.
        if (take(QLatin1Char('-'))) return -factor();
        if (take(QLatin1Char('('))) {
            const double v = expr();
            if (!take(QLatin1Char(')'))) fail();
            return v;
        }
        if (take(QLatin1Char('#'))) {
            const qsizetype start = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos].isDigit()) ++m_pos;
            bool ok = false;
            const int n = m_text.mid(start, m_pos - start).toInt(&ok);
            // Operands count from 1: with two of them, #0, #3 and a bare # all fail.
            if (!ok || n < 1 || n > m_operands.size()) fail();
            return m_operands[n - 1];
        }
        // The parenthesis must follow directly; "min (" falls through to the number below and
        // fails.
        if (m_text.mid(m_pos, 4) == QLatin1String("min(")) {
            m_pos += 4;
            const double a = expr();
            if (!take(QLatin1Char(','))) fail();
            const double b = expr();
            if (!take(QLatin1Char(')'))) fail();
            return b < a ? b : a;
        }
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && (m_text[m_pos].isDigit() || m_text[m_pos] == QLatin1Char('.'))) ++m_pos;
        bool ok = false;
        // Fails on an empty run, which is how any unexpected character ends up, and on one such as
        // 1.2.3.
        const double v = m_text.mid(start, m_pos - start).toDouble(&ok);
        if (!ok) fail();
        return v;
    }

    // Held by reference, so both must outlive the parser; evaluateFormula uses it within a single
    // expression.
    const QString& m_text;
    const QList<double>& m_operands;
    qsizetype m_pos = 0;
};

} // namespace

double evaluateFormula(const QString& formula, const QList<double>& operands)
{
    return FormulaParser(formula, operands).parse();
}

quint32 DerivationTable::add(const Derivation& d)
{
    if (const auto it = m_index.constFind(d); it != m_index.cend())
        return *it;
    m_items.append(d);
    // Taken after the append, so the first derivation gets 1.
    const quint32 index = quint32(m_items.size());
    m_index.insert(d, index);
    return index;
}

const Derivation* DerivationTable::at(quint32 index) const
{
    // The pointer leads into m_items, so it must not be used after clear().
    return index == 0 || index > quint32(m_items.size()) ? nullptr : &m_items[qsizetype(index - 1)];
}

void DerivationTable::clear()
{
    m_items.clear();
    // Both go together: a leftover entry here would make add return an index that m_items no
    // longer has.
    m_index.clear();
}

} // namespace rpt

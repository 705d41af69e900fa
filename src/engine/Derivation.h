#pragma once
// How a printed figure was obtained: its rule in words with the numbers in it, the figures and
// constants it came from, and, for a figure read from the database, the question that was asked.
// The host records one beside a memo's text when it writes a figure (Report::addDerivation,
// Memo::setDerivation); the prepared document keeps one table of them, and each text refers to
// its entry, since every block of a run prints the same few.

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <utility>

namespace rpt {

struct Derivation
{
    struct Operand
    {
        quint32 derivation = 0;   // the figure it came from: an index from 1 into the table; 0: a constant of the rule
        QString label;            // that figure's label, or what the constant is
        double value = 0;
        bool operator==(const Operand&) const = default;
    };
    // Where a figure read from the database was read.
    struct Source
    {
        QString question;                                 // the statement's purpose, in words
        QList<std::pair<QString, QString>> parameters;    // its parameters as printed
        qint64 rows = -1;                                 // how many rows it summed or counted; -1: unknown
        // The provider that lists those rows, and its parameters in its markers' order; empty
        // when the rows cannot be listed.
        QString rowsProvider;
        QVariantList rowsParameters;
        QString rowsTotal;        // the column of those rows whose sum gives the figure
        bool operator==(const Source&) const = default;
    };

    QString label;            // the figure's name as printed beside it
    double value = 0;         // the figure as computed (before formatting)
    QString rule;             // the rule with its numbers
    // The rule over its operands, evaluated by evaluateFormula: numbers, #1 … #N for the
    // operands, + - * /, parentheses and min(a, b). Empty for a figure read as it is.
    QString formula;
    QList<Operand> operands;
    Source source;

    bool hasSource() const { return !source.question.isEmpty(); }
    bool operator==(const Derivation&) const = default;
};
size_t qHash(const Derivation& d, size_t seed = 0);

// The value of a formula of a derivation for these operand values, evaluated in the order it
// is written, in doubles, as the figure was computed. Throws ReportError for a formula that
// does not parse or names an operand that is not there.
double evaluateFormula(const QString& formula, const QList<double>& operands);

// Derivations with one entry each, found by content: a figure recorded for every contract of a
// run takes one entry.
class DerivationTable
{
public:
    // Its index from 1, adding it when it is new.
    quint32 add(const Derivation& d);
    // The entry of an index from 1; nullptr for 0 or an index out of the table.
    const Derivation* at(quint32 index) const;
    const QList<Derivation>& items() const { return m_items; }
    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    void clear();

private:
    QList<Derivation> m_items;
    QHash<Derivation, quint32> m_index;
};

// The rows behind a figure read from the database, listed on demand (never kept in a report).
struct DerivationRows
{
    QStringList headers;          // column captions
    QList<QVariantList> rows;     // one list per row, in the headers' order
    int totalColumn = -1;         // the column whose sum gives the figure; -1: none
    // The figure from that sum: the sum itself unless the figure's rule does more than add
    // (the report's day counts take the whole part of the quantity divided by 8).
    std::function<double(double)> figureRule;
    double figureOfSum(double sum) const { return figureRule ? figureRule(sum) : sum; }
};

// Reads the rows of a derivation's source for a preview or a tool. The host that can reach the
// database gives one to its report (Report::setDerivationRowsSource); a report loaded from a file
// offers rows only while that host's database answers.
class DerivationRowsSource
{
public:
    virtual ~DerivationRowsSource() = default;
    // Whether rows can be read now; `why` says why not.
    virtual bool available(QString* why) const = 0;
    // The rows of `source` (its rowsProvider and rowsParameters). Throws ReportError with the
    // server's message when they cannot be read.
    virtual DerivationRows rows(const Derivation::Source& source) = 0;
};

} // namespace rpt

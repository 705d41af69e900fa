// Derivations recorded beside figures: found again in the prepared document, shared between
// rows, kept by the prepared file, and formulas that evaluate as the figures were computed.
#include "EngineFixture.h"
#include "engine/Derivation.h"

#include <QTemporaryDir>
#include <cmath>

using namespace rpt;
using namespace enginetest;

namespace {

// Every row writes the area's figure into mC1 with its derivation, whose operand is a figure
// read from the database; mC2 is a plain text.
struct DerivedRun
{
    // Prepares the whole report while constructing, so a test starts from finished pages. The
    // handler captures `this`, so the object must stay where it was built and not be copied or
    // moved.
    DerivedRun()
    {
        loadXml(report, fixture(QString::fromUtf8(groupedBands)));
        report.setDataset(QStringLiteral("Q"), &data);
        report.addFunction(QStringLiteral("function Head(): Boolean;"));
        report.addFunction(QStringLiteral("function Row(): Boolean;"));
        report.OnUserFunction = [this](const QString& name, const QVariantList&, QVariant& result) {
            // Both functions answer true; only Row goes on to write a figure.
            result = true;
            if (name != QLatin1String("Row")) return;
            const int area = data.value(QStringLiteral("AREA")).toInt();
            Derivation read;
            read.label = QStringLiteral("Días del área");
            read.value = area * 10;
            read.source.question = QStringLiteral("Días del área %1").arg(area);
            read.source.parameters = {{QStringLiteral("Área"), QString::number(area)}};
            read.source.rows = 3;
            // The operand is added first because the figure refers to it by the index this call
            // returns.
            const quint32 readIndex = report.addDerivation(read);
            Derivation figure;
            figure.label = QStringLiteral("Valor");
            // Area 10 gives 100 / 4 = 25 and area 20 gives 200 / 4 = 50. The formula below must
            // reach the same numbers from the operands.
            figure.value = area * 10 / 4.0;
            figure.rule = QStringLiteral("Valor = Días del área ÷ 4");
            figure.formula = QStringLiteral("#1 / 4");
            // The order matters: `#1` in the formula is the first operand here. Index 0 means that
            // the operand has no derivation of its own, as with the constant divisor.
            figure.operands = {{readIndex, read.label, read.value}, {0, QStringLiteral("divisor"), 4}};
            auto* memo = report.findObject<Memo>(QStringLiteral("mC1"));
            memo->setText(QString::number(figure.value), figure.value, ValueFormat{});
            // The template's memo is reused for every row, so text and derivation are set together
            // each time; otherwise a row could show its own number with the previous row's
            // derivation.
            memo->setDerivation(report.addDerivation(figure));
        };
        // Two employees share area 10, so their rows add equal derivations; area 20 has one row.
        data.addRow({10, QStringLiteral("Ana")});
        data.addRow({10, QStringLiteral("Beto")});
        data.addRow({20, QStringLiteral("Cira")});
        EXPECT_TRUE(report.prepareReport());
    }

    // Takes the document as an argument so that a report loaded from a file can be searched like
    // the one just prepared. The list has one entry for each text item of that memo, null where
    // the item has no derivation.
    QList<const Derivation*> figuresOf(const PreparedReport& doc, const QString& memo) const
    {
        QList<const Derivation*> out;
        for (const PreparedPage& page : doc.pages)
            for (const TextItem* t : textItems(page, memo))
                out.append(doc.derivation(*t));
        return out;
    }

    Report report;
    MemoryDataSource data{{QStringLiteral("AREA"), QStringLiteral("EMP")}};
};

} // namespace

TEST(Derivations, RideBesideTheFiguresAndAreSharedByEqualRows)
{
    DerivedRun run;
    const PreparedReport& doc = run.report.preparedReport();
    const QList<const Derivation*> figures = run.figuresOf(doc, QStringLiteral("mC1"));
    ASSERT_EQ(figures.size(), 3);
    for (const Derivation* d : figures) ASSERT_NE(d, nullptr);
    // Two areas: two figures and the two answers they came from, whatever the row count.
    EXPECT_EQ(doc.derivations().size(), 4);
    // Pointers are compared on purpose: both rows of area 10 must refer to the same stored entry,
    // not to two equal copies.
    EXPECT_EQ(figures[0], figures[1]);
    EXPECT_NE(figures[1], figures[2]);
    EXPECT_EQ(figures[2]->value, 50.0);
    // Follows the operand's index back to the answer it came from, the 200 that was divided by 4
    // to give 50.
    const Derivation* operand = doc.derivations().at(figures[2]->operands[0].derivation);
    ASSERT_NE(operand, nullptr);
    EXPECT_TRUE(operand->hasSource());
    EXPECT_EQ(operand->source.question, QStringLiteral("Días del área 20"));
    // A text the host wrote without one, and one of the template, have none.
    for (const Derivation* d : run.figuresOf(doc, QStringLiteral("mC2"))) EXPECT_EQ(d, nullptr);
    for (const Derivation* d : run.figuresOf(doc, QStringLiteral("mH"))) EXPECT_EQ(d, nullptr);
    // Outside a run nothing is recorded.
    EXPECT_EQ(run.report.addDerivation(Derivation{}), 0u);
    // Evaluating each rule from its operands gives the figure.
    for (const Derivation& d : doc.derivations().items()) {
        // Values read from the database have a source but no formula, so there is nothing to
        // evaluate.
        if (d.formula.isEmpty()) continue;
        QList<double> values;
        // The values go in operand order, since the formula names them by position: for area 10
        // they are 100 and 4, and `#1 / 4` gives 25.
        for (const Derivation::Operand& o : d.operands) values.append(o.value);
        EXPECT_EQ(evaluateFormula(d.formula, values), d.value) << d.rule.toStdString();
    }
}

TEST(Derivations, SurviveThePreparedFileAndAPageRange)
{
    DerivedRun run;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.vrp"));
    run.report.preparedReport().save(path);
    const PreparedReport loaded = PreparedReport::load(path);
    EXPECT_TRUE(loaded.recordsDerivations());
    // Compares the entries in order as well as in content; the indexes held by texts and operands
    // rely on that order.
    EXPECT_EQ(loaded.derivations().items(), run.report.preparedReport().derivations().items());
    const QList<const Derivation*> figures = run.figuresOf(loaded, QStringLiteral("mC1"));
    ASSERT_EQ(figures.size(), 3);
    ASSERT_NE(figures[2], nullptr);
    EXPECT_EQ(figures[2]->rule, QStringLiteral("Valor = Días del área ÷ 4"));
    // A page range keeps the whole table of derivations, not just the entries its pages use, so
    // the indexes stay valid without renumbering.
    const PreparedReport part = loaded.extract(0, 0);
    EXPECT_EQ(part.derivations().size(), loaded.derivations().size());
    EXPECT_EQ(part.valueFormats(), loaded.valueFormats());

    // A file of the first format has no derivations, and says so.
    const PreparedReport old = PreparedReport::load(sourceDir() + QStringLiteral("/tests/engine/data/prepared-v1.vrp"));
    EXPECT_FALSE(old.recordsDerivations());
    EXPECT_TRUE(old.derivations().isEmpty());
    // Reading the old file and writing it again must not turn it into one that claims to record
    // derivations.
    QBuffer again;
    again.open(QIODevice::ReadWrite);
    old.write(again);
    // Back to the start, since writing left the position at the end of the buffer.
    again.seek(0);
    EXPECT_FALSE(PreparedReport::read(again).recordsDerivations());
}

TEST(Derivations, FormulasEvaluateInTheOrderTheyAreWritten)
{
    // Formulas number these from 1: `#1` is 1423500 and `#4` is 15.
    const QList<double> ops{1423500, 9663.5, 20, 15};
    // The expected values repeat the same operations in the same order, because the comparison is
    // exact and another order could round differently. A leading minus applies to its operand
    // alone: -20 + 0.25 is -19.75, not -20.25.
    struct Case { const char* formula; double expected; } cases[] = {
        {"(#1 / 30) * #2", (1423500.0 / 30) * 9663.5},
        {"#1 / 30 * #2", 1423500.0 / 30 * 9663.5},
        {"min(#3, #4)", 15},
        {"min(#4, #3)", 15},
        {"((#3 + 2) - 1) + #4", 36},
        {"-#3 + 0.25", -19.75},
        {"#3 * 30 * 0.25", 150},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluateFormula(QString::fromLatin1(c.formula), ops), c.expected) << c.formula;
    // In turn: an operand past the fourth, one below the first, an unclosed parenthesis, a missing
    // right side, a function that is not supported, two operands with no operator between them,
    // and an empty formula. Each must raise an error rather than give a number.
    for (const char* bad : {"#5", "#0", "(#1", "#1 +", "max(#1, #2)", "#1 #2", ""})
        EXPECT_THROW(evaluateFormula(QString::fromLatin1(bad), ops), ReportError) << bad;
}

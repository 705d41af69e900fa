#include "TestDb.h"
#include "ZapelFixture.h"
#include "engine/Derivation.h"
#include "engine/ReportError.h"
#include "report/FigureDerivations.h"
#include <QDate>
#include <cmath>
#include <gtest/gtest.h>

namespace {

const QStringList kFigures = [] {
    QStringList names;
    for (int i = 1; i <= 17; ++i) names << QStringLiteral("mmTotal%1").arg(i);
    return names;
}();

bool near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b)); }

// Every figure's derivation agrees with what was printed and with itself: a computed one gives
// its value from its operands' values, each operand is the figure it names, and a figure read
// from the database says where. Returns the derivations of the first page's figures by memo.
QHash<QString, const rpt::Derivation*> checkDerivations(const rpt::PreparedReport& prepared)
{
    QHash<QString, const rpt::Derivation*> first;
    int checked = 0;
    for (const rpt::PreparedPage& page : prepared.pages)
        for (const rpt::PageItem& item : page.items) {
            const auto* text = std::get_if<rpt::TextItem>(&item);
            if (!text || !kFigures.contains(text->objectName)) continue;
            SCOPED_TRACE(text->objectName.toStdString() + " «" + text->content.toStdString() + "»");
            const rpt::Derivation* d = prepared.derivation(*text);
            if (!d) {
                ADD_FAILURE() << "no derivation";
                continue;
            }
            ++checked;
            first.insert(text->objectName, d);  // the last one kept: fine, all blocks are checked
            EXPECT_FALSE(d->label.isEmpty());
            if (text->valueFormat != 0) {
                EXPECT_EQ(text->value, d->value) << "the printed value";
            }
            if (d->formula.isEmpty()) {
                EXPECT_TRUE(d->hasSource()) << "a figure that is not computed is read";
                EXPECT_TRUE(d->operands.isEmpty());
                continue;
            }
            EXPECT_TRUE(d->rule.startsWith(d->label + QStringLiteral(" = "))) << d->rule.toStdString();
            QList<double> values;
            for (const rpt::Derivation::Operand& o : d->operands) {
                values << o.value;
                if (o.derivation == 0) continue;
                const rpt::Derivation* of = prepared.derivations().at(o.derivation);
                if (!of) {
                    ADD_FAILURE() << "no entry for " << o.label.toStdString();
                    continue;
                }
                EXPECT_EQ(of->label, o.label);
                EXPECT_EQ(of->value, o.value) << o.label.toStdString();
            }
            EXPECT_TRUE(near(rpt::evaluateFormula(d->formula, values), d->value))
                << d->formula.toStdString() << " = " << rpt::evaluateFormula(d->formula, values) << " vs " << d->value;
        }
    EXPECT_GE(checked, 17);
    return first;
}

const rpt::Derivation* operand(const rpt::PreparedReport& prepared, const rpt::Derivation& d, const QString& label)
{
    for (const rpt::Derivation::Operand& o : d.operands)
        if (o.label == label) return prepared.derivations().at(o.derivation);
    return nullptr;
}

double sumOfRows(const rpt::DerivationRows& rows)
{
    double sum = 0;
    for (const QVariantList& row : rows.rows) sum += row.value(rows.totalColumn).toDouble();
    return rows.figureOfSum(sum);
}

} // namespace

// The hand-worked company: each figure's rule with its numbers, the day counts' questions with
// the rows they summed, the rows behind them adding up to the figures, and the area totals.
TEST(FigureDerivations, HandWorkedCompany)
{
    ZapelFixture f;
    f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    f.user([&] { f.form->BitBtnPrelimin->Click(); });
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    const rpt::PreparedReport& prepared = f.data->frxZapel->preparedReport();
    ASSERT_TRUE(prepared.recordsDerivations());
    const auto d = checkDerivations(prepared);
    ASSERT_EQ(d.size(), 17);

    EXPECT_EQ(d["mmTotal17"]->rule, QStringLiteral("Valor total a monetizar = Base SMMLV ÷ 30 × Total días a monetizar = "
                                                   "$1.423.500,00 ÷ 30 × -20,5"));
    EXPECT_EQ(d["mmTotal5"]->rule, QStringLiteral("Cantidad Dias a Monetizar = Cupo Asignado × 30 = 3 × 30"));
    EXPECT_EQ(d["mmTotal14"]->formula, QStringLiteral("min(#1 + #2, #3)"));
    EXPECT_TRUE(d["mmTotal4"]->source.question.contains(QStringLiteral("CUO_MIOB")));
    EXPECT_EQ(d["mmTotal4"]->source.rows, 1);

    rpt::DerivationRowsSource* rowsSource = f.data->frxZapel->derivationRowsSource();
    ASSERT_NE(rowsSource, nullptr);
    EXPECT_TRUE(rowsSource->available(nullptr));
    // SENA: 50 days in, 2 out; the university's 100/8 read as 12.
    const struct { const char* memo; const char* operand; double value; } sums[] = {
        {"mmTotal8", "Días de ingreso del personal SENA", 50},
        {"mmTotal8", "Días de descuento del personal SENA", 2},
        {"mmTotal9", "Días de ingreso del personal universitario", 12},
    };
    for (const auto& s : sums) {
        SCOPED_TRACE(s.operand);
        const rpt::Derivation* read = operand(prepared, *d[QLatin1String(s.memo)], QString::fromUtf8(s.operand));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->value, s.value);
        EXPECT_EQ(read->source.rowsProvider, QLatin1String(kRowsOfDayCounts));
        const rpt::DerivationRows rows = rowsSource->rows(read->source);
        EXPECT_EQ(rows.rows.size(), read->source.rows);
        EXPECT_GT(rows.rows.size(), 0);
        EXPECT_EQ(sumOfRows(rows), s.value);
        EXPECT_EQ(rows.headers.size(), rows.rows.value(0).size());
    }

    // Area totals: the days and the value of the area's accumulations, from the same rows.
    for (const char* memo : {"mmTotal2", "mmTotal3"}) {
        SCOPED_TRACE(memo);
        const rpt::Derivation* area = d[QLatin1String(memo)];
        ASSERT_EQ(area->source.rowsProvider, QLatin1String(kRowsOfArea));
        const rpt::DerivationRows rows = rowsSource->rows(area->source);
        EXPECT_EQ(rows.rows.size(), area->source.rows);
        EXPECT_TRUE(near(sumOfRows(rows), area->value)) << sumOfRows(rows) << " vs " << area->value;
    }
    EXPECT_TRUE(d["mmTotal1"]->source.rowsProvider.isEmpty()) << "a count of employees lists no sum";
}

// Every branch of the cap and every quota edge records rules that give what was printed.
TEST(FigureDerivations, CapAndQuotaEdgesEvaluate)
{
    for (int quota : {0, 2, 3, 10}) {
        SCOPED_TRACE(quota);
        ZapelFixture f(QStringLiteral("UPDATE NM_EPARC SET CUO_MIOB = %1;").arg(quota));
        f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
        f.user([&] { f.form->BitBtnPrelimin->Click(); });
        ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
        const auto d = checkDerivations(f.data->frxZapel->preparedReport());
        ASSERT_TRUE(d.contains(QStringLiteral("mmTotal15")));
        EXPECT_EQ(d["mmTotal15"]->formula == QStringLiteral("#1 + #2"), quota < 10) << "the capped rule when the cap applies";
    }
}

// The demo company's report: every figure of every page.
TEST(FigureDerivations, DemoReport)
{
    ZapelFixture f(TestDb::demo(QStringLiteral("demo")), QStringLiteral("demo"), QStringLiteral("demo"));
    f.query(QStringLiteral("31/03/2025"), QStringLiteral("1"));
    f.user([&] { f.form->BitBtnPrelimin->Click(); });
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    const rpt::PreparedReport& prepared = f.data->frxZapel->preparedReport();
    checkDerivations(prepared);
    // One entry per distinct figure, not one per contract.
    EXPECT_LT(prepared.derivations().size(), 60);
}

// Generated companies of several seeds (quotas, caps and carry-overs of every kind): every
// rule gives its printed figure, and the rows behind each day count add up to it.
TEST(FigureDerivations, GeneratedDatabases)
{
    for (quint32 seed : {3u, 11u, 29u}) {
        SCOPED_TRACE(seed);
        TestDb db = TestDb::generated(60, seed);
        db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1, 2});
        ZapelFixture f(std::move(db), QStringLiteral("ana"), QStringLiteral("secreto"));
        f.query(QStringLiteral("31/03/2025"), QStringLiteral("1"));
        f.user([&] { f.form->BitBtnPrelimin->Click(); });
        ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
        const rpt::PreparedReport& prepared = f.data->frxZapel->preparedReport();
        const auto d = checkDerivations(prepared);
        rpt::DerivationRowsSource* rows = f.data->frxZapel->derivationRowsSource();
        for (const char* memo : {"mmTotal8", "mmTotal9"})
            for (const rpt::Derivation::Operand& o : d[QLatin1String(memo)]->operands) {
                const rpt::Derivation* read = prepared.derivations().at(o.derivation);
                ASSERT_NE(read, nullptr);
                EXPECT_EQ(sumOfRows(rows->rows(read->source)), read->value) << o.label.toStdString();
            }
    }
}

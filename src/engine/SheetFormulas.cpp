/*
 * Writes a computed figure as a spreadsheet formula, and a figure read from the database as a
 * note. sheetFormula() copies the derivation's rule, replacing each #n by operand n: a cell
 * reference where operandCell() finds one, otherwise a number from literal().
 */
#include "engine/SheetFormulas.h"

#include <algorithm>

namespace rpt {

QString sheetColumnName(int col)
{
    QString letters;
    // Letters have no zero, hence the c - 1: col 25 gives "Z"; col 27 gives "B", then "A" in
    // front, so "AB".
    for (int c = col + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters;
}

QString sheetCellName(int row, int col) { return sheetColumnName(col) + QString::number(row + 1); }

namespace {

QString literal(double v)
{
    // 17 digits give back the same double; the parentheses keep a minus sign apart from an
    // operator before it, as in 5-(-3).
    const QString n = QString::number(v, 'g', 17);
    return v < 0 ? QStringLiteral("(%1)").arg(n) : n;
}

const SheetFigureCell* operandCell(const std::vector<SheetFigureCell>& cells, quint32 derivation, const SheetFigureCell& from)
{
    // With the figure at orders 4 and 9 and the operand at 2 and 7, the figure at 9 takes 7;
    // without 7 it takes none, since 2 is not above 4.
    qsizetype floor = -1;  // where the figure appeared last before: the block before ends there
    for (const SheetFigureCell& c : cells)
        if (c.derivation == from.derivation && c.order < from.order) floor = std::max(floor, c.order);
    const SheetFigureCell* best = nullptr;
    for (const SheetFigureCell& c : cells)
        if (c.derivation == derivation && c.order < from.order && c.order > floor && (!best || c.order > best->order)) best = &c;
    return best;
}

} // namespace

QString sheetFormula(const DerivationTable& derivations, const SheetFigureCell& cell, const std::vector<SheetFigureCell>& cells)
{
    const Derivation* d = derivations.at(cell.derivation);
    if (!d || d->formula.isEmpty()) return {};
    QString out = QStringLiteral("=");
    const QString& f = d->formula;
    for (qsizetype i = 0; i < f.size();) {
        if (f[i] == u'#') {
            qsizetype j = i + 1;
            while (j < f.size() && f[j].isDigit()) ++j;
            // A # with no digits reads as 0 and, like a number past the operands, voids the whole
            // formula.
            const qsizetype n = f.mid(i + 1, j - i - 1).toLongLong();
            if (n < 1 || n > d->operands.size()) return {};
            const Derivation::Operand& op = d->operands[n - 1];
            const SheetFigureCell* ref = op.derivation && cell.order >= 0 ? operandCell(cells, op.derivation, cell) : nullptr;
            out += ref ? sheetCellName(ref->row, ref->col) : literal(op.value);
            i = j;
        } else if (f.mid(i, 4) == QLatin1String("min(")) {
            out += QStringLiteral("MIN(");
            i += 4;
        } else {
            if (!f[i].isSpace()) out += f[i];
            ++i;
        }
    }
    return out;
}

QString sheetSourceNote(const Derivation& d)
{
    QString note = d.label + QStringLiteral(": ") + d.source.question;
    QStringList parameters;
    for (const auto& [name, value] : d.source.parameters) parameters << name + QStringLiteral(" ") + value;
    if (!parameters.isEmpty()) note += QStringLiteral(" (") + parameters.join(QStringLiteral(", ")) + QStringLiteral(")");
    // A negative count is left out of the note; 0 still prints "0 filas".
    if (d.source.rows >= 0)
        note += d.source.rows == 1 ? QStringLiteral("; 1 fila") : QStringLiteral("; %1 filas").arg(d.source.rows);
    return note + QStringLiteral(".");
}

} // namespace rpt

#pragma once
// The sheet's figures that were computed from other figures become formulas over the cells of
// those figures, so that a spreadsheet program shows the same numbers and the rule behind
// them; a figure read from the database gets a note saying where. A pure step beside SheetGrid:
// it knows cells by their row and column, not the spreadsheet library.

#include "engine/Derivation.h"

#include <QString>
#include <vector>

namespace rpt {

struct SheetFigureCell
{
    int row = 0, col = 0;       // in the sheet
    quint32 derivation = 0;     // index from 1 into the document's derivations
    qsizetype order = -1;       // its text's place among its page's items
};

// A column's letters ("A", …, "Z", "AA", …), from 0.
QString sheetColumnName(int col);

// "A1" style reference of a cell (row and column from 0).
QString sheetCellName(int row, int col);

// The formula of a figure in `cell` ("=" and the rule over the cells of its operands), or an
// empty text when its derivation is no formula. An operand printed in the figure's own block
// is referred to by its cell: among `cells`, the last one with its derivation drawn before the
// figure and after the figure's previous appearance (the block before), so that a block cut by
// a page, whose operands are on the page before, gets no other block's cells. Any other
// operand, and the rule's constants, are written as numbers.
QString sheetFormula(const DerivationTable& derivations, const SheetFigureCell& cell,
                     const std::vector<SheetFigureCell>& cells);

// The note of a figure read from the database: its question, parameters and rows.
QString sheetSourceNote(const Derivation& derivation);

} // namespace rpt

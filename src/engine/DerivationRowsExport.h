#pragma once
// The rows behind a figure written for a spreadsheet program. Both files are written beside
// the name asked for and moved there when complete, and throw ReportError naming the file.

#include "engine/Derivation.h"
#include "platform/SysUtils.h"

namespace rpt {

// Whether a row's value is a number (the providers' integers and doubles).
bool isNumberValue(const QVariant& v);

// The sum of the total column over the rows (0 when there is none), in the rows' order.
double rowsSum(const DerivationRows& rows);

// CSV: UTF-8 with a byte-order mark, a header line, numbers with the settings' decimal
// separator and no grouping, dates in their short date format; fields are separated by ';'
// where the decimal separator is a comma (what a spreadsheet of that locale reads), else ','.
void writeRowsCsv(const DerivationRows& rows, const QString& path, const TFormatSettings& settings);

// XLSX: one sheet named after the figure, a bold header, numbers and dates as values, and a
// total line whose cell sums the total column, with the figure beside it when its rule makes
// more of the sum than the sum itself.
void writeRowsXlsx(const DerivationRows& rows, const QString& figure, const QString& path, const TFormatSettings& settings);

} // namespace rpt

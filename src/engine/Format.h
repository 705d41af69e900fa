#pragma once
// How values print: the host's date format and number separators, and memo display formats.

#include "engine/Components.h"

#include <QLocale>
#include <QString>
#include <QVariant>

namespace rpt {

struct FormatSettings
{
    QString shortDateFormat;    // Qt date pattern, e.g. "dd/MM/yyyy"
    QString timeFormat;         // Qt time pattern, e.g. "HH:mm:ss"
    QString decimalSeparator;
    QString thousandSeparator;
    QString currencyString;
    int currencyFormat = 2;     // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    int currencyDecimals = 2;

    static FormatSettings fromLocale(const QLocale& locale = QLocale());
};

// Text of a value with no display format: dates in the short date format, reals with the
// decimal separator and no grouping, null as empty text.
QString formatPlain(const QVariant& value, const FormatSettings& settings);

// Text of a bracketed value under a memo's display format. A value the format does not fit
// (a text under a numeric format) prints plain.
QString formatValue(const QVariant& value, const DisplayFormat& format, const FormatSettings& settings);

// "%[-][width][.precision]type" with type d, n (grouped), m (money), f, e, g, s; text around the
// specifier is kept. Throws ReportError for a malformed specifier.
QString formatNumber(const QString& pattern, double value, const FormatSettings& settings);

} // namespace rpt

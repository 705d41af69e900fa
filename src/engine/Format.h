#pragma once
// How values print under memo display formats. The settings are the platform's (the user's
// date format, time format and separators); the engine keeps none of its own.

#include "engine/ReportObjects.h"
#include "platform/SysUtils.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace rpt {

// Text of a value with no display format: dates in the short date format, reals with the
// decimal separator and no grouping, null as empty text.
QString formatPlain(const QVariant& value, const TFormatSettings& settings);

// Text of a bracketed value under a memo's display format. A value the format does not fit
// (a text under a numeric format) prints plain.
QString formatValue(const QVariant& value, const DisplayFormat& format, const TFormatSettings& settings);

// When a memo's whole text is one value printed as formatValue prints it, what that text shows:
// a number or a date, as value (a date as its serial) and format. False for anything else:
// texts, booleans, formats a spreadsheet has no equivalent for.
bool printedValue(const QVariant& value, const DisplayFormat& format, const TFormatSettings& settings, double& number,
                  ValueFormat& out);

// Date-time serial: days since 30 December 1899, the time of day as the fraction.
double dateTimeSerial(const QDate& date, const QTime& time = QTime(0, 0));

// "%[-][width][.precision]type" with type d, n (grouped), m (money), f, e, g, s; text around the
// specifier is kept. Throws ReportError for a malformed specifier.
QString formatNumber(const QString& pattern, double value, const TFormatSettings& settings);

} // namespace rpt

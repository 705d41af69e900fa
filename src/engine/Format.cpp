/*
 * Turns values into the text a memo prints, and works out the number or date such a text stands
 * for. formatValue picks a route from the display format and the value's type: numbers go to
 * formatNumber, dates and times to Qt's own patterns, and what does not fit to formatPlain.
 * printedValue follows the same routes but hands back a number and a ValueFormat instead of text,
 * so a change to one has to be matched in the other. Real numbers are first written in the C
 * locale and then given the separators of the settings passed in.
 */
#include "engine/Format.h"

#include "engine/ReportError.h"

#include <QDateTime>
#include <cmath>

namespace rpt {

namespace {

// The types are listed by hand because a QVariant also converts texts and booleans to double.
// Those stay out: texts go through TryStrToFloat and booleans print as words.
bool isNumeric(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Long: case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool hasNonZeroDigit(const QString& text)
{
    for (QChar c : text)
        if (c.isDigit() && c != QLatin1Char('0'))
            return true;
    return false;
}

// Fixed notation with the host's separators; the sign is left to the caller.
QString fixed(double absValue, int decimals, bool grouped, const TFormatSettings& s)
{
    // The C locale writes '.' and no grouping, so the one point found is where the decimals begin.
    // With zero decimals there is no point and the whole text is the integer part.
    const QString c = QLocale::c().toString(absValue, 'f', decimals);
    const qsizetype dot = c.indexOf(QLatin1Char('.'));
    QString intPart = dot < 0 ? c : c.left(dot);
    if (grouped)
        intPart = groupDigits(intPart, s.ThousandSeparator);
    return dot < 0 ? intPart : intPart + s.DecimalSeparator + c.mid(dot + 1);
}

// The minus goes before the whole amount, currency included: -5 with two decimals, "$" and
// CurrencyFormat 0 gives -$5.00 when the separator is a point. A CurrencyFormat other than 0, 1 or
// 3 puts the currency first with a space. printedValue repeats this switch for its prefix and
// suffix, so the two must agree.
QString money(double value, int decimals, const TFormatSettings& s)
{
    const QString digits = fixed(std::fabs(value), decimals, true, s);
    QString body;
    switch (s.CurrencyFormat) {
    case 0: body = s.CurrencyString + digits; break;
    case 1: body = digits + s.CurrencyString; break;
    case 3: body = digits + QLatin1Char(' ') + s.CurrencyString; break;
    default: body = s.CurrencyString + QLatin1Char(' ') + digits; break;
    }
    return value < 0 && hasNonZeroDigit(digits) ? QLatin1Char('-') + body : body;
}

} // namespace

QString formatPlain(const QVariant& value, const TFormatSettings& s)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // The shortest form has the fewest digits that read back as the same double, and 'f' keeps
        // large values out of exponent notation.
        QString c = QLocale::c().toString(d, 'f', QLocale::FloatingPointShortest);
        return c.replace(QLatin1Char('.'), s.DecimalSeparator);
    }
    case QMetaType::QDate:
        return value.toDate().toString(s.ShortDateFormat);
    case QMetaType::QTime:
        return s.formatTime(value.toTime());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        QString t = dt.date().toString(s.ShortDateFormat);
        // Midnight counts as no time of day, so such a value prints as a date alone; plainValue
        // makes the same choice.
        if (dt.time() != QTime(0, 0))
            t += QLatin1Char(' ') + s.formatTime(dt.time());
        return t;
    }
    case QMetaType::QByteArray:
        return {};
    default:
        return value.toString();
    }
}

// Copies the pattern through and replaces its specifier, reading in order the '-', the width, the
// precision and the type letter. "%8.2f" with 3.14159 gives 3.14 with four blanks before it. A
// pattern without a specifier comes back as plain text and the value is not shown.
QString formatNumber(const QString& pattern, double value, const TFormatSettings& s)
{
    QString out;
    bool done = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar ch = pattern[i];
        if (ch != QLatin1Char('%')) {
            out += ch;
            continue;
        }
        // "%%" is a literal percent sign. It is tested before the one-value rule, so "%.0f%%" with
        // 50 prints 50%.
        if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('%')) {
            out += ch;
            ++i;
            continue;
        }
        if (done)
            throw ReportError(QStringLiteral("Formato \"%1\": más de un valor").arg(pattern));
        qsizetype j = i + 1;
        const bool leftAlign = j < pattern.size() && pattern[j] == QLatin1Char('-');
        if (leftAlign)
            ++j;
        int width = 0;
        while (j < pattern.size() && pattern[j].isDigit())
            width = width * 10 + pattern[j++].digitValue();
        // -1 means that no precision was written, which leaves the default to each type; a '.'
        // without digits means zero.
        int precision = -1;
        if (j < pattern.size() && pattern[j] == QLatin1Char('.')) {
            ++j;
            precision = 0;
            while (j < pattern.size() && pattern[j].isDigit())
                precision = precision * 10 + pattern[j++].digitValue();
        }
        // A pattern that ends before its type letter, such as "%.2", has to fail here, before
        // pattern[j] is read.
        if (j >= pattern.size() || width > 255 || precision > 18)
            throw ReportError(QStringLiteral("Formato \"%1\" no válido").arg(pattern));
        const QChar type = pattern[j].toLower();
        QString text;
        switch (type.unicode()) {
        // The fraction is dropped, not rounded: 2.9 prints 2 and -0.5 prints 0. Precision is a
        // minimum count of digits, filled before the sign goes on, so -7 under "%.3d" prints -007.
        case 'd': {
            const double r = std::trunc(value);
            text = QLocale::c().toString(std::fabs(r), 'f', 0);
            if (precision > text.size())
                text = QString(precision - text.size(), QLatin1Char('0')) + text;
            if (r < 0)
                text.prepend(QLatin1Char('-'));
            break;
        }
        case 'n':
        case 'f': {
            const int dec = precision < 0 ? 2 : precision;
            text = fixed(std::fabs(value), dec, type == QLatin1Char('n'), s);
            if (value < 0 && hasNonZeroDigit(text))
                text.prepend(QLatin1Char('-'));
            break;
        }
        case 'm':
            text = money(value, precision < 0 ? s.CurrencyDecimals : precision, s);
            break;
        case 'e':
        case 'g': {
            // The signed value goes in, so the conversion writes the minus itself; the fixed types
            // pass the absolute value and add it afterwards.
            text = QLocale::c().toString(value, type.toLatin1(), precision < 0 ? 15 : precision);
            text.replace(QLatin1Char('.'), s.DecimalSeparator);
            break;
        }
        case 's':
            text = formatPlain(value, s);
            break;
        default:
            throw ReportError(QStringLiteral("Formato \"%1\": tipo '%2' desconocido").arg(pattern, type));
        }
        // Width is a minimum: a longer text is kept whole, not cut.
        if (text.size() < width)
            text = leftAlign ? text.leftJustified(width) : text.rightJustified(width);
        out += text;
        done = true;
        // Leaves i on the type letter; the loop's own step moves past it.
        i = j;
    }
    return out;
}

// The time is added forwards even before the epoch: 29 December 1899 at 18:00 is -1 + 0.75 =
// -0.25.
double dateTimeSerial(const QDate& date, const QTime& time)
{
    return qDateToDateTime(date) + time.msecsSinceStartOfDay() / 86400000.0;
}

namespace {

// What formatPlain shows of a number, a date or a time.
bool plainValue(const QVariant& value, const TFormatSettings& s, double& number, ValueFormat& out)
{
    out = {};
    switch (value.typeId()) {
    case QMetaType::QDate:
        if (!value.toDate().isValid())
            return false;
        number = dateTimeSerial(value.toDate());
        out.kind = ValueFormat::Date;
        out.pattern = s.ShortDateFormat;
        return true;
    case QMetaType::QTime:
        if (!value.toTime().isValid())
            return false;
        // This date is day zero of the serial, so only the time's fraction is left: 06:00 gives
        // 0.25.
        number = dateTimeSerial(QDate(1899, 12, 30), value.toTime());
        out.kind = ValueFormat::Time;
        out.pattern = s.LongTimeFormat;
        return true;
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid())
            return false;
        number = dateTimeSerial(dt.date(), dt.time());
        out.kind = dt.time() == QTime(0, 0) ? ValueFormat::Date : ValueFormat::DateTime;
        out.pattern = dt.time() == QTime(0, 0) ? s.ShortDateFormat : s.ShortDateFormat + QLatin1Char(' ') + s.LongTimeFormat;
        return true;
    }
    default:
        if (!isNumeric(value))
            return false;
        // number is written before the test for infinity and NaN, so it means something only when
        // the result is true.
        number = value.toDouble();
        out.kind = ValueFormat::Number;
        return std::isfinite(number);
    }
}

} // namespace

// Follows formatValue's choices without making the text. out and number may be partly filled when
// it returns false, so callers use them only on true. A pattern that formatNumber would throw on
// for its unknown type gives false here.
bool printedValue(const QVariant& value, const DisplayFormat& format, const TFormatSettings& s, double& number,
                  ValueFormat& out)
{
    out = {};
    if (!value.isValid() || value.isNull())
        return false;
    if (format.kind == DisplayFormat::None || format.format.isEmpty())
        return plainValue(value, s, number, out);
    switch (format.kind) {
    case DisplayFormat::Numeric: {
        double d = 0;
        if (isNumeric(value)) {
            d = value.toDouble();
        } else if (value.typeId() == QMetaType::QString) {
            if (!TryStrToFloat(value.toString(), d, s))
                return false;
        } else {
            return plainValue(value, s, number, out);
        }
        if (!std::isfinite(d))
            return false;
        // One specifier and nothing around it but the blanks of its width.
        const QString pattern = format.format.trimmed();
        qsizetype j = 1;
        if (!pattern.startsWith(QLatin1Char('%')))
            return false;
        if (j < pattern.size() && pattern[j] == QLatin1Char('-'))
            ++j;
        while (j < pattern.size() && pattern[j].isDigit())
            ++j;
        int precision = -1;
        if (j < pattern.size() && pattern[j] == QLatin1Char('.')) {
            precision = 0;
            while (++j < pattern.size() && pattern[j].isDigit())
                precision = precision * 10 + pattern[j].digitValue();
        }
        // The type letter has to be the last character: "%.2n" stops at j = 3 with size 4 and
        // passes, while "%.2n kg" and the unfinished "%.2" do not.
        if (j != pattern.size() - 1 || precision > 18)
            return false;
        out.kind = ValueFormat::Number;
        switch (pattern[j].toLower().unicode()) {
        case 'd':
            // A precision above 1 can add leading zeros, which are part of the text but not of the
            // number and decimals handed back.
            if (precision > 1)
                return false;
            d = std::trunc(d);
            out.decimals = 0;
            break;
        case 'n':
        case 'f':
            out.decimals = qint8(precision < 0 ? 2 : precision);
            out.grouped = pattern[j].toLower() == QLatin1Char('n');
            break;
        case 'm':
            out.decimals = qint8(precision < 0 ? s.CurrencyDecimals : precision);
            out.grouped = true;
            switch (s.CurrencyFormat) {
            case 0: out.prefix = s.CurrencyString; break;
            case 1: out.suffix = s.CurrencyString; break;
            case 3: out.suffix = QLatin1Char(' ') + s.CurrencyString; break;
            default: out.prefix = s.CurrencyString + QLatin1Char(' '); break;
            }
            break;
        case 'g':
            // Fewer than 15 significant digits can round the text away from the number; 15 is what
            // formatNumber uses by default.
            if (precision >= 0 && precision < 15)
                return false;
            break;
        case 's':
            return plainValue(value, s, number, out);
        default:
            return false;
        }
        number = d;
        return true;
    }
    case DisplayFormat::Date:
    case DisplayFormat::Time: {
        const int t = value.typeId();
        const bool date = format.kind == DisplayFormat::Date;
        // A value of the other sort, such as a QDate under a time format, prints plain in
        // formatValue, so it is described as plain here too.
        if (t != QMetaType::QDateTime && t != (date ? QMetaType::QDate : QMetaType::QTime))
            return plainValue(value, s, number, out);
        if (!plainValue(value, s, number, out))
            return false;
        // plainValue calls a date-time at midnight a Date, but the memo's own pattern may show the
        // time, so the kind is set again from the value's type.
        out.kind = date ? (t == QMetaType::QDateTime ? ValueFormat::DateTime : ValueFormat::Date) : ValueFormat::Time;
        // Under a time format only the time of day stays. floor rather than truncation keeps this
        // right before the epoch: -0.25 - (-1) = 0.75, which is 18:00.
        if (!date)
            number -= std::floor(number);
        out.pattern = format.format;
        return true;
    }
    case DisplayFormat::None:
        break;
    }
    return false;
}

// A malformed numeric pattern leaves here as formatNumber's ReportError. It is parsed only once
// there is a number to print, so a text that does not read as one prints as it is without the
// pattern being checked.
QString formatValue(const QVariant& value, const DisplayFormat& format, const TFormatSettings& s)
{
    if (format.kind == DisplayFormat::None || format.format.isEmpty() || !value.isValid() || value.isNull())
        return formatPlain(value, s);
    switch (format.kind) {
    case DisplayFormat::Numeric: {
        if (isNumeric(value))
            return formatNumber(format.format, value.toDouble(), s);
        if (value.typeId() == QMetaType::QString) {
            double d = 0;
            if (TryStrToFloat(value.toString(), d, s))
                return formatNumber(format.format, d, s);
        }
        return formatPlain(value, s);
    }
    case DisplayFormat::Date:
        // A QDate becomes midnight of its day here, so time fields in the pattern still print.
        if (value.typeId() == QMetaType::QDate || value.typeId() == QMetaType::QDateTime)
            return value.toDateTime().toString(format.format);
        return formatPlain(value, s);
    case DisplayFormat::Time:
        if (value.typeId() == QMetaType::QTime || value.typeId() == QMetaType::QDateTime)
            return value.toTime().toString(format.format);
        return formatPlain(value, s);
    case DisplayFormat::None:
        break;
    }
    return formatPlain(value, s);
}

} // namespace rpt

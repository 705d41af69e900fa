/*
 * Keeps one process-wide set of locale rules and converts dates and numbers to and from text with
 * it. A date is a double that counts days from a fixed epoch; the calendar helpers do their
 * arithmetic against that epoch, and the text functions build on them. The Try functions report
 * failure by their result, and their throwing partners wrap them and raise EConvertError.
 * FormatSettings is filled at static initialisation and read whenever a conversion needs it, so a
 * change shows at once; no lock guards it, so change it only while no other thread converts.
 */
#include "platform/SysUtils.h"
#include "platform/Exception.h"
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdio>

PLATFORM_BEGIN_NAMESPACE

namespace {
// Day zero of the serials: 2 is 1 January 1900, 36526 is 1 January 2000, and earlier dates are
// negative.
const QDate kEpoch(1899, 12, 30);

// Short dates with fixed widths: two-digit day and month, four-digit year, so that typed
// and shown dates line up and no century is guessed.
QString fixedWidthDate(QString f)
{
    f.replace(QRegularExpression("y+"), "yyyy");
    // The lookarounds match only a letter standing alone, so "dd" and "MMM" stay as they are:
    // "d/M/yy" becomes "dd/MM/yyyy".
    f.replace(QRegularExpression("(?<!d)d(?!d)"), "dd");
    f.replace(QRegularExpression("(?<!M)M(?!M)"), "MM");
    return f;
}

// Qt's "AP" and "A" upper-case the marker ("P. M."); "Ap" writes the locale's own as it is.
QString ownDayTimeMarkers(const QString& f)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < f.size(); ++i) {
        const QChar c = f[i];
        // Text between apostrophes is literal in a Qt pattern, so an "a" inside it must pass
        // unchanged.
        if (c == u'\'') quoted = !quoted;
        if (quoted || (c != u'a' && c != u'A')) { out += c; continue; }
        // Skips the p of a two-letter marker, which would otherwise be copied after the
        // replacement: "h:mm AP" gives "h:mm Ap".
        if (i + 1 < f.size() && (f[i + 1] == u'p' || f[i + 1] == u'P')) ++i;
        out += QStringLiteral("Ap");
    }
    return out;
}
}

TFormatSettings TFormatSettings::fromLocale(const QLocale& locale)
{
    TFormatSettings s;
    QString f = locale.dateFormat(QLocale::ShortFormat);
    // TryStrToDate reads months as digits only, so the C locale or a blank pattern gets a numeric
    // one.
    if (locale.language() == QLocale::C || f.trimmed().isEmpty()) f = "dd/MM/yyyy";
    s.ShortDateFormat = fixedWidthDate(f);
    s.DateSeparator = '/';
    for (QChar c : s.ShortDateFormat)
        if (!c.isLetter()) { s.DateSeparator = c; break; }
    s.LongTimeFormat = locale.language() == QLocale::C ? QStringLiteral("HH:mm:ss")
                                                        : locale.timeFormat(QLocale::LongFormat);
    s.LongTimeFormat.remove(QRegularExpression("\\s*t+$"));  // no time-zone names
    s.LongTimeFormat = ownDayTimeMarkers(s.LongTimeFormat);
    if (s.LongTimeFormat.trimmed().isEmpty()) s.LongTimeFormat = "HH:mm:ss";
    s.DecimalSeparator = locale.decimalPoint().isEmpty() ? QChar('.') : locale.decimalPoint().at(0);
    s.ThousandSeparator = locale.groupSeparator().isEmpty() ? QChar(',') : locale.groupSeparator().at(0);
    if (s.ThousandSeparator == QChar(0x00A0) || s.ThousandSeparator == QChar(0x202F)) s.ThousandSeparator = ' ';
    // The suite's amounts are pesos whatever the desktop's language.
    s.CurrencyString = "$";
    // A sample amount is formatted and inspected for the sign's place: "1 $" doesn't start with
    // the sign and has a space, so the result is 3. The no-break space is tested too, since
    // locales often use it there.
    const QString sample = locale.toCurrencyString(1.0, s.CurrencyString, 0);
    const bool before = sample.startsWith(s.CurrencyString);
    const bool spaced = sample.contains(QChar(u' ')) || sample.contains(QChar(0x00A0));
    s.CurrencyFormat = before ? (spaced ? 2 : 0) : (spaced ? 3 : 1);
    s.locale = locale;
    return s;
}

// The order against globals of other source files isn't fixed, so their initialisers must not rely
// on these settings.
TFormatSettings FormatSettings = TFormatSettings::fromLocale(QLocale::system());

void resetFormatSettings() { FormatSettings = TFormatSettings::fromLocale(QLocale::system()); }

TDateTime EncodeDate(int year, int month, int day)
{
    const QDate d(year, month, day);
    // QDate accepts years outside 1 to 9999, so the range is tested apart; isValid catches days
    // such as 30 February.
    if (year < 1 || year > 9999 || !d.isValid())
        throw EConvertError(QStringLiteral("Fecha no válida: año %1, mes %2, día %3").arg(year).arg(month).arg(day));
    return static_cast<TDateTime>(kEpoch.daysTo(d));
}

// floor, not truncation, keeps the time of day counting forward before the epoch: -0.25 is day -1,
// 29 December 1899, at 18:00.
QDate dateTimeToQDate(TDateTime d) { return kEpoch.addDays(static_cast<qint64>(std::floor(d))); }

void DecodeDate(TDateTime d, int& year, int& month, int& day)
{
    dateTimeToQDate(d).getDate(&year, &month, &day);
}

TDateTime qDateToDateTime(const QDate& d) { return static_cast<TDateTime>(kEpoch.daysTo(d)); }

TDateTime qDateTimeToDateTime(const QDateTime& dt)
{
    const QTime t = dt.time();
    return qDateToDateTime(dt.date()) + t.msecsSinceStartOfDay() / 86400000.0;
}

QDateTime dateTimeToQDateTime(TDateTime d)
{
    const double day = std::floor(d);
    // Rounded because a double rarely holds the fraction exactly, and cutting it could show the
    // second before. The result can reach 86400000; addMSecs then carries into the next day, which
    // a QTime could not hold.
    const qint64 ms = std::llround((d - day) * 86400000.0);
    return QDateTime(dateTimeToQDate(d), QTime(0, 0)).addMSecs(ms);
}

TDateTime Date() { return qDateToDateTime(QDate::currentDate()); }

QString DateToStr(TDateTime d) { return dateTimeToQDate(d).toString(FormatSettings.ShortDateFormat); }

QString DateTimeToStr(TDateTime d)
{
    if (d == std::floor(d)) return DateToStr(d);
    return DateToStr(d) + ' ' + FormatSettings.formatTime(dateTimeToQDateTime(d).time());
}

bool TryStrToDate(const QString& text, TDateTime& out)
{
    // Day, month and year are read in the order of the short date format; one- or
    // two-digit day and month, two- or four-digit year, separated by the date separator.
    const QString fmt = FormatSettings.ShortDateFormat;
    const int pd = fmt.indexOf('d'), pm = fmt.indexOf('M'), py = fmt.indexOf('y');
    if (pd < 0 || pm < 0 || py < 0) return false;
    QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 32) return false;
    QStringList parts;
    QString cur;
    for (QChar c : t) {
        // Digits of other scripts are refused. Besides the configured separator, '/', '-' and '.'
        // are accepted, even mixed. An empty piece, as in "1//2024", is caught by the length check
        // below.
        if (c.isDigit() && c.unicode() < 128) cur += c;
        else if (c == FormatSettings.DateSeparator || c == '/' || c == '-' || c == '.') { parts << cur; cur.clear(); }
        else return false;
    }
    parts << cur;
    if (parts.size() != 3) return false;
    for (const QString& p : parts)
        if (p.isEmpty() || p.size() > 4) return false;
    struct Pos { int at; char what; };
    Pos order[3] = {{pd, 'd'}, {pm, 'M'}, {py, 'y'}};
    // Sorting by position gives the reading order: in "yyyy-MM-dd" the letters stand at 0, 5 and
    // 8, so the first part typed is the year.
    std::sort(std::begin(order), std::end(order), [](Pos a, Pos b) { return a.at < b.at; });
    int y = 0, m = 0, d = 0;
    for (int i = 0; i < 3; ++i) {
        const int v = parts[i].toInt();
        if (order[i].what == 'd') { if (parts[i].size() > 2) return false; d = v; }
        else if (order[i].what == 'M') { if (parts[i].size() > 2) return false; m = v; }
        else {
            if (parts[i].size() == 2) {
                // Two-digit years fall in the century window around today, as the platform does.
                const int now = QDate::currentDate().year();
                // Starts in the current century and moves by 100 into the window from now - 49 to
                // now + 50. With now at 2025, 75 stays 2075 and 76 becomes 1976; with now at 2060,
                // 05 becomes 2105.
                y = (now / 100) * 100 + v;
                if (y > now + 50) y -= 100;
                else if (y <= now - 50) y += 100;
            } else if (parts[i].size() == 4) y = v;
            else return false;
        }
    }
    const QDate qd(y, m, d);
    if (y < 1 || !qd.isValid()) return false;
    // Written only once the whole date has passed, so a failure leaves the caller's value alone.
    out = qDateToDateTime(qd);
    return true;
}

TDateTime StrToDate(const QString& text)
{
    TDateTime d;
    if (!TryStrToDate(text, d))
        throw EConvertError(QStringLiteral("'%1' no es una fecha válida").arg(text));
    return d;
}

TDateTime StrToDateTime(const QString& text)
{
    const QString t = text.trimmed();
    // Splits at the first blank only, because the time may hold blanks itself, as in "3:05:00 p.
    // m.".
    const int sp = t.indexOf(' ');
    if (sp < 0) return StrToDate(t);
    const TDateTime d = StrToDate(t.left(sp));
    // The locale's parser comes first because it knows the day-time markers that formatTime
    // writes; "H:mm:ss" is the fallback for 24-hour text under a 12-hour locale.
    const QTime tm = FormatSettings.locale.toTime(t.mid(sp + 1).trimmed(), FormatSettings.LongTimeFormat);
    const QTime tm2 = tm.isValid() ? tm : QTime::fromString(t.mid(sp + 1).trimmed(), "H:mm:ss");
    if (!tm2.isValid()) throw EConvertError(QStringLiteral("'%1' no es una fecha y hora válida").arg(text));
    return d + tm2.msecsSinceStartOfDay() / 86400000.0;
}

static bool parseInt64(const QString& text, qint64& out)
{
    // Leading blanks are allowed, trailing ones are not, as the platform's integer reading does.
    int i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    const QString t = text.mid(i);
    if (t.isEmpty() || t.size() > 21) return false;
    // Qt's own conversion tolerates surrounding white space, so this scan is what refuses "12 ". A
    // sign alone passes here and fails in toLongLong, as do values beyond 64 bits.
    for (int k = 0; k < t.size(); ++k) {
        const QChar c = t[k];
        if (!((c >= '0' && c <= '9') || (k == 0 && (c == '-' || c == '+')))) return false;
    }
    bool ok = false;
    out = t.toLongLong(&ok);
    return ok;
}

bool TryStrToInt(const QString& text, int& out)
{
    qint64 v;
    // Read as 64 bits first, so that 2147483648 is seen and refused instead of wrapping.
    if (!parseInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

int StrToInt(const QString& text)
{
    int v;
    if (!TryStrToInt(text, v)) throw EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(text));
    return v;
}

qint64 StrToInt64(const QString& text)
{
    qint64 v;
    if (!parseInt64(text, v)) throw EConvertError(QStringLiteral("'%1' no es un valor entero válido").arg(text));
    return v;
}

QString IntToStr(qint64 v) { return QString::number(v); }

bool TryStrToFloat(const QString& text, double& out) { return TryStrToFloat(text, out, FormatSettings); }

bool TryStrToFloat(const QString& text, double& out, const TFormatSettings& settings)
{
    QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 64) return false;
    // Group separators aren't removed: with a decimal comma, "1.234,5" turns into "1.234.5" and
    // fails.
    t.replace(settings.DecimalSeparator, '.');
    for (QChar c : t)
        if (!(c.isDigit() || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    bool ok = false;
    out = QLocale::c().toDouble(t, &ok);
    return ok && std::isfinite(out);
}

double StrToFloat(const QString& text)
{
    double v;
    if (!TryStrToFloat(text, v)) throw EConvertError(QStringLiteral("'%1' no es un valor numérico válido").arg(text));
    return v;
}

QString FloatToStr(double v)
{
    if (!std::isfinite(v)) return std::isnan(v) ? QStringLiteral("NAN") : (v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF"));
    if (v == 0.0) return QStringLiteral("0");
    // Qt's conversion, not printf: the C library follows LC_NUMERIC, which QApplication sets
    // from the user's locale (a decimal comma there would break the parse below).
    QString s = QString::number(v, 'e', 14);  // 15 significant digits
    const bool neg = s.startsWith('-');
    if (neg) s.remove(0, 1);
    const int e = s.indexOf('e');
    QString digits = s.left(e).remove('.');
    const int exp = s.mid(e + 1).toInt();
    while (digits.size() > 1 && digits.endsWith('0')) digits.chop(1);
    QString intPart, frac;
    // 1234.5 has digits "12345" and point 4, giving "1234" and "5"; 0.00125 has "125" and -2,
    // giving "0" and "00125"; 1.5e6 has "15" and 7, giving "1500000".
    const int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
        intPart = "0";
        frac = QString(-point, '0') + digits;
    } else if (point >= digits.size()) {
        intPart = digits + QString(point - digits.size(), '0');
    } else {
        intPart = digits.left(point);
        frac = digits.mid(point);
    }
    QString out = intPart;
    if (!frac.isEmpty()) out += FormatSettings.DecimalSeparator + frac;
    if (neg) out.prepend('-');
    return out;
}

namespace {

// A picture format split once into its literals and the digit section's rules.
struct Picture
{
    QString prefix, suffix;
    bool group = false;
    int minInt = 0, minFrac = 0, maxFrac = 0;
};

Picture parsePicture(const QString& format)
{
    // Prefix literals, the digit section, suffix literals.
    Picture p;
    QString section;
    bool inDigits = false, afterDigits = false;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // A quoted literal may hold '0' or '.', so it is lifted out before those are read as
        // digits. It also ends the digit section, and an unclosed quote runs to the end of the
        // format.
        if (c == '"' || c == '\'') {
            const int close = format.indexOf(c, i + 1);
            const QString lit = format.mid(i + 1, (close < 0 ? format.size() : close) - i - 1);
            (afterDigits || inDigits ? p.suffix : p.prefix) += lit;
            if (inDigits) { inDigits = false; afterDigits = true; }
            i = close < 0 ? format.size() : close;
            continue;
        }
        if (c == '0' || c == '#' || c == ',' || c == '.') {
            if (afterDigits) { p.suffix += c; continue; }
            inDigits = true;
            section += c;
        } else {
            if (inDigits) { inDigits = false; afterDigits = true; }
            (afterDigits ? p.suffix : p.prefix) += c;
        }
    }
    const int dot = section.indexOf('.');
    const QString intSec = dot < 0 ? section : section.left(dot);
    const QString fracSec = dot < 0 ? QString() : section.mid(dot + 1).remove(',');
    // "$ #,##0.0#" gives the prefix "$ ", grouping, at least one integer digit and one to two
    // decimals.
    p.group = intSec.contains(',');
    p.minInt = int(intSec.count('0'));
    p.minFrac = int(fracSec.count('0'));
    p.maxFrac = int(fracSec.size());
    return p;
}

} // namespace

QString FormatFloat(const QString& format, double v)
{
    // Reports print every row with the same few pictures: the last one is kept split.
    thread_local QString lastFormat;
    thread_local Picture picture;
    if (format != lastFormat) {
        // Only the split picture is cached; separators are read from FormatSettings on each call,
        // so changing them needs no reset here. lastFormat is set after the parse, so an exception
        // can't pair it with the old picture.
        picture = parsePicture(format);
        lastFormat = format;
    }
    const Picture& p = picture;

    // Rounds once to the most decimals allowed, after which optional zeros are cut: 2.5 under
    // "0.0##" passes through "2.500" and ends as "2.5".
    const QString num = QString::number(std::fabs(v), 'f', p.maxFrac);  // not printf: see FloatToStr
    QString ip = num, fp;
    if (const int dot = num.indexOf('.'); dot >= 0) { ip = num.left(dot); fp = num.mid(dot + 1); }
    while (fp.size() > p.minFrac && fp.endsWith('0')) fp.chop(1);
    // Without a '0' before the point, a zero integer part vanishes: 0.5 under "#.00" is ".50".
    if (ip == "0" && p.minInt == 0) ip.clear();
    while (ip.size() < p.minInt) ip.prepend('0');
    // Grouping follows the zero padding so that padded digits are grouped too: with a comma
    // separator, 5 under "0,000" is "0,005".
    if (p.group) ip = groupDigits(ip, FormatSettings.ThousandSeparator);
    QString out = p.prefix + ip;
    if (!fp.isEmpty()) out += FormatSettings.DecimalSeparator + fp;
    out += p.suffix;
    // The sign is judged on the rounded text, so -0.001 under "0.00" shows no minus.
    const bool isZero = std::none_of(num.cbegin(), num.cend(), [](QChar c) { return c >= u'1' && c <= u'9'; });
    if (v < 0 && !isZero) out.prepend('-');
    return out;
}

QString groupDigits(const QString& digits, QChar separator)
{
    if (separator.isNull() || digits.size() <= 3) return digits;
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A separator goes where the digits left are a multiple of three: for seven digits, at i =
        // 1 and i = 4. The i > 0 test keeps six digits from starting with one. A sign would be
        // counted as a digit, so callers pass digits only.
        if (i > 0 && (n - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

// Unlike QString::trimmed, this keeps Unicode spaces such as U+00A0. On blank text the first loop
// reaches e, the second stops at once and the result is empty.
QString Trim(const QString& s)
{
    int b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20) ++b;
    while (e > b && s[e - 1].unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

bool isBlank(const QString& s) { return Trim(s).isEmpty(); }

PLATFORM_END_NAMESPACE

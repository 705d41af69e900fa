#pragma once
// Process-wide format settings and the date and number conversions that read and write
// them. Dates are serials: days since 30 December 1899, the fraction being the time of day.
#include "platform/Namespace.h"
#include "platform/Variant.h"
#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

PLATFORM_BEGIN_NAMESPACE

// How dates, times and numbers are written: the one source for the module's forms and for
// the report engine.
struct TFormatSettings {
    QString ShortDateFormat;   // Qt date pattern, four-digit years, e.g. "dd/MM/yyyy"
    QChar DateSeparator;
    QString LongTimeFormat;    // Qt time pattern, e.g. "HH:mm:ss" or "h:mm:ss Ap"
    QChar DecimalSeparator;
    QChar ThousandSeparator;
    QString CurrencyString;    // "$"
    int CurrencyFormat = 2;    // where it stands: 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    int CurrencyDecimals = 2;
    QLocale locale = QLocale::c();  // the locale read; its own day-time markers ("p. m.")

    // The user's locale (LC_ALL / LC_NUMERIC / LC_TIME / LANG through QLocale::system()).
    static TFormatSettings fromLocale(const QLocale& locale);

    QString formatTime(const QTime& t) const { return locale.toString(t, LongTimeFormat); }
};

// One copy per process; changeable at run time.
extern TFormatSettings FormatSettings;
void resetFormatSettings();  // back to the user's locale

// Calendar.
TDateTime EncodeDate(int year, int month, int day);  // EConvertError on an impossible date
void DecodeDate(TDateTime d, int& year, int& month, int& day);
TDateTime qDateToDateTime(const QDate& d);
TDateTime qDateTimeToDateTime(const QDateTime& dt);
QDate dateTimeToQDate(TDateTime d);
QDateTime dateTimeToQDateTime(TDateTime d);
TDateTime Date();    // today at midnight

// Text conversions with the process settings.
QString DateToStr(TDateTime d);
QString DateTimeToStr(TDateTime d);  // date only when there is no time part
TDateTime StrToDate(const QString& text);      // EConvertError "'x' no es una fecha válida"
TDateTime StrToDateTime(const QString& text);
bool TryStrToDate(const QString& text, TDateTime& out);

int StrToInt(const QString& text);             // EConvertError "'x' no es un valor entero válido"
qint64 StrToInt64(const QString& text);
bool TryStrToInt(const QString& text, int& out);
double StrToFloat(const QString& text);        // EConvertError "'x' no es un valor numérico válido"
bool TryStrToFloat(const QString& text, double& out);
bool TryStrToFloat(const QString& text, double& out, const TFormatSettings& settings);
QString IntToStr(qint64 v);

// 15 significant digits, plain decimal notation, no trailing zeros, the decimal separator.
QString FloatToStr(double v);
// Picture formats with '0', '#', ',' (grouping), '.' (decimal point) and quoted literals;
// a negative value gets its minus sign in front of the whole text.
QString FormatFloat(const QString& format, double v);
// Digits with the separator between groups of three, counted from the right: "1234567" -> "1.234.567".
QString groupDigits(const QString& digits, QChar separator);

// Trim: removes leading and trailing characters of code U+0020 or lower.
QString Trim(const QString& s);
bool isBlank(const QString& s);

PLATFORM_END_NAMESPACE

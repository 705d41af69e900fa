#include "FuzzEntries.h"

#include "engine/PreparedReport.h"
#include "engine/Report.h"
#include "module/Parametros.h"
#include "platform/Classes.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QLocale>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace fuzz {

namespace {

void require(bool ok, const char* what, const QString& detail = {})
{
    if (!ok)
        throw FuzzFinding(std::string(what) + (detail.isEmpty() ? "" : ": ") + detail.toStdString());
}

QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A plain prefix test with no word boundary, so "and x" and "ANDES" both count. The size test
// comes first because the three characters are indexed afterwards.
bool startsWithAnd(const QString& s)
{
    return s.size() >= 3 && s.left(3).compare(QLatin1String("AND"), Qt::CaseInsensitive) == 0 &&
           s[0].unicode() < 128 && s[1].unicode() < 128 && s[2].unicode() < 128;
}

// The process settings are global: every input chooses its own and puts them back after.
struct SettingsScope {
    TFormatSettings saved = FormatSettings;
    // Runs on a thrown FuzzFinding too, so one input's settings do not leak into the next one
    // replayed in the same process.
    ~SettingsScope() { FormatSettings = saved; }
};

// Bits 0 and 1 pick the date format and bit 2 the number separators; higher bits are ignored.
// Selector 6 gives index 2, "yyyy-MM-dd", with a decimal comma and a thousands point.
void useSettings(uint8_t selector)
{
    static const char* const dateFormats[] = {"dd/MM/yyyy", "MM/dd/yyyy", "yyyy-MM-dd", "dd.MM.yyyy"};
    const QString f = QString::fromLatin1(dateFormats[selector & 3]);
    FormatSettings.ShortDateFormat = f;
    // The separator is the first non-letter: "dd/MM/yyyy" has it at index 2, but "yyyy-MM-dd" has
    // a 'y' there and its '-' at index 4.
    FormatSettings.DateSeparator = f[2].isLetter() ? f[4] : f[2];
    FormatSettings.LongTimeFormat = QStringLiteral("HH:mm:ss");
    const bool comma = selector & 4;
    FormatSettings.DecimalSeparator = QLatin1Char(comma ? ',' : '.');
    FormatSettings.ThousandSeparator = QLatin1Char(comma ? '.' : ',');
}

// Only EConvertError counts as a refusal; another exception passes through and so is not mistaken
// for one.
template <class F>
bool refused(F&& f)
{
    try {
        f();
        return false;
    } catch (const EConvertError&) {
        return true;
    }
}

// The throwing and the non-throwing reader must accept the same texts and give the same date. An
// accepted date must also survive DateToStr under the settings chosen for this input.
void checkDate(const QString& t)
{
    TDateTime d = 0;
    const bool ok = TryStrToDate(t, d);
    TDateTime viaThrow = 0;
    require(refused([&] { viaThrow = StrToDate(t); }) == !ok, "StrToDate and TryStrToDate disagree", t);
    if (!ok)
        return;
    require(viaThrow == d, "StrToDate and TryStrToDate give different dates", t);
    const QString shown = DateToStr(d);
    TDateTime back = 0;
    require(TryStrToDate(shown, back) && back == d, "a shown date does not read back", t + " -> " + shown);
    // The result is dropped: a refusal is fine here, and what is looked for is a crash or another
    // kind of exception.
    refused([&] { StrToDateTime(t + QStringLiteral(" 10:20:30")); });
}

void checkInt(const QString& t)
{
    int i = 0;
    const bool ok = TryStrToInt(t, i);
    int viaThrow = 0;
    require(refused([&] { viaThrow = StrToInt(t); }) == !ok, "StrToInt and TryStrToInt disagree", t);
    if (ok) {
        require(viaThrow == i, "StrToInt and TryStrToInt give different values", t);
        require(StrToInt(IntToStr(i)) == i, "an integer does not read back", t);
    }
    qint64 wide = 0;
    // The 64-bit reader may accept a number too wide for int. The values are compared just when
    // both readers took the text.
    if (!refused([&] { wide = StrToInt64(t); }))
        require(!ok || wide == i, "StrToInt64 and StrToInt give different values", t);
}

void checkFloat(const QString& t)
{
    double v = 0;
    const bool ok = TryStrToFloat(t, v);
    double viaThrow = 0;
    require(refused([&] { viaThrow = StrToFloat(t); }) == !ok, "StrToFloat and TryStrToFloat disagree", t);
    if (!ok)
        return;
    // A text that reads as infinity or NaN is a finding, not a valid number.
    require(std::isfinite(v) && viaThrow == v, "StrToFloat gives a different or non-finite value", t);
    const QString shown = FloatToStr(v);
    double back = 0;
    // Texts longer than the reader takes are outside the round trip (far from payroll figures).
    if (shown.size() <= 64) {
        require(TryStrToFloat(shown, back), "FloatToStr gives a text StrToFloat refuses", shown);
        // The allowance is relative: for 1000 it is 1e-11, and zero has to read back as exactly
        // zero.
        require(std::fabs(back - v) <= std::fabs(v) * 1e-14, "a number does not read back", t + " -> " + shown);
    }
}

// A picture of digits only ('0', '#', ',', at most one '.') against an independent rounding.
void checkFormat(const QString& format, double v)
{
    // Called before the filters below, so odd pictures and NaN or infinite values still exercise
    // FormatFloat even though their result is not compared.
    const QString out = FormatFloat(format, v);
    if (!std::isfinite(v) || format.isEmpty() || format.count(u'.') > 1)
        return;
    for (QChar c : format)
        if (c != u'0' && c != u'#' && c != u',' && c != u'.')
            return;
    const qsizetype dot = format.indexOf(u'.');
    // Commas after the point are not digit places: "#,##0.00" and "0.0,0" both give 2 decimals.
    const int decimals = dot < 0 ? 0 : int(format.mid(dot + 1).remove(u',').size());
    if (decimals > 340)
        return;
    // Rounds the absolute value and puts the sign back, so -2.346 with 2 decimals becomes 2.35 and
    // then -2.35.
    const double expected = QString::number(std::fabs(v), 'f', decimals).toDouble() * (v < 0 ? -1 : 1);
    QString plain = out;
    // Thousands separators must go first. With a decimal comma, "1.234,50" becomes "1234,50" and
    // then "1234.50"; in the other order the new decimal point would be removed as well.
    plain.remove(FormatSettings.ThousandSeparator).replace(FormatSettings.DecimalSeparator, u'.');
    // An empty result stands for zero, so it passes the comparison below only if the expected
    // value is within the tolerance of zero.
    bool ok = plain.isEmpty();
    const double got = ok ? 0.0 : QLocale::c().toDouble(plain, &ok);
    require(ok, "FormatFloat gives a text that is not a number", format + " -> " + out);
    // One unit in the last place for ties rounded the other way; nothing else may differ.
    const double tolerance = std::pow(10.0, -decimals) + std::fabs(expected) * 1e-15;
    require(std::fabs(got - expected) <= tolerance || (expected == 0 && got == 0),
            "FormatFloat loses digits", format + " " + QString::number(v, 'g', 17) + " -> " + out);
}

}  // namespace

void params(const uint8_t* data, size_t size)
{
    const QString input = text(data, size);
    QString s = input;
    QStringList params{QStringLiteral("anterior")};
    SepararParametros(s, params);
    if (isBlank(input)) {
        require(s == input && params.isEmpty(), "a blank text was split");  // nothing to take
        return;
    }
    require(s.isEmpty() || startsWithAnd(s), "the condition left does not begin with AND", s);
    require(params.size() <= input.size() + 1, "more entries than characters");
    for (const QString& p : params) {
        require(p == Trim(p), "an entry is not trimmed", p);
        require(!startsWithAnd(p), "an AND condition stayed in the list", p);
    }
}

// Byte 0 chooses the settings, bytes 1-8 are a number for FormatFloat, the rest is a text to
// read and, after its first line break, a picture format.
void sysUtils(const uint8_t* data, size_t size)
{
    if (size < 9)
        return;
    SettingsScope scope;
    useSettings(data[0]);
    double v = 0;
    std::memcpy(&v, data + 1, sizeof v);
    const QString rest = text(data + 9, size - 9);
    const qsizetype nl = rest.indexOf(u'\n');
    const QString t = nl < 0 ? rest : rest.left(nl);
    const QString format = nl < 0 ? QString() : rest.mid(nl + 1);
    checkDate(t);
    checkInt(t);
    checkFloat(t);
    double parsed = 0;
    checkFormat(format, TryStrToFloat(t, parsed) ? parsed : v);
}

void commaText(const uint8_t* data, size_t size)
{
    const QString input = text(data, size);
    const QStringList items = TStringList::splitCommaText(input);
    TStringList list(items);
    require(TStringList::splitCommaText(list.CommaText()) == items, "split items do not survive a join",
            list.CommaText());
    // Any texts at all, one per line of the input, survive a join and a split.
    TStringList lines(input.split(u'\n'));
    TStringList again;
    again.setCommaText(lines.CommaText());
    require(again == lines, "texts do not survive a join and a split", lines.CommaText());
}

void reportTemplate(const uint8_t* data, size_t size)
{
    QByteArray xml = bytes(data, size);
    QBuffer buffer(&xml);
    buffer.open(QIODevice::ReadOnly);
    rpt::Report report;
    try {
        report.loadTemplate(buffer, QStringLiteral("fuzz.xml"));
    } catch (const rpt::ReportError&) {
        require(!report.hasTemplate(), "a failed load left a template behind");
        return;
    }
    require(report.hasTemplate(), "a template loaded without pages");
}

namespace {

void readBack(const rpt::PreparedReport& report)
{
    QByteArray saved;
    QBuffer out(&saved);
    out.open(QIODevice::WriteOnly);
    report.write(out);
    QBuffer in(&saved);
    in.open(QIODevice::ReadOnly);
    const rpt::PreparedReport again = rpt::PreparedReport::read(in);
    // This check also keeps the loop below within again.pages.
    require(again.pageCount() == report.pageCount(), "a prepared report reads back with other pages");
    for (int p = 0; p < report.pageCount(); ++p) {
        require(again.pages[p].items.size() == report.pages[p].items.size(), "a page reads back with other items");
        require(again.pages[p].texts() == report.pages[p].texts(), "a page reads back with other texts");
    }
}

bool readOrRefuse(QByteArray file)
{
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    try {
        readBack(rpt::PreparedReport::read(buffer, QStringLiteral("fuzz.vpr")));
        return true;
    } catch (const rpt::ReportError&) {
        return false;
    }
}

}  // namespace

// The input as a whole file, then as the payload of a file with a valid header (of the first
// version and of the current one), so that the checksum does not keep the fuzzer out of the
// payload reader.
void prepared(const uint8_t* data, size_t size)
{
    const QByteArray payload = bytes(data, size);
    readOrRefuse(payload);
    for (const quint16 version : {1, 3}) {
        QByteArray file("VLMPREP\x1a", 8);
        char head[10];
        qToBigEndian(version, head);
        qToBigEndian(quint64(payload.size()), head + 2);
        file.append(head, 10);
        file.append(QCryptographicHash::hash(payload, QCryptographicHash::Sha256));
        file.append(payload);
        readOrRefuse(file);
    }
}

}  // namespace fuzz

#pragma once
// The template's object tree. Every object is a QObject whose objectName is its name in the
// template, so hosts find it with Report::findObject. Geometry is in engine units of 1/96 inch;
// a view's position is relative to its band.

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QStringList>

namespace rpt {

constexpr qreal UnitsPerMm = 96.0 / 25.4;
constexpr qreal UnitsPerInch = 96.0;

struct FontInfo
{
    QString family = QStringLiteral("Arial");
    qreal pointSize = 10;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    QColor color = Qt::black;

    // A QFont sized in points; the caller scales it for its device.
    QFont toQFont() const;
    bool operator==(const FontInfo&) const = default;
};

enum FrameSide { FrameLeft = 1, FrameTop = 2, FrameRight = 4, FrameBottom = 8, FrameAll = 15 };

struct Frame
{
    int sides = 0;          // FrameSide bits
    qreal width = 1;        // units
    QColor color = Qt::black;
    bool operator==(const Frame&) const = default;
};

// How a memo prints a bracketed value. Plain text of the memo is never formatted.
struct DisplayFormat
{
    enum Kind { None, Numeric, Date, Time };
    Kind kind = None;
    QString format;         // numeric: printf-like ("%2.0n", "%2.2m"); date/time: Qt patterns
};

// What a text printed from a number or a date stands for, so that an export that keeps values
// (a spreadsheet) can write the value and a format of its own instead of the text.
struct ValueFormat
{
    enum Kind : quint8 { None, Number, Date, Time, DateTime };
    Kind kind = None;
    qint8 decimals = -1;    // Number: fixed decimals; -1: as many as the value needs
    bool grouped = false;   // Number: thousands grouped
    QString prefix;         // Number: between the sign and the digits (a currency symbol)
    QString suffix;         // Number: after the digits
    QString pattern;        // Date, Time, DateTime: the Qt pattern the text was written with
    bool operator==(const ValueFormat&) const = default;
};
size_t qHash(const ValueFormat& format, size_t seed = 0);

class Component : public QObject
{
    Q_OBJECT
public:
    explicit Component(QObject* parent = nullptr) : QObject(parent) {}
    QString name() const { return objectName(); }

    QRectF rect;            // left, top, width, height in units
    bool visible = true;
};

// An object that prints inside a band: fill and frame are common to all of them.
class View : public Component
{
    Q_OBJECT
public:
    using Component::Component;
    QColor fill;            // invalid: transparent
    Frame frame;
};

class Memo : public View
{
    Q_OBJECT
public:
    enum class Stretch { None, Grow };                 // Grow: taller when the text needs it, never shorter
    enum class Shift { Never, Always, WhenOverlapped }; // moves down by the growth of an object above

    using View::View;

    QStringList lines() const { return m_lines; }
    void setLines(const QStringList& lines) { m_lines = lines; m_valueFormat = {}; m_value = 0; }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }
    // Replaces the text; a value given with it is what the text shows (a date as its serial,
    // days since 30 December 1899). A text set without one is just text.
    void setText(const QString& text);
    void setText(const QString& text, double value, const ValueFormat& format);
    const ValueFormat& valueFormat() const { return m_valueFormat; }
    double value() const { return m_value; }
    // How the figure the text shows was obtained: an index from 1 into the running report's
    // derivations (Report::addDerivation); 0 for none. A new text forgets it.
    quint32 derivation() const { return m_derivation; }
    void setDerivation(quint32 derivation) { m_derivation = derivation; }

    FontInfo font;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    bool wordWrap = true;
    bool allowExpressions = true;
    bool systemMemo = false;   // a memo of system values (page number, date): same behaviour
    Stretch stretch = Stretch::None;
    Shift shift = Shift::Never;
    DisplayFormat format;
    qreal gapX = 2;
    qreal gapY = 1;

private:
    QStringList m_lines;
    ValueFormat m_valueFormat;
    double m_value = 0;
    quint32 m_derivation = 0;
};

class Picture : public View
{
    Q_OBJECT
public:
    using View::View;
    QString dataset;        // binding or user name
    QString field;
    bool keepAspect = true;
    bool center = true;
    bool stretch = true;    // scale to the frame (false: natural size at 96 dpi)
    bool transparent = false;
    QString quality = QStringLiteral("normal");
};

class Band : public View
{
    Q_OBJECT
public:
    enum class Kind { PageHeader, PageFooter, Header, GroupHeader, MasterData, Child };
    using View::View;

    Kind kind = Kind::MasterData;
    bool stretch = false;       // grows with its content
    QString onBeforePrint;      // script procedure run before each print
    QString childName;
    Band* child = nullptr;      // resolved by the loader
    QString dataset;            // master data: binding or user name
    int rowCount = 0;           // master data: 0 = every row
    QString condition;          // group header: expression whose change starts a group

    QList<View*> views() const { return findChildren<View*>(QString(), Qt::FindDirectChildrenOnly); }
    static QString kindName(Kind kind);
};

class Page : public Component
{
    Q_OBJECT
public:
    using Component::Component;

    qreal paperWidthMm = 210;
    qreal paperHeightMm = 297;
    int paperSize = 9;
    bool landscape = false;
    qreal leftMarginMm = 10, topMarginMm = 10, rightMarginMm = 10, bottomMarginMm = 10;

    QList<Band*> bands() const { return findChildren<Band*>(QString(), Qt::FindDirectChildrenOnly); }
    // Sheet size in units, orientation applied.
    QSizeF sizeUnits() const;
    // Printable area in units (the band width is its width).
    QRectF contentRectUnits() const;
};

} // namespace rpt

/*
 * Paints the items of prepared pages with a QPainter. paint scales the painter so that coordinates
 * stay in report units and draws the items in list order; texts go through drawText, which takes
 * the font from fontFor, the position from placeText and, for measured lines, a shaped layout from
 * lineLayout. Fonts and layouts are cached for one device resolution, so fontFor has to run before
 * lineLayout: it empties both caches when the resolution changes.
 */
#include "engine/PagePainter.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

namespace rpt {

void installFontSubstitutions()
{
    // The static initialiser runs once per process, however many painters are built. Each list is
    // in order of preference: the Liberation faces share the metrics of the fonts they replace, so
    // line widths hold, and DejaVu comes after them.
    static const bool done = [] {
        QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
        QFont::insertSubstitutions(QStringLiteral("Times New Roman"), {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
        QFont::insertSubstitutions(QStringLiteral("Courier New"), {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
        return true;
    }();
    Q_UNUSED(done);
}

qreal unitScale(const QPaintDevice* device)
{
    return device ? device->logicalDpiY() / UnitsPerInch : 1.0;
}

// On a device with twice UnitsPerInch, a 10-point font is set to 5 points; Qt's conversion doubles
// it back and the painter's scale of 2 then enlarges it once. Without a device the size stays as
// it is.
QFont deviceFont(const FontInfo& font, const QPaintDevice* device)
{
    QFont f = font.toQFont();
    // Qt turns points into pixels with the device's resolution, and the painter's scale does it
    // again; dividing here leaves one conversion, from points to units.
    if (device && device->logicalDpiY() > 0)
        f.setPointSizeF(font.pointSize * UnitsPerInch / device->logicalDpiY());
    return f;
}

PagePainter::PagePainter(const PreparedReport& report) : m_report(report)
{
    installFontSubstitutions();     // a loaded prepared report may be painted with no report run
}

PagePainter::~PagePainter() = default;

const PagePainter::DeviceFont& PagePainter::fontFor(const QPainter& painter, quint32 style)
{
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 0;
    // The style count can also change between calls, as while a run's pages are shown. Cached
    // lines were shaped with the old fonts, so they go too. References returned earlier end here.
    if (dpi != m_fontsDpi || m_fonts.size() != size_t(m_report.styles().size())) {
        m_fonts.assign(size_t(m_report.styles().size()), std::nullopt);
        m_fontsDpi = dpi;
        m_lines.clear();
    }
    // style must be below the style count; drawText checks it before calling.
    std::optional<DeviceFont>& f = m_fonts[style];
    if (!f) {
        const QFont font = deviceFont(m_report.styles()[style].font, painter.device());
        const QFontMetricsF metrics(font, painter.device());
        f = DeviceFont{font, metrics.ascent(), metrics.descent()};
    }
    return *f;
}

QTextLayout& PagePainter::lineLayout(const QPainter& painter, const TextItem& t, const QFont& font)
{
    const QPair<quint32, QString> key(t.style, t.content);
    auto it = m_lines.constFind(key);
    if (it != m_lines.cend())
        return **it;
    if (m_lines.size() >= 8192)     // mostly values seen once: start afresh
        m_lines.clear();
    auto layout = std::make_shared<QTextLayout>(t.content, font, painter.device());
    layout->setCacheEnabled(true);
    layout->beginLayout();
    // No width is set, so endLayout puts the whole text on this one line. Its position is the
    // origin, which lets one layout be drawn wherever the same text repeats.
    QTextLine line = layout->createLine();
    line.setPosition(QPointF(0, 0));
    layout->endLayout();
    return **m_lines.insert(key, std::move(layout));
}

// Works out positions in units without touching a painter. Two lines of 15 centred in a box with
// top 100 and height 40 start at 100 + (40 - 30) / 2 = 105; centring ignores gapY, and text taller
// than its box starts above it.
TextPlacement placeText(const TextItem& t, const TextStyle& st, qreal ascent, qreal descent)
{
    TextPlacement out;
    const qreal textHeight = t.lineCount() * st.lineHeight;
    qreal y = t.rect.top() + st.gapY;
    if (st.alignment & Qt::AlignVCenter)
        y = t.rect.top() + (t.rect.height() - textHeight) / 2;
    else if (st.alignment & Qt::AlignBottom)
        y = t.rect.bottom() - st.gapY - textHeight;
    const Qt::Alignment h = st.alignment & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter);
    const QRectF inner = t.rect.adjusted(st.gapX, 0, -st.gapX, 0);
    // A text with the page total mark cannot take the measured way: another text is drawn in place
    // of the mark, so t.width would not be its width.
    const bool oneLine = !t.content.contains(QLatin1Char('\n'));
    if (oneLine && t.width >= 0 && !st.font.underline && !t.content.contains(QChar(PageTotalMark))) {
        // A line the layout measured and found to fit: placed here, without a text layout or a
        // clip (the device measures the same, since the device font has the layout's pixel size).
        // Underlines are left to the text layout, which draws them a shade differently.
        qreal x = inner.left();
        if (h & Qt::AlignRight)
            x = inner.right() - t.width;
        else if (h & Qt::AlignHCenter)
            x = inner.left() + (inner.width() - t.width) / 2;
        // The line's top is cut to a 64th of a unit, as a text layout places it.
        const qreal top = int((y + (st.lineHeight - (ascent + descent)) / 2) * 64) / 64.0;
        out.measured = true;
        out.lines.push_back({t.content, QRectF(x, top, t.width, ascent + descent)});
        return out;
    }
    // Vertical alignment is already in y, so each line is only centred in its own strip of
    // lineHeight. A negative width marks text that has to be clipped to its frame, which drawText
    // does with clipRect.
    out.flags = int(h ? h : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextDontClip;
    out.clip = t.width < 0;
    out.clipRect = t.rect.adjusted(-0.5, -0.5, 0.5, 0.5);
    auto shown = [](const QString& line) {
        // A page being shown while its run goes on does not know the page count yet.
        return line.contains(QChar(PageTotalMark)) ? QString(line).replace(pageTotalToken(), QStringLiteral("…")) : line;
    };
    const QStringList lines = oneLine ? QStringList{t.content} : t.lines();
    for (const QString& line : lines) {
        out.lines.push_back({shown(line), QRectF(inner.left(), y, inner.width(), st.lineHeight)});
        y += st.lineHeight;
    }
    return out;
}

void PagePainter::drawText(QPainter& p, const TextItem& t)
{
    // A style number outside the table draws nothing.
    if (t.style >= quint32(m_report.styles().size()))
        return;
    const TextStyle& st = m_report.styles()[t.style];
    const DeviceFont& font = fontFor(p, t.style);
    p.setFont(font.font);
    p.setPen(st.font.color.isValid() ? st.font.color : QColor(Qt::black));
    const TextPlacement placed = placeText(t, st, font.ascent, font.descent);
    if (placed.measured) {
        lineLayout(p, t, font.font).draw(&p, placed.lines.front().box.topLeft());
        return;
    }
    // Saved and restored around the text so that the clip does not reach the items after it;
    // intersecting keeps a clip the caller had set.
    if (placed.clip) {
        p.save();
        p.setClipRect(placed.clipRect, Qt::IntersectClip);
    }
    for (const TextPlacement::Line& line : placed.lines)
        p.drawText(line.box, placed.flags, line.text);
    if (placed.clip)
        p.restore();
}

// pageIndex must be a valid page, as it is not checked. highlight is an index into the page's
// items, and a value that matches none marks nothing. The painter's state is given back as it was.
void PagePainter::paint(QPainter& painter, int pageIndex, qreal scale, int highlight)
{
    const PreparedPage& page = m_report.pages[pageIndex];
    painter.save();
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // List order is stacking order: later items cover earlier ones, and also the highlight, which
    // is painted right after its own item.
    for (size_t i = 0; i < page.items.size(); ++i) {
        const PageItem& item = page.items[i];
        if (const auto* r = std::get_if<RectItem>(&item)) {
            if (r->fill.isValid())
                painter.fillRect(r->rect, r->fill);
        } else if (const auto* l = std::get_if<LineItem>(&item)) {
            QPen pen(l->color, l->width);
            // A square cap reaches half the pen's width past each end, so lines that meet at a
            // corner leave no notch.
            pen.setCapStyle(Qt::SquareCap);
            painter.setPen(pen);
            painter.drawLine(l->line);
        } else if (const auto* t = std::get_if<TextItem>(&item)) {
            drawText(painter, *t);
        } else if (const auto* im = std::get_if<ImageItem>(&item)) {
            painter.drawImage(im->rect, im->image);
        }
        if (int(i) == highlight) {
            // An item type without a rect member gives an empty rectangle instead of failing to
            // compile.
            const QRectF r = std::visit([](const auto& it) {
                if constexpr (requires { it.rect; }) return QRectF(it.rect); else return QRectF();
            }, item);
            painter.fillRect(r, QColor(255, 230, 0, 90));
            painter.setPen(QPen(QColor(230, 120, 0), 1));
            painter.drawRect(r);
        }
    }
    painter.restore();
}

// For a single page: the font and line caches go with the temporary painter, so a loop over pages
// does better with one PagePainter kept throughout.
void paintPage(QPainter& painter, const PreparedReport& report, int page, qreal scale, int highlight)
{
    PagePainter(report).paint(painter, page, scale, highlight);
}

} // namespace rpt

#include "engine/PagePainter.h"

#include <QPaintDevice>
#include <QPainter>

namespace rpt {

void installFontSubstitutions()
{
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

QFont deviceFont(const FontInfo& font, const QPaintDevice* device)
{
    QFont f = font.toQFont();
    // Qt turns points into pixels with the device's resolution, and the painter's scale does it
    // again; dividing here leaves one conversion, from points to units.
    if (device && device->logicalDpiY() > 0)
        f.setPointSizeF(font.pointSize * UnitsPerInch / device->logicalDpiY());
    return f;
}

namespace {

void drawText(QPainter& p, const TextItem& t)
{
    if (t.lines.isEmpty())
        return;
    p.setFont(deviceFont(t.font, p.device()));
    p.setPen(t.font.color.isValid() ? t.font.color : QColor(Qt::black));
    const qreal textHeight = t.lines.size() * t.lineHeight;
    qreal y = t.rect.top() + t.gapY;
    if (t.alignment & Qt::AlignVCenter)
        y = t.rect.top() + (t.rect.height() - textHeight) / 2;
    else if (t.alignment & Qt::AlignBottom)
        y = t.rect.bottom() - t.gapY - textHeight;
    const Qt::Alignment h = t.alignment & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter);
    const QRectF inner = t.rect.adjusted(t.gapX, 0, -t.gapX, 0);
    p.save();
    p.setClipRect(t.rect.adjusted(-0.5, -0.5, 0.5, 0.5), Qt::IntersectClip);
    for (const QString& line : t.lines) {
        // A page being shown while its run goes on does not know the page count yet.
        const QString shown = line.contains(QChar(PageTotalMark)) ? QString(line).replace(pageTotalToken(), QStringLiteral("…")) : line;
        p.drawText(QRectF(inner.left(), y, inner.width(), t.lineHeight),
                   int(h ? h : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextDontClip, shown);
        y += t.lineHeight;
    }
    p.restore();
}

} // namespace

void paintPage(QPainter& painter, const PreparedPage& page, qreal scale, int highlight)
{
    installFontSubstitutions();     // a loaded prepared report may be painted with no report run
    painter.save();
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (size_t i = 0; i < page.items.size(); ++i) {
        const PageItem& item = page.items[i];
        if (const auto* r = std::get_if<RectItem>(&item)) {
            if (r->fill.isValid())
                painter.fillRect(r->rect, r->fill);
        } else if (const auto* l = std::get_if<LineItem>(&item)) {
            QPen pen(l->color, l->width);
            pen.setCapStyle(Qt::SquareCap);
            painter.setPen(pen);
            painter.drawLine(l->line);
        } else if (const auto* t = std::get_if<TextItem>(&item)) {
            drawText(painter, *t);
        } else if (const auto* im = std::get_if<ImageItem>(&item)) {
            painter.drawImage(im->rect, im->image);
        }
        if (int(i) == highlight) {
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

} // namespace rpt

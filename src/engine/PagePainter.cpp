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

PagePainter::PagePainter(const PreparedReport& report) : m_report(report)
{
    installFontSubstitutions();     // a loaded prepared report may be painted with no report run
}

PagePainter::~PagePainter() = default;

const QFont& PagePainter::fontFor(const QPainter& painter, quint32 style)
{
    const int dpi = painter.device() ? painter.device()->logicalDpiY() : 0;
    if (dpi != m_fontsDpi || m_fonts.size() != size_t(m_report.styles().size())) {
        m_fonts.assign(size_t(m_report.styles().size()), std::nullopt);
        m_fontsDpi = dpi;
    }
    std::optional<QFont>& f = m_fonts[style];
    if (!f)
        f = deviceFont(m_report.styles()[style].font, painter.device());
    return *f;
}

void PagePainter::drawText(QPainter& p, const TextItem& t)
{
    if (t.style >= quint32(m_report.styles().size()))
        return;
    const TextStyle& st = m_report.styles()[t.style];
    p.setFont(fontFor(p, t.style));
    p.setPen(st.font.color.isValid() ? st.font.color : QColor(Qt::black));
    const qreal textHeight = t.lineCount() * st.lineHeight;
    qreal y = t.rect.top() + st.gapY;
    if (st.alignment & Qt::AlignVCenter)
        y = t.rect.top() + (t.rect.height() - textHeight) / 2;
    else if (st.alignment & Qt::AlignBottom)
        y = t.rect.bottom() - st.gapY - textHeight;
    const Qt::Alignment h = st.alignment & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter);
    const int flags = int(h ? h : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextDontClip;
    const QRectF inner = t.rect.adjusted(st.gapX, 0, -st.gapX, 0);
    p.save();
    p.setClipRect(t.rect.adjusted(-0.5, -0.5, 0.5, 0.5), Qt::IntersectClip);
    auto drawLine = [&](const QString& line) {
        // A page being shown while its run goes on does not know the page count yet.
        const QString shown = line.contains(QChar(PageTotalMark)) ? QString(line).replace(pageTotalToken(), QStringLiteral("…")) : line;
        p.drawText(QRectF(inner.left(), y, inner.width(), st.lineHeight), flags, shown);
        y += st.lineHeight;
    };
    if (!t.content.contains(QLatin1Char('\n'))) {
        drawLine(t.content);
    } else {
        for (const QString& line : t.lines())
            drawLine(line);
    }
    p.restore();
}

void PagePainter::paint(QPainter& painter, int pageIndex, qreal scale, int highlight)
{
    const PreparedPage& page = m_report.pages[pageIndex];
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

void paintPage(QPainter& painter, const PreparedReport& report, int page, qreal scale, int highlight)
{
    PagePainter(report).paint(painter, page, scale, highlight);
}

} // namespace rpt

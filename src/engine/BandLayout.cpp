#include "engine/BandLayout.h"

#include "engine/ReportObjects.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace rpt {

namespace {

void addFrame(std::vector<PageItem>& items, const QRectF& r, const Frame& f)
{
    if (!f.sides || f.width <= 0)
        return;
    if (f.sides & FrameTop) items.emplace_back(LineItem{QLineF(r.topLeft(), r.topRight()), f.color, f.width});
    if (f.sides & FrameBottom) items.emplace_back(LineItem{QLineF(r.bottomLeft(), r.bottomRight()), f.color, f.width});
    if (f.sides & FrameLeft) items.emplace_back(LineItem{QLineF(r.topLeft(), r.bottomLeft()), f.color, f.width});
    if (f.sides & FrameRight) items.emplace_back(LineItem{QLineF(r.topRight(), r.bottomRight()), f.color, f.width});
}

struct Placed
{
    const ViewValue* value = nullptr;
    QRectF design;
    QRectF rect;
    QString text;           // its lines, separated by '\n'
    quint32 valueFormat = 0;
    int lineCount = 0;
    qreal textWidth = 0;    // of its widest line
    qreal lineHeight = 0;
    qreal wholeSize = 0;    // a figure printed whole at this point size (0: the memo's own font)
};

// Whether a line breaker could break the text anywhere inside it (a blank, a hyphen ...): a
// figure such as "$2.717.461.500,00" has no such place.
bool hasBreakOpportunity(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary())
        if (finder.boundaryReasons() & QTextBoundaryFinder::BreakOpportunity)
            return true;
    return false;
}

// The smallest size a figure shrinks to so that it fits its box.
constexpr qreal MinWholeSize = 6;

} // namespace

BandLayout::BandLayout(PreparedReport& document) : m_document(document), m_measureDevice(1, 1, QImage::Format_RGB32)
{
    // Text is measured at 96 dpi, where one pixel is one unit.
    const int dpm = qRound(UnitsPerInch / 0.0254);
    m_measureDevice.setDotsPerMeterX(dpm);
    m_measureDevice.setDotsPerMeterY(dpm);
}

BandLayout::~BandLayout() = default;

const QList<View*>& BandLayout::viewsOf(const Band& band)
{
    auto it = m_views.find(&band);
    if (it == m_views.end())
        it = m_views.emplace(&band, band.views()).first;
    return it->second;
}

BandLayout::MemoState& BandLayout::memoState(const Memo& memo)
{
    MemoState& st = m_memos[&memo];
    // A handler may change a memo between prints: its font, alignment or padding.
    if (!st.metrics || !(st.style.font == memo.font)) {
        st.metrics = &metricsFor(memo.font);
        st.style.font = memo.font;
        st.style.lineHeight = st.metrics->metrics.lineSpacing();
        st.styleIndex = -1;
    }
    if (st.style.alignment != memo.alignment || st.style.gapX != memo.gapX || st.style.gapY != memo.gapY) {
        st.style.alignment = memo.alignment;
        st.style.gapX = memo.gapX;
        st.style.gapY = memo.gapY;
        st.styleIndex = -1;
    }
    return st;
}

quint32 BandLayout::styleOf(MemoState& st)
{
    if (st.styleIndex < 0)
        st.styleIndex = qint64(m_document.styleIndex(st.style));
    return quint32(st.styleIndex);
}

const BandLayout::Metrics& BandLayout::metricsFor(const FontInfo& font)
{
    const QString key = QStringLiteral("%1|%2|%3%4%5").arg(font.family).arg(font.pointSize).arg(font.bold).arg(font.italic).arg(font.underline);
    auto it = m_metrics.find(key);
    if (it == m_metrics.end()) {
        const QFont qfont = font.toQFont();
        it = m_metrics.emplace(key, Metrics{qfont, QFontMetricsF(qfont, &m_measureDevice), {}}).first;
    }
    return it->second;
}

qreal BandLayout::Metrics::width(const QString& text) const
{
    auto it = widths.constFind(text);
    if (it != widths.cend())
        return *it;
    if (widths.size() >= 20000)     // mostly values seen once: start afresh
        widths.clear();
    const qreal w = metrics.horizontalAdvance(text);
    widths.insert(text, w);
    return w;
}

QString BandLayout::wrap(const QString& text, const Metrics& m, qreal width, bool wordWrap, int& lineCount,
                         qreal& textWidth) const
{
    // Most texts are one short line: measuring it is much cheaper than laying it out.
    if (!text.contains(QLatin1Char('\n'))) {
        lineCount = 1;
        textWidth = m.width(text);
        if (!wordWrap || textWidth <= width)
            return text;
    }
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    if (!wordWrap) {
        lineCount = int(paragraphs.size());
        textWidth = 0;
        for (const QString& para : paragraphs)
            textWidth = qMax(textWidth, m.metrics.horizontalAdvance(para));
        return text;
    }
    const QFont& font = m.font;
    QString lines;
    lineCount = 0;
    textWidth = 0;
    auto append = [&](QStringView line, qreal w) {
        if (lineCount++ > 0)
            lines += QLatin1Char('\n');
        lines += line;
        textWidth = qMax(textWidth, w);
    };
    for (const QString& para : paragraphs) {
        const qreal w = para.isEmpty() ? 0 : m.metrics.horizontalAdvance(para);
        if (w <= width) {
            append(para, w);
            continue;
        }
        QTextLayout layout(para, font, &m_measureDevice);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(qMax<qreal>(width, 1));
            QStringView part = QStringView(para).mid(line.textStart(), line.textLength());
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            append(part, line.naturalTextWidth());
        }
        layout.endLayout();
    }
    return lines;
}

BandOutput BandLayout::layout(const Band& band, const std::vector<ViewValue>& values)
{
    if (!band.visible)
        return {};
    std::vector<Placed> objs;
    objs.reserve(values.size());
    for (const ViewValue& v : values) {
        Placed p;
        p.value = &v;
        p.design = p.rect = v.view->rect;
        if (const auto* m = qobject_cast<const Memo*>(v.view)) {
            const MemoState& st = memoState(*m);
            p.lineHeight = st.style.lineHeight;
            // One copy per distinct text, for the width cache as for the document.
            const QString text = m_texts.intern(v.text);
            if (v.format.kind != ValueFormat::None && !text.isEmpty())
                p.valueFormat = m_document.valueFormatIndex(v.format);
            const qreal room = m->rect.width() - 2 * m->gapX;
            if (!text.isEmpty())
                p.text = wrap(text, *st.metrics, room, m->wordWrap, p.lineCount, p.textWidth);
            // A figure (a text printed from a number, or one that no line breaker may break) too
            // wide for its box prints whole on one line: cut into lines or clipped it would lose
            // digits, and a negative amount would break after its sign. It shrinks to fit its box,
            // down to a smallest size, and beyond that runs past the edge its alignment leaves free.
            if (!text.isEmpty() && !text.contains(QLatin1Char('\n'))) {
                const qreal width = st.metrics->width(text);
                const bool figure = v.format.kind == ValueFormat::Number || !hasBreakOpportunity(text);
                if (width > room + 0.01 && figure) {
                    p.text = text;
                    p.lineCount = 1;
                    FontInfo font = m->font;
                    font.pointSize = qMax(MinWholeSize, std::floor(m->font.pointSize * room / width * 4) / 4);
                    qreal w = metricsFor(font).width(text);
                    // Hinted widths do not scale exactly: a quarter point less until it fits.
                    while (w > room + 0.01 && font.pointSize > MinWholeSize) {
                        font.pointSize = qMax(MinWholeSize, font.pointSize - 0.25);
                        w = metricsFor(font).width(text);
                    }
                    p.wholeSize = font.pointSize;
                    p.textWidth = w;
                }
            }
            if (m->stretch == Memo::Stretch::Grow) {
                const qreal need = p.lineCount * p.lineHeight + 2 * m->gapY;
                if (need > p.rect.height())
                    p.rect.setHeight(need);
            }
        }
        objs.push_back(std::move(p));
    }

    // Objects that move down follow the growth of the objects above them, top to bottom.
    std::vector<size_t> order(objs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return objs[a].design.top() < objs[b].design.top(); });
    for (size_t k = 0; k < order.size(); ++k) {
        Placed& b = objs[order[k]];
        const auto* m = qobject_cast<const Memo*>(b.value->view);
        if (!m || m->shift == Memo::Shift::Never)
            continue;
        qreal shift = 0;
        for (size_t j = 0; j < k; ++j) {
            const Placed& a = objs[order[j]];
            if (a.design.top() >= b.design.top())
                continue;
            if (a.design.left() >= b.design.right() || b.design.left() >= a.design.right())
                continue;
            const qreal grown = a.rect.bottom() - a.design.bottom();
            if (grown <= 0)
                continue;
            if (m->shift == Memo::Shift::WhenOverlapped && a.rect.bottom() <= b.design.top())
                continue;
            shift = qMax(shift, grown);
        }
        b.rect.translate(0, shift);
    }

    BandOutput out;
    out.height = band.rect.height();
    if (band.stretch)
        for (const Placed& p : objs)
            out.height = qMax(out.height, p.rect.bottom());
    if (out.height <= 0 && objs.empty())
        return out;

    const QRectF bandRect(0, 0, band.rect.width(), out.height);
    if (band.fill.isValid())
        out.items.emplace_back(RectItem{bandRect, band.fill});
    addFrame(out.items, bandRect, band.frame);
    for (const Placed& p : objs) {
        const View* view = p.value->view;
        if (view->fill.isValid())
            out.items.emplace_back(RectItem{p.rect, view->fill});
        if (const auto* m = qobject_cast<const Memo*>(view)) {
            if (p.lineCount > 0) {
                TextItem t;
                t.rect = p.rect;
                t.content = m_texts.intern(p.text);
                t.objectName = m->objectName();
                t.valueFormat = p.valueFormat;
                t.value = p.valueFormat ? p.value->value : 0;
                t.derivation = p.value->derivation;
                MemoState& st = memoState(*m);
                if (p.wholeSize > 0) {
                    // Its own style: the smaller font, in the line height of the memo's font.
                    TextStyle whole = st.style;
                    whole.font.pointSize = p.wholeSize;
                    t.style = m_document.styleIndex(whole);
                    t.width = float(p.textWidth);   // never clipped
                } else {
                    t.style = styleOf(st);
                    // Only what overflows its box needs clipping when painted. Centred lines keep
                    // no padding; the others keep it on the side they start from.
                    const qreal padding = m->alignment & Qt::AlignVCenter ? 0 : m->gapY;
                    const bool fits = p.textWidth <= p.rect.width() - 2 * m->gapX + 0.01
                        && p.lineCount * p.lineHeight + padding <= p.rect.height() + 0.01;
                    t.width = fits ? float(p.textWidth) : -1.0f;
                }
                out.items.emplace_back(std::move(t));
            }
        } else if (const auto* pic = qobject_cast<const Picture*>(view); pic && !p.value->image.isNull()) {
            const QImage& image = p.value->image;
            QSizeF size = image.size();
            if (pic->stretch) {
                if (pic->keepAspect)
                    size.scale(p.rect.size(), Qt::KeepAspectRatio);
                else
                    size = p.rect.size();
            }
            QRectF target(p.rect.topLeft(), size);
            if (pic->center)
                target.moveCenter(p.rect.center());
            out.items.emplace_back(ImageItem{target.intersected(p.rect), image});
        }
        addFrame(out.items, p.rect, view->frame);
    }
    return out;
}

} // namespace rpt

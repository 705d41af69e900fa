#include "engine/ui/PageView.h"

#include "engine/PagePainter.h"
#include "engine/ui/PreviewWindow.h"

#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace rpt {

namespace {

constexpr int Gap = 12;        // pixels around and between pages

QRectF itemRect(const PageItem& item)
{
    return std::visit([](const auto& it) {
        if constexpr (requires { it.rect; }) return QRectF(it.rect); else return QRectF();
    }, item);
}

} // namespace

PageView::PageView(PreviewWindow& window) : m_window(window)
{
    setObjectName(QStringLiteral("PageView"));
    viewport()->setObjectName(QStringLiteral("PageViewport"));
    setBackgroundRole(QPalette::Dark);
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(40);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_scrolling)
            emit pageScrolled(pageAt(viewport()->height() / 2));
        viewport()->update();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

PageView::~PageView() = default;

qreal PageView::scale() const
{
    return m_window.zoom() * unitScale(viewport());
}

void PageView::relayout()
{
    const PreparedReport& doc = m_window.document();
    const int count = qMin(m_window.pageCount(), doc.pageCount());
    const qreal s = scale();
    m_tops.resize(count);
    m_sizes.resize(count);
    int y = Gap;
    int width = 0;
    for (int i = 0; i < count; ++i) {
        const QSize size = (doc.pages[i].size * s).toSize();
        m_tops[i] = y;
        m_sizes[i] = size;
        y += size.height() + Gap;
        width = qMax(width, size.width());
    }
    m_height = y;
    m_width = width + 2 * Gap;
    const QScopedValueRollback<bool> guard(m_scrolling, true);
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setPageStep(viewport()->width());
    verticalScrollBar()->setRange(0, qMax(0, m_height - viewport()->height()));
    horizontalScrollBar()->setRange(0, qMax(0, m_width - viewport()->width()));
    if (m_painter && m_painterFor != &doc)
        m_painter.reset();
    viewport()->update();
}

void PageView::scrollToPage(int page)
{
    if (page < 0 || page >= int(m_tops.size()))
        return;
    const QScopedValueRollback<bool> guard(m_scrolling, true);
    verticalScrollBar()->setValue(m_tops[page] - Gap);
    viewport()->update();
}

void PageView::scrollToPoint(int page, qreal y)
{
    if (page < 0 || page >= int(m_tops.size()))
        return;
    const QScopedValueRollback<bool> guard(m_scrolling, true);
    verticalScrollBar()->setValue(m_tops[page] + int(y * scale()) - Gap);
    viewport()->update();
}

void PageView::centreOnItem(int page, int item)
{
    if (page < 0 || page >= int(m_tops.size()) || item < 0 || item >= int(m_window.document().pages[page].items.size()))
        return;
    const QPointF point = itemRect(m_window.document().pages[page].items[size_t(item)]).center();
    const QPoint at = pageOrigin(page) + (point * scale()).toPoint();
    const QScopedValueRollback<bool> guard(m_scrolling, true);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + at.y() - viewport()->height() / 2);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + at.x() - viewport()->width() / 2);
    viewport()->update();
}

int PageView::pageAt(int viewportY) const
{
    const int y = viewportY + verticalScrollBar()->value();
    if (m_tops.empty())
        return 0;
    if (verticalScrollBar()->value() >= verticalScrollBar()->maximum() && verticalScrollBar()->maximum() > 0)
        return int(m_tops.size()) - 1;  // at the end: the last page, even if short
    auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return qMax(0, int(it - m_tops.begin()) - 1);
}

QPoint PageView::pageOrigin(int page) const
{
    const int x = qMax(Gap, (qMax(m_width, viewport()->width()) - m_sizes[page].width()) / 2);
    return QPoint(x - horizontalScrollBar()->value(), m_tops[page] - verticalScrollBar()->value());
}

QSize PageView::pageAreaSize() const
{
    return viewport()->size() - QSize(2 * Gap, 2 * Gap);
}

void PageView::resetPainter()
{
    m_painter.reset();
}

void PageView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const PreparedReport& doc = m_window.document();
    if (m_tops.empty() || doc.isEmpty())
        return;
    if (!m_painter || m_painterFor != &doc) {
        m_painter = std::make_unique<PagePainter>(doc);
        m_painterFor = &doc;
    }
    const MatchList& matches = m_window.matches();
    const MatchList::Match current = matches.current();
    const qreal s = scale();
    const int first = pageAt(0);
    for (int i = first; i < int(m_tops.size()) && i < doc.pageCount(); ++i) {
        const QPoint origin = pageOrigin(i);
        if (origin.y() > viewport()->height())
            break;
        const QRect sheet(origin, m_sizes[i]);
        p.fillRect(sheet.translated(3, 3), QColor(0, 0, 0, 80));
        p.fillRect(sheet, Qt::white);
        p.save();
        p.translate(sheet.topLeft());
        p.setClipRect(QRect(QPoint(0, 0), sheet.size()));
        m_painter->paint(p, i, s);
        // Every match of the search; the current one stronger.
        for (const MatchList::Match& m : matches.matches()) {
            if (m.page != i || m.item >= int(doc.pages[i].items.size()))
                continue;
            const QRectF r = itemRect(doc.pages[i].items[size_t(m.item)]);
            const QRectF box(r.topLeft() * s, r.size() * s);
            const bool isCurrent = m == current;
            p.fillRect(box, isCurrent ? QColor(255, 150, 0, 110) : QColor(255, 230, 0, 90));
            p.setPen(QPen(isCurrent ? QColor(220, 90, 0) : QColor(230, 170, 0), isCurrent ? 2 : 1));
            p.drawRect(box);
        }
        p.restore();
    }
}

void PageView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    const int page = m_window.currentPage();
    relayout();
    if (!m_scrolling)
        scrollToPage(page);
}

void PageView::wheelEvent(QWheelEvent* e)
{
    if (e->modifiers() & Qt::ControlModifier) {
        const int steps = e->angleDelta().y() / 120;
        if (steps != 0)
            m_window.setZoom(m_window.zoom() * std::pow(1.25, steps));
        e->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(e);
}

} // namespace rpt

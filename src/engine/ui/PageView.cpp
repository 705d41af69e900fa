/*
 * Stacks the document's pages in one scrollable column and turns points of the viewport into pages
 * and texts. relayout() works out the top and size of each page in pixels, and scrolling, painting
 * and hit testing read those tables, so it must run again whenever the page count, the zoom or the
 * viewport changes. Zoom, document and matches are asked of the window each time instead of being
 * copied here. m_scrolling is set while the program moves the scroll bars, so that only the user's
 * scrolling is reported back to the window as a change of page.
 */
#include "engine/ui/PageView.h"

#include "engine/PagePainter.h"
#include "engine/ui/DerivationPanel.h"
#include "engine/ui/PreviewWindow.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace rpt {

namespace {

constexpr int Gap = 12;        // pixels around and between pages

// Item types without a rect member are sorted out at compile time and give an empty rectangle at
// the page's origin.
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
    viewport()->setMouseTracking(true);     // the hand over a figure that explains itself
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(40);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // The page under the middle of the viewport counts as the current one. Moves made by the
        // program are not reported, since the window already knows the page it asked for.
        if (!m_scrolling)
            emit pageScrolled(pageAt(viewport()->height() / 2));
        viewport()->update();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

// Defined here, where PagePainter is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
PageView::~PageView() = default;

// Pixels per report unit: multiply to go from a page's coordinates to the screen, divide to come
// back.
qreal PageView::scale() const
{
    return m_window.zoom() * unitScale(viewport());
}

void PageView::relayout()
{
    const PreparedReport& doc = m_window.document();
    // The smaller of the two counts, so that an index into m_tops is valid for both.
    const int count = qMin(m_window.pageCount(), doc.pageCount());
    const qreal s = scale();
    m_tops.resize(count);
    m_sizes.resize(count);
    int y = Gap;
    int width = 0;
    // Two pages 800 and 600 pixels high get the tops 12 and 824, and y ends at 1436, the height of
    // the whole column.
    for (int i = 0; i < count; ++i) {
        const QSize size = (doc.pages.pageSize(i) * s).toSize();     // no page read back from its file
        m_tops[i] = y;
        m_sizes[i] = size;
        y += size.height() + Gap;
        width = qMax(width, size.width());
    }
    m_height = y;
    m_width = width + 2 * Gap;
    // A new range can clamp a bar's value and so emit valueChanged(); the guard keeps that from
    // passing for the user's scrolling. It puts the old value back on leaving, so guarded calls
    // can nest.
    const QScopedValueRollback<bool> guard(m_scrolling, true);
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setPageStep(viewport()->width());
    verticalScrollBar()->setRange(0, qMax(0, m_height - viewport()->height()));
    horizontalScrollBar()->setRange(0, qMax(0, m_width - viewport()->width()));
    if (m_painter && m_painterFor != &doc)
        m_painter.reset();
    viewport()->update();
}

// Stops one gap above the page, so its upper edge shows; the first page gives 12 - 12 = 0. A page
// not laid out yet is ignored.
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
    // y is in report units. For a page top at 824 and a scaled height of 100 pixels, the bar goes
    // to 912.
    verticalScrollBar()->setValue(m_tops[page] + int(y * scale()) - Gap);
    viewport()->update();
}

void PageView::centreOnItem(int page, int item)
{
    if (page < 0 || page >= int(m_tops.size()) || item < 0 || item >= int(m_window.document().pages[page].items.size()))
        return;
    const QPointF point = itemRect(m_window.document().pages[page].items[size_t(item)]).center();
    // A viewport position, already less the scroll values, which is why the bars' present values
    // are added below. With the bar at 500, the point at 900 and a viewport 600 high, the new
    // value is 1100. It is taken before either bar moves.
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
    // upper_bound finds the first top below y, and the page before it is the answer: with tops 12
    // and 824, y = 900 gives page 1. A gap belongs to the page above it, and the gap over the
    // first page gives 0.
    auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return qMax(0, int(it - m_tops.begin()) - 1);
}

QPoint PageView::pageOrigin(int page) const
{
    // Centres the page in the wider of the column and the viewport, never closer than one gap to
    // the left: 600 pixels in 1000 start at 200.
    const int x = qMax(Gap, (qMax(m_width, viewport()->width()) - m_sizes[page].width()) / 2);
    return QPoint(x - horizontalScrollBar()->value(), m_tops[page] - verticalScrollBar()->value());
}

QSize PageView::pageAreaSize() const
{
    return viewport()->size() - QSize(2 * Gap, 2 * Gap);
}

// Needed when the document changes in place: m_painterFor compares addresses only and cannot
// notice new content at the same one.
void PageView::resetPainter()
{
    m_painter.reset();
}

// page and item are written only when the answer is true; callers must not use them otherwise.
bool PageView::textAt(QPoint viewportPos, int& page, int& item) const
{
    const PreparedReport& doc = m_window.document();
    const qreal s = scale();
    // The page whose top is the last above the point (pageAt answers the last page at the end).
    const auto below = std::upper_bound(m_tops.begin(), m_tops.end(), viewportPos.y() + verticalScrollBar()->value());
    for (int i = qMax(0, int(below - m_tops.begin()) - 1); i < int(m_tops.size()) && i < doc.pageCount(); ++i) {
        const QPoint origin = pageOrigin(i);
        // Pages go downwards, so once one starts below the point no later one can contain it.
        if (origin.y() > viewportPos.y())
            break;
        if (!QRect(origin, m_sizes[i]).contains(viewportPos))
            continue;
        // From pixels on the page back to report units, the ones item rectangles use: 150 pixels
        // at a scale of 1.5 are 100 units.
        const QPointF at = QPointF(viewportPos - origin) / s;
        const std::vector<PageItem>& items = doc.pages[i].items;
        // The last drawn is the one on top.
        for (int k = int(items.size()) - 1; k >= 0; --k) {
            const auto* text = std::get_if<TextItem>(&items[size_t(k)]);
            if (text && text->rect.contains(at)) {
                page = i;
                item = k;
                return true;
            }
        }
        return false;
    }
    return false;
}

void PageView::setExplainedText(int page, int item)
{
    m_explainedPage = page;
    m_explainedItem = item;
    viewport()->update();
    // Once the panel has taken its room, the text it explains is brought into sight.
    QTimer::singleShot(0, this, [this, page, item] {
        // By the time this runs another text may have been chosen or the pages replaced, so both
        // indexes are checked again against the present state.
        if (page != m_explainedPage || item != m_explainedItem || page < 0 || page >= int(m_tops.size())
            || item >= int(m_window.document().pages[page].items.size()))
            return;
        const QRectF r = itemRect(m_window.document().pages[page].items[size_t(item)]);
        const QRect box(pageOrigin(page) + (r.topLeft() * scale()).toPoint(), (r.size() * scale()).toSize());
        // A text already wholly in sight stays where it is, so clicking it does not make the pages
        // jump.
        if (!viewport()->rect().contains(box))
            centreOnItem(page, item);
    });
}

void PageView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const PreparedReport& doc = m_window.document();
    if (m_tops.empty() || doc.isEmpty())
        return;
    // The painter is made on the first paint and kept for later ones, until the document is
    // another or resetPainter() drops it.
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
        // From here on coordinates start at the page's corner, and the clip keeps its items from
        // spilling over the sheet.
        p.translate(sheet.topLeft());
        p.setClipRect(QRect(QPoint(0, 0), sheet.size()));
        // The page goes first: the marks drawn after it are translucent, so the text shows through
        // them.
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
        if (m_explainedPage == i && m_explainedItem >= 0 && m_explainedItem < int(doc.pages[i].items.size())) {
            const QRectF r = itemRect(doc.pages[i].items[size_t(m_explainedItem)]);
            // Slightly larger than the text and drawn after the matches, so the frame can still be
            // told apart on a text that is also a match.
            const QRectF box = QRectF(r.topLeft() * s, r.size() * s).adjusted(-2, -1, 2, 1);
            p.fillRect(box, QColor(40, 110, 210, 40));
            p.setPen(QPen(QColor(40, 110, 210), 1.5));
            p.drawRect(box);
        }
        // Undoes the shift and the clip; without it they would add up from page to page.
        p.restore();
    }
}

void PageView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Read before relayout(), and the view is then put back at that page's top. A resize that
    // arrives during a guarded scroll does not scroll by itself.
    const int page = m_window.currentPage();
    relayout();
    if (!m_scrolling)
        scrollToPage(page);
}

void PageView::wheelEvent(QWheelEvent* e)
{
    if (e->modifiers() & Qt::ControlModifier) {
        // One notch of a common wheel is 120: two notches give 1.25² = 1.5625 times the zoom, one
        // back gives 0.8. Smaller movements round to 0 steps, but are still consumed so that the
        // pages do not scroll.
        const int steps = e->angleDelta().y() / 120;
        if (steps != 0)
            m_window.setZoom(m_window.zoom() * std::pow(1.25, steps));
        e->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(e);
}

void PageView::mousePressEvent(QMouseEvent* e)
{
    int page = -1, item = -1;
    if (e->button() == Qt::LeftButton && textAt(e->position().toPoint(), page, item)) {
        e->accept();
        emit textClicked(page, item);
        return;
    }
    QAbstractScrollArea::mousePressEvent(e);
}

void PageView::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A second click soon after the first is a click too.
    mousePressEvent(e);
}

void PageView::mouseMoveEvent(QMouseEvent* e)
{
    int page = -1, item = -1;
    const PreparedReport& doc = m_window.document();
    // The order matters: page and item are valid only once textAt() has said yes. It finds only
    // TextItem, so std::get cannot throw.
    const bool explains = textAt(e->position().toPoint(), page, item)
                          && DerivationPanel::explains(doc, std::get<TextItem>(doc.pages[page].items[size_t(item)]));
    if (explains)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
    QAbstractScrollArea::mouseMoveEvent(e);
}

void PageView::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        // Accepted here, the key does not go on to the dialog, where Enter presses the default
        // button.
        e->accept();
        emit activated();
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

bool PageView::viewportEvent(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        int page = -1, item = -1;
        QString tip;
        if (textAt(help->pos(), page, item)) {
            const PreparedReport& doc = m_window.document();
            tip = DerivationPanel::toolTip(doc, std::get<TextItem>(doc.pages[page].items[size_t(item)]));
        }
        if (tip.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
        } else {
            const QRectF r = std::get<TextItem>(m_window.document().pages[page].items[size_t(item)]).rect;
            const QRect area(pageOrigin(page) + (r.topLeft() * scale()).toPoint(), (r.size() * scale()).toSize());
            // The rectangle passed along makes Qt hide the tip once the pointer leaves that text.
            QToolTip::showText(help->globalPos(), tip, viewport(), area);
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

} // namespace rpt

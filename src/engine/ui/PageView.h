#pragma once
// Every page of the preview's document, one under the other, with the find's matches marked;
// only the pages in sight are painted.

#include <QAbstractScrollArea>
#include <memory>
#include <vector>

namespace rpt {

class PagePainter;
class PreparedReport;
class PreviewWindow;

class PageView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit PageView(PreviewWindow& window);
    ~PageView() override;

    qreal scale() const;
    // Page positions for the pages there are now; keeps the current page in place.
    void relayout();
    void scrollToPage(int page);
    // Puts a height of a page (in units) near the top of the view.
    void scrollToPoint(int page, qreal y);
    // Puts an item of a page in the middle of the view.
    void centreOnItem(int page, int item);
    int pageAt(int viewportY) const;
    // Where a page's top-left corner is in the viewport.
    QPoint pageOrigin(int page) const;
    QSize pageAreaSize() const;
    void resetPainter();
    // The text under a point of the viewport: its page and item index; false when none.
    bool textAt(QPoint viewportPos, int& page, int& item) const;
    // Frames a text of a page as the one the derivation panel explains; page -1 frames none.
    void setExplainedText(int page, int item);

signals:
    // The user scrolled another page to the middle of the view.
    void pageScrolled(int page);
    // A left click on a text of a page.
    void textClicked(int page, int item);
    // Enter pressed in the view.
    void activated();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    PreviewWindow& m_window;
    std::vector<int> m_tops;
    std::vector<QSize> m_sizes;
    int m_height = 0;
    int m_width = 0;
    bool m_scrolling = false;
    std::unique_ptr<PagePainter> m_painter;
    const PreparedReport* m_painterFor = nullptr;
    int m_explainedPage = -1;
    int m_explainedItem = -1;
};

} // namespace rpt

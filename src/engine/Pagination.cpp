#include "engine/Pagination.h"

#include "engine/ReportObjects.h"

namespace rpt {

namespace {

void translate(PageItem& item, QPointF d)
{
    std::visit([d](auto& it) {
        if constexpr (requires { it.rect; })
            it.rect.translate(d);
        else
            it.line.translate(d);
    }, item);
}

} // namespace

void cutAt(std::vector<PageItem>& items, qreal height, const PreparedReport& report)
{
    std::vector<PageItem> kept;
    for (PageItem& item : items) {
        if (auto* line = std::get_if<LineItem>(&item)) {
            QLineF& l = line->line;
            if (l.y1() > height && l.y2() > height)
                continue;
            const qreal dy = l.y2() - l.y1();
            if (l.y1() > height)
                l.setP1(QPointF(l.x1() + (height - l.y1()) * (l.dx() / dy), height));
            else if (l.y2() > height)
                l.setP2(QPointF(l.x1() + (height - l.y1()) * (l.dx() / dy), height));
            kept.push_back(std::move(item));
            continue;
        }
        QRectF& rect = *std::visit([](auto& it) -> QRectF* {
            if constexpr (requires { it.rect; }) return &it.rect; else return nullptr;
        }, item);
        if (rect.top() >= height)
            continue;
        if (rect.bottom() > height) {
            if (auto* text = std::get_if<TextItem>(&item)) {
                const qreal lineHeight = text->style < quint32(report.styles().size()) ? report.styles()[text->style].lineHeight : 0;
                const qreal gap = text->style < quint32(report.styles().size()) ? report.styles()[text->style].gapY : 0;
                if (lineHeight > 0) {
                    const int fit = int((height - rect.top() - gap) / lineHeight);
                    if (fit <= 0)
                        continue;
                    QStringList lines = text->lines();
                    if (fit < lines.size())
                        text->content = lines.mid(0, fit).join(QLatin1Char('\n'));
                }
                text->width = -1;
            } else if (auto* image = std::get_if<ImageItem>(&item)) {
                const qreal part = (height - rect.top()) / rect.height();
                image->image = image->image.copy(0, 0, image->image.width(), qMax(1, int(image->image.height() * part)));
            }
            rect.setBottom(height);
        }
        kept.push_back(std::move(item));
    }
    items = std::move(kept);
}

Pagination::Pagination(PreparedReport& document, Bands& bands) : m_out(document), m_bands(bands) {}

void Pagination::beginPage(const Page& page)
{
    m_page = &page;
    m_pageHeader = m_pageFooter = nullptr;
    m_pageHeaderTooTall = false;
    for (const Band* b : page.bands()) {
        if (b->kind == Band::Kind::PageHeader) m_pageHeader = b;
        if (b->kind == Band::Kind::PageFooter) m_pageFooter = b;
    }
    startPage();
}

void Pagination::printBand(const Band& band)
{
    m_bands.step();
    m_bands.beforePrint(band);
    BandOutput out = m_bands.render(band);
    if (out.height > 0 && m_y + out.height > m_bottom + 0.01) {
        // A page header that leaves the body less room than this band needs even on an empty
        // page: the pages from here on go without it, so that the body prints whole.
        const bool headerInTheWay = m_pageHeader && !m_pageHeaderTooTall && out.height > m_bottom - m_bodyTop + 0.01
                                    && out.height <= m_bottom - m_page->contentRectUnits().top() + 0.01;
        if (headerInTheWay)
            m_pageHeaderTooTall = true;
        if (headerInTheWay || m_y > m_bodyTop + 0.01) {
            endPage();
            startPage();
            out = m_bands.render(band);     // page numbers and the like are the new page's
        }
    }
    if (m_y + out.height > m_bottom + 0.01) {
        // Taller than an empty page: printed once, cut at the page's bottom; the run goes on
        // on the next page.
        cutAt(out.items, m_bottom - m_y, m_out);
        place(out, m_y);
        m_y = qMax(m_y, m_bottom);
    } else {
        place(out, m_y);
        m_y += out.height;
    }
    if (band.child)
        printBand(*band.child);
}

void Pagination::startPage()
{
    PreparedPage page;
    page.size = m_page->sizeUnits();
    m_out.pages.append(std::move(page));
    const QRectF content = m_page->contentRectUnits();
    m_y = content.top();
    m_bottom = content.bottom();
    // The footer's room is kept from the start; its contents are taken when the page ends.
    if (m_pageFooter)
        m_bottom -= m_bands.render(*m_pageFooter).height;
    if (m_pageHeader && !m_pageHeaderTooTall) {
        m_bands.beforePrint(*m_pageHeader);
        BandOutput out = m_bands.render(*m_pageHeader);
        if (m_y + out.height > m_bottom + 0.01) {
            // A page header that leaves the body no room (a company name of thousands of
            // characters): printed once, cut at the page's bottom, and left out of the pages
            // after it, so that the body prints.
            m_pageHeaderTooTall = true;
            cutAt(out.items, m_bottom - m_y, m_out);
            place(out, m_y);
            endPage();
            startPage();
            return;
        }
        place(out, m_y);
        m_y += out.height;
    }
    m_bodyTop = m_y;
    m_out.pages.last().body = QRectF(content.left(), m_bodyTop, content.width(), m_bottom - m_bodyTop);
}

void Pagination::endPage()
{
    if (m_pageFooter) {
        m_bands.beforePrint(*m_pageFooter);
        BandOutput out = m_bands.render(*m_pageFooter);
        place(out, m_page->contentRectUnits().bottom() - out.height);
    }
    m_bands.pageDone();
}

void Pagination::place(BandOutput& out, qreal y)
{
    const QPointF origin(m_page->contentRectUnits().left(), y);
    auto& items = m_out.pages.last().items;
    for (PageItem& item : out.items) {
        translate(item, origin);
        items.push_back(std::move(item));
    }
}

} // namespace rpt

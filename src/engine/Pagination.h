#pragma once
// Puts bands on pages: each page of a template page starts with its page header and keeps
// room for its footer; a band that does not fit goes to a new page, and one taller than an
// empty page is printed once, cut at the page's bottom.

#include "engine/BandLayout.h"

namespace rpt {

class Band;
class Page;

class Pagination
{
public:
    // What pagination asks of the run.
    class Bands
    {
    public:
        virtual ~Bands() = default;
        virtual void beforePrint(const Band& band) = 0;     // the band's script event
        virtual BandOutput render(const Band& band) = 0;    // evaluated and laid out
        virtual void step() = 0;                            // before each band
        virtual void pageDone() = 0;                        // after each page
    };

    Pagination(PreparedReport& document, Bands& bands);

    // Starts the first page of a template page, with its page header and footer.
    void beginPage(const Page& page);
    // Prints a band and its chained children, on a new page when it does not fit.
    void printBand(const Band& band);
    // Finishes the page with its footer.
    void endPage();

private:
    void startPage();
    void place(BandOutput& out, qreal y);

    PreparedReport& m_out;
    Bands& m_bands;
    const Page* m_page = nullptr;
    const Band* m_pageHeader = nullptr;
    const Band* m_pageFooter = nullptr;
    bool m_pageHeaderTooTall = false;
    qreal m_y = 0;
    qreal m_bodyTop = 0;
    qreal m_bottom = 0;
};

// Cuts a band's output at `height`: what lies below goes, what crosses is shortened (a text
// keeps the lines that fit whole, a picture its upper part).
void cutAt(std::vector<PageItem>& items, qreal height, const PreparedReport& document);

} // namespace rpt

#pragma once
// The report's pages cut into a worksheet's grid: columns and rows cut at the edges of the
// texts, each text in the cell its place on the page gives (merged over several), backgrounds
// and frames on the cells they cover. A pure step: what the spreadsheet writer (XlsxExport)
// hands to its library is worked out here, one stretch of a page at a time.

#include "engine/PreparedReport.h"

#include <QHash>
#include <QSet>
#include <QRgb>
#include <memory>
#include <vector>

namespace rpt {

// What a cell looks like: the key of its format in the workbook.
struct SheetLook
{
    qint64 style = -1;          // text style, -1 for a blank cell
    quint32 valueFormat = 0;    // index from 1 into PreparedReport::valueFormats(), 0 for none
    QRgb fill = 0;
    bool hasFill = false;
    bool wrap = false;
    quint8 border[4] = {0, 0, 0, 0};   // top, bottom, left, right: 0 none, 1 thin, 2 medium, 3 thick
    QRgb borderColor = 0;
    bool operator==(const SheetLook& o) const;
};
size_t qHash(const SheetLook& l, size_t seed = 0);

// A vertical stretch of one page that becomes consecutive rows of the sheet.
struct SheetSegment
{
    int page = 0;
    double top = 0, bottom = 0;     // page units
    bool body = false;              // a page's body: a page break goes before it
    bool footer = false;            // the page footer, printed by the sheet's own footer
};

// How the sheet prints: what the spreadsheet's own header and footer show on every page (in
// its codes: &L, &C, &R sections, &P the page number, &"font,style" and &size), in full and
// without font codes for when the full one is too long, and the margins, in inches, that
// leave them room.
struct SheetPrint
{
    QString header, footer;
    QString plainHeader, plainFooter;
    double left = 0, right = 0, top = 0, bottom = 0;
    double headerMargin = 0, footerMargin = 0;
};

// Where the value begins in a text printed as a label and then a number ("Total: 1.234"), by
// the digits the value shows under its format: the index of its first character; 0 when the
// text is the value alone or does not end in it.
qsizetype valueStart(const QString& text, const ValueFormat& format, double value);

// One thing the writer does to the sheet, in the order the rows are written (a row once the
// next begins): a blank cell with a look, a text or a number in a cell, or a merge of a range,
// recorded in the row where it ends.
struct SheetCell
{
    enum Kind { Blank, Text, Number, Merge };
    Kind kind = Blank;
    int row = 0, col = 0;           // from the segment's first row
    int lastRow = 0, lastCol = 0;   // a merge's other corner
    QString text;
    double number = 0;
    SheetLook look;
    quint32 derivation = 0;         // a number's: how it was obtained (PreparedReport::derivations)
    qsizetype order = -1;           // a number's: its text's place among its page's items
};

// A picture floating over the cells, placed by its top left corner.
struct SheetImage
{
    ImageItem item;                 // a copy: the page it came from may be read back afresh
    int row = 0, col = 0;
    int xOffset = 0, yOffset = 0;   // pixels from the cell's corner
    double xScale = 1, yScale = 1;
};

// One segment's rows: their heights in points and what goes into them.
struct SheetRows
{
    std::vector<double> heights;    // empty: the segment writes no row
    std::vector<SheetCell> cells;
    std::vector<SheetImage> images;
};

class SheetAxis;

class SheetGrid
{
public:
    // The segments and the columns of the whole report. Throws ReportError when a sheet
    // cannot hold its columns.
    explicit SheetGrid(const PreparedReport& report);
    ~SheetGrid();
    SheetGrid(const SheetGrid&) = delete;
    SheetGrid& operator=(const SheetGrid&) = delete;

    // The page header of the first page, every page's body, the page footer of the last; or
    // every page whole when the pages know no bands (an older file).
    const std::vector<SheetSegment>& segments() const { return m_segments; }
    // Column widths in pixels (one unit of the report is a pixel at 96 dpi).
    std::vector<double> columnWidths() const;
    // The left edge of the leftmost text, in units: the page's own margin.
    double left() const { return m_left; }
    // The sheet's header and footer and its margins.
    const SheetPrint& print() const { return m_print; }

    SheetRows cut(const SheetSegment& segment) const;

private:
    // A text a label and a number share: the label's length and where the number is drawn.
    struct Split
    {
        qsizetype labelLength = 0;
        double labelEnd = 0, valueLeft = 0;
    };
    void findSplits();
    void findPrint();

    const PreparedReport& m_report;
    std::vector<SheetSegment> m_segments;
    std::unique_ptr<SheetAxis> m_cols;
    double m_left = 0, m_right = 0;
    QHash<QPair<int, qsizetype>, Split> m_splits;    // by (page, item), as m_pageTexts
    // Texts of the page header that change from page to page: the sheet's header shows them.
    QSet<QPair<int, qsizetype>> m_pageTexts;   // (page, item): a long report's pages are read back afresh
    SheetPrint m_print;
};

} // namespace rpt

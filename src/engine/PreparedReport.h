#pragma once
// A prepared report: pages of positioned primitives in units of 1/96 inch, page coordinates.
// Layout writes it, painters only read it, and saving a report is writing this document.

#include "engine/Components.h"

#include <QImage>
#include <QLineF>
#include <QList>
#include <QRectF>
#include <QStringList>
#include <variant>
#include <vector>

class QIODevice;

namespace rpt {

struct RectItem
{
    QRectF rect;
    QColor fill;
};

struct LineItem
{
    QLineF line;
    QColor color = Qt::black;
    qreal width = 1;
};

// Text already broken into lines by the layout, so every device shows the same lines.
struct TextItem
{
    QRectF rect;
    QStringList lines;
    FontInfo font;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    qreal lineHeight = 0;
    qreal gapX = 0;
    qreal gapY = 0;
    QString objectName;     // the memo it came from

    QString text() const { return lines.join(QLatin1Char('\n')); }
};

struct ImageItem
{
    QRectF rect;            // where the image is drawn, aspect already applied
    QImage image;
};

using PageItem = std::variant<RectItem, LineItem, TextItem, ImageItem>;

// Stands for the page count in a run's texts until its last page is known. The run puts the
// count in before its result is kept; until then painters show a placeholder. Private-use
// characters never occur in report data.
const QString& pageTotalToken();
inline constexpr char16_t PageTotalMark = u'\uE000';

struct PreparedPage
{
    QSizeF size;            // units
    std::vector<PageItem> items;

    // The page's texts in drawing order, one line each (for search and tests).
    QStringList texts() const;
    const TextItem* findText(const QString& objectName) const;
};

class PreparedReport
{
public:
    QList<PreparedPage> pages;

    bool isEmpty() const { return pages.isEmpty(); }
    int pageCount() const { return int(pages.size()); }

    // Finds the next text item containing text (case-insensitive) after (page, item), in
    // reading order; returns false when there is none. Start with item -1 for a page's beginning.
    bool find(const QString& text, int& page, int& item) const;

    // Binary document with a magic header and version; written atomically.
    // Both throw ReportError naming the file and what is wrong with it.
    void save(const QString& path) const;
    static PreparedReport load(const QString& path);
    void write(QIODevice& device) const;
    static PreparedReport read(QIODevice& device, const QString& sourceName = {});
};

} // namespace rpt

#pragma once
// Draws prepared pages on any QPainter: the preview widget, a QPrinter, a QPdfWriter or a QImage.

#include "engine/PreparedReport.h"

#include <QFont>
#include <QHash>
#include <QTextLayout>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QPaintDevice;

namespace rpt {

// Maps template font names to fonts this machine has (Arial -> Liberation Sans, same metrics).
// Idempotent; the report calls it before the first layout.
void installFontSubstitutions();

// A QFont for a font font, sized so that it prints at its point size on the device when the
// painter is scaled from units to device pixels (see paintPage).
QFont deviceFont(const FontInfo& font, const QPaintDevice* device);

// Where a text's lines go, as every painter of the engine places them (the screen, the
// printer, the images and the PDF alike), for a font of the given ascent and descent in units.
struct TextPlacement
{
    struct Line
    {
        QString text;
        // measured: a line the layout measured to fit, laid out at box.topLeft() as it is (one
        // text layout, no clip). Otherwise the line is drawn into box with flags, as
        // QPainter::drawText places it.
        QRectF box;
    };
    std::vector<Line> lines;
    bool measured = false;
    int flags = 0;
    bool clip = false;          // clipped to clipRect: a text that may overflow its box
    QRectF clipRect;
};
TextPlacement placeText(const TextItem& text, const TextStyle& style, qreal ascent, qreal descent);

// Paints the pages of one document, and keeps what it works out per text style (the device's
// fonts) for all the pages it paints.
class PagePainter
{
public:
    explicit PagePainter(const PreparedReport& report);
    ~PagePainter();
    PagePainter(const PagePainter&) = delete;
    PagePainter& operator=(const PagePainter&) = delete;

    // Paints a page with one unit = scale device pixels, origin at the painter's current origin.
    // highlight: an item index to mark (search result), -1 for none.
    void paint(QPainter& painter, int page, qreal scale, int highlight = -1);

private:
    struct DeviceFont
    {
        QFont font;
        qreal ascent = 0;
        qreal descent = 0;
    };
    void drawText(QPainter& painter, const TextItem& text);
    const DeviceFont& fontFor(const QPainter& painter, quint32 style);

    QTextLayout& lineLayout(const QPainter& painter, const TextItem& text, const QFont& font);

    const PreparedReport& m_report;
    int m_fontsDpi = 0;                              // the resolution m_fonts are for
    std::vector<std::optional<DeviceFont>> m_fonts;  // by style
    // Shaped lines by style and text: labels and many values repeat on every page.
    QHash<QPair<quint32, QString>, std::shared_ptr<QTextLayout>> m_lines;
};

// One page, when only one is painted.
void paintPage(QPainter& painter, const PreparedReport& report, int page, qreal scale, int highlight = -1);

// The device pixels of one unit for a device (its logical resolution over 96 dpi).
qreal unitScale(const QPaintDevice* device);

} // namespace rpt

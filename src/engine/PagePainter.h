#pragma once
// Draws prepared pages on any QPainter: the preview widget, a QPrinter, a QPdfWriter or a QImage.

#include "engine/PreparedReport.h"

class QPainter;
class QPaintDevice;

namespace rpt {

// Maps template font names to fonts this machine has (Arial -> Liberation Sans, same metrics).
// Idempotent; the report calls it before the first layout.
void installFontSubstitutions();

// A QFont for a font font, sized so that it prints at its point size on the device when the
// painter is scaled from units to device pixels (see paintPage).
QFont deviceFont(const FontInfo& font, const QPaintDevice* device);

// Paints page with one unit = scale device pixels, origin at the painter's current origin.
// highlight: an item index to mark (search result), -1 for none.
void paintPage(QPainter& painter, const PreparedPage& page, qreal scale, int highlight = -1);

// The device pixels of one unit for a device (its logical resolution over 96 dpi).
qreal unitScale(const QPaintDevice* device);

} // namespace rpt

#pragma once
// The fonts a report is laid out and painted with: only those the project installs, through
// its own font configuration (fonts/velmora-fonts.conf) in place of the machine's, so that the
// pages come out the same whatever else a machine has installed.

#include <QFont>
#include <QString>

namespace rpt {

// Makes the project's font configuration fontconfig's current one. Call it first in main,
// before the QGuiApplication: Qt's font database reads the configuration once, when it
// starts. Returns an empty string, or why the configuration could not be loaded (fontconfig
// then keeps the machine's).
QString loadFontConfiguration();

// The file a font resolves to under that configuration, as Qt paints it: what a PDF writer
// embeds. `embolden` and `oblique` say that the face lacks that style and Qt makes it from
// this file's (as fontconfig's synthetic rules do); an empty path, that nothing matched.
struct FontFile
{
    QString path;
    int index = 0;  // the face in a collection
    bool embolden = false;
    bool oblique = false;
};
FontFile fontFile(const QFont& font);

} // namespace rpt

#pragma once
// The pictures of a run, decoded from the values of their fields. A logo repeats on every
// page: the last one decoded is kept, and equal data shares one image.

#include <QByteArray>
#include <QImage>
#include <QVariant>

namespace rpt {

class ImageCache
{
public:
    // An image value as it is; encoded bytes decoded (once while they repeat); anything else,
    // and empty bytes, a null image. Bytes that do not decode give a null image too, and set
    // *unreadable the first time they are seen.
    QImage image(const QVariant& value, bool* unreadable = nullptr);

private:
    QByteArray m_lastData;
    QImage m_lastImage;
};

// Whether bytes that start as a PNG hold every chunk whole, checksums right, up to the end
// chunk; true for data of any other format. Qt's PNG reader lets libpng print its own error
// on stderr for a PNG that is not, so such data is never handed to it.
bool pngIsWhole(const QByteArray& data);

} // namespace rpt

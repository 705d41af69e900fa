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
    // and empty or undecodable bytes, a null image.
    QImage image(const QVariant& value);

private:
    QByteArray m_lastData;
    QImage m_lastImage;
};

} // namespace rpt

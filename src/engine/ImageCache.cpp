#include "engine/ImageCache.h"

namespace rpt {

QImage ImageCache::image(const QVariant& value)
{
    if (value.typeId() == QMetaType::QImage)
        return value.value<QImage>();
    if (value.typeId() != QMetaType::QByteArray)
        return {};
    const QByteArray data = value.toByteArray();
    if (data.isEmpty())
        return {};
    if (data != m_lastData) {
        m_lastData = data;
        m_lastImage = QImage::fromData(data);
    }
    return m_lastImage;
}

} // namespace rpt

/*
 * Turns field values into images through a cache with a single slot, and checks a PNG chunk by
 * chunk before Qt decodes it.
 */
#include "engine/ImageCache.h"

#include <QtEndian>
#include <array>
#include <cstring>

namespace rpt {

namespace {

quint32 crc32(const char* data, qsizetype size)
{
    // One entry per byte value, built on the first call, so that the loop below takes a whole byte
    // per step.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        c = table[(c ^ quint8(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

} // namespace

bool pngIsWhole(const QByteArray& data)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!data.startsWith(signature))
        return true;
    qsizetype at = signature.size();
    // Length, type and checksum take 12 bytes besides the data. This test keeps the subtraction
    // below from going negative. The checksum covers type and data, not the length.
    while (data.size() - at >= 12) {
        const quint32 length = qFromBigEndian<quint32>(data.constData() + at);
        if (length > quint64(data.size() - at - 12))
            return false;
        const char* type = data.constData() + at + 4;
        if (crc32(type, qsizetype(length) + 4) != qFromBigEndian<quint32>(type + 4 + length))
            return false;
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        at += 12 + qsizetype(length);
    }
    return false;
}

QImage ImageCache::image(const QVariant& value, bool* unreadable)
{
    if (value.typeId() == QMetaType::QImage)
        return value.value<QImage>();
    if (value.typeId() != QMetaType::QByteArray)
        return {};
    const QByteArray data = value.toByteArray();
    if (data.isEmpty())
        return {};
    // A failed decode is kept as well, so the same bytes on the next page are neither decoded nor
    // reported again.
    if (data != m_lastData) {
        m_lastData = data;
        m_lastImage = pngIsWhole(data) ? QImage::fromData(data) : QImage();
        if (m_lastImage.isNull() && unreadable)
            *unreadable = true;
    }
    return m_lastImage;
}

} // namespace rpt

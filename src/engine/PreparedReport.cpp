#include "engine/PreparedReport.h"

#include "engine/ReportError.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QtEndian>

namespace rpt {

namespace {

// File layout: magic, version (big-endian 16 bits), payload size (64 bits), SHA-256 of the
// payload, payload. The hash lets a damaged or cut file be refused before anything is parsed.
const QByteArray Magic("VLMPREP\x1a", 8);
constexpr quint16 Version = 1;
constexpr int HeaderSize = 8 + 2 + 8 + 32;
constexpr auto StreamVersion = QDataStream::Qt_6_4;

enum ItemTag : quint8 { TagRect = 1, TagLine = 2, TagText = 3, TagImage = 4 };

void writeFont(QDataStream& s, const FontInfo& f)
{
    s << f.family << double(f.pointSize) << f.bold << f.italic << f.underline << f.color;
}

void readFont(QDataStream& s, FontInfo& f)
{
    double size = 0;
    s >> f.family >> size >> f.bold >> f.italic >> f.underline >> f.color;
    f.pointSize = size;
}

[[noreturn]] void bad(const QString& source, const QString& what)
{
    const QString name = source.isEmpty() ? QStringLiteral("El archivo") : QStringLiteral("El archivo %1").arg(source);
    throw ReportError(QStringLiteral("%1 no es un reporte preparado válido: %2").arg(name, what));
}

} // namespace

const QString& pageTotalToken()
{
    static const QString token = QStringLiteral("\uE000TOTALPAGES\uE000");
    return token;
}

QStringList PreparedPage::texts() const
{
    QStringList out;
    for (const PageItem& item : items)
        if (const auto* t = std::get_if<TextItem>(&item))
            out.append(t->lines.join(QLatin1Char(' ')));
    return out;
}

const TextItem* PreparedPage::findText(const QString& objectName) const
{
    for (const PageItem& item : items)
        if (const auto* t = std::get_if<TextItem>(&item); t && t->objectName == objectName)
            return t;
    return nullptr;
}

bool PreparedReport::find(const QString& text, int& page, int& item) const
{
    if (text.isEmpty())
        return false;
    for (int p = qMax(page, 0); p < pageCount(); ++p) {
        const auto& items = pages[p].items;
        const int start = p == page ? item + 1 : 0;
        for (int i = qMax(start, 0); i < int(items.size()); ++i) {
            const auto* t = std::get_if<TextItem>(&items[size_t(i)]);
            if (t && t->lines.join(QLatin1Char(' ')).contains(text, Qt::CaseInsensitive)) {
                page = p;
                item = i;
                return true;
            }
        }
    }
    return false;
}

void PreparedReport::write(QIODevice& device) const
{
    QByteArray payload;
    {
        QDataStream s(&payload, QIODevice::WriteOnly);
        s.setVersion(StreamVersion);
        // Images are stored once and referenced by index: a logo repeats on every page.
        QHash<qint64, quint32> index;
        QList<QImage> images;
        for (const PreparedPage& page : pages)
            for (const PageItem& item : page.items)
                if (const auto* im = std::get_if<ImageItem>(&item); im && !index.contains(im->image.cacheKey())) {
                    index.insert(im->image.cacheKey(), quint32(images.size()));
                    images.append(im->image);
                }
        s << quint32(images.size());
        for (const QImage& image : images) {
            QByteArray png;
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            image.save(&buf, "PNG");
            s << png;
        }
        s << quint32(pages.size());
        for (const PreparedPage& page : pages) {
            s << page.size << quint32(page.items.size());
            for (const PageItem& item : page.items) {
                if (const auto* r = std::get_if<RectItem>(&item)) {
                    s << quint8(TagRect) << r->rect << r->fill;
                } else if (const auto* l = std::get_if<LineItem>(&item)) {
                    s << quint8(TagLine) << l->line << l->color << double(l->width);
                } else if (const auto* t = std::get_if<TextItem>(&item)) {
                    s << quint8(TagText) << t->rect << quint32(t->lines.size());
                    for (const QString& line : t->lines)
                        s << line;
                    writeFont(s, t->font);
                    s << quint32(t->alignment.toInt()) << double(t->lineHeight) << double(t->gapX)
                      << double(t->gapY) << t->objectName;
                } else if (const auto* im = std::get_if<ImageItem>(&item)) {
                    s << quint8(TagImage) << im->rect << index.value(im->image.cacheKey());
                }
            }
        }
    }
    QByteArray header = Magic;
    char buf[10];
    qToBigEndian(Version, buf);
    qToBigEndian(quint64(payload.size()), buf + 2);
    header.append(buf, 10);
    header.append(QCryptographicHash::hash(payload, QCryptographicHash::Sha256));
    if (device.write(header) != header.size() || device.write(payload) != payload.size())
        throw ReportError(QStringLiteral("No se pudo escribir el reporte preparado: %1").arg(device.errorString()));
}

PreparedReport PreparedReport::read(QIODevice& device, const QString& source)
{
    const QByteArray data = device.readAll();
    if (data.size() < HeaderSize) {
        if (!data.startsWith(Magic.left(qMin<qsizetype>(data.size(), Magic.size()))) || data.isEmpty())
            bad(source, QStringLiteral("no tiene la cabecera de un reporte preparado"));
        bad(source, QStringLiteral("está truncado"));
    }
    if (!data.startsWith(Magic))
        bad(source, QStringLiteral("no tiene la cabecera de un reporte preparado"));
    const quint16 version = qFromBigEndian<quint16>(data.constData() + 8);
    if (version != Version)
        bad(source, QStringLiteral("versión %1 no admitida (se admite la %2)").arg(version).arg(Version));
    const quint64 size = qFromBigEndian<quint64>(data.constData() + 10);
    const quint64 available = quint64(data.size() - HeaderSize);
    if (size > available)
        bad(source, QStringLiteral("está truncado"));
    if (size < available)
        bad(source, QStringLiteral("tiene datos sobrantes"));
    const QByteArray payload = data.mid(HeaderSize);
    if (QCryptographicHash::hash(payload, QCryptographicHash::Sha256) != data.mid(18, 32))
        bad(source, QStringLiteral("está dañado (la suma de control no coincide)"));

    QDataStream s(payload);
    s.setVersion(StreamVersion);
    auto check = [&] {
        if (s.status() != QDataStream::Ok)
            bad(source, QStringLiteral("su contenido está incompleto o dañado"));
    };
    // Counts are checked against the bytes left, so a forged count cannot make us loop or allocate.
    auto count = [&](int minItemBytes) {
        quint32 n = 0;
        s >> n;
        check();
        if (quint64(n) * quint64(minItemBytes) > quint64(s.device()->bytesAvailable()))
            bad(source, QStringLiteral("indica más elementos de los que contiene"));
        return n;
    };

    PreparedReport report;
    QList<QImage> images;
    const quint32 imageCount = count(4);
    for (quint32 i = 0; i < imageCount; ++i) {
        QByteArray png;
        s >> png;
        check();
        QImage image;
        if (!png.isEmpty() && !image.loadFromData(png, "PNG"))
            bad(source, QStringLiteral("contiene una imagen ilegible"));
        images.append(image);
    }
    const quint32 pageCount = count(4);
    for (quint32 p = 0; p < pageCount; ++p) {
        PreparedPage page;
        s >> page.size;
        const quint32 itemCount = count(1);
        for (quint32 i = 0; i < itemCount; ++i) {
            quint8 tag = 0;
            s >> tag;
            check();
            switch (tag) {
            case TagRect: {
                RectItem r;
                s >> r.rect >> r.fill;
                page.items.emplace_back(r);
                break;
            }
            case TagLine: {
                LineItem l;
                double w = 0;
                s >> l.line >> l.color >> w;
                l.width = w;
                page.items.emplace_back(l);
                break;
            }
            case TagText: {
                TextItem t;
                quint32 align = 0;
                double lh = 0, gx = 0, gy = 0;
                s >> t.rect;
                // Qt's list reader reserves whatever count the file claims; read the lines one by one.
                const quint32 lineCount = count(4);
                for (quint32 l = 0; l < lineCount; ++l) {
                    QString line;
                    s >> line;
                    check();
                    t.lines.append(line);
                }
                readFont(s, t.font);
                s >> align >> lh >> gx >> gy >> t.objectName;
                t.alignment = Qt::Alignment::fromInt(int(align));
                t.lineHeight = lh;
                t.gapX = gx;
                t.gapY = gy;
                page.items.emplace_back(t);
                break;
            }
            case TagImage: {
                ImageItem im;
                quint32 idx = 0;
                s >> im.rect >> idx;
                check();
                if (idx >= quint32(images.size()))
                    bad(source, QStringLiteral("hace referencia a una imagen que no existe"));
                im.image = images[int(idx)];
                page.items.emplace_back(im);
                break;
            }
            default:
                bad(source, QStringLiteral("contiene un elemento de tipo %1 desconocido").arg(tag));
            }
            check();
        }
        report.pages.append(std::move(page));
    }
    if (!s.atEnd())
        bad(source, QStringLiteral("tiene datos sobrantes"));
    return report;
}

void PreparedReport::save(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ReportError(QStringLiteral("No se pudo crear el archivo %1: %2").arg(path, file.errorString()));
    write(file);
    if (!file.commit())
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, file.errorString()));
}

PreparedReport PreparedReport::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("No se pudo abrir el archivo %1: %2").arg(path, file.errorString()));
    return read(file, path);
}

} // namespace rpt

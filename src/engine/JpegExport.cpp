#include "engine/JpegExport.h"

#include "engine/PagePainter.h"
#include "engine/ReportError.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QScopeGuard>

namespace rpt {

namespace {

// Qt writes an image text as a JPEG comment "key: value".
const char kMarkerKey[] = "Velmora";
const char kMarkerValue[] = "página de reporte";

} // namespace

bool JpegExport::isOwnPage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The comment comes right after the file header, before the image data.
    const QByteArray head = file.read(64 * 1024);
    const QByteArray marker = QByteArray(kMarkerKey) + ": " + QByteArray(kMarkerValue);
    if (!head.startsWith("\xFF\xD8"))
        return false;
    qsizetype at = 2;
    while (at + 4 <= head.size() && uchar(head[at]) == 0xFF) {
        const uchar kind = uchar(head[at + 1]);
        if (kind == 0xDA || kind == 0xD9)  // start of scan, end of image
            break;
        const int length = (uchar(head[at + 2]) << 8) | uchar(head[at + 3]);
        if (length < 2)
            break;
        if (kind == 0xFE && head.mid(at + 4, length - 2) == marker)
            return true;
        at += 2 + length;
    }
    return false;
}

void JpegExport::applySettings()
{
    quality = qBound(0, intSetting("quality", quality), 100);
    resolution = qBound(24, intSetting("resolution", resolution), 1200);
}

QString JpegExport::pageFileName(const QString& path, int pageIndex)
{
    if (pageIndex == 0)
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return QStringLiteral("%1.%2%3").arg(base).arg(pageIndex + 1).arg(suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

QStringList JpegExport::exportDocument(const PreparedReport& report, const QString& path) const
{
    if (report.isEmpty())
        throw ReportError(QStringLiteral("No hay páginas que exportar"));
    QStringList written;
    // An export that stops half way leaves none of its pages.
    auto cleanup = qScopeGuard([&written] {
        for (const QString& f : written)
            QFile::remove(f);
    });
    const qreal scale = resolution / UnitsPerInch;
    PagePainter pages(report);
    for (int i = 0; i < report.pageCount(); ++i) {
        const PreparedPage& page = report.pages[i];
        QImage image((page.size * scale).toSize(), QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(resolution / 0.0254));
        image.setDotsPerMeterY(qRound(resolution / 0.0254));
        image.fill(Qt::white);
        image.setText(QString::fromLatin1(kMarkerKey), QString::fromUtf8(kMarkerValue));
        {
            QPainter painter(&image);
            pages.paint(painter, i, unitScale(&image));
        }
        const QString name = pageFileName(path, i);
        // Encoded first, then written in one piece, unbuffered: the encoder's writes would hide
        // the file's own error (a full disk) behind "Unknown error", and commit() does not check
        // the flush of a buffer (Qt 6.4).
        QByteArray jpeg;
        {
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "JPG", quality))
                throw ReportError(QStringLiteral("No se pudo codificar la imagen %1").arg(name));
        }
        QSaveFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeAll(file, jpeg) || !file.commit())
            throw ReportError(QStringLiteral("No se pudo guardar la imagen %1: %2").arg(name, file.errorString()));
        written.append(name);
        pageWritten(i + 1);
    }
    cleanup.dismiss();
    return written;
}

} // namespace rpt

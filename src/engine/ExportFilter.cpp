#include "engine/ExportFilter.h"

#include "engine/PagePainter.h"
#include "engine/ReportError.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QScopeGuard>

namespace rpt {

namespace {

QString xmlEscape(const QString& s)
{
    return s.toHtmlEscaped();
}

// Qt writes title and creator into the document information; author and subject go into the
// XMP metadata, which replaces Qt's own packet, so it carries the title and creator as well.
QByteArray xmpMetadata(const PdfExport& f)
{
    const QString xmp = QStringLiteral(
        "<?xpacket begin='\uFEFF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
        " xmlns:pdf='http://ns.adobe.com/pdf/1.3/' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>\n"
        "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
        "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>%3</rdf:li></rdf:Alt></dc:description>\n"
        "<pdf:Producer>%4</pdf:Producer>\n"
        "<xmp:CreatorTool>%4</xmp:CreatorTool>\n"
        "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>")
        .arg(xmlEscape(f.title), xmlEscape(f.author), xmlEscape(f.subject), xmlEscape(f.creator));
    return xmp.toUtf8();
}

int intSetting(const QVariantMap& m, const char* key, int fallback)
{
    bool ok = false;
    const int v = m.value(QLatin1String(key)).toInt(&ok);
    return ok ? v : fallback;
}

} // namespace

void PdfExport::applySettings()
{
    title = settings.value(QStringLiteral("title"), title).toString();
    author = settings.value(QStringLiteral("author"), author).toString();
    subject = settings.value(QStringLiteral("subject"), subject).toString();
    creator = settings.value(QStringLiteral("creator"), creator).toString();
    resolution = intSetting(settings, "resolution", resolution);
}

QStringList PdfExport::exportDocument(const PreparedReport& report, const QString& path) const
{
    if (report.isEmpty())
        throw ReportError(QStringLiteral("No hay páginas que exportar"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ReportError(QStringLiteral("No se pudo crear el archivo %1: %2").arg(path, file.errorString()));
    {
        QPdfWriter writer(&file);
        writer.setResolution(resolution);
        writer.setTitle(title);
        writer.setCreator(creator);
        writer.setDocumentXmpMetadata(xmpMetadata(*this));
        QPainter painter;
        PagePainter pages(report);
        for (int i = 0; i < report.pageCount(); ++i) {
            const PreparedPage& page = report.pages[i];
            const QPageSize size(page.size / UnitsPerMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
            writer.setPageSize(size);
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            if (i == 0) {
                if (!painter.begin(&writer))
                    throw ReportError(QStringLiteral("No se pudo escribir el PDF %1").arg(path));
            } else {
                writer.newPage();
            }
            pages.paint(painter, i, unitScale(&writer));
            pageWritten(i + 1);
        }
        painter.end();
    }
    // commit() flushes the buffer without looking at the result (Qt 6.4): the flush is checked.
    if (!file.flush() || !file.commit())
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, file.errorString()));
    return {path};
}

void JpegExport::applySettings()
{
    quality = qBound(0, intSetting(settings, "quality", quality), 100);
    resolution = qBound(24, intSetting(settings, "resolution", resolution), 1200);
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

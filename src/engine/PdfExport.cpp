/*
 * Turns a prepared report into a PDF file or stream. exportDocument opens a QSaveFile and hands it
 * to writeTo, which settles the document information, derives the XMP packet from it and passes
 * both to writePdf; progress comes back through pageWritten. applySettings has to run before the
 * export for template settings to count. paintPdfWithQt is a separate path that goes through
 * PagePainter and QPdfWriter and uses none of the export's fields.
 */
#include "engine/PdfExport.h"

#include "engine/PagePainter.h"
#include "engine/PdfWriter.h"
#include "engine/ReportError.h"

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace rpt {

namespace {

QString xmlEscape(const QString& s)
{
    return s.toHtmlEscaped();
}

// The XMP packet carries everything the document information does.
QByteArray xmpMetadata(const PdfDocumentInfo& f)
{
    // The multi-argument arg() fills all markers in one pass, by number and not by place, so a
    // title that itself contains %2 stays as it is and %5 may stand before %4.
    const QString xmp = QStringLiteral(
        "<?xpacket begin='\uFEFF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'"
        " xmlns:pdf='http://ns.adobe.com/pdf/1.3/' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>\n"
        "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
        "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>%3</rdf:li></rdf:Alt></dc:description>\n"
        "<pdf:Producer>%5</pdf:Producer>\n"
        "<xmp:CreatorTool>%4</xmp:CreatorTool>\n"
        "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>")
        .arg(xmlEscape(f.title), xmlEscape(f.author), xmlEscape(f.subject), xmlEscape(f.creator), xmlEscape(f.producer));
    return xmp.toUtf8();
}

} // namespace

// Each field's present value is the fallback, so a key missing from the settings leaves it
// unchanged.
void PdfExport::applySettings()
{
    title = settings.value(QStringLiteral("title"), title).toString();
    author = settings.value(QStringLiteral("author"), author).toString();
    subject = settings.value(QStringLiteral("subject"), subject).toString();
    creator = settings.value(QStringLiteral("creator"), creator).toString();
    producer = settings.value(QStringLiteral("producer"), producer).toString();
    resolution = intSetting("resolution", resolution);
}

void PdfExport::writeTo(const PreparedReport& report, QIODevice& out) const
{
    PdfDocumentInfo info{title.isEmpty() ? report.title : title, author, subject, creator,
                         producer.isEmpty() ? QStringLiteral("Velmora (%1)").arg(pdfWriterVersions()) : producer, {}};
    // Last, because the packet repeats the title and producer as settled above, fallbacks
    // included.
    info.xmpMetadata = xmpMetadata(info);
    writePdf(report, out, info, [this](int pages) { pageWritten(pages); });
}

QStringList PdfExport::exportDocument(const PreparedReport& report, const QString& path) const
{
    if (report.isEmpty())
        throw ReportError(QStringLiteral("No hay páginas que exportar"));
    // Pages go to the file as they are written; the name shows the file only once it is whole.
    QSaveFile file(path);
    // Unbuffered because the PDF writer already gathers its output into blocks of 64 KiB.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw ReportError(QStringLiteral("No se pudo crear el archivo %1: %2").arg(path, file.errorString()));
    try {
        writeTo(report, file);
    } catch (const PdfWriteFailed&) {
        // Leaving without commit() makes QSaveFile drop its temporary file, so an older file of
        // that name survives.
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, file.errorString()));
    }
    if (!file.commit())
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, file.errorString()));
    return {path};
}

void paintPdfWithQt(const PreparedReport& report, QIODevice& out, int resolution)
{
    QPdfWriter writer(&out);
    writer.setResolution(resolution);
    writer.setTitle(report.title);
    QPainter painter;
    PagePainter pages(report);
    for (int i = 0; i < report.pageCount(); ++i) {
        // Size and margins apply to the page that starts next, so they are set before begin() for
        // the first page and before newPage() for the others.
        writer.setPageSize(QPageSize(report.pages.pageSize(i) / UnitsPerMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        if (i == 0) {
            if (!painter.begin(&writer))
                throw ReportError(QStringLiteral("No se pudo escribir el PDF"));
        } else {
            writer.newPage();
        }
        pages.paint(painter, i, unitScale(&writer));
    }
    painter.end();
}

} // namespace rpt

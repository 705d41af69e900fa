#include "engine/PdfExport.h"

#include "engine/PagePainter.h"
#include "engine/ReportError.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace rpt {

namespace {

QString xmlEscape(const QString& s)
{
    return s.toHtmlEscaped();
}

struct DocumentInfo
{
    QString title, author, subject, creator, producer;
};

// The XMP packet replaces Qt's own, so it carries everything the document information does.
QByteArray xmpMetadata(const DocumentInfo& f)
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
        "<pdf:Producer>%5</pdf:Producer>\n"
        "<xmp:CreatorTool>%4</xmp:CreatorTool>\n"
        "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>")
        .arg(xmlEscape(f.title), xmlEscape(f.author), xmlEscape(f.subject), xmlEscape(f.creator), xmlEscape(f.producer));
    return xmp.toUtf8();
}

// Qt's writer fills only title, creator and its own producer into the document information;
// qpdf rewrites the file with all five entries. Returns the new file; throws ReportError.
QByteArray withDocumentInfo(const QByteArray& pdfBytes, const DocumentInfo& d, const QString& path)
{
    QByteArray written;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("report.pdf", pdfBytes.constData(), size_t(pdfBytes.size()));
        QPDFObjectHandle trailer = pdf.getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (!info.isDictionary()) {
            info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        auto put = [&](const char* key, const QString& value) {
            if (value.isEmpty())
                info.removeKey(key);
            else
                info.replaceKey(key, QPDFObjectHandle::newUnicodeString(value.toStdString()));
        };
        put("/Title", d.title);
        put("/Author", d.author);
        put("/Subject", d.subject);
        put("/Creator", d.creator);
        put("/Producer", d.producer);
        QPDFWriter writer(pdf);
        Pl_Function out("report file", nullptr, [&](unsigned char const* data, size_t size) {
            written.append(reinterpret_cast<const char*>(data), qsizetype(size));
        });
        writer.setOutputPipeline(&out);
        writer.write();
    } catch (const std::exception& e) {
        throw ReportError(QStringLiteral("No se pudo escribir el PDF %1: %2").arg(path, QString::fromLocal8Bit(e.what())));
    }
    return written;
}

} // namespace

void PdfExport::applySettings()
{
    title = settings.value(QStringLiteral("title"), title).toString();
    author = settings.value(QStringLiteral("author"), author).toString();
    subject = settings.value(QStringLiteral("subject"), subject).toString();
    creator = settings.value(QStringLiteral("creator"), creator).toString();
    producer = settings.value(QStringLiteral("producer"), producer).toString();
    resolution = intSetting("resolution", resolution);
}

QStringList PdfExport::exportDocument(const PreparedReport& report, const QString& path) const
{
    if (report.isEmpty())
        throw ReportError(QStringLiteral("No hay páginas que exportar"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ReportError(QStringLiteral("No se pudo crear el archivo %1: %2").arg(path, file.errorString()));
    const DocumentInfo info{title.isEmpty() ? report.title : title, author, subject, creator,
                            producer.isEmpty() ? QStringLiteral("Velmora (Qt %1, qpdf %2)").arg(QLatin1String(qVersion()),
                                                                                            QString::fromStdString(QPDF::QPDFVersion()))
                                               : producer};
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(resolution);
        writer.setTitle(info.title);
        writer.setCreator(info.creator);
        writer.setDocumentXmpMetadata(xmpMetadata(info));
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
    bytes = withDocumentInfo(bytes, info, path);
    // A short write is no error yet: the next one says why (a full disk).
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += n;
    }
    // commit() flushes the buffer without looking at the result (Qt 6.4): the flush is checked.
    if (done < bytes.size() || !file.flush() || !file.commit())
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, file.errorString()));
    return {path};
}

} // namespace rpt

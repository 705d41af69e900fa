/*
 * Turns a prepared report into files through filters looked up by kind in one shared registry. A
 * caller gets a filter from create, and its exportDocument refuses an empty report, announces
 * progress through pageWritten and returns the paths it wrote. The PDF filter paints into memory,
 * lets qpdf rewrite the bytes and only then stores them; the JPEG filter stores one image per
 * page. Both write through QSaveFile, so a target file is replaced only when its commit succeeds.
 */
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

#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace rpt {

namespace {

// The values land in element text, not in the single-quoted attributes, so it does not matter that
// toHtmlEscaped leaves apostrophes alone.
QString xmlEscape(const QString& s)
{
    return s.toHtmlEscaped();
}

// One set of values feeds both the XMP packet and the information dictionary, which keeps the two
// in agreement.
struct DocumentInfo
{
    QString title, author, subject, creator, producer;
};

// The XMP packet replaces Qt's own, so it carries everything the document information does.
QByteArray xmpMetadata(const DocumentInfo& f)
{
    // All five values go into a single arg call, which replaces the markers in one pass: a title
    // that itself contains %2 is not filled in again.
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
        // qpdf reads from this memory without copying it, so pdfBytes must stay unchanged until
        // write() has finished.
        pdf.processMemoryFile("report.pdf", pdfBytes.constData(), size_t(pdfBytes.size()));
        QPDFObjectHandle trailer = pdf.getTrailer();
        QPDFObjectHandle info = trailer.getKey("/Info");
        // A file without the dictionary gets a new one, made indirect because the PDF trailer must
        // refer to /Info by reference.
        if (!info.isDictionary()) {
            info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", info);
        }
        // An empty value removes the key, so an entry set earlier by Qt's writer does not survive.
        // newUnicodeString expects UTF-8, which is what toStdString delivers.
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
        // write() hands the file over in pieces, which are appended in order. The writer does not
        // own this pipeline, so it has to live until write() returns.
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

// A local static is built on first use, so a registration made while static objects are still
// being constructed finds the list ready, whichever source file is initialised first.
QList<ExportFormat>& registry()
{
    static QList<ExportFormat> formats;
    return formats;
}

const ExportFilter::Registration pdfFormat{{QStringLiteral("pdf"), [] { return std::make_unique<PdfExport>(); }}};
const ExportFilter::Registration jpegFormat{{QStringLiteral("jpeg"), [] { return std::make_unique<JpegExport>(); }}};
const ExportFilter::Registration preparedFormat{{QStringLiteral("prepared"), [] { return std::make_unique<PreparedExport>(); }}};

// A missing key and a text that is no number both fail the conversion and give the fallback.
int intSetting(const QVariantMap& m, const char* key, int fallback)
{
    bool ok = false;
    const int v = m.value(QLatin1String(key)).toInt(&ok);
    return ok ? v : fallback;
}

} // namespace

QList<ExportFormat> ExportFilter::formats()
{
    return registry();
}

// A kind already present is replaced where it stands, so kinds stay unique and keep their order,
// and a later registration takes over an earlier one.
void ExportFilter::registerFormat(const ExportFormat& format)
{
    QList<ExportFormat>& all = registry();
    for (ExportFormat& f : all)
        if (f.kind == format.kind) {
            f = format;
            return;
        }
    all.append(format);
}

// The kind must match exactly, case included. The result is null for an unknown kind or when the
// factory makes nothing, so callers have to test it.
std::unique_ptr<ExportFilter> ExportFilter::create(const QString& kind)
{
    for (const ExportFormat& f : registry())
        if (f.kind == kind) {
            std::unique_ptr<ExportFilter> filter = f.create();
            if (filter)
                filter->setKind(kind);
            return filter;
        }
    return nullptr;
}

QStringList PreparedExport::exportDocument(const PreparedReport& report, const QString& path) const
{
    if (report.isEmpty())
        throw ReportError(QStringLiteral("No hay páginas que exportar"));
    // One atomic write: a stop is asked for before it, or not at all.
    pageWritten(report.pageCount());
    report.save(path);
    return {path};
}

// Each current value serves as its own default, so a key absent from the settings changes nothing.
// The export reads these fields and not the map, so this has to run before it.
void PdfExport::applySettings()
{
    title = settings.value(QStringLiteral("title"), title).toString();
    author = settings.value(QStringLiteral("author"), author).toString();
    subject = settings.value(QStringLiteral("subject"), subject).toString();
    creator = settings.value(QStringLiteral("creator"), creator).toString();
    producer = settings.value(QStringLiteral("producer"), producer).toString();
    resolution = intSetting(settings, "resolution", resolution);
}

QStringList PdfExport::exportDocument(const PreparedReport& report, const QString& path) const
{
    if (report.isEmpty())
        throw ReportError(QStringLiteral("No hay páginas que exportar"));
    // Opened before any painting, so a path that cannot be written fails at once. If a later step
    // throws, the uncommitted file is discarded and what stood at the path remains.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ReportError(QStringLiteral("No se pudo crear el archivo %1: %2").arg(path, file.errorString()));
    const DocumentInfo info{title.isEmpty() ? report.title : title, author, subject, creator,
                            producer.isEmpty() ? QStringLiteral("Velmora (Qt %1, qpdf %2)").arg(QLatin1String(qVersion()),
                                                                                            QString::fromStdString(QPDF::QPDFVersion()))
                                               : producer};
    QByteArray bytes;
    {
        // The block ends before qpdf reads the bytes, since the PDF is complete only after
        // painter.end(). The order of declaration matters on a throw: the painter is destroyed
        // before the writer it paints on, and the writer before its buffer.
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
            // ExactMatch keeps a custom size as it is; a fuzzy match could turn a nearly standard
            // page into the standard one.
            const QPageSize size(page.size / UnitsPerMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
            writer.setPageSize(size);
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            // begin() starts the first page and newPage() the later ones, both with the size and
            // margins in force at that moment, which is why these are set above.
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
        // Leaving the loop here keeps done below the size, and the check after it raises the
        // error.
        if (n <= 0)
            break;
        done += n;
    }
    // commit() flushes the buffer without looking at the result (Qt 6.4): the flush is checked.
    if (done < bytes.size() || !file.flush() || !file.commit())
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, file.errorString()));
    return {path};
}

// Out-of-range numbers are pulled to the nearest limit: a quality of 150 becomes 100 and a
// resolution of 5000 becomes 1200.
void JpegExport::applySettings()
{
    quality = qBound(0, intSetting(settings, "quality", quality), 100);
    resolution = qBound(24, intSetting(settings, "resolution", resolution), 1200);
}

// The first page keeps the given path and later ones get their number, counted from 1, before the
// last suffix: out.jpg is followed by out.2.jpg. Without a suffix, out is followed by out.2.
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
        // The page size in report units times dots per unit, rounded to whole pixels.
        QImage image((page.size * scale).toSize(), QImage::Format_RGB32);
        // Dots per inch become dots per metre, so 300 gives 11811. Set before painting, because
        // the image reports its resolution to the painter from these values.
        image.setDotsPerMeterX(qRound(resolution / 0.0254));
        image.setDotsPerMeterY(qRound(resolution / 0.0254));
        // A new QImage has undefined pixels, so whatever the page leaves unpainted would otherwise
        // show garbage.
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image is encoded.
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
        // Listed only after its commit, so the guard removes just the pages this run has finished;
        // the page that fails is dropped by its own QSaveFile.
        written.append(name);
        pageWritten(i + 1);
    }
    // Reached only when all pages are stored; from here on the files stay.
    cleanup.dismiss();
    return written;
}

} // namespace rpt

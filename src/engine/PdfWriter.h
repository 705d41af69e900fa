#pragma once
// Writes prepared pages as a PDF document, streamed to a device page by page: each line of text
// one string in a font embedded as a subset (HarfBuzz's subsetter), with the glyphs where the
// engine's text layout puts them on every other device; each picture once, however many pages
// show it; document information, metadata and bookmarks written with the document itself.

#include "engine/PreparedReport.h"

#include <QList>
#include <QString>
#include <functional>

class QIODevice;

namespace rpt {

struct PdfDocumentInfo
{
    QString title, author, subject, creator, producer;
    QByteArray xmpMetadata;     // an XMP packet; none when empty
};

// Thrown when the device refuses a write; the device's errorString() says why.
struct PdfWriteFailed
{
};

// Writes the whole report to out. pageDone is called after each page (what it throws ends the
// writing). Throws PdfWriteFailed.
void writePdf(const PreparedReport& report, QIODevice& out, const PdfDocumentInfo& info,
              const std::function<void(int pagesWritten)>& pageDone = {});

// The library versions the writer names as the document's producer.
QString pdfWriterVersions();

} // namespace rpt

#pragma once
// The report as a PDF document: its pages as the painter places them, with the document
// information and the bookmarks of its group headings (PdfWriter.h).

#include "engine/ExportFilter.h"

namespace rpt {

class PdfExport : public ExportFilter
{
    Q_OBJECT
public:
    using ExportFilter::ExportFilter;

    QString title;              // empty: the report's title
    QString author;
    QString subject;
    QString creator = QStringLiteral("Velmora");
    QString producer;           // empty: the engine and the libraries that wrote the file
    int resolution = 1200;      // kept for templates that set it; the document is in points

    QString description() const override { return QStringLiteral("Archivo PDF"); }
    QString fileExtension() const override { return QStringLiteral("pdf"); }
    QStringList exportDocument(const PreparedReport& report, const QString& path) const override;
    void applySettings() override;

    // The document to any device, pages as they are written; throws PdfWriteFailed.
    void writeTo(const PreparedReport& report, QIODevice& out) const;
};

// The same pages painted by Qt's own PDF writer, for comparison (the bench's floor of a
// painter that writes PDF).
void paintPdfWithQt(const PreparedReport& report, QIODevice& out, int resolution = 1200);

} // namespace rpt

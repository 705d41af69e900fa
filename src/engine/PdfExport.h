#pragma once
// The report as a PDF document: its pages as painted, with the document information.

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
    int resolution = 1200;      // dpi of the PDF's coordinate system

    QString description() const override { return QStringLiteral("Archivo PDF"); }
    QString fileExtension() const override { return QStringLiteral("pdf"); }
    QStringList exportDocument(const PreparedReport& report, const QString& path) const override;
    void applySettings() override;
};

} // namespace rpt

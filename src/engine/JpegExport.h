#pragma once
// The report as JPEG images, one file per page.

#include "engine/ExportFilter.h"

namespace rpt {

// A single page goes to path itself; with more pages, page 1 goes to path and page n to
// "<base>.<n>.<ext>" beside it (report.jpg, report.2.jpg, report.3.jpg ...).
class JpegExport : public ExportFilter
{
    Q_OBJECT
public:
    using ExportFilter::ExportFilter;

    int quality = 90;           // 0..100
    int resolution = 96;        // dpi of the images

    QString description() const override { return QStringLiteral("Imagen JPEG"); }
    QString fileExtension() const override { return QStringLiteral("jpg"); }
    QStringList exportDocument(const PreparedReport& report, const QString& path) const override;
    void applySettings() override;

    static QString pageFileName(const QString& path, int pageIndex);
    // Whether the file at path is a page this engine wrote: each carries a JPEG comment of its
    // own, so that a later run replaces only its own earlier pages.
    static bool isOwnPage(const QString& path);
};

} // namespace rpt

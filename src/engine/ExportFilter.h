#pragma once
// Export filters: write a prepared report to files. The template declares them by name; the
// preview offers every filter of its report.

#include "engine/Components.h"
#include "engine/PreparedReport.h"

#include <QVariantMap>
#include <functional>

namespace rpt {

class ExportFilter : public Component
{
    Q_OBJECT
public:
    using Component::Component;

    // Every setting the template gives, by its attribute name (kept even when not used here).
    QVariantMap settings;

    virtual QString description() const = 0;     // for file dialogs
    virtual QString fileExtension() const = 0;   // without the dot
    // Writes the report to path and returns the files written. Throws ReportError.
    virtual QStringList exportDocument(const PreparedReport& report, const QString& path) const = 0;
    // Reads the typed settings from the settings map (called by the loader).
    virtual void applySettings() {}

    // Calls a function after each page the filter writes, while it lives; what the function
    // throws ends the export, and a filter leaves no file of an export it did not finish.
    class PageHook
    {
    public:
        PageHook(const ExportFilter& filter, std::function<void(int pagesWritten)> f)
            : m_filter(filter), m_saved(std::exchange(filter.m_pageHook, std::move(f))) {}
        ~PageHook() { m_filter.m_pageHook = std::move(m_saved); }
        PageHook(const PageHook&) = delete;
        PageHook& operator=(const PageHook&) = delete;
    private:
        const ExportFilter& m_filter;
        std::function<void(int)> m_saved;
    };

protected:
    void pageWritten(int pagesWritten) const
    {
        if (m_pageHook)
            m_pageHook(pagesWritten);
    }

private:
    mutable std::function<void(int)> m_pageHook;
};

class PdfExport : public ExportFilter
{
    Q_OBJECT
public:
    using ExportFilter::ExportFilter;

    QString title;
    QString author;
    QString subject;
    QString creator = QStringLiteral("Velmora");
    int resolution = 1200;      // dpi of the PDF's coordinate system

    QString description() const override { return QStringLiteral("Archivo PDF"); }
    QString fileExtension() const override { return QStringLiteral("pdf"); }
    QStringList exportDocument(const PreparedReport& report, const QString& path) const override;
    void applySettings() override;
};

// One JPEG file per page. A single page goes to path itself; with more pages, page 1 goes to
// path and page n to "<base>.<n>.<ext>" beside it (report.jpg, report.2.jpg, report.3.jpg ...).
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
};

} // namespace rpt

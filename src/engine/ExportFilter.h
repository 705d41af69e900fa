#pragma once
// Export filters: write a prepared report to files. Each format registers itself in one list
// (ExportFilter::formats), which the template loader, the export dialog and the menus read; the
// template declares filters of these formats by name, with their settings.

#include "engine/ReportObjects.h"
#include "engine/PreparedReport.h"

#include <QVariantMap>
#include <functional>
#include <memory>

namespace rpt {

class ExportFilter;

struct ExportFormat
{
    QString kind;           // the template's <export kind="...">
    std::function<std::unique_ptr<ExportFilter>()> create;
};

class ExportFilter : public Component
{
    Q_OBJECT
public:
    using Component::Component;

    // The formats, in the order they registered. A filter's own file registers it with a static
    // Registration: static const rpt::ExportFilter::Registration r{{"xlsx", [] { return ...; }}};
    static QList<ExportFormat> formats();
    static void registerFormat(const ExportFormat& format);
    // A filter of a registered format with default settings; nullptr for an unknown kind.
    static std::unique_ptr<ExportFilter> create(const QString& kind);
    struct Registration
    {
        explicit Registration(const ExportFormat& format) { registerFormat(format); }
    };

    // Its format's kind: set by create(); otherwise the file extension.
    QString kind() const { return m_kind.isEmpty() ? fileExtension() : m_kind; }
    void setKind(const QString& kind) { m_kind = kind; }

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
    QString m_kind;
};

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

// The prepared report itself, in the file the preview opens.
class PreparedExport : public ExportFilter
{
    Q_OBJECT
public:
    using ExportFilter::ExportFilter;

    QString description() const override { return QStringLiteral("Reporte preparado"); }
    QString fileExtension() const override { return QStringLiteral("vrp"); }
    QStringList exportDocument(const PreparedReport& report, const QString& path) const override;
};

} // namespace rpt

#pragma once
// Export filters: write a prepared report to files. The formats are one table
// (ExportFilter::formats, ExportFilter.cpp), which the template loader, the export dialog and
// the menus read; the template declares filters of these formats by name, with their settings.
// Each format has its header and source: PdfExport, JpegExport, XlsxExport, PreparedExport.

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

    // The engine's formats in a fixed order (pdf, jpeg, xlsx, prepared), then any a program
    // added at run time with registerFormat (a kind already listed is replaced in its place).
    static QList<ExportFormat> formats();
    static void registerFormat(const ExportFormat& format);
    // A filter of a registered format with default settings; nullptr for an unknown kind.
    static std::unique_ptr<ExportFilter> create(const QString& kind);
    // registerFormat at construction, for a format a program or a test adds at run time.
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

signals:
    // What an export went on without, in a sentence for the user ("aviso: ..."). Report::exportTo
    // passes it on as the report's warning; without a receiver it goes to qWarning.
    void warning(const QString& message) const;

protected:
    void warn(const QString& message) const;

    // A whole number from the settings map, or fallback.
    int intSetting(const char* key, int fallback) const;

    void pageWritten(int pagesWritten) const
    {
        if (m_pageHook)
            m_pageHook(pagesWritten);
    }

private:
    mutable std::function<void(int)> m_pageHook;
    QString m_kind;
};

} // namespace rpt

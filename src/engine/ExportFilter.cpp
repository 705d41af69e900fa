/*
 * Keeps the table of export formats and makes filters from it by kind, with helpers for warnings
 * and whole-number settings. Lookup and registration match the kind exactly, including case.
 */
#include "engine/ExportFilter.h"

#include "engine/JpegExport.h"
#include "engine/PdfExport.h"
#include "engine/PreparedExport.h"
#include "engine/XlsxExport.h"

#include <QMetaMethod>

namespace rpt {

namespace {

template <class Filter>
ExportFormat format(const char* kind)
{
    return {QLatin1String(kind), [] { return std::make_unique<Filter>(); }};
}

// The engine's formats, in the order dialogs and menus offer them; then those added at run time.
QList<ExportFormat>& table()
{
    // Built on first use, so a Registration constructed during static initialization finds the
    // engine's formats already listed.
    static QList<ExportFormat> formats{
        format<PdfExport>("pdf"),
        format<JpegExport>("jpeg"),
        format<XlsxExport>("xlsx"),
        format<PreparedExport>("prepared"),
    };
    return formats;
}

} // namespace

QList<ExportFormat> ExportFilter::formats()
{
    return table();
}

void ExportFilter::registerFormat(const ExportFormat& format)
{
    QList<ExportFormat>& all = table();
    for (ExportFormat& f : all)
        if (f.kind == format.kind) {
            f = format;
            return;
        }
    all.append(format);
}

std::unique_ptr<ExportFilter> ExportFilter::create(const QString& kind)
{
    for (const ExportFormat& f : table())
        if (f.kind == kind) {
            // Each call makes a new filter. It is given the registered kind because kind() would
            // otherwise answer with the file extension.
            std::unique_ptr<ExportFilter> filter = f.create();
            if (filter)
                filter->setKind(kind);
            return filter;
        }
    return nullptr;
}

void ExportFilter::warn(const QString& message) const
{
    // Falls back to the log when nobody is connected, so the message is not lost.
    if (isSignalConnected(QMetaMethod::fromSignal(&ExportFilter::warning)))
        emit warning(message);
    else
        qWarning("%s", qPrintable(message));
}

int ExportFilter::intSetting(const char* key, int fallback) const
{
    bool ok = false;
    // A missing key or a text such as "12px" fails to convert and gives the fallback.
    const int v = settings.value(QLatin1String(key)).toInt(&ok);
    return ok ? v : fallback;
}

} // namespace rpt

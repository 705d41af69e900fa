#include "engine/PreparedExport.h"

#include "engine/ReportError.h"

namespace rpt {

QStringList PreparedExport::exportDocument(const PreparedReport& report, const QString& path) const
{
    if (report.isEmpty())
        throw ReportError(QStringLiteral("No hay páginas que exportar"));
    // One atomic write: a stop is asked for before it, or not at all.
    pageWritten(report.pageCount());
    report.save(path);
    return {path};
}

} // namespace rpt

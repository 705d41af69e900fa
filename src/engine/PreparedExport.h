#pragma once
// The prepared report itself, in the file the preview opens.

#include "engine/ExportFilter.h"

namespace rpt {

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

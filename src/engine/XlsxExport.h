#pragma once
// The report as one worksheet: each text in the cell its place on the page gives, columns and
// rows cut at the edges of the texts, merged cells for a text over several, fonts, alignment,
// backgrounds and frames kept. Page header and footer are written once, at the top (repeated
// on every printed page) and at the bottom; the sheet breaks pages where the report does.
// Texts printed from numbers and dates are written as those values with an equivalent number
// format, so that the sheet computes with them.

#include "engine/ExportFilter.h"

namespace rpt {

class XlsxExport : public ExportFilter
{
    Q_OBJECT
public:
    using ExportFilter::ExportFilter;

    QString sheetName = QStringLiteral("Reporte");
    // Rows go to the file as they are written, so that a long report takes little memory.
    bool constantMemory = true;

    QString description() const override { return QStringLiteral("Excel (XLSX)"); }
    QString fileExtension() const override { return QStringLiteral("xlsx"); }
    QStringList exportDocument(const PreparedReport& report, const QString& path) const override;
    void applySettings() override;

    // The spreadsheet number format equivalent to a printed value's ("General" when none).
    static QString numberFormat(const ValueFormat& format);
    // The value a cell holds for a printed value: the number as the text shows it, rounded
    // as it was printed.
    static double cellValue(const ValueFormat& format, double value);
};

} // namespace rpt

#pragma once
// The report as a worksheet: each text in the cell its place on the page gives, columns and
// rows cut at the edges of the texts, merged cells for a text over several, fonts, alignment,
// backgrounds and frames kept. It prints like the pages: the page header's rows once at the top
// and printed on every page, the page number and the page footer in the sheet's own header and
// footer, one page wide, a page break where each page of the report begins; past 1,024 pages
// (a sheet's 1,023 breaks) it goes on in "Reporte (2)" and so on. Texts printed from numbers
// and dates are written as those values with an equivalent number format, a label before a
// figure in a cell of its own, so that the sheet computes with them.

#include "engine/ExportFilter.h"
#include <locale.h>

namespace rpt {

// libxlsxwriter writes its numbers with printf, which follows LC_NUMERIC, and the application
// set that from the user's locale: a decimal comma would make "1,5" of a width or a value.
// While one lives, its thread writes in the C locale.
class CNumericLocale
{
public:
    CNumericLocale();
    ~CNumericLocale();
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    locale_t m_c = nullptr;
    locale_t m_saved = nullptr;
};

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

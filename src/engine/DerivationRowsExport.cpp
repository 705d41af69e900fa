/*
 * Turns the rows behind a figure into CSV text or an XLSX sheet. Both writers leave null cells
 * empty and sort the others into dates, numbers by isNumberValue, and text. The CSV is built whole
 * in memory and goes out through QSaveFile; the workbook is built by libxlsxwriter under a
 * temporary name and renamed over the target once it is closed. Only the workbook carries a total,
 * which comes from rowsSum and then passes through the figure's own rule.
 */
#include "engine/DerivationRowsExport.h"

#include "engine/Format.h"
#include "engine/PreparedReport.h"
#include "engine/ReportError.h"
#include "engine/SheetFormulas.h"
#include "engine/XlsxExport.h"

#include <QDate>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>
#include <xlsxwriter.h>

namespace rpt {

namespace {

// A number in plain figures: no grouping, the settings' decimal separator, 15 significant digits.
QString plainNumber(double v, const TFormatSettings& settings)
{
    return formatPlain(QVariant(v), settings);
}

QString csvField(const QVariant& v, QChar separator, const TFormatSettings& settings)
{
    if (v.isNull())
        return {};
    QString text;
    if (v.typeId() == QMetaType::QDate)
        text = v.toDate().toString(settings.ShortDateFormat);
    else if (isNumberValue(v))
        text = plainNumber(v.toDouble(), settings);
    else
        text = v.toString();
    // Quotes go round a field that a reader would otherwise split or trim. Inner quotes are
    // doubled before the outer pair is added, or the outer pair would be doubled too: with ';' as
    // separator, a;b"c becomes "a;b""c".
    if (text.contains(separator) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r')) || text != text.trimmed()) {
        text.replace(QLatin1String("\""), QLatin1String("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

[[noreturn]] void cannotSave(const QString& path, const QString& why)
{
    throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, why));
}

// New files get the permissions of any new file, not a temporary file's private ones.
void commonPermissions(const QString& path)
{
    // The mask can only be read by setting another, so it is set to 0 and put straight back. A
    // mask of 022 gives the file mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(path).constData(), 0666 & ~mask);
}

} // namespace

// Goes by the stored type, not the content: digits held in a string stay text, so a code such as
// 00123 keeps its leading zeros in both formats.
bool isNumberValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

double rowsSum(const DerivationRows& rows)
{
    double sum = 0;
    if (rows.totalColumn < 0)
        return sum;
    // A row too short to reach the total column is skipped, and a cell that does not convert to a
    // number adds 0.
    for (const QVariantList& row : rows.rows)
        if (rows.totalColumn < row.size())
            sum += row[rows.totalColumn].toDouble();
    return sum;
}

void writeRowsCsv(const DerivationRows& rows, const QString& path, const TFormatSettings& settings)
{
    const QChar separator = settings.DecimalSeparator == QLatin1Char(',') ? QLatin1Char(';') : QLatin1Char(',');
    QString text = QStringLiteral("\uFEFF");
    auto line = [&](const QVariantList& fields) {
        QStringList out;
        for (const QVariant& f : fields)
            out << csvField(f, separator, settings);
        text += out.join(separator) + QStringLiteral("\r\n");
    };
    // The captions go through the same path as the cells, so one that holds the separator is
    // quoted too.
    QVariantList header;
    for (const QString& h : rows.headers)
        header << h;
    line(header);
    for (const QVariantList& row : rows.rows)
        line(row);
    // Nothing replaces an existing file of this name until commit() succeeds; when an error is
    // thrown first, the destructor discards what was written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        cannotSave(path, file.errorString());
    if (!writeAll(file, text.toUtf8()) || !file.commit())
        cannotSave(path, file.errorString());
}

void writeRowsXlsx(const DerivationRows& rows, const QString& figure, const QString& path, const TFormatSettings& settings)
{
    const QFileInfo info(path);
    // Staged in the target's own directory so that the later rename stays within one file system.
    // Until auto-removal is switched off at the end, each throw below also deletes this file.
    QTemporaryFile staged(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!staged.open())
        throw ReportError(QStringLiteral("No se pudo crear el archivo %1: %2").arg(path, staged.errorString()));
    staged.close();
    const QByteArray stagedName = QFile::encodeName(staged.fileName());
    {
        // Declared in an inner block so that it lives until workbook_close has written the
        // numbers, and ends before the rename.
        const CNumericLocale numbers;
        lxw_workbook* book = workbook_new(stagedName.constData());
        if (!book)
            throw ReportError(QStringLiteral("No se pudo crear el libro %1").arg(path));
        // A spreadsheet accepts at most 31 characters in a sheet name and none of those removed
        // below. Removal only shortens the name, so cutting first keeps it within the limit; a
        // name left blank falls back to a fixed one.
        QString name = figure.left(31);
        for (QChar c : QStringLiteral("[]:*?/\\"))
            name.remove(c);
        const QByteArray sheetName = (name.trimmed().isEmpty() ? QStringLiteral("Registros") : name).toUtf8();
        lxw_worksheet* sheet = workbook_add_worksheet(book, sheetName.constData());
        if (!sheet) {
            // This path never reaches workbook_close, which otherwise frees the book, so it is
            // freed here.
            lxw_workbook_free(book);
            throw ReportError(QStringLiteral("No se pudo crear la hoja del libro %1").arg(path));
        }
        lxw_format* bold = workbook_add_format(book);
        format_set_bold(bold);
        format_set_bottom(bold, LXW_BORDER_THIN);
        lxw_format* total = workbook_add_format(book);
        format_set_bold(total);
        format_set_top(total, LXW_BORDER_THIN);
        lxw_format* date = workbook_add_format(book);
        ValueFormat dateFormat;
        dateFormat.kind = ValueFormat::Date;
        dateFormat.pattern = settings.ShortDateFormat;
        const QByteArray datePattern = XlsxExport::numberFormat(dateFormat).toUtf8();
        format_set_num_format(date, datePattern.constData());

        const int columns = int(rows.headers.size());
        // Widths are in characters: at least 8, and otherwise the longest content plus 2. They are
        // capped at 50 only when applied, so a text of 60 characters asks for 62 and gets 50.
        QList<int> widths(columns, 8);
        for (int c = 0; c < columns; ++c) {
            const QByteArray h = rows.headers[c].toUtf8();
            worksheet_write_string(sheet, 0, lxw_col_t(c), h.constData(), bold);
            widths[c] = qMax(widths[c], int(rows.headers[c].size()) + 2);
        }
        // Rows count from 0 in libxlsxwriter and the header holds row 0. After the loop r is the
        // first free row, which the total line and the filter range rely on.
        lxw_row_t r = 1;
        for (const QVariantList& row : rows.rows) {
            // Cells beyond the last caption are left out, since widths has an entry only for each
            // caption; a short row leaves its remaining cells empty.
            for (int c = 0; c < columns && c < row.size(); ++c) {
                const QVariant& v = row[c];
                if (v.isNull())
                    continue;
                if (v.typeId() == QMetaType::QDate) {
                    worksheet_write_number(sheet, r, lxw_col_t(c), dateTimeSerial(v.toDate()), date);
                    widths[c] = qMax(widths[c], int(settings.ShortDateFormat.size()) + 2);
                } else if (isNumberValue(v)) {
                    worksheet_write_number(sheet, r, lxw_col_t(c), v.toDouble(), nullptr);
                    widths[c] = qMax(widths[c], int(plainNumber(v.toDouble(), settings).size()) + 2);
                } else {
                    const QString s = v.toString();
                    const QByteArray bytes = s.toUtf8();
                    worksheet_write_string(sheet, r, lxw_col_t(c), bytes.constData(), nullptr);
                    widths[c] = qMax(widths[c], int(s.size()) + 2);
                }
            }
            ++r;
        }
        if (rows.totalColumn >= 0 && rows.totalColumn < columns) {
            const double sum = rowsSum(rows);
            const QString col = sheetColumnName(rows.totalColumn);
            // Formula rows count from 1, so the r reached after the loop is also the number of the
            // last data row. With three rows and the total in the third column, r is 4 and the
            // formula is =SUM(C2:C4), placed in row 5.
            const QByteArray formula = QStringLiteral("=SUM(%1%2:%1%3)").arg(col).arg(2).arg(qMax<lxw_row_t>(r, 2)).toUtf8();
            // The label takes the first column unless the total itself stands there, in which case
            // it moves to the second.
            const lxw_col_t labelColumn = rows.totalColumn > 0 ? 0 : 1;
            worksheet_write_string(sheet, r, labelColumn, "Total", total);
            // The sum is stored as the formula's result, so a program that does not recalculate on
            // opening still shows it.
            worksheet_write_formula_num(sheet, r, lxw_col_t(rows.totalColumn), formula.constData(), total, sum);
            const double figureValue = rows.figureOfSum(sum);
            // Without a rule figureOfSum returns the same double, so the exact comparison suffices
            // and no second line appears. With a rule that takes the whole part of the sum divided
            // by 8, a sum of 45 adds a line with 5.
            if (figureValue != sum) {
                worksheet_write_string(sheet, r + 1, labelColumn, "Cifra del reporte", total);
                worksheet_write_number(sheet, r + 1, lxw_col_t(rows.totalColumn), figureValue, total);
            }
        }
        for (int c = 0; c < columns; ++c)
            worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), qMin(widths[c], 50), nullptr);
        worksheet_freeze_panes(sheet, 1, 0);
        // The range ends at r - 1, the last data row, so that filtering or sorting leaves the
        // total line alone.
        if (columns > 0)
            worksheet_autofilter(sheet, 0, 0, qMax<lxw_row_t>(r - 1, 0), lxw_col_t(columns - 1));
        // The file is written only here, so a full disk or a denied write shows up at this call
        // rather than at the cell writes above.
        if (const lxw_error e = workbook_close(book); e != LXW_NO_ERROR)
            cannotSave(path, QString::fromUtf8(lxw_strerror(e)));
    }
    if (std::rename(stagedName.constData(), QFile::encodeName(path).constData()) != 0)
        cannotSave(path, QString::fromLocal8Bit(std::strerror(errno)));
    // The temporary name no longer exists after the rename, so there is nothing left for the
    // destructor to delete.
    staged.setAutoRemove(false);
    commonPermissions(path);
}

} // namespace rpt

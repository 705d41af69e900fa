#include "engine/XlsxExport.h"
#include "engine/SheetFormulas.h"
#include <QSet>

#include "engine/ReportError.h"
#include "engine/SheetGrid.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>
#include <xlsxwriter.h>

namespace rpt {

namespace {

constexpr lxw_row_t MaxRows = 1048576;
constexpr int MaxPageBreaks = 1023;

lxw_color_t rgb(const QColor& c)
{
    return lxw_color_t(c.rgb() & 0xFFFFFF);
}

// Converts a Qt date or time pattern into a spreadsheet's.
QString sheetDatePattern(const QString& qt)
{
    QString out;
    for (qsizetype i = 0; i < qt.size();) {
        const QChar c = qt[i];
        qsizetype n = 1;
        while (i + n < qt.size() && qt[i + n] == c)
            ++n;
        auto repeat = [&](char ch, qsizetype count) { out += QString(count, QLatin1Char(ch)); };
        switch (c.unicode()) {
        case 'd': repeat('d', qMin<qsizetype>(n, 4)); break;
        case 'M': repeat('m', qMin<qsizetype>(n, 4)); break;
        case 'y': repeat('y', n >= 3 ? 4 : 2); break;
        case 'h': case 'H': repeat('h', qMin<qsizetype>(n, 2)); break;
        case 'm': repeat('m', qMin<qsizetype>(n, 2)); break;
        case 's': repeat('s', qMin<qsizetype>(n, 2)); break;
        case 'z': repeat('0', n >= 3 ? 3 : 1); break;
        case 'A': case 'a':
            if (i + 1 < qt.size() && qt[i + 1].toLower() == QLatin1Char('p'))
                n = 2;
            out += QLatin1String("AM/PM");
            break;
        case 't': break;
        case '\'': {
            // Quoted text; '' is a quote.
            const qsizetype close = qt.indexOf(QLatin1Char('\''), i + 1);
            const QString lit = close < 0 ? qt.mid(i + 1) : qt.mid(i + 1, close - i - 1);
            if (lit.isEmpty() && close == i + 1)
                out += QLatin1String("\\'");
            else
                out += QLatin1Char('"') + QString(lit).remove(QLatin1Char('"')) + QLatin1Char('"');
            n = close < 0 ? qt.size() - i : close - i + 1;
            break;
        }
        default:
            for (qsizetype k = 0; k < n; ++k) {
                if (c.isLetter() || c == QLatin1Char('"'))
                    out += QLatin1Char('"') + (c == QLatin1Char('"') ? QString() : QString(c)) + QLatin1Char('"');
                else if (QStringLiteral(" /-:.,").contains(c))
                    out += c;
                else
                    out += QLatin1Char('\\') + c;
            }
        }
        i += n;
    }
    return out;
}

QString quoted(const QString& s)
{
    return s.isEmpty() ? QString() : QLatin1Char('"') + QString(s).remove(QLatin1Char('"')) + QLatin1Char('"');
}

QString errorText(lxw_error e)
{
    switch (e) {
    case LXW_ERROR_CREATING_XLSX_FILE: return QStringLiteral("no se pudo crear el archivo");
    case LXW_ERROR_CREATING_TMPFILE: return QStringLiteral("no se pudo crear un archivo temporal");
    case LXW_ERROR_READING_TMPFILE: return QStringLiteral("no se pudo leer un archivo temporal");
    case LXW_ERROR_MEMORY_MALLOC_FAILED: return QStringLiteral("no hay memoria suficiente");
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
        return QStringLiteral("error al escribir el archivo (¿disco lleno?)");
    default: return QStringLiteral("error %1 de la biblioteca de hojas de cálculo").arg(int(e));
    }
}

// The library writes its numbers with printf, which follows LC_NUMERIC, and the application set
// that from the user's locale: a decimal comma would make "1,5" of a width or a value. The
// export's thread writes in the C locale meanwhile.
class CNumericLocale
{
public:
    CNumericLocale() : m_c(newlocale(LC_NUMERIC_MASK, "C", duplocale(LC_GLOBAL_LOCALE)))
    {
        if (m_c)
            m_saved = uselocale(m_c);
    }
    ~CNumericLocale()
    {
        if (m_c) {
            uselocale(m_saved);
            freelocale(m_c);
        }
    }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    locale_t m_c = nullptr;
    locale_t m_saved = nullptr;
};

// One export: the workbook and what it needs while the sheet is written. The grid says what
// goes where; this hands it to the library.
class Writer
{
public:
    Writer(const XlsxExport& filter, const PreparedReport& report, const QString& file)
        : m_report(report)
    {
        lxw_workbook_options options{};
        options.constant_memory = filter.constantMemory ? LXW_TRUE : LXW_FALSE;
        m_fileName = QFile::encodeName(file);
        m_book = workbook_new_opt(m_fileName.constData(), &options);
        if (!m_book)
            throw ReportError(QStringLiteral("No se pudo crear el libro %1").arg(file));
        QString name = filter.sheetName.left(31);
        for (QChar c : QStringLiteral("[]:*?/\\"))
            name.remove(c);
        m_sheetName = (name.isEmpty() ? QStringLiteral("Reporte") : name).toUtf8();
        m_sheet = workbook_add_worksheet(m_book, m_sheetName.constData());
        if (!m_sheet) {
            lxw_workbook_free(m_book);
            throw ReportError(QStringLiteral("No se pudo crear la hoja del libro %1").arg(file));
        }
        for (const ValueFormat& f : report.valueFormats())
            m_numberFormats.append(XlsxExport::numberFormat(f).toUtf8());
    }

    ~Writer()
    {
        // An export that did not finish still closes its workbook; the caller removes the file.
        if (m_book)
            workbook_close(m_book);
    }

    lxw_error close()
    {
        lxw_workbook* book = std::exchange(m_book, nullptr);
        return workbook_close(book);
    }

    void write(const std::function<void(int)>& pageDone);

private:
    int m_notedPage = -1;
    QSet<quint32> m_noted;  // the derivations whose note the page has
    void writeRows(const SheetSegment& s, const SheetRows& rows);
    lxw_format* format(const SheetLook& look);
    void placeImage(const SheetImage& im, lxw_row_t firstRow);

    const PreparedReport& m_report;
    QByteArray m_fileName, m_sheetName;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_row_t m_row = 0;            // next row of the sheet
    QHash<SheetLook, lxw_format*> m_formats;
    QList<QByteArray> m_numberFormats;
    QHash<qint64, QByteArray> m_images;
    std::vector<lxw_row_t> m_breaks;
};

lxw_format* Writer::format(const SheetLook& look)
{
    auto it = m_formats.constFind(look);
    if (it != m_formats.cend())
        return *it;
    lxw_format* f = workbook_add_format(m_book);
    if (look.style >= 0) {
        const TextStyle& st = m_report.styles().value(qsizetype(look.style));
        const QByteArray family = st.font.family.toUtf8();
        format_set_font_name(f, family.constData());
        format_set_font_size(f, st.font.pointSize > 0 ? st.font.pointSize : 10);
        if (st.font.bold)
            format_set_bold(f);
        if (st.font.italic)
            format_set_italic(f);
        if (st.font.underline)
            format_set_underline(f, LXW_UNDERLINE_SINGLE);
        if (st.font.color.isValid() && (st.font.color.rgb() & 0xFFFFFF) != 0)
            format_set_font_color(f, rgb(st.font.color));
        const Qt::Alignment a = st.alignment;
        format_set_align(f, a & Qt::AlignRight ? LXW_ALIGN_RIGHT
                          : a & Qt::AlignHCenter ? LXW_ALIGN_CENTER
                          : a & Qt::AlignJustify ? LXW_ALIGN_JUSTIFY : LXW_ALIGN_LEFT);
        format_set_align(f, a & Qt::AlignVCenter ? LXW_ALIGN_VERTICAL_CENTER
                          : a & Qt::AlignBottom ? LXW_ALIGN_VERTICAL_BOTTOM : LXW_ALIGN_VERTICAL_TOP);
        if (look.wrap)
            format_set_text_wrap(f);
    }
    if (look.valueFormat > 0 && look.valueFormat <= quint32(m_numberFormats.size())) {
        const QByteArray& nf = m_numberFormats[qsizetype(look.valueFormat - 1)];
        if (nf != "General")
            format_set_num_format(f, nf.constData());
    }
    if (look.hasFill)
        format_set_bg_color(f, lxw_color_t(look.fill & 0xFFFFFF));
    static constexpr quint8 border[] = {LXW_BORDER_NONE, LXW_BORDER_THIN, LXW_BORDER_MEDIUM, LXW_BORDER_THICK};
    if (look.border[0]) format_set_top(f, border[look.border[0] & 3]);
    if (look.border[1]) format_set_bottom(f, border[look.border[1] & 3]);
    if (look.border[2]) format_set_left(f, border[look.border[2] & 3]);
    if (look.border[3]) format_set_right(f, border[look.border[3] & 3]);
    if (look.border[0] || look.border[1] || look.border[2] || look.border[3])
        format_set_border_color(f, lxw_color_t(look.borderColor & 0xFFFFFF));
    m_formats.insert(look, f);
    return f;
}

void Writer::placeImage(const SheetImage& placed, lxw_row_t firstRow)
{
    const ImageItem& im = *placed.item;
    auto it = m_images.constFind(im.image.cacheKey());
    if (it == m_images.cend()) {
        QImage image = im.image;
        // At 96 dpi one pixel of the image is one unit of the report at scale 1.
        image.setDotsPerMeterX(3780);
        image.setDotsPerMeterY(3780);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        it = m_images.insert(im.image.cacheKey(), png);
    }
    lxw_image_options options{};
    options.x_offset = placed.xOffset;
    options.y_offset = placed.yOffset;
    options.x_scale = placed.xScale;
    options.y_scale = placed.yScale;
    options.object_position = LXW_OBJECT_MOVE_DONT_SIZE;
    worksheet_insert_image_buffer_opt(m_sheet, firstRow + lxw_row_t(placed.row), lxw_col_t(placed.col),
                                      reinterpret_cast<const unsigned char*>(it->constData()), size_t(it->size()), &options);
}

void Writer::writeRows(const SheetSegment& s, const SheetRows& rows)
{
    if (rows.heights.empty())
        return;
    const size_t rowCount = rows.heights.size();
    if (quint64(m_row) + quint64(rowCount) > MaxRows)
        throw ReportError(QStringLiteral("El reporte tiene más filas de las que admite una hoja de cálculo (%1)").arg(MaxRows));
    const lxw_row_t first = m_row;
    if (s.body && s.page > 0 && first > 0 && int(m_breaks.size()) < MaxPageBreaks)
        m_breaks.push_back(first);

    // The stretch's figures by cell: a computed one refers to its operands' cells nearby.
    std::vector<SheetFigureCell> figures;
    for (const SheetCell& c : rows.cells)
        if (c.kind == SheetCell::Number && c.derivation)
            figures.push_back({int(first) + c.row, c.col, c.derivation});
    if (s.page != m_notedPage) {
        m_notedPage = s.page;
        m_noted.clear();
    }

    // Rows in order: the file takes each row once, when the next begins. A merge comes in the
    // row where it ends, so that its blank cells land in a row not yet written.
    auto cell = rows.cells.cbegin();
    for (size_t rr = 0; rr < rowCount; ++rr) {
        const lxw_row_t row = first + lxw_row_t(rr);
        worksheet_set_row(m_sheet, row, rows.heights[rr], nullptr);
        for (; cell != rows.cells.cend() && size_t(cell->kind == SheetCell::Merge ? cell->lastRow : cell->row) == rr; ++cell) {
            lxw_format* fmt = format(cell->look);
            const lxw_col_t col = lxw_col_t(cell->col);
            switch (cell->kind) {
            case SheetCell::Blank:
                worksheet_write_blank(m_sheet, row, col, fmt);
                break;
            case SheetCell::Merge:
                worksheet_merge_range(m_sheet, first + lxw_row_t(cell->row), col, first + lxw_row_t(cell->lastRow),
                                      lxw_col_t(cell->lastCol), "", fmt);
                break;
            case SheetCell::Number: {
                const ValueFormat& vf = m_report.valueFormats()[qsizetype(cell->look.valueFormat - 1)];
                const double value = XlsxExport::cellValue(vf, cell->number);
                const QByteArray formula =
                    cell->derivation ? sheetFormula(m_report.derivations(), {int(row), int(col), cell->derivation}, figures).toUtf8()
                                     : QByteArray();
                if (!formula.isEmpty())
                    worksheet_write_formula_num(m_sheet, row, col, formula.constData(), fmt, value);
                else
                    worksheet_write_number(m_sheet, row, col, value, fmt);
                // Where a figure read from the database came from, once a page.
                const Derivation* d = m_report.derivations().at(cell->derivation);
                if (d && d->hasSource() && !m_noted.contains(cell->derivation)) {
                    m_noted.insert(cell->derivation);
                    const QByteArray note = sheetSourceNote(*d).toUtf8();
                    worksheet_write_comment(m_sheet, row, col, note.constData());
                }
                break;
            }
            case SheetCell::Text: {
                const QByteArray utf8 = cell->text.toUtf8();
                worksheet_write_string(m_sheet, row, col, utf8.constData(), fmt);
                break;
            }
            }
        }
    }
    for (const SheetImage& im : rows.images)
        placeImage(im, first);
    m_row = first + lxw_row_t(rowCount);
}

void Writer::write(const std::function<void(int)>& pageDone)
{
    const SheetGrid grid(m_report);
    const std::vector<double> widths = grid.columnWidths();
    for (size_t c = 0; c < widths.size(); ++c)
        worksheet_set_column_pixels(m_sheet, lxw_col_t(c), lxw_col_t(c), uint32_t(widths[c]), nullptr);

    // The printed sheet: the report's paper and margins, its page header on every page.
    const PreparedPage& p0 = m_report.pages[0];
    const QSizeF mm = p0.size / UnitsPerMm;
    const QSizeF portrait(qMin(mm.width(), mm.height()), qMax(mm.width(), mm.height()));
    auto near = [](QSizeF a, double w, double h) { return std::abs(a.width() - w) < 1 && std::abs(a.height() - h) < 1; };
    if (near(portrait, 215.9, 279.4))
        worksheet_set_paper(m_sheet, 1);
    else if (near(portrait, 210, 297))
        worksheet_set_paper(m_sheet, 9);
    else if (near(portrait, 215.9, 355.6))
        worksheet_set_paper(m_sheet, 5);
    if (mm.width() > mm.height())
        worksheet_set_landscape(m_sheet);
    // Spreadsheet programs turn column widths into their own units, some a few per cent wider:
    // narrower margins and a slightly smaller print keep a report's page on one sheet of paper
    // (fitting to the paper's width would drop the page breaks in some programs).
    const double margin = qMax(0.0, grid.left()) / UnitsPerInch * 0.6;
    worksheet_set_margins(m_sheet, margin, margin, margin, margin);
    worksheet_set_print_scale(m_sheet, 96);
    worksheet_gridlines(m_sheet, LXW_HIDE_ALL_GRIDLINES);

    int done = 0;
    const std::vector<SheetSegment>& segments = grid.segments();
    for (const SheetSegment& s : segments) {
        // The footer stood at the foot of the page: an empty row parts it from the last body.
        if (!s.body && &s != &segments.front() && m_row > 0)
            ++m_row;
        writeRows(s, grid.cut(s));
        if (s.body)
            pageDone(++done);
    }
    m_breaks.push_back(0);
    worksheet_set_h_pagebreaks(m_sheet, m_breaks.data());
}

} // namespace

void XlsxExport::applySettings()
{
    sheetName = settings.value(QStringLiteral("sheetName"), sheetName).toString();
    const QVariant cm = settings.value(QStringLiteral("constantMemory"));
    if (cm.isValid())
        constantMemory = cm.toString() != QLatin1String("false");
}

QString XlsxExport::numberFormat(const ValueFormat& f)
{
    switch (f.kind) {
    case ValueFormat::Number: {
        if (f.decimals < 0 && !f.grouped && f.prefix.isEmpty() && f.suffix.isEmpty())
            return QStringLiteral("General");
        QString digits = f.grouped ? QStringLiteral("#,##0") : QStringLiteral("0");
        if (f.decimals > 0)
            digits += QLatin1Char('.') + QString(f.decimals, QLatin1Char('0'));
        else if (f.decimals < 0)
            digits += QStringLiteral(".###############");
        return quoted(f.prefix) + digits + quoted(f.suffix);
    }
    case ValueFormat::Date:
    case ValueFormat::Time:
    case ValueFormat::DateTime:
        return sheetDatePattern(f.pattern);
    case ValueFormat::None:
        break;
    }
    return QStringLiteral("General");
}

double XlsxExport::cellValue(const ValueFormat& f, double value)
{
    if (f.kind != ValueFormat::Number || !std::isfinite(value))
        return value;
    // The same conversion the text was printed with, read back: the cell holds what shows.
    const double shown = f.decimals >= 0 ? QString::number(value, 'f', f.decimals).toDouble()
                                         : QString::number(value, 'e', 14).toDouble();
    return shown == 0 ? 0.0 : shown;
}

QStringList XlsxExport::exportDocument(const PreparedReport& report, const QString& path) const
{
    if (report.isEmpty())
        throw ReportError(QStringLiteral("No hay páginas que exportar"));
    // Written beside the asked name and moved there when complete: no half-written sheet
    // ever stands under that name.
    const QFileInfo info(path);
    QTemporaryFile staged(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
    if (!staged.open())
        throw ReportError(QStringLiteral("No se pudo crear el archivo %1: %2").arg(path, staged.errorString()));
    staged.close();
    const QString stagedName = staged.fileName();
    {
        const CNumericLocale numbers;
        Writer writer(*this, report, stagedName);
        writer.write([this](int pages) { pageWritten(pages); });
        if (const lxw_error e = writer.close(); e != LXW_NO_ERROR)
            throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, errorText(e)));
    }
    if (std::rename(QFile::encodeName(stagedName).constData(), QFile::encodeName(path).constData()) != 0)
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    staged.setAutoRemove(false);
    // The file gets the permissions of any new file, not the temporary file's private ones.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(path).constData(), 0666 & ~mask);
    return {path};
}

} // namespace rpt

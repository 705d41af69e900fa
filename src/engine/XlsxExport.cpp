#include "engine/XlsxExport.h"
#include "engine/SheetFormulas.h"
#include <QSet>

#include "engine/ReportError.h"
#include "engine/SheetGrid.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>
#include <xlsxwriter.h>

namespace rpt {

CNumericLocale::CNumericLocale() : m_c(newlocale(LC_NUMERIC_MASK, "C", duplocale(LC_GLOBAL_LOCALE)))
{
    if (m_c)
        m_saved = uselocale(m_c);
}

CNumericLocale::~CNumericLocale()
{
    if (m_c) {
        uselocale(m_saved);
        freelocale(m_c);
    }
}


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

SheetFigureCell figureAt(const std::vector<SheetFigureCell>& figures, int row, int col)
{
    for (const SheetFigureCell& f : figures)
        if (f.row == row && f.col == col) return f;
    return {row, col};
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

// Text as the sheet's XML can hold it: characters XML has no room for (control characters,
// U+FFFE, U+FFFF, a lone surrogate) become U+FFFD, and a literal "_xHHHH_", which spreadsheet
// programs read as the character HHHH, keeps its underscore escaped.
QByteArray sheetText(const QString& text, qsizetype& replaced)
{
    static const QRegularExpression escapeLike(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    QString out;
    const bool clean = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x20 && u < 0xD800) || (u > 0xDFFF && u < 0xFFFE) || u == 0x9 || u == 0xA || u == 0xD;
    });
    if (clean) {
        out = text;
    } else {
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                out += text[i];
                out += text[++i];
            } else if ((u >= 0x20 && u < 0xD800) || (u > 0xDFFF && u < 0xFFFE) || u == 0x9 || u == 0xA || u == 0xD) {
                out += text[i];
            } else {
                out += QChar(QChar::ReplacementCharacter);
                ++replaced;
            }
        }
    }
    if (out.contains(QLatin1String("_x")))
        out.replace(escapeLike, QStringLiteral("_x005F_\\1"));
    return out.toUtf8();
}

// The workbook writes its files with stdio and says what went wrong on stderr itself, with the
// hidden path it was writing: while it closes, its stderr goes nowhere, and the export says why
// in its own words from errno.
class QuietLibrary
{
public:
    QuietLibrary() : m_saved(stderr)
    {
        if (FILE* null = std::fopen("/dev/null", "w"))
            stderr = null;
    }
    ~QuietLibrary()
    {
        if (stderr != m_saved) {
            std::fclose(stderr);
            stderr = m_saved;
        }
    }
    QuietLibrary(const QuietLibrary&) = delete;
    QuietLibrary& operator=(const QuietLibrary&) = delete;

private:
    FILE* m_saved;
};

// One export: the workbook and what it needs while the sheets are written. The grid says what
// goes where; this hands it to the library. A sheet takes at most 1,024 pages (its 1,023 page
// breaks) and 1,048,576 rows; the report goes on in the next, "Reporte (2)" and so on, each
// with the page header on top.
class Writer
{
public:
    // Writes into file; messages name the file as shown.
    Writer(const XlsxExport& filter, const PreparedReport& report, const QString& file, const QString& shown)
        : m_report(report), m_shown(shown)
    {
        lxw_workbook_options options{};
        options.constant_memory = filter.constantMemory ? LXW_TRUE : LXW_FALSE;
        m_fileName = QFile::encodeName(file);
        m_book = workbook_new_opt(m_fileName.constData(), &options);
        if (!m_book)
            throw ReportError(QStringLiteral("No se pudo crear el libro %1").arg(file));
        // The workbook's default font sets the unit of its column widths: Arial 10 has the
        // digit width of the library's Calibri 11, and spreadsheet programs on Linux take the
        // metric-compatible Liberation Sans for it, where Calibri would become a wider font.
        if (lxw_format* normal = STAILQ_FIRST(m_book->formats)) {
            format_set_font_name(normal, "Arial");
            format_set_font_size(normal, 10);
            format_set_font_scheme(normal, "");
        }
        m_baseName = filter.sheetName;
        for (QChar c : QStringLiteral("[]:*?/\\'"))
            m_baseName.remove(c);
        m_baseName = m_baseName.trimmed();
        if (m_baseName.isEmpty())
            m_baseName = QStringLiteral("Reporte");
        for (const ValueFormat& f : report.valueFormats())
            m_numberFormats.append(text(XlsxExport::numberFormat(f)));
    }

    ~Writer()
    {
        // An export that did not finish still closes its workbook; the caller removes the file.
        if (m_book) {
            placeNotesByDefaultRows();
            const QuietLibrary quiet;
            workbook_close(m_book);
        }
    }

    // Closes the workbook; throws when it could not be written.
    void close()
    {
        placeNotesByDefaultRows();
        lxw_workbook* book = std::exchange(m_book, nullptr);
        lxw_error e = LXW_NO_ERROR;
        int error = 0;
        {
            const QuietLibrary quiet;
            errno = 0;
            e = workbook_close(book);
            error = errno;
        }
        if (e == LXW_NO_ERROR)
            return;
        const bool system = error != 0 && e != LXW_ERROR_MEMORY_MALLOC_FAILED;
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2")
                              .arg(m_shown, system ? QString::fromLocal8Bit(std::strerror(error)) : errorText(e)));
    }

    void write(const std::function<void(int)>& pageDone);
    // In constant memory a sheet's rows are gone by the time the workbook closes, so the
    // library places each note from the default row height anyway, but it gets there by
    // looking up every row above the note, one by one: a walk per note, quadratic in the
    // sheet's length. Told the rows are all of the default height, it multiplies, to the
    // same place.
    void placeNotesByDefaultRows()
    {
        for (const Sheet& s : m_sheets) {
            lxw_worksheet* ws = s.sheet;
            if (!ws->optimize || !ws->row_size_changed)
                continue;
            ws->row_size_changed = LXW_FALSE;
            ws->default_row_pixels = uint32_t(ws->default_row_height / 0.75);
        }
    }
    // How many characters the sheet could not hold and were replaced.
    qsizetype replaced() const { return m_replaced; }

private:
    int m_notedPage = -1;
    QSet<quint32> m_noted;  // the derivations whose note the page has
    struct Sheet
    {
        lxw_worksheet* sheet = nullptr;
        lxw_row_t row = 0;              // next row
        int pages = 0;
        std::vector<lxw_row_t> breaks;  // kept until the workbook closes
    };
    QByteArray text(const QString& s) { return sheetText(s, m_replaced); }
    void startSheet(const SheetGrid& grid, const SheetRows& header);
    void endSheet();
    void checkTemporaryFile();
    void writeRows(const SheetRows& rows, int page);
    lxw_format* format(const SheetLook& look);
    void placeImage(const SheetImage& im, lxw_row_t firstRow);
    void setHeaderFooter(const QString& styled, const QString& plain, double margin, bool header);

    const PreparedReport& m_report;
    const QString m_shown;
    QByteArray m_fileName;
    QString m_baseName;
    lxw_workbook* m_book = nullptr;
    std::deque<Sheet> m_sheets;
    QHash<SheetLook, lxw_format*> m_formats;
    QList<QByteArray> m_numberFormats;
    QHash<qint64, QByteArray> m_images;
    qsizetype m_replaced = 0;
};

lxw_format* Writer::format(const SheetLook& look)
{
    auto it = m_formats.constFind(look);
    if (it != m_formats.cend())
        return *it;
    lxw_format* f = workbook_add_format(m_book);
    if (look.style >= 0) {
        const TextStyle& st = m_report.styles().value(qsizetype(look.style));
        const QByteArray family = text(st.font.family);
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
        // A figure too wide for its cell shrinks, as the page's did, instead of showing ###.
        format_set_shrink(f);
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
    const ImageItem& im = placed.item;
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
    worksheet_insert_image_buffer_opt(m_sheets.back().sheet, firstRow + lxw_row_t(placed.row), lxw_col_t(placed.col),
                                      reinterpret_cast<const unsigned char*>(it->constData()), size_t(it->size()), &options);
}

void Writer::writeRows(const SheetRows& rows, int page)
{
    if (rows.heights.empty())
        return;
    Sheet& sheet = m_sheets.back();
    lxw_worksheet* ws = sheet.sheet;
    const size_t rowCount = rows.heights.size();
    const lxw_row_t first = sheet.row;

    // The stretch's figures by cell: a computed one refers to its operands' cells nearby.
    std::vector<SheetFigureCell> figures;
    for (const SheetCell& c : rows.cells)
        if (c.kind == SheetCell::Number && c.derivation)
            figures.push_back({int(first) + c.row, c.col, c.derivation, c.order});
    if (page != m_notedPage) {
        m_notedPage = page;
        m_noted.clear();
    }

    // Rows in order: the file takes each row once, when the next begins. A merge comes in the
    // row where it ends, so that its blank cells land in a row not yet written.
    auto cell = rows.cells.cbegin();
    for (size_t rr = 0; rr < rowCount; ++rr) {
        const lxw_row_t row = first + lxw_row_t(rr);
        worksheet_set_row(ws, row, rows.heights[rr], nullptr);
        for (; cell != rows.cells.cend() && size_t(cell->kind == SheetCell::Merge ? cell->lastRow : cell->row) == rr; ++cell) {
            lxw_format* fmt = format(cell->look);
            const lxw_col_t col = lxw_col_t(cell->col);
            switch (cell->kind) {
            case SheetCell::Blank:
                worksheet_write_blank(ws, row, col, fmt);
                break;
            case SheetCell::Merge:
                worksheet_merge_range(ws, first + lxw_row_t(cell->row), col, first + lxw_row_t(cell->lastRow),
                                      lxw_col_t(cell->lastCol), "", fmt);
                break;
            case SheetCell::Number: {
                const ValueFormat& vf = m_report.valueFormats()[qsizetype(cell->look.valueFormat - 1)];
                const double value = XlsxExport::cellValue(vf, cell->number);
                const QByteArray formula =
                    cell->derivation ? sheetFormula(m_report.derivations(), figureAt(figures, int(row), int(col)), figures).toUtf8()
                                     : QByteArray();
                if (!formula.isEmpty())
                    worksheet_write_formula_num(ws, row, col, formula.constData(), fmt, value);
                else
                    worksheet_write_number(ws, row, col, value, fmt);
                // Where a figure read from the database came from, once a page.
                const Derivation* d = m_report.derivations().at(cell->derivation);
                if (d && d->hasSource() && !m_noted.contains(cell->derivation)) {
                    m_noted.insert(cell->derivation);
                    const QByteArray note = sheetSourceNote(*d).toUtf8();
                    worksheet_write_comment(ws, row, col, note.constData());
                }
                break;
            }
            case SheetCell::Text: {
                const QByteArray utf8 = text(cell->text);
                worksheet_write_string(ws, row, col, utf8.constData(), fmt);
                break;
            }
            }
        }
    }
    for (const SheetImage& im : rows.images)
        placeImage(im, first);
    sheet.row = first + lxw_row_t(rowCount);
}

void Writer::setHeaderFooter(const QString& styled, const QString& plain, double margin, bool header)
{
    if (styled.isEmpty())
        return;
    // A spreadsheet takes 255 characters: without the font codes when they make it longer,
    // cut when the texts alone are.
    QByteArray codes = text(styled);
    if (QString::fromUtf8(codes).size() > LXW_HEADER_FOOTER_MAX) {
        QString shorter = QString::fromUtf8(text(plain)).left(LXW_HEADER_FOOTER_MAX);
        while (shorter.endsWith(QLatin1Char('&')))
            shorter.chop(1);
        codes = shorter.toUtf8();
    }
    lxw_header_footer_options options{};
    options.margin = margin;
    lxw_worksheet* ws = m_sheets.back().sheet;
    if (header)
        worksheet_set_header_opt(ws, codes.constData(), &options);
    else
        worksheet_set_footer_opt(ws, codes.constData(), &options);
}

void Writer::startSheet(const SheetGrid& grid, const SheetRows& header)
{
    const int number = int(m_sheets.size()) + 1;
    int pagesBefore = 0;
    for (const Sheet& sheet : m_sheets)
        pagesBefore += sheet.pages;
    QString name = m_baseName.left(31);
    if (number > 1) {
        const QString suffix = QStringLiteral(" (%1)").arg(number);
        name = m_baseName.left(31 - suffix.size()) + suffix;
    }
    const QByteArray sheetName = text(name);
    lxw_worksheet* ws = workbook_add_worksheet(m_book, sheetName.constData());
    if (!ws)
        throw ReportError(QStringLiteral("No se pudo crear la hoja «%1» del libro").arg(name));
    m_sheets.push_back({ws, 0, 0, {}});

    const std::vector<double> widths = grid.columnWidths();
    for (size_t c = 0; c < widths.size(); ++c)
        worksheet_set_column_pixels(ws, lxw_col_t(c), lxw_col_t(c), uint32_t(widths[c]), nullptr);
    worksheet_set_default_row(ws, 12.75, LXW_FALSE);

    // The printed sheet: the report's paper and margins, one page wide, a page where each page
    // of the report begins, the page header's rows on each and the sheet's own header and
    // footer for the page number and the page footer.
    const PreparedPage& p0 = m_report.pages[0];
    const QSizeF mm = p0.size / UnitsPerMm;
    const QSizeF portrait(qMin(mm.width(), mm.height()), qMax(mm.width(), mm.height()));
    auto near = [](QSizeF a, double w, double h) { return std::abs(a.width() - w) < 1 && std::abs(a.height() - h) < 1; };
    if (near(portrait, 215.9, 279.4))
        worksheet_set_paper(ws, 1);
    else if (near(portrait, 210, 297))
        worksheet_set_paper(ws, 9);
    else if (near(portrait, 215.9, 355.6))
        worksheet_set_paper(ws, 5);
    if (mm.width() > mm.height())
        worksheet_set_landscape(ws);
    const SheetPrint& print = grid.print();
    worksheet_set_margins(ws, print.left, print.right, print.top, print.bottom);
    // Page numbers go on from the sheets before.
    if (pagesBefore > 0)
        worksheet_set_start_page(ws, uint16_t(qMin(65535, pagesBefore + 1)));
    // No height given: the pages break where the report's do.
    worksheet_fit_to_pages(ws, 1, 0);
    worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
    setHeaderFooter(print.header, print.plainHeader, print.headerMargin, true);
    setHeaderFooter(print.footer, print.plainFooter, print.footerMargin, false);

    writeRows(header, 0);
    if (const lxw_row_t titles = m_sheets.back().row; titles > 0)
        worksheet_repeat_rows(ws, 0, titles - 1);
}

void Writer::endSheet()
{
    Sheet& sheet = m_sheets.back();
    if (sheet.breaks.empty())
        return;
    sheet.breaks.push_back(0);
    worksheet_set_h_pagebreaks(sheet.sheet, sheet.breaks.data());
}

// In constant memory each sheet's rows wait in a temporary file, whose write errors the
// library does not look at: a full disk or the file size limit would leave a sheet cut short
// in a workbook that closes without an error.
void Writer::checkTemporaryFile()
{
    FILE* tmp = m_sheets.back().sheet->optimize_tmpfile;
    if (!tmp)
        return;
    errno = 0;
    if (std::ferror(tmp) || std::fflush(tmp) != 0) {
        // The write that failed is long past: one more says why (a full disk or the size limit
        // stays so); the sheet is given up anyway.
        int error = errno;
        if (error == 0) {
            std::clearerr(tmp);
            std::fputc(' ', tmp);
            std::fflush(tmp);
            error = errno;
        }
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2")
                              .arg(m_shown, error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("error al escribir un archivo temporal")));
    }
}

void Writer::write(const std::function<void(int)>& pageDone)
{
    const SheetGrid grid(m_report);
    const std::vector<SheetSegment>& segments = grid.segments();
    const SheetRows header = !segments.empty() && !segments.front().body ? grid.cut(segments.front()) : SheetRows{};
    startSheet(grid, header);

    int done = 0;
    for (const SheetSegment& s : segments) {
        if (!s.body)
            continue;
        const SheetRows rows = grid.cut(s);
        if (quint64(header.heights.size()) + quint64(rows.heights.size()) > MaxRows)
            throw ReportError(QStringLiteral("Una página del reporte tiene más filas de las que admite una hoja de cálculo (%1)").arg(MaxRows));
        Sheet* sheet = &m_sheets.back();
        if (sheet->pages >= MaxPageBreaks + 1 || quint64(sheet->row) + quint64(rows.heights.size()) > MaxRows) {
            checkTemporaryFile();
            endSheet();
            startSheet(grid, header);
            sheet = &m_sheets.back();
        }
        if (sheet->pages > 0 && !rows.heights.empty())
            sheet->breaks.push_back(sheet->row);
        writeRows(rows, s.page);
        ++sheet->pages;
        pageDone(++done);
        if (done % 64 == 0)
            checkTemporaryFile();
    }
    checkTemporaryFile();
    endSheet();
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
        Writer writer(*this, report, stagedName, path);
        writer.write([this](int pages) { pageWritten(pages); });
        writer.close();
        if (const qsizetype n = writer.replaced(); n > 0)
            warn(QStringLiteral("aviso: la hoja de cálculo no admite %1 del reporte (de control o no válidos en XML); "
                                "se escribieron como «\uFFFD»")
                     .arg(n == 1 ? QStringLiteral("un carácter") : QStringLiteral("%1 caracteres").arg(n)));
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

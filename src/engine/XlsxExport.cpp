#include "engine/XlsxExport.h"

#include "engine/ReportError.h"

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

// Edges closer than this (under a millimetre) are one cut: texts of one line of a report start
// a unit or two apart, and slivers of cells between them would only get in the way.
constexpr double Snap = 3.0;
// The tallest row a spreadsheet takes (409 points); taller gaps become several rows.
constexpr double MaxRowUnits = 545.0;
// Spreadsheet programs convert column widths to their own units each in its own way, and
// the narrowest columns come out the most widened: none is narrower than this.
constexpr double MinColumnUnits = 12.0;
constexpr lxw_row_t MaxRows = 1048576;
constexpr lxw_col_t MaxCols = 16384;
constexpr int MaxPageBreaks = 1023;
constexpr int MaxCellText = 32767;

// Cuts of one axis: sorted edges grouped into clusters, each starting where its first edge is.
class Axis
{
public:
    // Cuts closer than minGap to the one before join it.
    explicit Axis(std::vector<double> edges, double minGap = Snap)
    {
        std::sort(edges.begin(), edges.end());
        for (double e : edges) {
            if (m_starts.empty() || e - m_starts.back() > minGap) {
                m_starts.push_back(e);
                m_ends.push_back(e);
            } else {
                m_ends.back() = e;
            }
        }
    }

    int cuts() const { return int(m_starts.size()); }
    double at(int i) const { return m_starts[size_t(i)]; }
    // The cut an edge belongs to, or the nearest one for any other position.
    int index(double v) const
    {
        const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), v + 1e-9);
        if (it == m_starts.begin())
            return 0;
        const int i = int(it - m_starts.begin()) - 1;
        if (v <= m_ends[size_t(i)] + 1e-9 || i + 1 >= cuts())
            return i;
        return v - m_ends[size_t(i)] <= m_starts[size_t(i) + 1] - v ? i : i + 1;
    }
    // The cell a position falls in (the last cut at or before it).
    int cellAt(double v) const
    {
        const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), v + 1e-9);
        return qBound(0, int(it - m_starts.begin()) - 1, cuts() - 2);
    }
    // Whether v lies on a cut (within the snap distance).
    bool onCut(double v) const
    {
        const int i = index(v);
        return i < cuts() && v >= m_starts[size_t(i)] - Snap && v <= m_ends[size_t(i)] + Snap;
    }
    // The cells [first, last] an extent covers; at least one.
    std::pair<int, int> span(double from, double to) const
    {
        const int cells = cuts() - 1;
        const int first = qBound(0, index(from), cells - 1);
        const int last = qBound(first, index(to) - 1, cells - 1);
        return {first, last};
    }

private:
    std::vector<double> m_starts, m_ends;
};

// A vertical stretch of one page that becomes consecutive rows of the sheet.
struct Segment
{
    int page = 0;
    double top = 0, bottom = 0;     // page units
    bool body = false;              // a page's body: a page break goes before it
};

double centerY(const PageItem& item)
{
    return std::visit([](const auto& it) {
        if constexpr (requires { it.rect; })
            return it.rect.center().y();
        else
            return (it.line.y1() + it.line.y2()) / 2;
    }, item);
}

bool inSegment(const PageItem& item, const Segment& s)
{
    const double y = centerY(item);
    return y >= s.top && y < s.bottom;
}

lxw_format_borders borderStyle(qreal width)
{
    return width <= 1.5 ? LXW_BORDER_THIN : width <= 2.5 ? LXW_BORDER_MEDIUM : LXW_BORDER_THICK;
}

lxw_color_t rgb(const QColor& c)
{
    return lxw_color_t(c.rgb() & 0xFFFFFF);
}

// What a cell looks like, as the key of its format in the workbook.
struct Look
{
    qint64 style = -1;          // text style, -1 for a blank cell
    quint32 valueFormat = 0;
    QRgb fill = 0;
    bool hasFill = false;
    bool wrap = false;
    quint8 border[4] = {0, 0, 0, 0};   // top, bottom, left, right: lxw_format_borders
    QRgb borderColor = 0;
    bool operator==(const Look& o) const
    {
        return style == o.style && valueFormat == o.valueFormat && fill == o.fill && hasFill == o.hasFill && wrap == o.wrap
            && std::equal(border, border + 4, o.border) && borderColor == o.borderColor;
    }
};

size_t qHash(const Look& l, size_t seed = 0)
{
    return qHashMulti(seed, l.style, l.valueFormat, l.fill, l.hasFill, l.wrap,
                      quint32(l.border[0] | l.border[1] << 8 | l.border[2] << 16 | l.border[3] << 24), l.borderColor);
}

struct Cell
{
    int text = -1;              // index of the placed text covering it
    QRgb fill = 0;
    bool hasFill = false;
    quint8 border[4] = {0, 0, 0, 0};
    QRgb borderColor = 0;
};

struct Placed
{
    const TextItem* item = nullptr;
    int row0 = 0, col0 = 0, row1 = 0, col1 = 0;
    QString extra;              // texts that fell on the same cell: kept, as text
};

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

// One export: the workbook and what it needs while the sheet is written.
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
    void layColumns(const std::vector<Segment>& segments);
    void writeSegment(const Segment& s);
    lxw_format* format(const Look& look);
    void placeImage(const ImageItem& im, const Axis& rows, lxw_row_t firstRow);

    const PreparedReport& m_report;
    QByteArray m_fileName, m_sheetName;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    std::unique_ptr<Axis> m_cols;
    double m_left = 0;
    lxw_row_t m_row = 0;            // next row of the sheet
    QHash<Look, lxw_format*> m_formats;
    QList<QByteArray> m_numberFormats;
    QHash<qint64, QByteArray> m_images;
    std::vector<lxw_row_t> m_breaks;
};

void Writer::layColumns(const std::vector<Segment>& segments)
{
    std::vector<double> edges;
    double left = 1e300, right = -1e300;
    for (const Segment& s : segments) {
        const PreparedPage& page = m_report.pages[s.page];
        if (!page.body.isEmpty()) {
            left = qMin(left, page.body.left());
            right = qMax(right, page.body.right());
        }
        for (const PageItem& item : page.items) {
            if (!inSegment(item, s))
                continue;
            QRectF r;
            if (const auto* t = std::get_if<TextItem>(&item))
                r = t->rect;
            else if (const auto* f = std::get_if<RectItem>(&item))
                r = f->rect;
            else
                continue;
            edges.push_back(r.left());
            edges.push_back(r.right());
            left = qMin(left, r.left());
            right = qMax(right, r.right());
        }
        // Pages repeat the same few edges: keep each once, not once per text of the report.
        if (edges.size() > 4096) {
            std::sort(edges.begin(), edges.end());
            edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        }
    }
    if (left > right) {
        left = 0;
        right = 100;
    }
    edges.push_back(left);
    edges.push_back(right);
    m_left = left;
    m_cols = std::make_unique<Axis>(std::move(edges), MinColumnUnits);
    if (m_cols->cuts() < 2)
        m_cols = std::make_unique<Axis>(std::vector<double>{left, left + 100});
    if (lxw_col_t(m_cols->cuts() - 1) > MaxCols)
        throw ReportError(QStringLiteral("El reporte tiene más columnas de las que admite una hoja de cálculo"));
    for (int c = 0; c + 1 < m_cols->cuts(); ++c)
        worksheet_set_column_pixels(m_sheet, lxw_col_t(c), lxw_col_t(c),
                                    uint32_t(qMax(1.0, std::round(m_cols->at(c + 1) - m_cols->at(c)))), nullptr);
}

lxw_format* Writer::format(const Look& look)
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
    if (look.border[0]) format_set_top(f, look.border[0]);
    if (look.border[1]) format_set_bottom(f, look.border[1]);
    if (look.border[2]) format_set_left(f, look.border[2]);
    if (look.border[3]) format_set_right(f, look.border[3]);
    if (look.border[0] || look.border[1] || look.border[2] || look.border[3])
        format_set_border_color(f, lxw_color_t(look.borderColor & 0xFFFFFF));
    m_formats.insert(look, f);
    return f;
}

void Writer::placeImage(const ImageItem& im, const Axis& rows, lxw_row_t firstRow)
{
    if (im.image.isNull() || im.rect.isEmpty())
        return;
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
    // Pictures float over the cells: placed by their top left corner, cut or not.
    const int col = m_cols->cellAt(im.rect.left());
    const int row = rows.cellAt(im.rect.top());
    lxw_image_options options{};
    options.x_offset = qMax(0, int(std::round(im.rect.left() - m_cols->at(col))));
    options.y_offset = qMax(0, int(std::round(im.rect.top() - rows.at(row))));
    options.x_scale = im.rect.width() / im.image.width();
    options.y_scale = im.rect.height() / im.image.height();
    options.object_position = LXW_OBJECT_MOVE_DONT_SIZE;
    worksheet_insert_image_buffer_opt(m_sheet, firstRow + lxw_row_t(row), lxw_col_t(col),
                                      reinterpret_cast<const unsigned char*>(it->constData()), size_t(it->size()), &options);
}

void Writer::writeSegment(const Segment& s)
{
    const PreparedPage& page = m_report.pages[s.page];
    // The rows: cut at the top and bottom of every text and background of the stretch.
    std::vector<double> edges{s.top};
    double bottom = s.top;
    std::vector<const PageItem*> items;
    for (const PageItem& item : page.items) {
        if (!inSegment(item, s))
            continue;
        items.push_back(&item);
        QRectF r;
        if (const auto* t = std::get_if<TextItem>(&item))
            r = t->rect;
        else if (const auto* f = std::get_if<RectItem>(&item))
            r = f->rect;
        else if (const auto* im = std::get_if<ImageItem>(&item))
            r = im->rect;
        else
            continue;
        const double top = qMax(r.top(), s.top), bot = qMin(r.bottom(), s.bottom);
        edges.push_back(top);
        edges.push_back(bot);
        bottom = qMax(bottom, bot);
    }
    if (items.empty() && !s.body)
        return;
    // A page header or footer starts at its first text, not at the paper's edge.
    if (!s.body) {
        double top = s.bottom;
        for (const PageItem* item : items)
            std::visit([&](const auto& it) {
                if constexpr (requires { it.rect; })
                    top = qMin(top, it.rect.top());
                else
                    top = qMin(top, qMin(it.line.y1(), it.line.y2()));
            }, *item);
        edges.front() = qMax(s.top, top);
        for (double& e : edges)
            e = qMax(e, edges.front());
    }
    if (bottom - s.top < Snap * 2)
        bottom = s.top + Snap * 2;
    edges.push_back(bottom);
    // Gaps taller than a sheet's row are split.
    {
        std::vector<double> sorted = edges;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i + 1 < sorted.size(); ++i)
            for (double y = sorted[i] + MaxRowUnits; y < sorted[i + 1] - Snap; y += MaxRowUnits)
                edges.push_back(y);
    }
    const Axis rows(std::move(edges));
    const int rowCount = rows.cuts() - 1;
    const int colCount = m_cols->cuts() - 1;
    if (quint64(m_row) + quint64(rowCount) > MaxRows)
        throw ReportError(QStringLiteral("El reporte tiene más filas de las que admite una hoja de cálculo (%1)").arg(MaxRows));
    const lxw_row_t first = m_row;
    if (s.body && s.page > 0 && first > 0 && int(m_breaks.size()) < MaxPageBreaks)
        m_breaks.push_back(first);

    std::vector<Cell> grid(size_t(rowCount) * size_t(colCount));
    auto cell = [&](int r, int c) -> Cell& { return grid[size_t(r) * size_t(colCount) + size_t(c)]; };
    std::vector<Placed> placed;
    for (const PageItem* item : items) {
        if (const auto* f = std::get_if<RectItem>(item)) {
            if (!f->fill.isValid() || f->fill.alpha() == 0)
                continue;
            const QRectF r = f->rect;
            for (int rr = 0; rr < rowCount; ++rr) {
                const double cy = (rows.at(rr) + rows.at(rr + 1)) / 2;
                if (cy < r.top() || cy > r.bottom())
                    continue;
                for (int c = 0; c < colCount; ++c) {
                    const double cx = (m_cols->at(c) + m_cols->at(c + 1)) / 2;
                    if (cx >= r.left() && cx <= r.right()) {
                        cell(rr, c).fill = f->fill.rgb();
                        cell(rr, c).hasFill = true;
                    }
                }
            }
        } else if (const auto* l = std::get_if<LineItem>(item)) {
            const QLineF& ln = l->line;
            const quint8 style = quint8(borderStyle(l->width));
            if (std::abs(ln.y1() - ln.y2()) < 0.5 && rows.onCut(ln.y1())) {
                const int k = rows.index(ln.y1());
                const double x0 = qMin(ln.x1(), ln.x2()), x1 = qMax(ln.x1(), ln.x2());
                for (int c = 0; c < colCount; ++c) {
                    const double cx = (m_cols->at(c) + m_cols->at(c + 1)) / 2;
                    if (cx < x0 || cx > x1)
                        continue;
                    Cell& target = k > 0 ? cell(qMin(k, rowCount) - 1, c) : cell(0, c);
                    target.border[k > 0 ? 1 : 0] = style;
                    target.borderColor = l->color.rgb();
                }
            } else if (std::abs(ln.x1() - ln.x2()) < 0.5 && m_cols->onCut(ln.x1())) {
                const int k = m_cols->index(ln.x1());
                const double y0 = qMin(ln.y1(), ln.y2()), y1 = qMax(ln.y1(), ln.y2());
                for (int rr = 0; rr < rowCount; ++rr) {
                    const double cy = (rows.at(rr) + rows.at(rr + 1)) / 2;
                    if (cy < y0 || cy > y1)
                        continue;
                    Cell& target = k > 0 ? cell(rr, qMin(k, colCount) - 1) : cell(rr, 0);
                    target.border[k > 0 ? 3 : 2] = style;
                    target.borderColor = l->color.rgb();
                }
            }
        } else if (const auto* t = std::get_if<TextItem>(item)) {
            Placed p;
            p.item = t;
            std::tie(p.row0, p.row1) = rows.span(qMax(t->rect.top(), s.top), qMin(t->rect.bottom(), s.bottom));
            std::tie(p.col0, p.col1) = m_cols->span(t->rect.left(), t->rect.right());
            bool free = true;
            for (int rr = p.row0; rr <= p.row1 && free; ++rr)
                for (int c = p.col0; c <= p.col1 && free; ++c)
                    free = cell(rr, c).text < 0;
            if (!free) {
                // Texts drawn over each other: the first keeps the cell, the others join it.
                const int owner = cell(p.row0, p.col0).text;
                if (owner >= 0) {
                    placed[size_t(owner)].extra += QLatin1Char(' ') + t->content;
                    continue;
                }
                p.row1 = p.row0;
                p.col1 = p.col0;
            }
            const int index = int(placed.size());
            for (int rr = p.row0; rr <= p.row1; ++rr)
                for (int c = p.col0; c <= p.col1; ++c)
                    cell(rr, c).text = index;
            placed.push_back(std::move(p));
        }
    }

    // What a placed text's cells look like: its style and value, the background of its first
    // cell, the frames along the edges of its area.
    auto lookOf = [&](const Placed& p) {
        Look look;
        const Cell& c0 = cell(p.row0, p.col0);
        look.style = p.item->style;
        look.valueFormat = p.extra.isEmpty() ? p.item->valueFormat : 0;
        look.fill = c0.fill;
        look.hasFill = c0.hasFill;
        look.wrap = p.item->content.contains(QLatin1Char('\n'));
        for (int c = p.col0; c <= p.col1; ++c) {
            if (const Cell& t = cell(p.row0, c); t.border[0]) { look.border[0] = t.border[0]; look.borderColor = t.borderColor; }
            if (const Cell& b = cell(p.row1, c); b.border[1]) { look.border[1] = b.border[1]; look.borderColor = b.borderColor; }
        }
        for (int rr = p.row0; rr <= p.row1; ++rr) {
            if (const Cell& l = cell(rr, p.col0); l.border[2]) { look.border[2] = l.border[2]; look.borderColor = l.borderColor; }
            if (const Cell& r = cell(rr, p.col1); r.border[3]) { look.border[3] = r.border[3]; look.borderColor = r.borderColor; }
        }
        return look;
    };
    std::vector<lxw_format*> placedFormat(placed.size());
    for (size_t i = 0; i < placed.size(); ++i)
        placedFormat[i] = format(lookOf(placed[i]));
    const ValueFormat* none = nullptr;

    // Rows in order: the file takes each row once, when the next begins.
    for (int rr = 0; rr < rowCount; ++rr) {
        const lxw_row_t row = first + lxw_row_t(rr);
        worksheet_set_row(m_sheet, row, (rows.at(rr + 1) - rows.at(rr)) * 0.75, nullptr);
        for (int c = 0; c < colCount; ++c) {
            const Cell& here = cell(rr, c);
            if (here.text < 0) {
                if (!here.hasFill && !(here.border[0] | here.border[1] | here.border[2] | here.border[3]))
                    continue;
                Look look;
                look.fill = here.fill;
                look.hasFill = here.hasFill;
                std::copy(here.border, here.border + 4, look.border);
                look.borderColor = here.borderColor;
                worksheet_write_blank(m_sheet, row, lxw_col_t(c), format(look));
                continue;
            }
            const Placed& p = placed[size_t(here.text)];
            lxw_format* fmt = placedFormat[size_t(here.text)];
            const bool merged = p.row1 > p.row0 || p.col1 > p.col0;
            // A merge is recorded in the row where it ends, so that its blank cells land in a
            // row not yet written; the text itself went into its first row.
            if (merged && c == p.col0 && rr == p.row1)
                worksheet_merge_range(m_sheet, first + lxw_row_t(p.row0), lxw_col_t(p.col0), first + lxw_row_t(p.row1),
                                      lxw_col_t(p.col1), "", fmt);
            if (rr != p.row0 || c != p.col0)
                continue;
            const TextItem& t = *p.item;
            const ValueFormat* vf = p.extra.isEmpty() ? m_report.valueFormat(t) : none;
            if (vf) {
                worksheet_write_number(m_sheet, row, lxw_col_t(c), XlsxExport::cellValue(*vf, t.value), fmt);
            } else {
                QString text = p.extra.isEmpty() ? t.content : t.content + p.extra;
                if (text.size() > MaxCellText)
                    text.truncate(MaxCellText);
                const QByteArray utf8 = text.toUtf8();
                worksheet_write_string(m_sheet, row, lxw_col_t(c), utf8.constData(), fmt);
            }
        }
    }
    for (const PageItem* item : items)
        if (const auto* im = std::get_if<ImageItem>(item))
            placeImage(*im, rows, first);
    m_row = first + lxw_row_t(rowCount);
}

void Writer::write(const std::function<void(int)>& pageDone)
{
    const int pages = m_report.pageCount();
    const bool banded = std::all_of(m_report.pages.cbegin(), m_report.pages.cend(),
                                    [](const PreparedPage& p) { return !p.body.isEmpty(); });
    std::vector<Segment> segments;
    if (banded) {
        // The page header of the first page, every page's body, the page footer of the last.
        segments.push_back({0, 0, m_report.pages[0].body.top(), false});
        for (int i = 0; i < pages; ++i)
            segments.push_back({i, m_report.pages[i].body.top(), m_report.pages[i].body.bottom(), true});
        const PreparedPage& last = m_report.pages[pages - 1];
        segments.push_back({pages - 1, last.body.bottom(), last.size.height() + 1, false});
    } else {
        // No bands known (an older file): every page whole.
        for (int i = 0; i < pages; ++i)
            segments.push_back({i, 0, m_report.pages[i].size.height() + 1, true});
    }
    layColumns(segments);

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
    const double margin = qMax(0.0, m_left) / UnitsPerInch * 0.6;
    worksheet_set_margins(m_sheet, margin, margin, margin, margin);
    worksheet_set_print_scale(m_sheet, 96);
    worksheet_gridlines(m_sheet, LXW_HIDE_ALL_GRIDLINES);

    int done = 0;
    for (const Segment& s : segments) {
        // The footer stood at the foot of the page: an empty row parts it from the last body.
        if (!s.body && &s != &segments.front() && m_row > 0)
            ++m_row;
        writeSegment(s);
        if (s.body)
            pageDone(++done);
    }
    m_breaks.push_back(0);
    worksheet_set_h_pagebreaks(m_sheet, m_breaks.data());
}

// The spreadsheet joins the export formats every dialog and menu offers.
const ExportFilter::Registration xlsxFormat{{QStringLiteral("xlsx"), [] { return std::make_unique<XlsxExport>(); }}};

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

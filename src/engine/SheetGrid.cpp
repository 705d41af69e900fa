#include "engine/SheetGrid.h"

#include "engine/ReportError.h"

#include <QFontMetricsF>
#include <QImage>

#include <algorithm>
#include <cmath>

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
constexpr int MaxCols = 16384;
constexpr int MaxCellText = 32767;

} // namespace

// Cuts of one axis: sorted edges grouped into clusters, each starting where its first edge is.
class SheetAxis
{
public:
    // Cuts closer than minGap to the one before join it.
    explicit SheetAxis(std::vector<double> edges, double minGap = Snap)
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

namespace {

double centerY(const PageItem& item)
{
    return std::visit([](const auto& it) {
        if constexpr (requires { it.rect; })
            return it.rect.center().y();
        else
            return (it.line.y1() + it.line.y2()) / 2;
    }, item);
}

bool inSegment(const PageItem& item, const SheetSegment& s)
{
    const double y = centerY(item);
    return y >= s.top && y < s.bottom;
}

quint8 borderStyle(qreal width)
{
    return width <= 1.5 ? 1 : width <= 2.5 ? 2 : 3;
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
    enum Part { Whole, Label, Value };
    const TextItem* item = nullptr;
    qsizetype index = -1;       // the text's on its page
    int row0 = 0, col0 = 0, row1 = 0, col1 = 0;
    QString extra;              // texts that fell on the same cell: kept, as text
    Part part = Whole;
    qsizetype labelLength = 0;  // Label and Value: where the value begins in the text
};

bool isSeparator(QChar c)
{
    return c == QLatin1Char('.') || c == QLatin1Char(',') || c == QLatin1Char('\'') || c == QLatin1Char(' ')
        || c == QChar(0x00A0) || c == QChar(0x202F);
}

} // namespace

bool SheetLook::operator==(const SheetLook& o) const
{
    return style == o.style && valueFormat == o.valueFormat && fill == o.fill && hasFill == o.hasFill && wrap == o.wrap
        && std::equal(border, border + 4, o.border) && borderColor == o.borderColor;
}

size_t qHash(const SheetLook& l, size_t seed)
{
    return qHashMulti(seed, l.style, l.valueFormat, l.fill, l.hasFill, l.wrap,
                      quint32(l.border[0] | l.border[1] << 8 | l.border[2] << 16 | l.border[3] << 24), l.borderColor);
}

qsizetype valueStart(const QString& text, const ValueFormat& f, double value)
{
    if (f.kind != ValueFormat::Number || !std::isfinite(value) || text.contains(QLatin1Char('\n')))
        return 0;
    QString digits = f.decimals >= 0 ? QString::number(std::abs(value), 'f', f.decimals) : QString::number(std::abs(value), 'g', 15);
    if (digits.contains(QLatin1Char('e')))
        return 0;
    digits.remove(QLatin1Char('.'));
    qsizetype i = text.size();
    while (i > 0 && text[i - 1].isSpace())
        --i;
    if (const QString suffix = f.suffix.trimmed(); !suffix.isEmpty()) {
        if (!QStringView(text).left(i).endsWith(suffix))
            return 0;
        i -= suffix.size();
        while (i > 0 && text[i - 1].isSpace())
            --i;
    }
    // The value's digits from the right, with the separators between them, and no more.
    qsizetype n = 0;
    while (n < digits.size()) {
        if (i == 0)
            return 0;
        const QChar c = text[i - 1];
        if (c.isDigit()) {
            if (c != digits[digits.size() - 1 - n])
                return 0;
            ++n;
        } else if (!(n > 0 && isSeparator(c) && i >= 2 && text[i - 2].isDigit())) {
            return 0;
        }
        --i;
    }
    if (i > 0 && text[i - 1].isDigit())
        return 0;
    if (const QString prefix = f.prefix.trimmed(); !prefix.isEmpty()) {
        while (i > 0 && text[i - 1].isSpace())
            --i;
        if (!QStringView(text).left(i).endsWith(prefix))
            return 0;
        i -= prefix.size();
    }
    if (i > 0 && text[i - 1] == QLatin1Char('-'))
        --i;
    // A label before it, parted from it by a space or a sign such as a colon.
    if (i == 0 || text[i - 1].isLetterOrNumber() || QStringView(text).left(i).trimmed().isEmpty())
        return 0;
    return i;
}

SheetGrid::SheetGrid(const PreparedReport& report) : m_report(report)
{
    const int pages = report.pageCount();
    // Sizes and bodies only: pages a long report wrote out to its file are not read back here.
    bool banded = true;
    for (int i = 0; i < pages && banded; ++i)
        banded = !report.pages.pageBody(i).isEmpty();
    if (banded && pages > 0) {
        m_segments.push_back({0, 0, report.pages.pageBody(0).top(), false});
        for (int i = 0; i < pages; ++i) {
            const QRectF body = report.pages.pageBody(i);
            m_segments.push_back({i, body.top(), body.bottom(), true});
        }
        m_segments.push_back({pages - 1, report.pages.pageBody(pages - 1).bottom(), report.pages.pageSize(pages - 1).height() + 1, false, true});
    } else {
        for (int i = 0; i < pages; ++i)
            m_segments.push_back({i, 0, report.pages.pageSize(i).height() + 1, true});
    }

    findPrint();

    // The columns: cut at the left and right of every text and background of the report, and
    // where the number of a text that a label precedes is drawn.
    std::vector<double> edges;
    QImage device(1, 1, QImage::Format_RGB32);
    const int dpm = qRound(UnitsPerInch / 0.0254);
    device.setDotsPerMeterX(dpm);
    device.setDotsPerMeterY(dpm);
    QHash<quint32, QFontMetricsF> metrics;
    auto findSplit = [&](const TextItem& t, QPair<int, qsizetype> key) {
        const ValueFormat* f = report.valueFormat(t);
        const qsizetype start = f ? valueStart(t.content, *f, t.value) : 0;
        if (start == 0 || t.style >= quint32(report.styles().size()))
            return;
        const TextStyle& st = report.styles()[t.style];
        auto m = metrics.find(t.style);
        if (m == metrics.end())
            m = metrics.insert(t.style, QFontMetricsF(st.font.toQFont(), &device));
        qsizetype labelEnd = start;
        while (labelEnd > 0 && t.content[labelEnd - 1].isSpace())
            --labelEnd;
        // Where the layout drew the line, as the painter places it.
        const double full = m->horizontalAdvance(t.content);
        const QRectF inner = t.rect.adjusted(st.gapX, 0, -st.gapX, 0);
        double x = inner.left();
        if (st.alignment & Qt::AlignRight)
            x = inner.right() - full;
        else if (st.alignment & Qt::AlignHCenter)
            x = inner.left() + (inner.width() - full) / 2;
        Split split;
        split.labelLength = start;
        split.labelEnd = x + m->horizontalAdvance(t.content.left(labelEnd));
        split.valueLeft = x + m->horizontalAdvance(t.content.left(start));
        m_splits.insert(key, split);
        edges.push_back(split.valueLeft);
    };
    double left = 1e300, right = -1e300;
    for (const SheetSegment& s : m_segments) {
        if (s.footer)
            continue;
        const PreparedPage& page = report.pages[s.page];
        if (!page.body.isEmpty()) {
            left = qMin(left, page.body.left());
            right = qMax(right, page.body.right());
        }
        for (const PageItem& item : page.items) {
            if (!inSegment(item, s))
                continue;
            QRectF r;
            if (const auto* t = std::get_if<TextItem>(&item)) {
                if (m_pageTexts.contains({s.page, &item - page.items.data()}))
                    continue;
                if (t->valueFormat)
                    findSplit(*t, {s.page, &item - page.items.data()});
                r = t->rect;
            } else if (const auto* f = std::get_if<RectItem>(&item)) {
                r = f->rect;
            } else {
                continue;
            }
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
    m_right = right;
    m_cols = std::make_unique<SheetAxis>(std::move(edges), MinColumnUnits);
    if (m_cols->cuts() < 2)
        m_cols = std::make_unique<SheetAxis>(std::vector<double>{left, left + 100});
    if (m_cols->cuts() - 1 > MaxCols)
        throw ReportError(QStringLiteral("El reporte tiene más columnas de las que admite una hoja de cálculo"));

    // The paper's margins as the report has them. On top, the rows of the page header from its
    // first text; below, the page footer, which the sheet's footer prints where the report did.
    // A fifth of each is given up: a spreadsheet rounds row heights, and a page a hair too
    // tall would print as two.
    const PreparedPage& first = report.pages[0];
    m_print.left = qMax(0.0, left) / UnitsPerInch;
    m_print.right = qMax(0.0, first.size.width() - right) / UnitsPerInch;
    if (m_segments.front().body) {
        m_print.top = m_print.bottom = m_print.left;
        m_print.headerMargin = m_print.footerMargin = m_print.top / 2;
        return;
    }
    const PreparedPage& last = report.pages[pages - 1];
    double headTop = first.body.top(), footTop = last.size.height(), footBottom = last.body.bottom();
    for (const PageItem& item : first.items)
        std::visit([&](const auto& it) {
            if constexpr (requires { it.rect; })
                if (it.rect.center().y() < first.body.top())
                    headTop = qMin(headTop, it.rect.top());
        }, item);
    for (const PageItem& item : last.items)
        if (const auto* t = std::get_if<TextItem>(&item); t && t->rect.center().y() >= last.body.bottom()) {
            footTop = qMin(footTop, t->rect.top());
            footBottom = qMax(footBottom, t->rect.bottom());
        }
    footTop = qMin(footTop, footBottom);
    m_print.top = 0.8 * qMax(0.0, headTop) / UnitsPerInch;
    m_print.headerMargin = 0.3 * qMax(0.0, headTop) / UnitsPerInch;
    m_print.bottom = 0.8 * qMax(0.0, last.size.height() - footTop) / UnitsPerInch;
    m_print.footerMargin = 0.6 * qMax(0.0, last.size.height() - footBottom) / UnitsPerInch;
}

SheetGrid::~SheetGrid() = default;

namespace {

QString headerText(const QString& text)
{
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A text that shows the page number, as the sheet's header writes it ("Página: &P"): from the
// same text on two pages, when all that differs is the number of each page.
QString pageNumberCode(const QString& a, int pageA, const QString& b, int pageB)
{
    qsizetype p = 0;
    while (p < a.size() && p < b.size() && a[p] == b[p])
        ++p;
    qsizetype q = 0;
    while (q < a.size() - p && q < b.size() - p && a[a.size() - 1 - q] == b[b.size() - 1 - q])
        ++q;
    // Whole numbers: 10 and 11 share their first digit.
    while (p > 0 && a[p - 1].isDigit())
        --p;
    while (q > 0 && a[a.size() - q].isDigit())
        --q;
    if (a.mid(p, a.size() - p - q) != QString::number(pageA) || b.mid(p, b.size() - p - q) != QString::number(pageB))
        return {};
    return headerText(a.left(p)) + QStringLiteral("&P") + headerText(a.right(q));
}

} // namespace

void SheetGrid::findPrint()
{
    if (m_segments.empty() || m_segments.front().body)
        return;
    const PageList& pages = m_report.pages;
    auto texts = [&](int page, double top, double bottom) {
        std::vector<const TextItem*> out;
        for (const PageItem& item : pages[page].items)
            if (const auto* t = std::get_if<TextItem>(&item)) {
                const double y = t->rect.center().y();
                if (y >= top && y < bottom && !t->content.isEmpty())
                    out.push_back(t);
            }
        return out;
    };
    auto sameOn = [](const std::vector<const TextItem*>& others, const TextItem* t) -> const TextItem* {
        for (const TextItem* o : others)
            if (o->objectName == t->objectName)
                return o;
        return nullptr;
    };
    struct Part
    {
        const TextItem* item;
        QString code;
    };
    const int last = int(pages.size()) - 1;

    // The page header's texts that show the page number; the rest repeat as rows.
    std::vector<Part> head;
    if (last > 0) {
        const std::vector<const TextItem*> second = texts(1, 0, pages[1].body.top());
        for (const TextItem* t : texts(0, 0, pages[0].body.top()))
            if (const TextItem* o = sameOn(second, t); o && o->content != t->content)
                if (QString code = pageNumberCode(t->content, 1, o->content, 2); !code.isEmpty()) {
                    for (qsizetype i = 0; i < qsizetype(pages[0].items.size()); ++i)
                        if (std::get_if<TextItem>(&pages[0].items[size_t(i)]) == t)
                            m_pageTexts.insert({0, i});
                    head.push_back({t, std::move(code)});
                }
    }
    // The page footer whole, its page number too.
    std::vector<Part> foot;
    const double footTop = pages[last].body.bottom();
    const std::vector<const TextItem*> before = last > 0 ? texts(last - 1, pages[last - 1].body.bottom(), 1e300)
                                                         : std::vector<const TextItem*>{};
    for (const TextItem* t : texts(last, footTop, 1e300)) {
        QString code;
        if (const TextItem* o = sameOn(before, t); o && o->content != t->content)
            code = pageNumberCode(t->content, last + 1, o->content, last);
        foot.push_back({t, code.isEmpty() ? headerText(t->content) : code});
    }

    // Left, centre and right thirds of the page's body; a line of a section is the texts at
    // one height, left to right.
    const QRectF body = pages[0].body;
    auto compose = [&](std::vector<Part> parts, bool styled) {
        std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
            if (std::abs(a.item->rect.top() - b.item->rect.top()) >= Snap)
                return a.item->rect.top() < b.item->rect.top();
            return a.item->rect.left() < b.item->rect.left();
        });
        QString out;
        for (int section = 0; section < 3; ++section) {
            QString text;
            double lineTop = 0;
            qint64 style = -1;
            for (const Part& part : parts) {
                const double x = (part.item->rect.center().x() - body.left()) / qMax(1.0, body.width());
                if ((x < 1.0 / 3 ? 0 : x < 2.0 / 3 ? 1 : 2) != section)
                    continue;
                if (!text.isEmpty())
                    text += std::abs(part.item->rect.top() - lineTop) < Snap ? QStringLiteral("   ") : QStringLiteral("\n");
                lineTop = part.item->rect.top();
                QString code = part.code;
                code.replace(QLatin1Char('\n'), QLatin1Char(' '));
                if (styled && part.item->style != style && part.item->style < quint32(m_report.styles().size())) {
                    style = part.item->style;
                    const FontInfo& f = m_report.styles()[qsizetype(style)].font;
                    QString family = f.family;
                    family.remove(QLatin1Char('"')).remove(QLatin1Char(','));
                    const char* face = f.bold && f.italic ? "Bold Italic" : f.bold ? "Bold" : f.italic ? "Italic" : "Regular";
                    text += QStringLiteral("&\"%1,%2\"&%3").arg(family, QLatin1String(face)).arg(qMax(1, qRound(f.pointSize)));
                    // A size code reads the digits after it as its own.
                    if (!code.isEmpty() && code[0].isDigit())
                        text += QLatin1Char(' ');
                }
                text += code;
            }
            if (!text.isEmpty())
                out += QStringLiteral("&%1").arg(QLatin1Char("LCR"[section])) + text;
        }
        return out;
    };
    m_print.header = compose(head, true);
    m_print.plainHeader = compose(head, false);
    m_print.footer = compose(foot, true);
    m_print.plainFooter = compose(foot, false);
}

std::vector<double> SheetGrid::columnWidths() const
{
    std::vector<double> widths;
    for (int c = 0; c + 1 < m_cols->cuts(); ++c)
        widths.push_back(qMax(1.0, std::round(m_cols->at(c + 1) - m_cols->at(c))));
    return widths;
}

SheetRows SheetGrid::cut(const SheetSegment& s) const
{
    SheetRows out;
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
        return out;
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
    const SheetAxis rows(std::move(edges));
    const SheetAxis& cols = *m_cols;
    const int rowCount = rows.cuts() - 1;
    const int colCount = cols.cuts() - 1;

    std::vector<Cell> grid(size_t(rowCount) * size_t(colCount));
    auto cell = [&](int r, int c) -> Cell& { return grid[size_t(r) * size_t(colCount) + size_t(c)]; };
    std::vector<Placed> placed;
    auto isFree = [&](int r0, int r1, int c0, int c1) {
        for (int rr = r0; rr <= r1; ++rr)
            for (int c = c0; c <= c1; ++c)
                if (cell(rr, c).text >= 0)
                    return false;
        return true;
    };
    auto occupy = [&](Placed& p) {
        const int index = int(placed.size());
        for (int rr = p.row0; rr <= p.row1; ++rr)
            for (int c = p.col0; c <= p.col1; ++c)
                cell(rr, c).text = index;
        placed.push_back(std::move(p));
    };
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
                    const double cx = (cols.at(c) + cols.at(c + 1)) / 2;
                    if (cx >= r.left() && cx <= r.right()) {
                        cell(rr, c).fill = f->fill.rgb();
                        cell(rr, c).hasFill = true;
                    }
                }
            }
        } else if (const auto* l = std::get_if<LineItem>(item)) {
            const QLineF& ln = l->line;
            const quint8 style = borderStyle(l->width);
            if (std::abs(ln.y1() - ln.y2()) < 0.5 && rows.onCut(ln.y1())) {
                const int k = rows.index(ln.y1());
                const double x0 = qMin(ln.x1(), ln.x2()), x1 = qMax(ln.x1(), ln.x2());
                for (int c = 0; c < colCount; ++c) {
                    const double cx = (cols.at(c) + cols.at(c + 1)) / 2;
                    if (cx < x0 || cx > x1)
                        continue;
                    Cell& target = k > 0 ? cell(qMin(k, rowCount) - 1, c) : cell(0, c);
                    target.border[k > 0 ? 1 : 0] = style;
                    target.borderColor = l->color.rgb();
                }
            } else if (std::abs(ln.x1() - ln.x2()) < 0.5 && cols.onCut(ln.x1())) {
                const int k = cols.index(ln.x1());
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
            if (m_pageTexts.contains({s.page, item - page.items.data()}))
                continue;
            Placed p;
            p.item = t;
            p.index = item - page.items.data();
            std::tie(p.row0, p.row1) = rows.span(qMax(t->rect.top(), s.top), qMin(t->rect.bottom(), s.bottom));
            std::tie(p.col0, p.col1) = cols.span(t->rect.left(), t->rect.right());
            // A label and a number: the number from the first cut past the label, which a
            // cell beside it would otherwise clip.
            if (const auto split = m_splits.constFind({s.page, p.index}); split != m_splits.cend()) {
                int k = p.col0 + 1;
                while (k <= p.col1 && cols.at(k) < split->labelEnd - 0.5)
                    ++k;
                if (k <= p.col1 && isFree(p.row0, p.row1, p.col0, p.col1)) {
                    Placed value = p;
                    p.part = Placed::Label;
                    p.col1 = k - 1;
                    p.labelLength = value.labelLength = split->labelLength;
                    value.part = Placed::Value;
                    value.col0 = k;
                    occupy(p);
                    occupy(value);
                    continue;
                }
            }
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
            occupy(p);
        }
    }

    // What a placed text's cells look like: its style and value, the background of its first
    // cell, the frames along the edges of its area.
    auto lookOf = [&](const Placed& p) {
        SheetLook look;
        const Cell& c0 = cell(p.row0, p.col0);
        look.style = p.item->style;
        const bool number = p.extra.isEmpty() && (p.part == Placed::Value || (p.part == Placed::Whole && !m_splits.contains({s.page, p.index})));
        look.valueFormat = number ? p.item->valueFormat : 0;
        look.fill = c0.fill;
        look.hasFill = c0.hasFill;
        // A figure the layout broke into lines is still one number: it shrinks, never wraps.
        look.wrap = !(number && p.item->valueFormat) && p.item->content.contains(QLatin1Char('\n'));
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
    std::vector<SheetLook> placedLook(placed.size());
    for (size_t i = 0; i < placed.size(); ++i)
        placedLook[i] = lookOf(placed[i]);

    out.heights.reserve(size_t(rowCount));
    for (int rr = 0; rr < rowCount; ++rr) {
        out.heights.push_back((rows.at(rr + 1) - rows.at(rr)) * 0.75);
        for (int c = 0; c < colCount; ++c) {
            const Cell& here = cell(rr, c);
            if (here.text < 0) {
                if (!here.hasFill && !(here.border[0] | here.border[1] | here.border[2] | here.border[3]))
                    continue;
                SheetCell blank;
                blank.row = rr;
                blank.col = c;
                blank.look.fill = here.fill;
                blank.look.hasFill = here.hasFill;
                std::copy(here.border, here.border + 4, blank.look.border);
                blank.look.borderColor = here.borderColor;
                out.cells.push_back(std::move(blank));
                continue;
            }
            const Placed& p = placed[size_t(here.text)];
            const SheetLook& look = placedLook[size_t(here.text)];
            const bool merged = p.row1 > p.row0 || p.col1 > p.col0;
            if (merged && c == p.col0 && rr == p.row1)
                out.cells.push_back({SheetCell::Merge, p.row0, p.col0, p.row1, p.col1, {}, 0, look});
            if (rr != p.row0 || c != p.col0)
                continue;
            const TextItem& t = *p.item;
            if (p.part == Placed::Label) {
                out.cells.push_back({SheetCell::Text, rr, c, rr, c, QStringView(t.content).left(p.labelLength).trimmed().toString(), 0, look});
            } else if (look.valueFormat && m_report.valueFormat(t)) {
                out.cells.push_back({SheetCell::Number, rr, c, rr, c, {}, t.value, look, t.derivation, p.index});
            } else {
                QString text = p.extra.isEmpty() ? t.content : t.content + p.extra;
                if (text.size() > MaxCellText)
                    text.truncate(MaxCellText);
                out.cells.push_back({SheetCell::Text, rr, c, rr, c, std::move(text), 0, look});
            }
        }
    }
    for (const PageItem* item : items) {
        const auto* im = std::get_if<ImageItem>(item);
        if (!im || im->image.isNull() || im->rect.isEmpty())
            continue;
        SheetImage placedImage;
        placedImage.item = *im;
        placedImage.col = cols.cellAt(im->rect.left());
        placedImage.row = rows.cellAt(im->rect.top());
        placedImage.xOffset = qMax(0, int(std::round(im->rect.left() - cols.at(placedImage.col))));
        placedImage.yOffset = qMax(0, int(std::round(im->rect.top() - rows.at(placedImage.row))));
        placedImage.xScale = im->rect.width() / im->image.width();
        placedImage.yScale = im->rect.height() / im->image.height();
        out.images.push_back(placedImage);
    }
    return out;
}

} // namespace rpt

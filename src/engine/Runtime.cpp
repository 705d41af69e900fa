/*
 * Runs a report template against its data and appends the finished pages to the prepared document.
 * The script's main block goes first; then runMaster walks the rows of a dataset and hands bands
 * to printBand, which has renderBand turn each into items relative to the band's corner, breaks
 * the page if needed and places them on the last output page. The cursor m_y and the limits
 * m_bodyTop and m_bottom are shared along this path, and startPage must set them before a body
 * band prints. Page totals go out as a mark that is replaced once all pages exist.
 */
#include "engine/Runtime.h"

#include "engine/Report.h"

#include <QScopeGuard>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace rpt {

namespace {

// Strings that look like numbers don't count, so the texts "1" and "01" stay different in
// sameValue.
bool isNumber(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::LongLong || t == QMetaType::ULongLong
        || t == QMetaType::Double || t == QMetaType::Float || t == QMetaType::Short || t == QMetaType::UShort;
}

// Tells whether a group condition kept its value from one row to the next. Null and invalid equal
// each other and differ from any real value. Numbers compare by value across types, so an integer
// 5 equals a double 5.0; other mixed types compare by their text.
bool sameValue(const QVariant& a, const QVariant& b)
{
    const bool an = !a.isValid() || a.isNull();
    const bool bn = !b.isValid() || b.isNull();
    if (an || bn)
        return an == bn;
    if (isNumber(a) && isNumber(b))
        return a.toDouble() == b.toDouble();
    if (a.typeId() == b.typeId())
        return a == b;
    return a.toString() == b.toString();
}

// Cuts a band's output at `height`: what lies below goes, what crosses is shortened (a text
// keeps the lines that fit whole, a picture its upper part).
void cutAt(std::vector<PageItem>& items, qreal height, const PreparedReport& report)
{
    std::vector<PageItem> kept;
    for (PageItem& item : items) {
        if (auto* line = std::get_if<LineItem>(&item)) {
            QLineF& l = line->line;
            if (l.y1() > height && l.y2() > height)
                continue;
            // At most one end lies below the cut from here on, so dy can't be zero in either
            // division.
            const qreal dy = l.y2() - l.y1();
            if (l.y1() > height)
                l.setP1(QPointF(l.x1() + (height - l.y1()) * (l.dx() / dy), height));
            else if (l.y2() > height)
                l.setP2(QPointF(l.x1() + (height - l.y1()) * (l.dx() / dy), height));
            kept.push_back(std::move(item));
            continue;
        }
        // Lines were dealt with above, so the visitor finds a rect in what is left.
        QRectF& rect = *std::visit([](auto& it) -> QRectF* {
            if constexpr (requires { it.rect; }) return &it.rect; else return nullptr;
        }, item);
        if (rect.top() >= height)
            continue;
        if (rect.bottom() > height) {
            if (auto* text = std::get_if<TextItem>(&item)) {
                const qreal lineHeight = text->style < quint32(report.styles().size()) ? report.styles()[text->style].lineHeight : 0;
                const qreal gap = text->style < quint32(report.styles().size()) ? report.styles()[text->style].gapY : 0;
                if (lineHeight > 0) {
                    const int fit = int((height - rect.top() - gap) / lineHeight);
                    if (fit <= 0)
                        continue;
                    QStringList lines = text->lines();
                    if (fit < lines.size())
                        text->content = lines.mid(0, fit).join(QLatin1Char('\n'));
                }
                // The width measured for the full box no longer proves that the text fits, so it
                // is marked as one that may overflow.
                text->width = -1;
            } else if (auto* image = std::get_if<ImageItem>(&item)) {
                // The picture loses the same share of its height as its rectangle, which keeps its
                // scale. At least one row of pixels stays, so the image can't end up empty.
                const qreal part = (height - rect.top()) / rect.height();
                image->image = image->image.copy(0, 0, image->image.width(), qMax(1, int(image->image.height() * part)));
            }
            rect.setBottom(height);
        }
        kept.push_back(std::move(item));
    }
    items = std::move(kept);
}

// Items carry either a rect or a line, told apart at compile time; a new kind of item must offer
// one of the two.
void translate(PageItem& item, QPointF d)
{
    std::visit([d](auto& it) {
        if constexpr (requires { it.rect; })
            it.rect.translate(d);
        else
            it.line.translate(d);
    }, item);
}

// Each side becomes a line item of its own on the rectangle's edge: sides = 3 gives the left and
// top lines. A width of zero or less draws nothing.
void addFrame(std::vector<PageItem>& items, const QRectF& r, const Frame& f)
{
    if (!f.sides || f.width <= 0)
        return;
    if (f.sides & FrameTop) items.emplace_back(LineItem{QLineF(r.topLeft(), r.topRight()), f.color, f.width});
    if (f.sides & FrameBottom) items.emplace_back(LineItem{QLineF(r.bottomLeft(), r.bottomRight()), f.color, f.width});
    if (f.sides & FrameLeft) items.emplace_back(LineItem{QLineF(r.topLeft(), r.bottomLeft()), f.color, f.width});
    if (f.sides & FrameRight) items.emplace_back(LineItem{QLineF(r.topRight(), r.bottomRight()), f.color, f.width});
}

// A view on its way through renderBand. design keeps the rectangle from the template and rect the
// one after growing and shifting; the distance between their bottoms is what pushes lower objects
// down.
struct Placed
{
    const View* view = nullptr;
    QRectF design;
    QRectF rect;
    QString text;           // its lines, separated by '\n'
    quint32 valueFormat = 0;
    double value = 0;
    int lineCount = 0;
    qreal textWidth = 0;    // of its widest line
    qreal lineHeight = 0;
    qreal wholeSize = 0;    // a figure printed whole at this point size (0: the memo's own font)
    QImage image;
};

// Whether a line breaker could break the text anywhere inside it (a blank, a hyphen ...): a
// figure such as "$2.717.461.500,00" has no such place.
bool hasBreakOpportunity(const QString& text)
{
    // The end of the text is a boundary too, but it splits nothing, so the scan stops before it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary())
        if (finder.boundaryReasons() & QTextBoundaryFinder::BreakOpportunity)
            return true;
    return false;
}

// The smallest size a figure shrinks to so that it fits its box.
constexpr qreal MinWholeSize = 6;

} // namespace

Runtime::Runtime(Report& report, PreparedReport& out)
    : m_report(report), m_out(out), m_measureDevice(1, 1, QImage::Format_RGB32)
{
    // Text is measured at 96 dpi, where one pixel is one unit.
    const int dpm = qRound(UnitsPerInch / 0.0254);
    // 96 / 0.0254 rounds to 3780 dots per metre. The resolution has to be in place before
    // metricsFor creates and caches metrics for this device.
    m_measureDevice.setDotsPerMeterX(dpm);
    m_measureDevice.setDotsPerMeterY(dpm);
}

Runtime::~Runtime() = default;

// Pages are added after those already in the output, so several runs can share one document.
// firstPage marks where this run's own pages begin, and only those get their total filled in; the
// total itself counts the whole document, earlier pages included.
void Runtime::run()
{
    // Taken once, so that DATE and TIME read the same on all pages of the run.
    m_started = QDateTime::currentDateTime();
    const int firstPage = m_firstPage = m_out.pageCount();
    // Datasets the template asks to close are closed however the run ends.
    const auto closer = qScopeGuard([this] {
        // Only datasets that source() handed out during this run are closed; one that is bound but
        // was not used stays as it was.
        for (const DatasetBinding& b : m_report.m_bindings)
            if (b.closeDataSource)
                if (DataSource* s = m_report.dataset(b.userName); s && m_used.contains(s))
                    s->close();
    });

    runCalls(m_report.m_script.mainBlock());
    for (const Page* page : m_report.m_pages)
        runPage(*page);

    // The count is final only here, after the last template page has been laid out.
    const QString total = QString::number(m_out.pageCount());
    QHash<QString, QString> fixed;      // equal texts stay shared once the count is in
    for (int p = firstPage; p < m_out.pageCount(); ++p)
        for (PageItem& item : m_out.pages[p].items)
            if (auto* t = std::get_if<TextItem>(&item); t && t->content.contains(QChar(PageTotalMark))) {
                auto it = fixed.constFind(t->content);
                if (it == fixed.cend())
                    it = fixed.insert(t->content, QString(t->content).replace(pageTotalToken(), total));
                t->content = *it;
                t->width = -1;      // measured with the stand-in: painted as a text that may overflow
            }
}

// Lays out one template page on as many sheets as its data needs. Headers and group headers
// collect until a master band comes and then belong to that band alone, so the order of the bands
// decides which data they precede.
void Runtime::runPage(const Page& page)
{
    m_page = &page;
    m_pageHeader = m_pageFooter = nullptr;
    m_pageHeaderTooTall = false;
    const QList<Band*> bands = page.bands();
    // Header and footer must be known before startPage, which reserves the footer's room and
    // prints the header. If a page has several of a kind, the last one counts.
    for (const Band* b : bands) {
        if (b->kind == Band::Kind::PageHeader) m_pageHeader = b;
        if (b->kind == Band::Kind::PageFooter) m_pageFooter = b;
    }
    startPage();
    QList<Band*> headers, groups;
    for (Band* b : bands) {
        switch (b->kind) {
        case Band::Kind::Header: headers.append(b); break;
        case Band::Kind::GroupHeader: groups.append(b); break;
        case Band::Kind::MasterData:
            runMaster(*b, headers, groups);
            headers.clear();
            groups.clear();
            break;
        // Child bands print through their parent in printBand; page headers and footers were
        // picked up above.
        default: break;
        }
    }
    endPage();
}

// Returns an open dataset, never null, since fail() throws. Noting it in m_used is what lets run()
// close it at the end. A dataset that was already open keeps its current row here; runMaster does
// its own rewinding.
DataSource* Runtime::source(const QString& name)
{
    DataSource* s = m_report.dataset(name);
    if (!s)
        fail(QStringLiteral("El conjunto de datos %1 no está asignado al reporte").arg(name));
    if (!s->isOpen()) {
        s->open();
        s->first();
    }
    m_used.insert(s);
    return s;
}

// Prints the band once for each row, from the dataset's first row until the data ends or rowCount
// is reached. Headers and group headers print from inside the loop, so a dataset without rows
// prints none of them.
void Runtime::runMaster(const Band& band, const QList<Band*>& headers, const QList<Band*>& groups)
{
    DataSource* ds = nullptr;
    if (!band.dataset.isEmpty()) {
        ds = source(band.dataset);
        ds->first();
    }
    QList<QVariant> last(groups.size());
    bool first = true;
    int printed = 0;
    m_line = 0;
    while ((band.rowCount == 0 || printed < band.rowCount) && (!ds || !ds->eof())) {
        m_report.runStep();
        // Counted before anything prints, so LINE# is already 1 in the headers and starts again at
        // 1 for each master band.
        ++m_line;
        if (first)
            for (const Band* h : headers)
                printBand(*h);
        // A change of an outer group starts every inner group again.
        qsizetype from = -1;
        // With groups by country and city, a new country sets from to 0 and prints both headers,
        // even if the city reads the same; a new city alone sets it to 1 and prints only the inner
        // one. All conditions are evaluated on each row, so that last stays current for every
        // group.
        for (qsizetype i = 0; i < groups.size(); ++i) {
            QString c = groups[i]->condition.trimmed();
            if (c.startsWith(QLatin1Char('[')) && c.endsWith(QLatin1Char(']')))
                c = c.mid(1, c.size() - 2);
            const Context context(*this, groups[i]->objectName());
            const QVariant v = evaluate(parsed(c), *this);
            if (first || from >= 0 || !sameValue(v, last[i]))
                if (from < 0)
                    from = i;
            last[i] = v;
        }
        if (from >= 0)
            for (qsizetype i = from; i < groups.size(); ++i)
                printBand(*groups[i]);
        printBand(band);
        first = false;
        ++printed;
        // The row moves on only after the band has printed, because memos read their fields from
        // the current row while they are rendered.
        if (ds)
            ds->next();
    }
}

// Prints a band at the cursor, then its child. The before-print procedure runs once, while the
// band may be rendered twice, the second time for a new page. The child goes through the same
// steps and may land on the next page without its parent.
void Runtime::printBand(const Band& band)
{
    m_report.runStep();
    runEvent(band);
    BandOutput out = renderBand(band);
    // The 0.01 of slack absorbs rounding from the millimetre conversion; without it a band that
    // fills the room exactly could jump to a new page.
    if (out.height > 0 && m_y + out.height > m_bottom + 0.01) {
        // A page header that leaves the body less room than this band needs even on an empty
        // page: the pages from here on go without it, so that the body prints whole.
        const bool headerInTheWay = m_pageHeader && !m_pageHeaderTooTall && out.height > m_bottom - m_bodyTop + 0.01
                                    && out.height <= m_bottom - m_page->contentRectUnits().top() + 0.01;
        // With the printable area starting at 40, a body from 200 to 1000 and a band 900 high, the
        // band exceeds the body's 800 but not the 960 it gets without the header, so the header
        // gives way. The flag must be set before startPage reads it below.
        if (headerInTheWay)
            m_pageHeaderTooTall = true;
        // On a page whose body is still empty a break gains nothing unless the header goes;
        // breaking anyway would leave a blank page before each band that is too tall.
        if (headerInTheWay || m_y > m_bodyTop + 0.01) {
            endPage();
            startPage();
            out = renderBand(band);     // page numbers and the like are the new page's
        }
    }
    if (m_y + out.height > m_bottom + 0.01) {
        // Taller than an empty page: printed once, cut at the page's bottom; the run goes on
        // on the next page.
        cutAt(out.items, m_bottom - m_y, m_out);
        place(out, m_y);
        // With the cursor at the bottom, the next band that takes up room breaks to a new page.
        m_y = qMax(m_y, m_bottom);
    } else {
        place(out, m_y);
        m_y += out.height;
    }
    if (band.child)
        printBand(*band.child);
}

// Appends an empty output page and sets the cursor and limits for it. The page must be in the
// output before the header is rendered, because PAGE# is the current page count and place() writes
// to the last page.
void Runtime::startPage()
{
    PreparedPage page;
    page.size = m_page->sizeUnits();
    m_out.pages.append(std::move(page));
    const QRectF content = m_page->contentRectUnits();
    m_y = content.top();
    m_bottom = content.bottom();
    // The footer's room is kept from the start; its contents are taken when the page ends.
    if (m_pageFooter)
        m_bottom -= renderBand(*m_pageFooter).height;
    if (m_pageHeader && !m_pageHeaderTooTall) {
        runEvent(*m_pageHeader);
        BandOutput out = renderBand(*m_pageHeader);
        if (m_y + out.height > m_bottom + 0.01) {
            // A page header that leaves the body no room (a company name of thousands of
            // characters): printed once, cut at the page's bottom, and left out of the pages
            // after it, so that the body prints.
            m_pageHeaderTooTall = true;
            cutAt(out.items, m_bottom - m_y, m_out);
            place(out, m_y);
            endPage();
            // This call sets up the following page completely, so nothing below may run after it.
            // The flag set above keeps it from trying the header again and recursing without end.
            startPage();
            return;
        }
        place(out, m_y);
        m_y += out.height;
    }
    // Where the body of an empty page starts. printBand compares the cursor with it to tell
    // whether the page already holds something.
    m_bodyTop = m_y;
    m_out.pages.last().body = QRectF(content.left(), m_bodyTop, content.width(), m_bottom - m_bodyTop);
}

// Closes the current page. The footer is rendered anew after its procedure has run, so it shows
// the values that hold at the end of the page and not those of the start, when only its height was
// taken.
void Runtime::endPage()
{
    if (m_pageFooter) {
        runEvent(*m_pageFooter);
        BandOutput out = renderBand(*m_pageFooter);
        // Measured up from the edge of the printable area, so the footer stays at the foot of a
        // page that is only half full.
        place(out, m_page->contentRectUnits().bottom() - out.height);
    }
    // The first number counts this run's pages, the second those of the whole document.
    m_report.runPageDone(m_out.pageCount() - m_firstPage, m_out.pageCount());
}

// Moves a band's items from band coordinates to the last output page. The items are moved out of
// the band output, so it can be placed only once.
void Runtime::place(BandOutput& out, qreal y)
{
    const QPointF origin(m_page->contentRectUnits().left(), y);
    auto& items = m_out.pages.last().items;
    for (PageItem& item : out.items) {
        translate(item, origin);
        items.push_back(std::move(item));
    }
}

// Returns the memo's cached style and metrics, brought up to date with its current properties.
// Setting styleIndex to -1 makes styleOf look the style up again; texts printed earlier keep the
// index they were given.
Runtime::MemoState& Runtime::memoState(const Memo& memo)
{
    MemoState& st = m_memos[&memo];
    // A handler may change a memo between prints: its font, alignment or padding.
    if (!st.metrics || !(st.style.font == memo.font)) {
        // A pointer into m_metrics is kept here, so that container's entries must stay in place
        // when others are added.
        st.metrics = &metricsFor(memo.font);
        st.style.font = memo.font;
        st.style.lineHeight = st.metrics->metrics.lineSpacing();
        st.styleIndex = -1;
    }
    if (st.style.alignment != memo.alignment || st.style.gapX != memo.gapX || st.style.gapY != memo.gapY) {
        st.style.alignment = memo.alignment;
        st.style.gapX = memo.gapX;
        st.style.gapY = memo.gapY;
        st.styleIndex = -1;
    }
    return st;
}

// The document is asked for an index only when a text in this style is printed, and the answer
// holds until memoState sees a change.
quint32 Runtime::styleOf(MemoState& st)
{
    if (st.styleIndex < 0)
        st.styleIndex = qint64(m_out.styleIndex(st.style));
    return quint32(st.styleIndex);
}

// A band's children are searched once and kept, so views added later go unnoticed, and a view must
// not be deleted while the run may still print its band.
const QList<View*>& Runtime::viewsOf(const Band& band)
{
    auto it = m_views.find(&band);
    if (it == m_views.end())
        it = m_views.emplace(&band, band.views()).first;
    return it->second;
}

const Runtime::Metrics& Runtime::metricsFor(const FontInfo& font)
{
    // Colour is left out of the key because it changes no width; memos that differ only in colour
    // share metrics and cached widths.
    const QString key = QStringLiteral("%1|%2|%3%4%5").arg(font.family).arg(font.pointSize).arg(font.bold).arg(font.italic).arg(font.underline);
    auto it = m_metrics.find(key);
    if (it == m_metrics.end()) {
        const QFont qfont = font.toQFont();
        it = m_metrics.emplace(key, Metrics{qfont, QFontMetricsF(qfont, &m_measureDevice), {}}).first;
    }
    return it->second;
}

// Each cache belongs to one font, so the text alone will do as key. It serves texts of a single
// line; wrap measures the paragraphs of longer ones directly.
qreal Runtime::Metrics::width(const QString& text) const
{
    auto it = widths.constFind(text);
    if (it != widths.cend())
        return *it;
    if (widths.size() >= 20000)     // mostly values seen once: start afresh
        widths.clear();
    const qreal w = metrics.horizontalAdvance(text);
    widths.insert(text, w);
    return w;
}

// Breaks a text into the lines it prints on, separated by line feeds, and reports their number and
// the width of the widest. width is the room left after padding. Without word wrap the text comes
// back unchanged, however wide, and the caller learns from textWidth that it overflows. Empty
// paragraphs count as lines: two texts with a blank line between them give three.
QString Runtime::wrap(const QString& text, const Metrics& m, qreal width, bool wordWrap, int& lineCount,
                      qreal& textWidth) const
{
    // Most texts are one short line: measuring it is much cheaper than laying it out.
    if (!text.contains(QLatin1Char('\n'))) {
        lineCount = 1;
        textWidth = m.width(text);
        if (!wordWrap || textWidth <= width)
            return text;
    }
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    if (!wordWrap) {
        lineCount = int(paragraphs.size());
        textWidth = 0;
        for (const QString& para : paragraphs)
            textWidth = qMax(textWidth, m.metrics.horizontalAdvance(para));
        return text;
    }
    const QFont& font = m.font;
    QString lines;
    lineCount = 0;
    textWidth = 0;
    auto append = [&](QStringView line, qreal w) {
        // The counter is tested, not whether lines is empty, so that an empty first line keeps its
        // line feed.
        if (lineCount++ > 0)
            lines += QLatin1Char('\n');
        lines += line;
        textWidth = qMax(textWidth, w);
    };
    for (const QString& para : paragraphs) {
        const qreal w = para.isEmpty() ? 0 : m.metrics.horizontalAdvance(para);
        if (w <= width) {
            append(para, w);
            continue;
        }
        QTextLayout layout(para, font, &m_measureDevice);
        QTextOption option;
        // Breaks between words where it can, and inside a word only if that word is too wide for a
        // line of its own.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A memo narrower than its own padding has zero or negative room; the layout still
            // needs a positive width.
            line.setLineWidth(qMax<qreal>(width, 1));
            QStringView part = QStringView(para).mid(line.textStart(), line.textLength());
            // The layout leaves the blank at which it broke a line at that line's end; it is
            // dropped, so the stored line ends in a visible character.
            while (!part.isEmpty() && part.back().isSpace())
                part.chop(1);
            append(part, line.naturalTextWidth());
        }
        layout.endLayout();
    }
    return lines;
}

// Accepts an image or the bytes of an encoded one. Other types, empty data and bytes that can't be
// decoded give a null image, and renderBand then prints just the picture's fill and frame.
QImage Runtime::imageFor(const QVariant& value)
{
    if (value.typeId() == QMetaType::QImage)
        return value.value<QImage>();
    if (value.typeId() != QMetaType::QByteArray)
        return {};
    const QByteArray data = value.toByteArray();
    if (data.isEmpty())
        return {};
    // The logo repeats on every page: decode it once.
    if (data != m_lastImageData) {
        // Only the latest bytes are remembered: a repeated logo is decoded once, but pictures that
        // alternate are decoded each time.
        m_lastImageData = data;
        m_lastImage = QImage::fromData(data);
    }
    return m_lastImage;
}

// Throws on every call, so code after a failed check can rely on the condition it tested. The name
// in m_context, if there is one, goes in front of the message.
void Runtime::fail(const QString& message) const
{
    throw ReportError(m_context.isEmpty() ? message : QStringLiteral("%1: %2").arg(m_context, message));
}

// Names the object that errors are reported for while it is in scope. The destructor puts the
// previous name back, also when an exception passes through, so contexts can nest.
Runtime::Context::Context(Runtime& rt, const QString& name) : m_rt(rt), m_saved(rt.m_context)
{
    rt.m_context = name;
}

Runtime::Context::~Context()
{
    m_rt.m_context = m_saved;
}

// Builds the text a memo prints: plain parts are copied, bracketed parts evaluated and formatted.
// printed receives a value only if the memo is one expression and nothing else: "[Total]" passes
// its number on, "Total: [Total]" doesn't, because its text is more than the number.
QString Runtime::expandText(const Memo& memo, Printed& printed)
{
    const QString text = memo.text();
    if (!memo.allowExpressions || !text.contains(QLatin1Char('['))) {
        // What the host printed for it (a figure it formatted itself).
        printed.format = memo.valueFormat();
        printed.value = memo.value();
        return text;
    }
    const Context context(*this, memo.objectName());
    // Only the engine's own errors get the memo's name; whatever the host's handlers throw
    // while the expressions are evaluated passes as it is.
    QList<TextPart> parts;
    try {
        parts = splitBrackets(text);
    } catch (const ReportError& e) {
        fail(e.message());
    }
    QString out;
    for (const TextPart& part : parts) {
        if (!part.expression) {
            out += part.text;
            continue;
        }
        // Evaluation stays outside the try blocks. Errors raised through fail() in there already
        // carry the memo's name, and catching them here would put it in front twice.
        const QVariant value = evaluate(parsed(part.text), *this);
        try {
            out += formatValue(value, memo.format, FormatSettings);
        } catch (const ReportError& e) {
            fail(e.message());
        }
        // If there is no value to pass on, printed is emptied and the text goes out as mere text.
        if (parts.size() == 1 && !printedValue(value, memo.format, FormatSettings, printed.value, printed.format))
            printed = {};
    }
    return out;
}

// Turns a band into items relative to its top left corner, in three passes: measure the views and
// let memos grow, shift memos below the ones that grew, then settle the height and emit the items.
// It places nothing and leaves the cursor alone, so startPage can call it just to learn a height.
// Each call evaluates the expressions again, so host handlers may be asked more than once for one
// printed band.
Runtime::BandOutput Runtime::renderBand(const Band& band)
{
    // An invisible band has no height, so it takes no room and breaks no page; printBand still
    // goes on to its child.
    if (!band.visible)
        return {};
    std::vector<Placed> objs;
    for (const View* v : viewsOf(band)) {
        if (!v->visible)
            continue;
        Placed p;
        p.view = v;
        p.design = p.rect = v->rect;
        if (const auto* m = qobject_cast<const Memo*>(v)) {
            const MemoState& st = memoState(*m);
            p.lineHeight = st.style.lineHeight;
            // One copy per distinct text, for the width cache as for the document.
            Printed printed;
            const QString text = m_texts.intern(expandText(*m, printed));
            if (printed.format.kind != ValueFormat::None && !text.isEmpty()) {
                p.valueFormat = m_out.valueFormatIndex(printed.format);
                p.value = printed.value;
            }
            // Padding counts on both sides: a memo 100 wide with a gapX of 2 leaves 96 for the
            // text.
            const qreal room = m->rect.width() - 2 * m->gapX;
            if (!text.isEmpty())
                p.text = wrap(text, *st.metrics, room, m->wordWrap, p.lineCount, p.textWidth);
            // A text that no line breaker may break and that is too wide (a figure) prints whole on
            // one line: cut into lines or clipped it would lose digits. It shrinks to fit its box,
            // down to a smallest size, and beyond that runs past the edge its alignment leaves free.
            if (!text.isEmpty() && !text.contains(QLatin1Char('\n'))) {
                const qreal width = st.metrics->width(text);
                if (width > room + 0.01 && !hasBreakOpportunity(text)) {
                    p.text = text;
                    p.lineCount = 1;
                    FontInfo font = m->font;
                    // Rounded down to a quarter point: a 10 point figure 130 wide in a room of 100
                    // gives 7.69 and so 7.5. At a width of 200 the result would be 5, which is
                    // raised to the minimum of 6.
                    font.pointSize = qMax(MinWholeSize, std::floor(m->font.pointSize * room / width * 4) / 4);
                    qreal w = metricsFor(font).width(text);
                    // Hinted widths do not scale exactly: a quarter point less until it fits.
                    while (w > room + 0.01 && font.pointSize > MinWholeSize) {
                        font.pointSize = qMax(MinWholeSize, font.pointSize - 0.25);
                        w = metricsFor(font).width(text);
                    }
                    p.wholeSize = font.pointSize;
                    p.textWidth = w;
                }
            }
            if (m->stretch == Memo::Stretch::Grow) {
                // Three lines of 15 with a gapY of 1 need 47 units, so a memo 20 high grows to 47
                // and one 60 high stays as it is.
                const qreal need = p.lineCount * p.lineHeight + 2 * m->gapY;
                if (need > p.rect.height())
                    p.rect.setHeight(need);
            }
        } else if (const auto* pic = qobject_cast<const Picture*>(v)) {
            if (!pic->dataset.isEmpty())
                p.image = imageFor(fieldValue(pic->dataset, pic->field));
        }
        objs.push_back(std::move(p));
    }

    // Objects that move down follow the growth of the objects above them, top to bottom.
    std::vector<size_t> order(objs.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorted by the top in the template, so that an object's final position is known before
    // anything below it asks for it. Only indexes are sorted; objs keeps its order for emitting
    // the items.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return objs[a].design.top() < objs[b].design.top(); });
    for (size_t k = 0; k < order.size(); ++k) {
        Placed& b = objs[order[k]];
        const auto* m = qobject_cast<const Memo*>(b.view);
        if (!m || m->shift == Memo::Shift::Never)
            continue;
        qreal shift = 0;
        for (size_t j = 0; j < k; ++j) {
            const Placed& a = objs[order[j]];
            // Objects that start at the same height stand side by side and don't push each other.
            if (a.design.top() >= b.design.top())
                continue;
            // Objects that share no horizontal stretch are in separate columns, and the growth of
            // one leaves the other alone.
            if (a.design.left() >= b.design.right() || b.design.left() >= a.design.right())
                continue;
            // Covers the object's own growth and any shift it received, so a push travels down
            // through a chain of memos.
            const qreal grown = a.rect.bottom() - a.design.bottom();
            if (grown <= 0)
                continue;
            // A memo from 0 to 20 that grows to 24 leaves a WhenOverlapped memo at 25 alone but
            // moves an Always one by 4; growing to 35 moves either by 15.
            if (m->shift == Memo::Shift::WhenOverlapped && a.rect.bottom() <= b.design.top())
                continue;
            // The largest push wins. Adding them up would count the same growth twice, as a
            // shifted object's figure already includes what came from above it.
            shift = qMax(shift, grown);
        }
        b.rect.translate(0, shift);
    }

    BandOutput out;
    // Settled only after the shifts, when the lowest bottom edge is known. Without stretch the
    // height from the template stands.
    out.height = band.rect.height();
    if (band.stretch)
        for (const Placed& p : objs)
            out.height = qMax(out.height, p.rect.bottom());
    if (out.height <= 0 && objs.empty())
        return out;

    const QRectF bandRect(0, 0, band.rect.width(), out.height);
    if (band.fill.isValid())
        out.items.emplace_back(RectItem{bandRect, band.fill});
    addFrame(out.items, bandRect, band.frame);
    for (const Placed& p : objs) {
        if (p.view->fill.isValid())
            out.items.emplace_back(RectItem{p.rect, p.view->fill});
        if (const auto* m = qobject_cast<const Memo*>(p.view)) {
            if (p.lineCount > 0) {
                TextItem t;
                t.rect = p.rect;
                t.content = m_texts.intern(p.text);
                t.objectName = m->objectName();
                t.valueFormat = p.valueFormat;
                t.value = p.value;
                MemoState& st = memoState(*m);
                if (p.wholeSize > 0) {
                    // Its own style: the smaller font, in the line height of the memo's font.
                    TextStyle whole = st.style;
                    whole.font.pointSize = p.wholeSize;
                    t.style = m_out.styleIndex(whole);
                    t.width = float(p.textWidth);   // never clipped
                } else {
                    t.style = styleOf(st);
                    // Only what overflows its box needs clipping when painted. Centred lines keep
                    // no padding; the others keep it on the side they start from.
                    const qreal padding = m->alignment & Qt::AlignVCenter ? 0 : m->gapY;
                    const bool fits = p.textWidth <= p.rect.width() - 2 * m->gapX + 0.01
                        && p.lineCount * p.lineHeight + padding <= p.rect.height() + 0.01;
                    t.width = fits ? float(p.textWidth) : -1.0f;
                }
                out.items.emplace_back(std::move(t));
            }
        } else if (const auto* pic = qobject_cast<const Picture*>(p.view); pic && !p.image.isNull()) {
            QSizeF size = p.image.size();
            // A 200 x 100 picture in a 60 x 60 frame is scaled to 60 x 30 when it keeps its
            // aspect, and centring then leaves 15 units above and below. Unscaled, one pixel takes
            // one unit.
            if (pic->stretch) {
                if (pic->keepAspect)
                    size.scale(p.rect.size(), Qt::KeepAspectRatio);
                else
                    size = p.rect.size();
            }
            QRectF target(p.rect.topLeft(), size);
            if (pic->center)
                target.moveCenter(p.rect.center());
            out.items.emplace_back(ImageItem{target.intersected(p.rect), p.image});
        }
        addFrame(out.items, p.rect, p.view->frame);
    }
    return out;
}

void Runtime::runEvent(const Band& band)
{
    if (!band.onBeforePrint.isEmpty())
        runProcedure(band.onBeforePrint);
}

// Runs a procedure of the script by name. Procedures can call each other and themselves, so the
// depth limit turns endless recursion into a ReportError before the stack runs out.
void Runtime::runProcedure(const QString& name)
{
    const ScriptProcedure* proc = m_report.m_script.procedure(name);
    if (!proc)
        fail(QStringLiteral("El procedimiento %1 no existe en el script").arg(name));
    if (m_depth > 64)
        fail(QStringLiteral("El procedimiento %1 se llama a sí mismo sin fin").arg(name));
    ++m_depth;
    // Lowers the depth again on each way out, exceptions included.
    const auto leave = qScopeGuard([this] { --m_depth; });
    runCalls(proc->body);
}

// A procedure of the script takes precedence over a host function of the same name. What a
// function returns is dropped here, since a call that stands alone has nowhere to put it.
void Runtime::runCalls(const QList<ScriptCall>& calls)
{
    for (const ScriptCall& call : calls) {
        if (m_report.m_script.procedure(call.function))
            runProcedure(call.function);
        else
            callFunction(call.function, call.args);
    }
}

// Each distinct expression is parsed once and kept under its text; a parse that fails stores
// nothing. Callers evaluate through the returned reference, so the entry must stay in place if
// others are added meanwhile.
const Expr& Runtime::parsed(const QString& text)
{
    auto it = m_expressions.find(text);
    if (it == m_expressions.end()) {
        try {
            it = m_expressions.emplace(text, parseExpression(text)).first;
        } catch (const ReportError& e) {
            fail(e.message());
        }
    }
    return it->second;
}

// Looks a name up in a fixed order: the host's OnGetValue, the report's variables, then the
// built-in names. The host can thus override even PAGE# by setting a valid value; leaving it
// invalid passes the name on. A name found nowhere raises an error.
QVariant Runtime::nameValue(const QString& name)
{
    if (m_report.OnGetValue) {
        QVariant v;
        m_report.OnGetValue(name, v);
        if (v.isValid())
            return v;
    }
    if (const qsizetype i = m_report.variableIndex(name); i >= 0)
        return m_report.m_variables[i].value;
    auto is = [&](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    // Counts the whole document and includes the page being filled: after three pages of an
    // earlier run, the first page of this one is 4.
    if (is("PAGE#"))
        return m_out.pageCount();
    // The total isn't known while pages are being laid out, so the text carries a mark that run()
    // replaces at the end.
    if (is("TOTALPAGES#"))
        return pageTotalToken();
    if (is("LINE#"))
        return m_line;
    if (is("DATE"))
        return m_started.date();
    if (is("TIME"))
        return m_started.time();
    fail(QStringLiteral("Variable desconocida: %1").arg(name));
}

// Reads a field from the dataset's current row, opening the dataset first if needed. A binding may
// map the template's field name to the dataset's own, while error messages keep the template's
// names, which are the ones its author can find.
QVariant Runtime::fieldValue(const QString& dataset, const QString& field)
{
    DataSource* s = source(dataset);
    const DatasetBinding* b = m_report.bindingFor(dataset);
    const QString name = b ? b->fieldFor(field) : field;
    // Tested before the end of the data, so an unknown field is reported even when the dataset has
    // no rows. Past the last row a known field gives an invalid value, not an error.
    if (!s->hasField(name))
        fail(QStringLiteral("El conjunto de datos %1 no tiene el campo %2").arg(dataset, field));
    if (s->eof())
        return {};
    return s->value(name);
}

// All host functions go through the single OnUserFunction handler; the declaration serves to check
// the name and the number of arguments. If there is no handler, or it leaves result untouched, the
// call yields an invalid value.
QVariant Runtime::callFunction(const QString& name, const QVariantList& args)
{
    const FunctionDeclaration* f = m_report.function(name);
    if (!f)
        fail(QStringLiteral("La función %1 no está registrada en el reporte").arg(name));
    if (args.size() != f->parameters.size())
        fail(QStringLiteral("La función %1 espera %2 argumentos y recibió %3")
                              .arg(f->name).arg(f->parameters.size()).arg(args.size()));
    QVariant result;
    if (m_report.OnUserFunction)
        m_report.OnUserFunction(name, args, result);
    return result;
}

} // namespace rpt

/*
 * Writes a prepared report as PDF syntax, without a paint engine: text is shaped with QTextLayout
 * on a 96 dpi device and written as glyph numbers. Writer sends each page with the images it
 * meets, while shape() collects the glyphs, widths and character maps that writeFonts() needs
 * later to embed subsets. The resources, page tree and catalog get their object numbers at the
 * start and their contents after the pages, once these are known. Every byte passes through
 * send(), and the running count gives the offsets for the cross-reference table. m_state mirrors
 * what the page's content stream has set.
 */
#include "engine/PdfWriter.h"

#include "engine/PagePainter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QIODevice>
#include <QRawFont>
#include <QSet>
#include <QTextLayout>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

namespace rpt {

namespace {

// PDF points per unit (1/96 inch).
constexpr double Pt = 0.75;

// Numbers as PDF writes them: at most three decimals, no exponent, a dot whatever the locale.
void appendNumber(QByteArray& out, double v)
{
    // Anything that would round to zero becomes a plain 0, so that a tiny negative such as -0.0003
    // is not written as "-0".
    if (std::abs(v) < 0.0005)
        v = 0;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    char* end = r.ptr;
    // The dot ends the stripping, so zeros of the whole part stay: 12.500 becomes 12.5 and 10.000
    // becomes 10.
    while (end > buf && end[-1] == '0')
        --end;
    if (end > buf && end[-1] == '.')
        --end;
    out.append(buf, end - buf);
}

void appendInt(QByteArray& out, qint64 v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr - buf);
}

QByteArray num(double v)
{
    QByteArray b;
    appendNumber(b, v);
    return b;
}

// A text string of the document: UTF-16 with its byte order mark, in hex.
QByteArray textString(const QString& s)
{
    // Each UTF-16 unit becomes four digits, so "Aé" gives <FEFF004100E9> and a character outside
    // the basic plane gives its two surrogates. Hex needs no escaping whatever the text holds.
    QByteArray b = "<FEFF";
    for (QChar c : s) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04X", unsigned(c.unicode()));
        b.append(hex, 4);
    }
    b.append('>');
    return b;
}

// A glyph of an Identity-H font in a literal string: its two bytes, with the string's
// delimiters and escape escaped, and a carriage return written as one (a reader would take it
// for an end of line).
void appendGlyphCode(QByteArray& out, quint32 glyph)
{
    // High byte first. Glyph 0x0128 has 0x28, an opening parenthesis, as its low byte and so goes
    // out as the three bytes 01 5C 28.
    for (const char b : {char((glyph >> 8) & 0xFF), char(glyph & 0xFF)}) {
        if (b == '(' || b == ')' || b == '\\') {
            out.append('\\');
            out.append(b);
        } else if (b == '\r') {
            out.append("\\r");
        } else {
            out.append(b);
        }
    }
}

// Returns the data in zlib format, or an empty array when compression fails. Even empty input
// yields a few bytes of header and trailer, so an empty result is unambiguous and sendStream() can
// fall back to the plain data.
QByteArray deflate(const QByteArray& data, int level)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                  uLong(data.size()), level) != Z_OK)
        return {};
    out.resize(qsizetype(size));
    return out;
}

void appendColor(QByteArray& out, const QColor& c, const char* op)
{
    appendNumber(out, c.redF());
    out.append(' ');
    appendNumber(out, c.greenF());
    out.append(' ');
    appendNumber(out, c.blueF());
    out.append(' ');
    out.append(op);
    out.append('\n');
}

// Reads past the end give 0 instead of failing, so the table parsers below treat a missing or
// short table as zeros.
quint16 be16(const QByteArray& t, qsizetype at)
{
    return at + 2 <= t.size() ? qFromBigEndian<quint16>(t.constData() + at) : 0;
}

qint16 bes16(const QByteArray& t, qsizetype at)
{
    return qint16(be16(t, at));
}

// The font tables an embedded font program needs; the subsetter drops what it does not.
constexpr const char* FontTables[] = {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cvt ", "fpgm", "prep",
                                      "cmap", "OS/2", "post", "name", "CFF ", "VORG"};

// Rebuilds a font file from the tables Qt's font engine has, for the subsetter.
QByteArray fontFile(const QRawFont& font)
{
    struct Table { QByteArray tag, data; };
    std::vector<Table> tables;
    for (const char* tag : FontTables) {
        QByteArray data = font.fontTable(tag);
        if (!data.isEmpty())
            tables.push_back({QByteArray(tag, 4), std::move(data)});
    }
    const bool cff = std::any_of(tables.begin(), tables.end(), [](const Table& t) { return t.tag == "CFF "; });
    QByteArray file;
    auto put32 = [&](quint32 v) { char b[4]; qToBigEndian(v, b); file.append(b, 4); };
    auto put16 = [&](quint16 v) { char b[2]; qToBigEndian(v, b); file.append(b, 2); };
    const quint16 n = quint16(tables.size());
    quint16 power = 1, log2 = 0;
    // power ends as the largest power of two not above n, for the header's binary-search fields:
    // with 10 tables it is 8 and log2 is 3, so the fields read 128, 3 and 160 - 128 = 32.
    while (power * 2 <= n) {
        power *= 2;
        ++log2;
    }
    put32(cff ? 0x4F54544F : 0x00010000);
    put16(n);
    put16(quint16(power * 16));
    put16(log2);
    put16(quint16(n * 16 - power * 16));
    quint32 offset = 12 + 16 * quint32(n);
    for (const Table& t : tables) {
        file.append(t.tag);
        put32(0);   // checksum: nobody reading it here checks
        put32(offset);
        put32(quint32(t.data.size()));
        // Each table takes up its length rounded up to a multiple of four, which has to agree with
        // the padding appended below: 10 bytes count as 12 and get two zero bytes. The directory
        // still gives the unpadded length.
        offset += quint32((t.data.size() + 3) & ~3);
    }
    for (const Table& t : tables) {
        file.append(t.data);
        file.append(QByteArray((4 - t.data.size() % 4) % 4, '\0'));
    }
    return file;
}

// The font's own PostScript name (name 6 of its name table), empty when it has none.
QString postscriptName(const QRawFont& font)
{
    const QByteArray t = font.fontTable("name");
    const int count = be16(t, 2), strings = be16(t, 4);
    for (int i = 0; i < count; ++i) {
        const qsizetype r = 6 + qsizetype(i) * 12;
        const int platform = be16(t, r), nameId = be16(t, r + 6), length = be16(t, r + 8), offset = be16(t, r + 10);
        const qsizetype at = qsizetype(strings) + offset;
        if (nameId != 6 || at + length > t.size())
            continue;
        // Platform 1 names are read as one byte a character; the platforms below store big-endian
        // UTF-16. Records of other platforms are passed over, and the first usable one wins.
        if (platform == 1)
            return QString::fromLatin1(t.constData() + at, length);
        if (platform == 3 || platform == 0) {
            QString name;
            for (int k = 0; k + 1 < length; k += 2)
                name.append(QChar(be16(t, at + k)));
            return name;
        }
    }
    return {};
}

// One typeface of the document: its glyphs used, embedded once as a subset.
struct Face
{
    QRawFont raw;               // at some size; the tables are the same at every size
    QString postscriptName;
    // Sorted, so that subsetTag() hashes the same glyphs in the same order in each run.
    std::set<quint32> glyphs;
    QHash<quint32, QString> unicode;    // glyph -> the characters it shows
};

// A face at one pixel size: a font resource of its own, whose widths are the engine's advances
// at that size, so that a line's glyphs need no positions of their own.
struct SizedFont
{
    int face = 0;
    double pixelSize = 0;
    QByteArray resource;        // "/F3"
    QRawFont raw;
    std::map<quint32, double> widths;   // glyph -> advance in 1/1000 of the size
};

// One line of text, ready to be written at any position: per glyph run, its font, its start
// from the line's origin and the string with kerning adjustments.
struct ShapedLine
{
    struct Run
    {
        int font = 0;
        QPointF start;          // from the layout's origin, units
        QByteArray show;        // "[<...> -12 <...>] TJ" or "<...> Tj"
        QString actualText;     // set when the glyphs do not map one to one to characters
    };
    std::vector<Run> runs;
    qreal width = 0;            // natural width (measured lines) or advance with spaces
};

// One Writer makes one document: the fonts, images and shaped lines gathered on the way are shared
// by all its pages. The report and the device are held by reference and have to outlive it.
class Writer
{
public:
    Writer(const PreparedReport& report, QIODevice& out) : m_report(report), m_out(out), m_device(1, 1, QImage::Format_RGB32)
    {
        // Text is laid out at 96 dpi, where one pixel is one unit, as the engine measures it.
        const int dpm = qRound(UnitsPerInch / 0.0254);
        // Set before the first styleFont() call, since fonts are sized for the device's resolution
        // at that time. 96 / 0.0254 rounds to 3780 dots per metre.
        m_device.setDotsPerMeterX(dpm);
        m_device.setDotsPerMeterY(dpm);
        installFontSubstitutions();
    }

    void write(const PdfDocumentInfo& info, const std::function<void(int)>& pageDone);

private:
    // Reserves the next number without writing anything, so objects can refer to each other before
    // they exist. -1 stands until beginObject() fills in the offset.
    int newObject() { m_offsets.push_back(-1); return int(m_offsets.size()) - 1; }
    void beginObject(int id);
    void send(const QByteArray& bytes);
    void sendStream(int id, const QByteArray& dict, const QByteArray& data, bool compress, const QByteArray& extra = {});
    void flush();

    void writePage(int index);
    void writeText(QByteArray& c, const TextItem& t, double pageHeight);
    void writeImage(QByteArray& c, const ImageItem& im, double pageHeight);
    int imageObject(const QImage& image);
    void writeFonts();
    int writeOutline();

    struct StyleFont
    {
        QFont font;
        qreal ascent = 0, descent = 0, underlinePos = 0, lineWidth = 0;
    };
    const StyleFont& styleFont(quint32 style);
    const ShapedLine& shape(quint32 style, const QString& text, bool measured);
    int fontFor(const QRawFont& raw);

    const PreparedReport& m_report;
    QIODevice& m_out;
    QImage m_device;
    QByteArray m_buffer;
    qint64 m_written = 0;
    std::vector<qint64> m_offsets{0};   // object 0 is the free list's head
    std::vector<int> m_pageObjects;
    int m_pagesId = 0, m_resourcesId = 0;

    std::vector<std::optional<StyleFont>> m_styleFonts;
    QHash<QString, std::shared_ptr<ShapedLine>> m_lines;
    // Grows while lines are shaped, so references into it and into m_fonts hold only until the
    // next fontFor() call.
    std::vector<Face> m_faces;
    QHash<QString, int> m_faceIndex;
    std::vector<SizedFont> m_fonts;
    std::vector<int> m_fontObjects;    // by font, its Type0 font object
    QHash<QPair<int, int>, int> m_fontIndex;   // (face, pixel size in 1/64) -> font
    // The first map knows a QImage by its cache key, without touching its pixels; the second knows
    // the pixels, for equal pictures with different keys.
    QHash<qint64, int> m_imagesByKey;
    QHash<QByteArray, int> m_imagesByContent;
    std::vector<std::pair<QByteArray, int>> m_imageResources;

    // What the content stream has set, so that each is said once while it holds.
    struct State
    {
        int font = -1;
        QRgb fill = 0, stroke = 0;
        bool fillSet = false, strokeSet = false;
        double lineWidth = -1;
        // An open text object and where its line starts, in thousandths of a point: the runs of
        // a line move relative to the one before.
        bool inText = false;
        qint64 lineX = 0, lineY = 0;
    } m_state;

    void beginText(QByteArray& c);
    void endText(QByteArray& c);
    void moveText(QByteArray& c, double x, double y);
};

// Gathers output so that the device sees few large writes; a big stream can pass the 64 KiB mark,
// and then goes out whole with what was waiting.
void Writer::send(const QByteArray& bytes)
{
    m_buffer.append(bytes);
    if (m_buffer.size() >= 1 << 16)
        flush();
}

void Writer::flush()
{
    if (m_buffer.isEmpty())
        return;
    if (!writeAll(m_out, m_buffer))
        throw PdfWriteFailed{};
    // Counts only bytes the device has taken, so it moves after the write succeeded; together with
    // the buffer's size it is the present position in the file.
    m_written += m_buffer.size();
    m_buffer.clear();
}

void Writer::beginObject(int id)
{
    // The object starts at this very position, so its number line has to be the next thing sent
    // and the previous object has to be finished.
    m_offsets[size_t(id)] = m_written + m_buffer.size();
    QByteArray b;
    appendInt(b, id);
    b.append(" 0 obj\n");
    send(b);
}

void Writer::sendStream(int id, const QByteArray& dict, const QByteArray& data, bool compress, const QByteArray& extra)
{
    // Compressed before the object begins, because the dictionary in front of the data has to
    // state the length.
    QByteArray body = compress ? deflate(data, 6) : data;
    if (compress && body.isEmpty() && !data.isEmpty()) {
        body = data;
        compress = false;
    }
    beginObject(id);
    QByteArray head = "<<" + dict;
    if (compress)
        head.append(" /Filter /FlateDecode");
    head.append(extra);
    head.append(" /Length ");
    appendInt(head, body.size());
    head.append(" >>\nstream\n");
    send(head);
    send(body);
    send("\nendstream\nendobj\n");
}

const Writer::StyleFont& Writer::styleFont(quint32 style)
{
    // Sized in full on first use and not again while the report keeps its styles, so returned
    // references stay valid. style has to be a valid index; writeText() checks it first.
    if (m_styleFonts.size() != size_t(m_report.styles().size()))
        m_styleFonts.assign(size_t(m_report.styles().size()), std::nullopt);
    std::optional<StyleFont>& f = m_styleFonts[style];
    if (!f) {
        const QFont font = deviceFont(m_report.styles()[style].font, &m_device);
        const QFontMetricsF metrics(font, &m_device);
        f = StyleFont{font, metrics.ascent(), metrics.descent(), metrics.underlinePos(), metrics.lineWidth()};
    }
    return *f;
}

int Writer::fontFor(const QRawFont& raw)
{
    // The key leaves the size out: the same face at 12 and 20 pixels is one Face with one embedded
    // subset and two SizedFonts.
    const QString faceKey = QStringLiteral("%1|%2|%3|%4").arg(raw.familyName(), raw.styleName()).arg(raw.weight()).arg(int(raw.style()));
    auto fi = m_faceIndex.constFind(faceKey);
    if (fi == m_faceIndex.cend()) {
        Face face;
        face.raw = raw;
        QString name = postscriptName(raw);
        if (name.isEmpty())
            name = raw.familyName() + QLatin1Char('-') + raw.styleName();
        // The name goes into the file as a PDF name, where spaces, delimiters and characters
        // outside printable ASCII cannot stand as they are: "My Font (X)" becomes MyFont_X_.
        name.remove(QLatin1Char(' '));
        for (QChar& c : name)
            if (c.unicode() < 33 || c.unicode() > 126 || QStringLiteral("()<>[]{}/%#").contains(c))
                c = QLatin1Char('_');
        face.postscriptName = name;
        m_faces.push_back(std::move(face));
        fi = m_faceIndex.insert(faceKey, int(m_faces.size()) - 1);
    }
    // Sizes are compared in 1/64 pixel, so tiny differences in floating point do not make new
    // fonts: 13.3333 and 13.3334 both give 853.
    const QPair<int, int> key(*fi, qRound(raw.pixelSize() * 64));
    auto it = m_fontIndex.constFind(key);
    if (it != m_fontIndex.cend())
        return *it;
    SizedFont f;
    f.face = *fi;
    f.pixelSize = raw.pixelSize();
    f.raw = raw;
    f.resource = "/F" + QByteArray::number(qsizetype(m_fonts.size()) + 1);
    m_fonts.push_back(std::move(f));
    return *m_fontIndex.insert(key, int(m_fonts.size()) - 1);
}

const ShapedLine& Writer::shape(quint32 style, const QString& text, bool measured)
{
    // The result is a set of show strings without a page position, so that a repeated label is
    // shaped once. The key carries the measured flag because the two ways of laying out can give
    // different widths. The returned reference holds until the next shape() call, which may empty
    // the cache.
    QString key = text;
    key.append(QChar(measured ? 1 : 2)).append(QString::number(style));
    auto it = m_lines.constFind(key);
    if (it != m_lines.cend())
        return **it;
    if (m_lines.size() >= 8192)     // mostly values seen once: start afresh
        m_lines.clear();
    const StyleFont& sf = styleFont(style);
    auto shaped = std::make_shared<ShapedLine>();
    QTextLayout layout(text, sf.font, &m_device);
    if (!measured) {
        // As QPainter::drawText lays a line out: trailing spaces count in its advance.
        QTextOption option;
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        layout.setTextOption(option);
    }
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!measured)
        line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    shaped->width = measured ? line.naturalTextWidth() : line.horizontalAdvance();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        if (glyphs.isEmpty())
            continue;
        const QRawFont raw = run.rawFont();
        // Called before the two references below are taken, since it may append to m_faces and
        // m_fonts and move their elements.
        const int fontIndex = fontFor(raw);
        SizedFont& font = m_fonts[size_t(fontIndex)];
        Face& face = m_faces[size_t(font.face)];
        const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
        // Which characters each glyph shows, from the font's own map; a glyph found there for no
        // character of the line (a ligature, a mark) leaves the line to an ActualText span. Each
        // distinct character is looked up once, however long the line.
        QSet<quint32> unmapped;
        for (quint32 g : glyphs)
            if (!face.unicode.contains(g))
                unmapped.insert(g);
        QSet<QString> looked;
        for (qsizetype i = 0; i < text.size() && !unmapped.isEmpty(); ++i) {
            const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            const QString ch = text.mid(i, n);
            i += n - 1;
            if (looked.contains(ch))
                continue;
            looked.insert(ch);
            const QList<quint32> mapped = raw.glyphIndexesForString(ch);
            // remove() is true only for a glyph this run uses and has not mapped yet. In a line
            // with an "fi" ligature, f and i look up to their own glyphs and the ligature's stays
            // in unmapped.
            if (mapped.size() == 1 && unmapped.remove(mapped[0]))
                face.unicode.insert(mapped[0], ch);
        }
        const bool oneToOne = unmapped.isEmpty();
        ShapedLine::Run out;
        out.font = fontIndex;
        out.start = positions[0];
        if (!oneToOne)
            out.actualText = text;
        // PDF states widths in thousandths of the font size: an advance of 6 at 12 pixels becomes
        // 500.
        const double scale = 1000.0 / font.pixelSize;
        // Two bytes a glyph in a literal string: half the bytes of hexadecimal, for the file and
        // for deflate.
        QByteArray show = "[(";
        bool adjusted = false;
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const quint32 g = glyphs[i];
            // Noted for writeFonts(), which runs after the last page and takes from here what the
            // subset keeps.
            face.glyphs.insert(g);
            font.widths.emplace(g, advances[i].x() * scale);
            appendGlyphCode(show, g);
            if (i + 1 < glyphs.size()) {
                // Kerning: the next glyph stands where the layout puts it, not one advance on.
                const double gap = positions[i + 1].x() - positions[i].x() - advances[i].x();
                // Rounded to a tenth of those thousandths, and zero is left out. TJ subtracts its
                // numbers, hence the minus: a next glyph 0.24 pixels nearer than the advance at 12
                // pixels gives 20, which moves it left.
                const long adjust = std::lround(-gap * scale * 10);
                if (adjust != 0) {
                    show.append(") ");
                    appendNumber(show, adjust / 10.0);
                    show.append(" (");
                    adjusted = true;
                }
            }
        }
        show.append(")]");
        if (!adjusted)
            show = show.mid(1, show.size() - 2) + "Tj";
        else
            show.append("TJ");
        out.show = std::move(show);
        shaped->runs.push_back(std::move(out));
    }
    return **m_lines.insert(key, std::move(shaped));
}

// Places the lines with placeText() and turns each into one text object at its final position.
// Coordinates change here from units with y downwards to points with y upwards.
void Writer::writeText(QByteArray& c, const TextItem& t, double pageHeight)
{
    if (t.style >= quint32(m_report.styles().size()))
        return;
    const TextStyle& st = m_report.styles()[t.style];
    const StyleFont& sf = styleFont(t.style);
    const TextPlacement placed = placeText(t, st, sf.ascent, sf.descent);
    const QColor color = st.font.color.isValid() ? st.font.color : QColor(Qt::black);
    // The clip has to be set outside a text object and is undone with Q, so q opens a saved state
    // here that the end of the method closes.
    if (placed.clip) {
        endText(c);
        c.append("q ");
        const QRectF& r = placed.clipRect;
        appendNumber(c, r.left() * Pt);
        c.append(' ');
        // Rectangles are given by their lower left corner. On a page 1056 units high, 792 points,
        // a bottom edge at 96 units lies at 792 - 72 = 720.
        appendNumber(c, pageHeight - r.bottom() * Pt);
        c.append(' ');
        appendNumber(c, r.width() * Pt);
        c.append(' ');
        appendNumber(c, r.height() * Pt);
        c.append(" re W n\n");
    }
    for (const TextPlacement::Line& line : placed.lines) {
        if (line.text.isEmpty())
            continue;
        const ShapedLine& shaped = shape(t.style, line.text, placed.measured);
        // As QPainter::drawText places a line in its box: centred vertically, aligned by its
        // advance.
        QPointF origin = line.box.topLeft();
        if (!placed.measured) {
            origin.ry() += (line.box.height() - (sf.ascent + sf.descent)) / 2;
            if (placed.flags & Qt::AlignRight)
                origin.rx() += line.box.width() - shaped.width;
            else if (placed.flags & Qt::AlignHCenter)
                origin.rx() += (line.box.width() - shaped.width) / 2;
        }
        if (!m_state.fillSet || m_state.fill != color.rgb()) {
            appendColor(c, color, "rg");
            m_state.fill = color.rgb();
            m_state.fillSet = true;
        }
        beginText(c);
        for (const ShapedLine::Run& run : shaped.runs) {
            const SizedFont& font = m_fonts[size_t(run.font)];
            // The font, like the fill colour, survives from one text object to the next. Its size
            // is in points: 16 pixels at 96 dpi become 12.
            if (m_state.font != run.font) {
                c.append(font.resource);
                c.append(' ');
                appendNumber(c, font.pixelSize * Pt);
                c.append(" Tf\n");
                m_state.font = run.font;
            }
            // run.start already holds the baseline's depth below the line's top, so the sum is
            // where the first glyph's origin goes.
            moveText(c, (origin.x() + run.start.x()) * Pt, pageHeight - (origin.y() + run.start.y()) * Pt);
            if (!run.actualText.isEmpty()) {
                c.append("/Span <</ActualText ");
                c.append(textString(run.actualText));
                c.append(">> BDC\n");
            }
            c.append(run.show);
            c.append('\n');
            if (!run.actualText.isEmpty())
                c.append("EMC\n");
        }
        // Each line a text object of its own: poppler, for one, reads lines that share one in
        // another order than the same lines painted by Qt.
        endText(c);
        if (st.font.underline) {
            endText(c);
            // As Qt draws an underline: a bar under the baseline, as thick as the font says.
            const double y = origin.y() + sf.ascent + std::ceil(sf.underlinePos) - sf.lineWidth / 2;
            appendNumber(c, origin.x() * Pt);
            c.append(' ');
            appendNumber(c, pageHeight - (y + sf.lineWidth) * Pt);
            c.append(' ');
            appendNumber(c, shaped.width * Pt);
            c.append(' ');
            appendNumber(c, sf.lineWidth * Pt);
            c.append(" re f\n");
        }
    }
    if (placed.clip) {
        endText(c);
        c.append("Q\n");
        // Q brings back what held before q, while m_state describes what was set in between;
        // forgetting everything makes the next item state its font and colours again.
        m_state = State{};
    }
}

void Writer::beginText(QByteArray& c)
{
    if (m_state.inText)
        return;
    c.append("BT\n");
    m_state.inText = true;
    // BT puts the line start back at the page's origin, and moveText() reckons its first move from
    // there.
    m_state.lineX = m_state.lineY = 0;
}

// Called before paths, images and saved states, as these may not stand inside a text object; it
// does nothing when none is open.
void Writer::endText(QByteArray& c)
{
    if (!m_state.inText)
        return;
    c.append("ET\n");
    m_state.inText = false;
}

// Moves the open text object's line start to (x, y), points from the page's lower left. The
// moves add up exactly: each is counted in thousandths from where the last one ended.
void Writer::moveText(QByteArray& c, double x, double y)
{
    // Positions of 10.0004 and 20.0008 count as 10000 and 20001, so the second move is 10.001.
    // Taking the difference from the rounded position keeps errors from adding up along a line.
    const qint64 tx = std::llround(x * 1000), ty = std::llround(y * 1000);
    appendNumber(c, double(tx - m_state.lineX) / 1000);
    c.append(' ');
    appendNumber(c, double(ty - m_state.lineY) / 1000);
    c.append(" Td\n");
    m_state.lineX = tx;
    m_state.lineY = ty;
}

// Returns the object number of the picture, sending it to the file on first sight. It may do so in
// the middle of a page, because the page's own content is still in memory and goes out as a
// separate object later.
int Writer::imageObject(const QImage& source)
{
    if (auto it = m_imagesByKey.constFind(source.cacheKey()); it != m_imagesByKey.cend())
        return *it;
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    QByteArray rgb;
    QByteArray mask;
    rgb.reserve(qsizetype(image.width()) * image.height() * 3);
    // Copied row by row because QImage pads rows to four bytes: 5 pixels take 15 bytes in a row of
    // 16, and PDF rows have no such gap.
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        if (!alpha) {
            rgb.append(reinterpret_cast<const char*>(line), qsizetype(image.width()) * 3);
            continue;
        }
        for (int x = 0; x < image.width(); ++x) {
            rgb.append(reinterpret_cast<const char*>(line + x * 4), 3);
            mask.append(char(line[x * 4 + 3]));
        }
    }
    // The same picture decoded again (each page of a loaded file has its own copy) is still
    // one object.
    const QByteArray digest = QCryptographicHash::hash(rgb + mask, QCryptographicHash::Sha1) + QByteArray::number(image.width());
    if (auto it = m_imagesByContent.constFind(digest); it != m_imagesByContent.cend()) {
        m_imagesByKey.insert(source.cacheKey(), *it);
        return *it;
    }
    QByteArray size = " /Width ";
    appendInt(size, image.width());
    size.append(" /Height ");
    appendInt(size, image.height());
    int maskId = 0;
    if (alpha) {
        maskId = newObject();
        sendStream(maskId, " /Type /XObject /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 8" + size, mask, true);
    }
    const int id = newObject();
    QByteArray dict = " /Type /XObject /Subtype /Image /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate true" + size;
    if (maskId) {
        dict.append(" /SMask ");
        appendInt(dict, maskId);
        dict.append(" 0 R");
    }
    sendStream(id, dict, rgb, true);
    m_imagesByKey.insert(source.cacheKey(), id);
    m_imagesByContent.insert(digest, id);
    m_imageResources.emplace_back("/Im" + QByteArray::number(qsizetype(m_imageResources.size()) + 1), id);
    return id;
}

void Writer::writeImage(QByteArray& c, const ImageItem& im, double pageHeight)
{
    if (im.image.isNull() || im.rect.isEmpty())
        return;
    const int id = imageObject(im.image);
    endText(c);
    QByteArray name;
    for (const auto& [resource, object] : m_imageResources)
        if (object == id)
            name = resource;
    // An image fills the unit square, so the matrix scales it to the rectangle's size and moves it
    // to the lower left corner; q and Q keep that matrix from the items after it.
    c.append("q ");
    appendNumber(c, im.rect.width() * Pt);
    c.append(" 0 0 ");
    appendNumber(c, im.rect.height() * Pt);
    c.append(' ');
    appendNumber(c, im.rect.left() * Pt);
    c.append(' ');
    appendNumber(c, pageHeight - im.rect.bottom() * Pt);
    c.append(" cm ");
    c.append(name);
    c.append(" Do Q\n");
    m_state = State{};
}

// Builds the content stream in memory, then sends it and the page object that points to it. Items
// go in their stored order, so later ones cover earlier ones. The state resets per page, since
// each content stream starts with default settings.
void Writer::writePage(int index)
{
    const PreparedPage& page = m_report.pages[index];
    const double width = page.size.width() * Pt, height = page.size.height() * Pt;
    QByteArray c;
    c.reserve(8192);
    c.append("2 J\n");      // square caps, as the painter's pens
    m_state = State{};
    for (const PageItem& item : page.items) {
        if (const auto* r = std::get_if<RectItem>(&item)) {
            if (!r->fill.isValid() || r->fill.alpha() == 0)
                continue;
            endText(c);
            if (!m_state.fillSet || m_state.fill != r->fill.rgb()) {
                appendColor(c, r->fill, "rg");
                m_state.fill = r->fill.rgb();
                m_state.fillSet = true;
            }
            appendNumber(c, r->rect.left() * Pt);
            c.append(' ');
            appendNumber(c, height - r->rect.bottom() * Pt);
            c.append(' ');
            appendNumber(c, r->rect.width() * Pt);
            c.append(' ');
            appendNumber(c, r->rect.height() * Pt);
            c.append(" re f\n");
        } else if (const auto* l = std::get_if<LineItem>(&item)) {
            endText(c);
            if (!m_state.strokeSet || m_state.stroke != l->color.rgb()) {
                appendColor(c, l->color, "RG");
                m_state.stroke = l->color.rgb();
                m_state.strokeSet = true;
            }
            if (m_state.lineWidth != l->width) {
                appendNumber(c, qMax<qreal>(0, l->width) * Pt);
                c.append(" w\n");
                m_state.lineWidth = l->width;
            }
            appendNumber(c, l->line.x1() * Pt);
            c.append(' ');
            appendNumber(c, height - l->line.y1() * Pt);
            c.append(" m ");
            appendNumber(c, l->line.x2() * Pt);
            c.append(' ');
            appendNumber(c, height - l->line.y2() * Pt);
            c.append(" l S\n");
        } else if (const auto* t = std::get_if<TextItem>(&item)) {
            writeText(c, *t, height);
        } else if (const auto* im = std::get_if<ImageItem>(&item)) {
            writeImage(c, *im, height);
        }
    }
    endText(c);
    const int contentId = newObject();
    sendStream(contentId, QByteArray(), c, true);
    const int pageId = newObject();
    beginObject(pageId);
    QByteArray p = "<< /Type /Page /Parent ";
    appendInt(p, m_pagesId);
    p.append(" 0 R /MediaBox [0 0 ");
    appendNumber(p, width);
    p.append(' ');
    appendNumber(p, height);
    p.append("] /Resources ");
    appendInt(p, m_resourcesId);
    p.append(" 0 R /Contents ");
    appendInt(p, contentId);
    p.append(" 0 R >>\nendobj\n");
    send(p);
    m_pageObjects.push_back(pageId);
}

// The six letters before a subset font's name, from what the subset holds.
QByteArray subsetTag(const Face& face)
{
    // Name and glyph set alone decide the tag, so the same subset gets the same letters in each
    // run. A digest byte of 27 gives 27 % 26 = 1, the letter B.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(face.postscriptName.toUtf8());
    for (quint32 g : face.glyphs)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(&g), sizeof g));
    const QByteArray d = hash.result();
    QByteArray tag;
    for (int i = 0; i < 6; ++i)
        tag.append(char('A' + quint8(d[i]) % 26));
    return tag + '+';
}

QByteArray toUnicodeCMap(const Face& face)
{
    // Maps glyph numbers back to characters so that text can be searched and copied; glyph 36
    // showing A gives "<0024> <0041>".
    QByteArray m = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                   "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                   "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                   "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<quint32, QString>> entries;
    for (auto it = face.unicode.cbegin(); it != face.unicode.cend(); ++it)
        entries.emplace_back(it.key(), it.value());
    // The hash has no fixed order between runs, and sorting makes equal documents come out equal.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < entries.size(); i += 100) {
        const size_t n = qMin<size_t>(100, entries.size() - i);
        appendInt(m, qint64(n));
        m.append(" beginbfchar\n");
        for (size_t k = i; k < i + n; ++k) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%04X> ", unsigned(entries[k].first & 0xFFFF));
            m.append(hex, 7);
            m.append('<');
            for (QChar ch : entries[k].second) {
                std::snprintf(hex, sizeof hex, "%04X", unsigned(ch.unicode()));
                m.append(hex, 4);
            }
            m.append(">\n");
        }
        m.append("endbfchar\n");
    }
    m.append("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
    return m;
}

// The subset of a face's font program with its glyph numbers kept: the document's glyph
// numbers stay valid. Empty when the subsetter fails.
QByteArray subsetProgram(const Face& face)
{
    const QByteArray file = fontFile(face.raw);
    // The blob reads file in place, so file has to live until source is destroyed at the end. The
    // face holds its own reference to the blob, which lets this one go at once.
    hb_blob_t* blob = hb_blob_create(file.constData(), unsigned(file.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* source = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    QByteArray out;
    if (input) {
        hb_set_t* glyphs = hb_subset_input_glyph_set(input);
        // Glyph 0 is what a reader shows for a missing glyph, and is asked for even when no line
        // used it.
        hb_set_add(glyphs, 0);
        for (quint32 g : face.glyphs)
            hb_set_add(glyphs, g);
        // Hinting is the viewer's business: the glyphs' places are in the document.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
        // A null result leaves out empty, and writeFonts() then describes the font without
        // embedding it.
        if (hb_face_t* subset = hb_subset_or_fail(source, input)) {
            hb_blob_t* result = hb_face_reference_blob(subset);
            unsigned length = 0;
            const char* data = hb_blob_get_data(result, &length);
            out = QByteArray(data, qsizetype(length));
            hb_blob_destroy(result);
            hb_face_destroy(subset);
        }
        hb_subset_input_destroy(input);
    }
    hb_face_destroy(source);
    return out;
}

// Runs after the last page, when the glyph sets and widths are complete. The first loop writes per
// face the program, descriptor and character map; the second writes per size a small pair of font
// objects that share them.
void Writer::writeFonts()
{
    std::vector<int> descriptors(m_faces.size()), unicodeMaps(m_faces.size());
    std::vector<QByteArray> baseNames(m_faces.size());
    std::vector<bool> cffFaces(m_faces.size());
    for (size_t i = 0; i < m_faces.size(); ++i) {
        const Face& face = m_faces[i];
        const QByteArray head = face.raw.fontTable("head");
        const QByteArray hhea = face.raw.fontTable("hhea");
        const QByteArray os2 = face.raw.fontTable("OS/2");
        const QByteArray post = face.raw.fontTable("post");
        // Font units per em, with 1000 when the table gives none so that nothing is divided by
        // zero. With 2048 units, an ascent of 1536 scales to 750.
        const double em = be16(head, 18) ? be16(head, 18) : 1000;
        auto scaled = [&](double v) { return num(v * 1000 / em); };
        const bool cff = !face.raw.fontTable("CFF ").isEmpty();
        cffFaces[i] = cff;
        baseNames[i] = subsetTag(face) + face.postscriptName.toLatin1();

        const QByteArray program = subsetProgram(face);
        int programId = 0;
        if (!program.isEmpty()) {
            programId = newObject();
            QByteArray extra;
            if (cff) {
                extra = " /Subtype /OpenType";
            } else {
                // Length1 is the program's size before compression; sendStream() adds the
                // compressed Length itself.
                extra = " /Length1 ";
                appendInt(extra, program.size());
            }
            sendStream(programId, QByteArray(), program, true, extra);
        }
        const int descriptor = newObject();
        beginObject(descriptor);
        const double ascent = bes16(hhea, 4), descent = bes16(hhea, 6);
        const double capHeight = os2.size() >= 90 ? bes16(os2, 88) : ascent;
        // A signed whole part and a 16-bit fraction that is added: -13 and 0x8000 make -12.5.
        const double italicAngle = post.size() >= 8 ? bes16(post, 4) + be16(post, 6) / 65536.0 : 0;
        QByteArray d = "<< /Type /FontDescriptor /FontName /" + baseNames[i] + " /Flags ";
        appendInt(d, face.raw.style() == QFont::StyleNormal ? 4 : 4 | 64);
        d.append(" /FontBBox [" + scaled(bes16(head, 36)) + ' ' + scaled(bes16(head, 38)) + ' ' + scaled(bes16(head, 40)) + ' '
                 + scaled(bes16(head, 42)) + "] /ItalicAngle " + num(italicAngle) + " /Ascent " + scaled(ascent) + " /Descent "
                 + scaled(descent) + " /CapHeight " + scaled(capHeight) + " /StemV " + (face.raw.weight() >= QFont::Bold ? "120" : "80"));
        if (programId) {
            d.append(cff ? " /FontFile3 " : " /FontFile2 ");
            appendInt(d, programId);
            d.append(" 0 R");
        }
        d.append(" >>\nendobj\n");
        send(d);
        descriptors[i] = descriptor;
        unicodeMaps[i] = newObject();
        sendStream(unicodeMaps[i], QByteArray(), toUnicodeCMap(face), true);
    }
    m_fontObjects.clear();
    // In the order of m_fonts, so that m_fontObjects[i] belongs to m_fonts[i] when write() lists
    // the resources.
    for (const SizedFont& font : m_fonts) {
        const int cid = newObject();
        beginObject(cid);
        QByteArray d = "<< /Type /Font /Subtype ";
        d.append(cffFaces[size_t(font.face)] ? "/CIDFontType0" : "/CIDFontType2");
        d.append(" /BaseFont /" + baseNames[size_t(font.face)]
                 + " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ");
        appendInt(d, descriptors[size_t(font.face)]);
        d.append(" 0 R");
        // Glyph numbers serve as CIDs directly, which holds because the subset keeps the font's
        // numbering.
        if (!cffFaces[size_t(font.face)])
            d.append(" /CIDToGIDMap /Identity");
        d.append(" /W [");
        // Runs of consecutive glyphs share one entry: "first [w1 w2 ...]".
        for (auto it = font.widths.cbegin(); it != font.widths.cend();) {
            // Widths 500, 520 and 600 for glyphs 5, 6 and 9 give "5 [500 520] 9 [600]".
            const quint32 first = it->first;
            appendInt(d, first);
            d.append(" [");
            quint32 next = first;
            bool space = false;
            while (it != font.widths.cend() && it->first == next) {
                if (space)
                    d.append(' ');
                appendNumber(d, it->second);
                space = true;
                ++it;
                ++next;
            }
            d.append("] ");
        }
        d.append("] >>\nendobj\n");
        send(d);
        const int type0 = newObject();
        beginObject(type0);
        QByteArray t = "<< /Type /Font /Subtype /Type0 /BaseFont /" + baseNames[size_t(font.face)]
                       + " /Encoding /Identity-H /DescendantFonts [";
        appendInt(t, cid);
        t.append(" 0 R] /ToUnicode ");
        appendInt(t, unicodeMaps[size_t(font.face)]);
        t.append(" 0 R >>\nendobj\n");
        send(t);
        m_fontObjects.push_back(type0);
    }
}

// Writes the bookmarks as one flat list and returns the root's number, or 0 when there is nothing
// to show. It needs m_pageObjects, so it runs after the pages.
int Writer::writeOutline()
{
    const QList<OutlineEntry>& entries = m_report.outline;
    std::vector<const OutlineEntry*> shown;
    // Entries whose page was not written are left out before numbers are given, so the Prev and
    // Next chain has no holes.
    for (const OutlineEntry& e : entries)
        if (e.page >= 0 && e.page < int(m_pageObjects.size()))
            shown.push_back(&e);
    if (shown.empty())
        return 0;
    const int root = newObject();
    // All numbers are taken first, because an entry names its successor before that one is
    // written.
    std::vector<int> ids;
    for (size_t i = 0; i < shown.size(); ++i)
        ids.push_back(newObject());
    for (size_t i = 0; i < shown.size(); ++i) {
        const OutlineEntry& e = *shown[i];
        const double height = m_report.pages.pageSize(e.page).height() * Pt;
        beginObject(ids[i]);
        QByteArray o = "<< /Title " + textString(e.text) + " /Parent ";
        appendInt(o, root);
        o.append(" 0 R");
        if (i > 0) {
            o.append(" /Prev ");
            appendInt(o, ids[i - 1]);
            o.append(" 0 R");
        }
        if (i + 1 < ids.size()) {
            o.append(" /Next ");
            appendInt(o, ids[i + 1]);
            o.append(" 0 R");
        }
        o.append(" /Dest [");
        appendInt(o, m_pageObjects[size_t(e.page)]);
        o.append(" 0 R /XYZ ");
        appendNumber(o, e.rect.left() * Pt);
        o.append(' ');
        // The entry's top edge, flipped to PDF's upward y, goes to the top of the window; null
        // keeps the reader's zoom.
        appendNumber(o, height - e.rect.top() * Pt);
        o.append(" null] >>\nendobj\n");
        send(o);
    }
    beginObject(root);
    QByteArray r = "<< /Type /Outlines /First ";
    appendInt(r, ids.front());
    r.append(" 0 R /Last ");
    appendInt(r, ids.back());
    r.append(" 0 R /Count ");
    appendInt(r, qint64(ids.size()));
    r.append(" >>\nendobj\n");
    send(r);
    return root;
}

void Writer::write(const PdfDocumentInfo& info, const std::function<void(int)>& pageDone)
{
    send("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    // Reserved now because the pages refer to the page tree and the resources, though their
    // contents are known only at the end.
    const int catalogId = newObject();
    m_pagesId = newObject();
    m_resourcesId = newObject();
    int metadataId = 0;
    if (!info.xmpMetadata.isEmpty()) {
        metadataId = newObject();
        sendStream(metadataId, " /Type /Metadata /Subtype /XML", info.xmpMetadata, false);
    }
    for (int i = 0; i < m_report.pageCount(); ++i) {
        writePage(i);
        flush();
        if (pageDone)
            pageDone(i + 1);
    }
    writeFonts();

    // Written after writeFonts(), which fills m_fontObjects, and after the last page, which may
    // still add a font or a picture.
    beginObject(m_resourcesId);
    QByteArray res = "<< /ProcSet [/PDF /Text /ImageC] /Font <<";
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        res.append(' ');
        res.append(m_fonts[i].resource);
        res.append(' ');
        appendInt(res, m_fontObjects[i]);
        res.append(" 0 R");
    }
    res.append(" >> /XObject <<");
    for (const auto& [name, id] : m_imageResources) {
        res.append(' ');
        res.append(name);
        res.append(' ');
        appendInt(res, id);
        res.append(" 0 R");
    }
    res.append(" >> >>\nendobj\n");
    send(res);

    beginObject(m_pagesId);
    QByteArray pages = "<< /Type /Pages /Count ";
    appendInt(pages, qint64(m_pageObjects.size()));
    pages.append(" /Kids [");
    for (size_t i = 0; i < m_pageObjects.size(); ++i) {
        if (i)
            pages.append(i % 16 ? " " : "\n");
        appendInt(pages, m_pageObjects[i]);
        pages.append(" 0 R");
    }
    pages.append("] >>\nendobj\n");
    send(pages);

    const int outlineId = writeOutline();
    beginObject(catalogId);
    QByteArray catalog = "<< /Type /Catalog /Pages ";
    appendInt(catalog, m_pagesId);
    catalog.append(" 0 R");
    if (metadataId) {
        catalog.append(" /Metadata ");
        appendInt(catalog, metadataId);
        catalog.append(" 0 R");
    }
    if (outlineId) {
        // A document with bookmarks opens with them shown.
        catalog.append(" /Outlines ");
        appendInt(catalog, outlineId);
        catalog.append(" 0 R /PageMode /UseOutlines");
    }
    catalog.append(" >>\nendobj\n");
    send(catalog);

    const int infoId = newObject();
    beginObject(infoId);
    QByteArray in = "<<";
    auto put = [&](const char* key, const QString& value) {
        if (value.isEmpty())
            return;
        in.append(" /");
        in.append(key);
        in.append(' ');
        in.append(textString(value));
    };
    put("Title", info.title);
    put("Author", info.author);
    put("Subject", info.subject);
    put("Creator", info.creator);
    put("Producer", info.producer);
    in.append(" >>\nendobj\n");
    send(in);

    // Taken once the last object is sent and before any of the table goes out: it is the table's
    // own offset, which the trailer's startxref repeats.
    const qint64 xref = m_written + m_buffer.size();
    QByteArray x = "xref\n0 ";
    appendInt(x, qint64(m_offsets.size()));
    x.append("\n0000000000 65535 f \n");
    for (size_t i = 1; i < m_offsets.size(); ++i) {
        // An entry is exactly 20 bytes; offsets have ten digits at most.
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(std::clamp<qint64>(m_offsets[i], 0, Q_INT64_C(9999999999))));
        x.append(entry, 20);
        if (x.size() >= 1 << 16) {
            send(x);
            x.clear();
        }
    }
    // The document's identifier: from what it holds, so that equal reports are equal files.
    const QByteArray id = QCryptographicHash::hash(info.title.toUtf8() + QByteArray::number(m_written), QCryptographicHash::Md5).toHex();
    x.append("trailer\n<< /Size ");
    appendInt(x, qint64(m_offsets.size()));
    x.append(" /Root ");
    appendInt(x, catalogId);
    x.append(" 0 R /Info ");
    appendInt(x, infoId);
    x.append(" 0 R /ID [<" + id + "> <" + id + ">] >>\nstartxref\n");
    appendInt(x, xref);
    x.append("\n%%EOF\n");
    send(x);
    flush();
}

} // namespace

void writePdf(const PreparedReport& report, QIODevice& out, const PdfDocumentInfo& info,
              const std::function<void(int)>& pageDone)
{
    // The Writer lives for this one call, so nothing is shared between documents. out has to be
    // open for writing, is not closed here, and may hold part of the document if PdfWriteFailed is
    // thrown.
    Writer(report, out).write(info, pageDone);
}

QString pdfWriterVersions()
{
    // Versions of the libraries as loaded at run time; they go into the default producer text of
    // PdfExport.
    return QStringLiteral("Qt %1, HarfBuzz %2, zlib %3").arg(QLatin1String(qVersion()), QLatin1String(hb_version_string()),
                                                          QLatin1String(zlibVersion()));
}

} // namespace rpt

/*
 * Holds the pages of a prepared report and moves them between memory, a temporary file and the
 * saved document. PageList keeps finished pages in memory up to a bound; past it, spill() turns
 * them into raw records in a PageFile that copies of the list share, and operator[] or edit()
 * reads them back. PreparedReport adds tables of styles, value formats and derivations that texts
 * refer to by index, so pages make sense only together with their tables. write() and read()
 * convert the whole document to and from a versioned, hashed payload, and save() and load() wrap
 * them for paths. The two formats are separate: the page record can change freely, the saved one
 * only with a new version.
 */
#include "engine/PreparedReport.h"

#include "engine/ReportError.h"

#include <QBuffer>
#include <QDate>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QSaveFile>
#include <QSet>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace rpt {

namespace {

// File layout: magic, version (big-endian 16 bits), payload size (64 bits), SHA-256 of the
// payload, payload. The hash lets a damaged or cut file be refused before anything is parsed.
// Version 1 wrote every text with its lines and its style; version 2 writes the styles and the
// distinct strings once, and texts refer to them by index. Version 3 adds the formats of the
// values texts were printed from, each text's value, and each page's body. Version 4 adds the
// derivations of the figures and each text's reference to its own.
const QByteArray Magic("VLMPREP\x1a", 8);
// read() accepts 1 up to this number and tests the version before each later field. A change in
// the payload needs a new number and a new test there, or older files would be parsed out of step.
constexpr quint16 Version = 4;
// 50 bytes: the version sits at offset 8, the payload size at 10 and the hash at 18. read() uses
// those offsets as literals, so they change together with this sum.
constexpr int HeaderSize = 8 + 2 + 8 + 32;
constexpr auto StreamVersion = QDataStream::Qt_6_4;
// What the pictures of one file may decode to, all together (a page-wide logo at print
// resolution is some 10 megapixels). A PNG of one colour is a thousandth of its pixels' size,
// and each picture costs its decoded size again or more when it is exported.
constexpr qint64 MaxImagePixels = qint64(16) * 1024 * 1024;

// Bounds of what a file may hold: far above what a run makes (the report of 200,000 contracts
// has texts of at most 48 characters, 108 items a page, 0.27 characters of text and 0.016
// lines per byte of file), and low enough that painting or exporting a file costs time and memory in proportion
// to its size. Equal texts are stored once and referred to, so without the last bound a file
// of a few hundred kilobytes could have the painters lay out thousands of millions of characters.
constexpr qsizetype MaxTextLength = 65536;
// Checked against the stated count before the page's first item is read.
constexpr quint32 MaxItemsPerPage = 20000;
// With the next constant, a payload of 500,000 bytes may hold 1,500,000 characters.
constexpr qint64 TextBase = 1000000;        // characters of all texts together, plus
constexpr qint64 TextPerByte = 1;           // this many for each byte of the file
// Lines of all texts together: each is drawn on its own, even where its box hides it.
constexpr qint64 LineBase = 10000;
// The same payload of 500,000 bytes may hold 10,000 + 500,000 / 16 = 41,250 lines.
constexpr qint64 BytesPerLine = 16;
// A page's side, in units (5 m).
constexpr qreal MaxPageSide = 5000 * UnitsPerMm;

// These numbers are stored in saved files, so existing ones must keep their value. A new kind of
// item needs a branch in pageRecord(), pageFromRecord(), write() and read().
enum ItemTag : quint8 { TagRect = 1, TagLine = 2, TagText = 3, TagImage = 4 };

// Font and style fields go out in the order in which readFont() and readStyle() take them. Nothing
// in the stream marks the fields, so a change on one side alone shifts everything after it.
void writeFont(QDataStream& s, const FontInfo& f)
{
    s << f.family << double(f.pointSize) << f.bold << f.italic << f.underline << f.color;
}

void readFont(QDataStream& s, FontInfo& f)
{
    double size = 0;
    s >> f.family >> size >> f.bold >> f.italic >> f.underline >> f.color;
    f.pointSize = size;
}

void writeStyle(QDataStream& s, const TextStyle& t)
{
    writeFont(s, t.font);
    s << quint32(t.alignment.toInt()) << double(t.lineHeight) << double(t.gapX) << double(t.gapY);
}

// Does not look at the stream's status: the caller checks it before using the style. Version 1
// files carry this same layout inside each text, so it cannot change for one version alone.
void readStyle(QDataStream& s, TextStyle& t)
{
    quint32 align = 0;
    double lh = 0, gx = 0, gy = 0;
    readFont(s, t.font);
    s >> align >> lh >> gx >> gy;
    t.alignment = Qt::Alignment::fromInt(int(align));
    t.lineHeight = lh;
    t.gapX = gx;
    t.gapY = gy;
}

void writeValueFormat(QDataStream& s, const ValueFormat& f)
{
    s << quint8(f.kind) << qint8(f.decimals) << f.grouped << f.prefix << f.suffix << f.pattern;
}

// The order here is the one read() follows. Operands name other derivations by number, counted
// from 1 in the order of the table, which is why the table is written in sequence.
void writeDerivation(QDataStream& s, const Derivation& d)
{
    s << d.label << d.value << d.rule << d.formula << quint32(d.operands.size());
    for (const Derivation::Operand& o : d.operands)
        s << o.derivation << o.label << o.value;
    s << d.source.question << quint32(d.source.parameters.size());
    for (const auto& [name, value] : d.source.parameters)
        s << name << value;
    s << qint64(d.source.rows) << d.source.rowsProvider << d.source.rowsTotal << quint32(d.source.rowsParameters.size());
    // Only plain values, tagged: a file never makes us build an arbitrary QVariant.
    for (const QVariant& v : d.source.rowsParameters) {
        // Types without a case of their own are written as text and come back as QString. The
        // number types are merged too: a Float returns as double and an Int as a 64-bit integer.
        switch (v.typeId()) {
        case QMetaType::QDate: s << quint8('D') << v.toDate().toString(Qt::ISODate); break;
        case QMetaType::Double: case QMetaType::Float: s << quint8('d') << v.toString(); break;
        case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::UInt: s << quint8('i') << v.toString(); break;
        default: s << quint8('s') << v.toString(); break;
        }
    }
}

// The counterpart of the tags in writeDerivation(); an unknown tag gives the plain text. The
// shortest entry is 5 bytes, one for the tag and four for the string's length, which is the
// minimum read() passes to count().
QVariant readRowsParameter(QDataStream& s)
{
    quint8 tag = 0;
    QString text;
    s >> tag >> text;
    switch (tag) {
    case 'D': return QDate::fromString(text, Qt::ISODate);
    case 'd': return text.toDouble();
    case 'i': return text.toLongLong();
    default: return text;
    }
}

void readValueFormat(QDataStream& s, ValueFormat& f)
{
    quint8 kind = 0;
    qint8 decimals = -1;
    s >> kind >> decimals >> f.grouped >> f.prefix >> f.suffix >> f.pattern;
    // Values out of range are brought into it instead of refused: an unknown kind becomes None,
    // and 40 decimals become 18. The enum therefore never holds a number it has no name for.
    f.kind = kind <= ValueFormat::DateTime ? ValueFormat::Kind(kind) : ValueFormat::None;
    f.decimals = qint8(qBound(-1, int(decimals), 18));
}

// Ends the reading by throwing, so code after a failed check can rely on the checked condition. An
// empty source gives a message without a file name.
[[noreturn]] void bad(const QString& source, const QString& what)
{
    const QString name = source.isEmpty() ? QStringLiteral("El archivo") : QStringLiteral("El archivo %1").arg(source);
    throw ReportError(QStringLiteral("%1 no es un reporte preparado válido: %2").arg(name, what));
}

} // namespace

const QString& pageTotalToken()
{
    static const QString token = QStringLiteral("\uE000TOTALPAGES\uE000");
    return token;
}

// Returns the pool's own copy, so equal strings share one buffer. The reference lasts until the
// pool changes; a QString copied from it keeps its data even after the pool is cleared.
const QString& StringPool::intern(const QString& s)
{
    auto it = m_pool.constFind(s);
    if (it == m_pool.cend()) {
        // A full pool starts over instead of growing: with a limit of 3, the fourth distinct
        // string empties it. Later equal strings then no longer share with the earlier ones, which
        // costs memory but changes no text. A limit of 0 means none.
        if (m_limit > 0 && m_pool.size() >= m_limit)
            m_pool.clear();
        it = m_pool.insert(s);
    }
    return *it;
}

// Styles that compare equal must hash alike. A field may be missing here at the cost of more
// collisions, but one that equality ignores must not be added, or styleIndex() would store the
// same style twice.
size_t qHash(const TextStyle& t, size_t seed)
{
    return qHashMulti(seed, t.font.family, t.font.pointSize, t.font.bold, t.font.italic, t.font.underline,
                      t.font.color.rgba(), t.alignment.toInt(), t.lineHeight, t.gapX, t.gapY);
}

// The temporary file that holds a document's written-out pages: unlinked as soon as it is
// made, so nothing is left behind however the process ends. Records are only appended, so
// the copies of a document that share it never see a record change.
class PageFile
{
public:
    PageFile()
    {
        // mkostemp() writes the final name over the X's, so it needs this writable buffer, and
        // unlink() then uses the name it chose. O_CLOEXEC keeps the descriptor from programs
        // started later.
        QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/velmora-pages-XXXXXX"));
        m_fd = mkostemp(name.data(), O_CLOEXEC);
        if (m_fd >= 0)
            unlink(name.constData());
    }
    // The file has no name left, so closing its last descriptor is what gives the disk space back.
    ~PageFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor twice; lists share one PageFile through a shared
    // pointer instead.
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    // Where the record went; -1 when it could not be written (a full disk): the page then
    // stays in memory.
    qint64 append(const QByteArray& record)
    {
        // pwrite() may take fewer bytes than asked, so the loop goes on from where it stopped. A
        // signal (EINTR) is no failure and the same part is tried again.
        qint64 done = 0;
        while (done < record.size()) {
            const ssize_t n = pwrite(m_fd, record.constData() + done, size_t(record.size() - done), off_t(m_end + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            done += n;
        }
        const qint64 at = m_end;
        // The end moves only once the whole record is written, so the next attempt overwrites a
        // partial one. With the end at 1000, a record of 300 bytes returns 1000 and leaves 1300.
        m_end += record.size();
        return at;
    }

    QByteArray read(qint64 offset, qint64 size) const
    {
        // Left uninitialized because the loop below either fills every byte or throws.
        QByteArray out(size, Qt::Uninitialized);
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = pread(m_fd, out.data() + done, size_t(size - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before the record did; errno says nothing then, so the
            // message uses EIO.
            if (n <= 0)
                throw ReportError(QStringLiteral("No se pudo leer una página del reporte de su archivo temporal: %1")
                                      .arg(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO))));
            done += n;
        }
        return out;
    }

    // Pictures are kept here once, by key, and records refer to them: a logo is on every page.
    quint32 imageIndex(const QImage& image)
    {
        // The key identifies shared pixel data, not equal pictures: the same logo loaded twice
        // takes two entries. The pictures stay in memory for as long as the PageFile lives.
        auto it = m_imageIndex.constFind(image.cacheKey());
        if (it == m_imageIndex.cend()) {
            it = m_imageIndex.insert(image.cacheKey(), quint32(m_images.size()));
            m_images.append(image);
        }
        return *it;
    }
    // An index outside the list gives a null image, and name() likewise an empty string.
    QImage image(quint32 index) const { return index < quint32(m_images.size()) ? m_images[index] : QImage(); }
    // Memo names likewise: they repeat on every page and are few.
    quint32 nameIndex(const QString& name)
    {
        auto it = m_nameIndex.constFind(name);
        if (it == m_nameIndex.cend()) {
            it = m_nameIndex.insert(name, quint32(m_names.size()));
            m_names.append(name);
        }
        return *it;
    }
    QString name(quint32 index) const { return index < quint32(m_names.size()) ? m_names[index] : QString(); }

private:
    int m_fd = -1;
    // Offset at which the next record is written; everything before it belongs to complete
    // records.
    qint64 m_end = 0;
    QList<QImage> m_images;
    QHash<qint64, quint32> m_imageIndex;
    QList<QString> m_names;
    QHash<QString, quint32> m_nameIndex;
};

namespace {

// Finished pages a run keeps in memory before writing them out: some 550 pages of the report.
constexpr qint64 DefaultPageMemory = qint64(8) * 1024 * 1024;
// Pages read back and kept, for painters that go over a page more than once.
constexpr size_t ReadBackPages = 8;

// A rough size, used to decide when to write pages out. A text of 48 characters adds 16 + 96 = 112
// bytes to its item, even when its string is shared with other pages; pictures and names are not
// added.
qint64 pageEstimate(const PreparedPage& page)
{
    qint64 n = qint64(sizeof(PreparedPage) + page.items.capacity() * sizeof(PageItem));
    for (const PageItem& item : page.items)
        if (const auto* t = std::get_if<TextItem>(&item))
            n += 16 + 2 * t->content.size();
    return n;
}

// A written-out page: its fields as they are in memory, one after another, strings as their
// length and UTF-16 code units. Only this process reads it back, so no byte order or version.
class RecordWriter
{
public:
    // The type of the argument decides how many bytes are written, and RecordReader::get() must be
    // called with the same type. If a field of an item changes type, the matching get() changes
    // with it.
    template <typename T>
    void put(T v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        m_out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    // A length of four bytes and two bytes for each code unit: "abc" takes 10.
    void put(const QString& v)
    {
        put(quint32(v.size()));
        m_out.append(reinterpret_cast<const char*>(v.constData()), v.size() * qsizetype(sizeof(QChar)));
    }
    void put(const QRectF& r) { put(r.x()), put(r.y()), put(r.width()), put(r.height()); }
    void put(const QColor& c)
    {
        // A leading byte tells the forms apart: 0 for an invalid colour, 1 for RGB in 64 bits, 2
        // for the rest. The common RGB colour thus takes 9 bytes.
        if (!c.isValid()) {
            put(quint8(0));
        } else if (c.spec() == QColor::Rgb) {
            put(quint8(1));
            put(quint64(c.rgba64()));
        } else {
            // Other colour models go through QDataStream, which keeps the model as well as the
            // components; rgba64() would turn them into RGB.
            QByteArray other;
            QDataStream s(&other, QIODevice::WriteOnly);
            s << c;
            put(quint8(2));
            put(quint32(other.size()));
            m_out.append(other);
        }
    }
    // Moves the buffer out, so a writer serves for one record.
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
};

// Reads what RecordWriter wrote, in the same order. The first read past the end sets m_ok to
// false, and from then on reads give zero or empty values, so callers may test ok() once after a
// group of reads. The record is not copied and must outlive the reader.
class RecordReader
{
public:
    explicit RecordReader(const QByteArray& in) : m_p(in.constData()), m_end(in.constData() + in.size()) {}
    bool ok() const { return m_ok; }

    template <typename T>
    T get()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T v{};
        if (!take(sizeof v))
            return v;
        // take() has already moved m_p past the value, so it lies just behind. Fields follow one
        // another without padding, and memcpy() reads them whatever their alignment.
        std::memcpy(&v, m_p - sizeof v, sizeof v);
        return v;
    }
    QString string()
    {
        const quint32 n = get<quint32>();
        if (!take(qsizetype(n) * qsizetype(sizeof(QChar))))
            return {};
        return QString(reinterpret_cast<const QChar*>(m_p - qsizetype(n) * qsizetype(sizeof(QChar))), qsizetype(n));
    }
    QRectF rect()
    {
        // Declarations run from left to right, while the order of function arguments is
        // unspecified: get() calls placed inside QRectF(...) could swap the coordinates.
        const qreal x = get<qreal>(), y = get<qreal>(), w = get<qreal>(), h = get<qreal>();
        return QRectF(x, y, w, h);
    }
    QColor color()
    {
        switch (get<quint8>()) {
        case 0: return QColor();
        case 1: return QColor(QRgba64::fromRgba64(get<quint64>()));
        default: {
            const quint32 n = get<quint32>();
            if (!take(n))
                return {};
            // The stream works on the record's own bytes, which take() has just confirmed are
            // there.
            QDataStream s(QByteArray::fromRawData(m_p - n, n));
            QColor c;
            s >> c;
            return c;
        }
        }
    }

private:
    bool take(qsizetype n)
    {
        // Compares lengths instead of moving the pointer first, so m_p never passes the end. Once
        // failed, the reader stays failed, even for a request that would fit.
        if (!m_ok || n > m_end - m_p) {
            m_ok = false;
            return false;
        }
        m_p += n;
        return true;
    }
    const char* m_p;
    const char* m_end;
    bool m_ok = true;
};

// Items keep their order, and pageFromRecord() mirrors these fields one by one. Names and pictures
// are stored as indices into this PageFile, so the record means nothing with another one.
QByteArray pageRecord(const PreparedPage& page, PageFile& file)
{
    RecordWriter w;
    w.put(page.size.width()), w.put(page.size.height());
    w.put(page.body);
    // The count covers all items, so each kind needs a branch below: one skipped here would leave
    // the reader expecting more than was written.
    w.put(quint32(page.items.size()));
    for (const PageItem& item : page.items) {
        if (const auto* r = std::get_if<RectItem>(&item)) {
            w.put(quint8(TagRect)), w.put(r->rect), w.put(r->fill);
        } else if (const auto* l = std::get_if<LineItem>(&item)) {
            w.put(quint8(TagLine)), w.put(l->line.x1()), w.put(l->line.y1()), w.put(l->line.x2()), w.put(l->line.y2());
            w.put(l->color), w.put(l->width);
        } else if (const auto* t = std::get_if<TextItem>(&item)) {
            w.put(quint8(TagText)), w.put(t->rect), w.put(t->content), w.put(file.nameIndex(t->objectName)), w.put(t->style);
            w.put(t->width), w.put(t->valueFormat), w.put(t->value), w.put(t->derivation);
        } else if (const auto* im = std::get_if<ImageItem>(&item)) {
            w.put(quint8(TagImage)), w.put(im->rect), w.put(file.imageIndex(im->image));
        }
    }
    return w.take();
}

PreparedPage pageFromRecord(const QByteArray& record, PageFile& file)
{
    RecordReader r(record);
    PreparedPage page;
    const qreal width = r.get<qreal>(), height = r.get<qreal>();
    page.size = QSizeF(width, height);
    page.body = r.rect();
    const quint32 count = r.get<quint32>();
    // Each item takes at least one byte, so the record's size limits what a wrong count can
    // reserve.
    page.items.reserve(qMin<quint32>(count, quint32(record.size())));
    for (quint32 i = 0; i < count && r.ok(); ++i) {
        switch (r.get<quint8>()) {
        case TagRect: {
            RectItem item;
            item.rect = r.rect();
            item.fill = r.color();
            page.items.emplace_back(std::move(item));
            break;
        }
        case TagLine: {
            LineItem item;
            const qreal x1 = r.get<qreal>(), y1 = r.get<qreal>(), x2 = r.get<qreal>(), y2 = r.get<qreal>();
            item.line = QLineF(x1, y1, x2, y2);
            item.color = r.color();
            item.width = r.get<qreal>();
            page.items.emplace_back(std::move(item));
            break;
        }
        case TagText: {
            TextItem t;
            t.rect = r.rect();
            t.content = r.string();
            t.objectName = file.name(r.get<quint32>());
            t.style = r.get<quint32>();
            t.width = r.get<float>();
            t.valueFormat = r.get<quint32>();
            t.value = r.get<double>();
            t.derivation = r.get<quint32>();
            page.items.emplace_back(std::move(t));
            break;
        }
        case TagImage: {
            ImageItem item;
            item.rect = r.rect();
            item.image = file.image(r.get<quint32>());
            page.items.emplace_back(std::move(item));
            break;
        }
        // A record that ran out also ends here, because a failed read gives tag 0.
        default:
            throw ReportError(QStringLiteral("Una página del reporte se dañó en su archivo temporal"));
        }
    }
    // Catches a record that was cut inside its last item, after its tag was read.
    if (!r.ok())
        throw ReportError(QStringLiteral("Una página del reporte se dañó en su archivo temporal"));
    return page;
}

// The page count put into the texts that wait for it; equal texts stay shared.
void putPageTotal(PreparedPage& page, const QString& total, QHash<QString, QString>& fixed)
{
    for (PageItem& item : page.items)
        if (auto* t = std::get_if<TextItem>(&item); t && t->content.contains(QChar(PageTotalMark))) {
            // Remembers each replaced text, so equal ones on many pages share one result. With a
            // total of 12, "Hoja 1 de " followed by the token becomes "Hoja 1 de 12".
            auto it = fixed.constFind(t->content);
            if (it == fixed.cend())
                it = fixed.insert(t->content, QString(t->content).replace(pageTotalToken(), total));
            t->content = *it;
            t->width = -1;      // measured with the stand-in: painted as a text that may overflow
        }
}

} // namespace

namespace {
qint64 defaultBound = DefaultPageMemory;
}

// The default is taken once, at construction: changing it later leaves existing lists as they are.
PageList::PageList() : m_bound(defaultBound) {}

// Zero means no limit, and negative values count as zero.
void PageList::setDefaultMemoryBound(qint64 bytes)
{
    defaultBound = qMax<qint64>(0, bytes);
}

qint64 PageList::defaultMemoryBound()
{
    return defaultBound;
}

// A copy shares the pages in memory and the PageFile with its source. edit() makes a page separate
// before it is changed.
PageList::PageList(const PageList& other) = default;
PageList::PageList(PageList&& other) noexcept = default;
PageList& PageList::operator=(const PageList& other) = default;
PageList& PageList::operator=(PageList&& other) noexcept = default;
PageList::~PageList() = default;

// The reference to a page read from the file lasts until that page leaves m_readBack: the eighth
// further page read back drops it, as do edit(), resize() and clear(). Although const, this
// changes m_readBack, so concurrent reads of one list need a lock.
const PreparedPage& PageList::operator[](qsizetype i) const
{
    Q_ASSERT(i >= 0 && i < size());
    const Slot& slot = m_slots[size_t(i)];
    if (slot.page)
        return *slot.page;
    for (const auto& [index, page] : m_readBack)
        if (index == i)
            return *page;
    // The page read back first goes first, however often it was used since.
    if (m_readBack.size() >= ReadBackPages)
        m_readBack.erase(m_readBack.begin());
    m_readBack.emplace_back(i, readBack(i));
    return *m_readBack.back().second;
}

// Brings the page into memory for good, or until the next spill(). The bound is not applied here,
// so editing many written-out pages can exceed it until append() or setMemoryBound() looks again.
PreparedPage& PageList::edit(qsizetype i)
{
    Q_ASSERT(i >= 0 && i < size());
    Slot& slot = m_slots[size_t(i)];
    if (!slot.page) {
        slot.page = readBack(i);
        slot.offset = -1;
        // readBack() has already put the total into the texts, so the slot must no longer ask for
        // it.
        slot.total = -1;
        slot.bytes = pageEstimate(*slot.page);
        m_inMemory += slot.bytes;
        // The kept copy would not show the edit, and operator[] would return it once this page is
        // written out again.
        std::erase_if(m_readBack, [i](const auto& entry) { return entry.first == i; });
    } else if (slot.page.use_count() > 1) {
        slot.page = std::make_shared<PreparedPage>(*slot.page);     // shared with a copy
    }
    return *slot.page;
}

// Size and body stay in the slot when a page is written out, so a caller can lay out the whole
// document without reading pages back.
QSizeF PageList::pageSize(qsizetype i) const
{
    const Slot& slot = m_slots[size_t(i)];
    return slot.page ? slot.page->size : slot.size;
}

QRectF PageList::pageBody(qsizetype i) const
{
    const Slot& slot = m_slots[size_t(i)];
    return slot.page ? slot.page->body : slot.body;
}

std::shared_ptr<PreparedPage> PageList::readBack(qsizetype i) const
{
    const Slot& slot = m_slots[size_t(i)];
    auto page = std::make_shared<PreparedPage>(pageFromRecord(m_file->read(slot.offset, slot.bytes), *m_file));
    // Records are not rewritten, so the page count is put in after each reading.
    if (slot.total >= 0) {
        QHash<QString, QString> fixed;
        putPageTotal(*page, m_totals[slot.total], fixed);
    }
    return page;
}

void PageList::append(PreparedPage page)
{
    // The page before is finished now.
    if (!m_slots.empty() && m_slots.back().page) {
        // A page is filled after it is appended, so its size is known only when the next one
        // arrives. That is when it starts to count towards the bound.
        Slot& done = m_slots.back();
        done.bytes = pageEstimate(*done.page);
        m_inMemory += done.bytes;
    }
    // Offset -1 marks a page without a record, and total -1 one without a pending page count. Its
    // bytes stay 0 until the page is finished.
    m_slots.push_back({std::make_shared<PreparedPage>(std::move(page)), -1, 0, -1, {}, {}});
    if (m_bound > 0 && m_inMemory > m_bound)
        spill();
}

// Writes out the pages in memory except the last, which may still be being filled. A page's slot
// changes only after its record is written, so a failure leaves that page and the ones after it in
// memory.
void PageList::spill()
{
    if (!m_file) {
        auto file = std::make_shared<PageFile>();
        if (!file->isOpen()) {
            m_bound = 0;        // no temporary file: everything stays in memory
            return;
        }
        m_file = std::move(file);
    }
    // Written as i + 1 because size() - 1 would wrap round on an empty list.
    for (size_t i = 0; i + 1 < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        if (!slot.page)
            continue;
        const QByteArray record = pageRecord(*slot.page, *m_file);
        const qint64 at = m_file->append(record);
        if (at < 0) {
            m_bound = 0;        // a full disk: the rest stays in memory
            return;
        }
        // slot.bytes means the estimate while the page is in memory and the record's length
        // afterwards. The estimate must be subtracted before the field is reused below.
        m_inMemory -= slot.bytes;
        slot.size = slot.page->size;
        slot.body = slot.page->body;
        // Frees the memory only if no copy of the list still holds this page.
        slot.page.reset();
        slot.offset = at;
        slot.bytes = record.size();
    }
}

void PageList::resize(qsizetype n)
{
    while (size() > n) {
        if (m_slots.back().page && m_slots.size() > 1)
            m_inMemory -= m_slots.back().bytes;
        m_slots.pop_back();
    }
    // The last page is being filled: not counted.
    if (!m_slots.empty() && m_slots.back().page) {
        // Takes the new last page out of the count. append() measures it and adds it again when
        // another page follows, and the zero keeps a second resize() from subtracting it twice.
        m_inMemory -= m_slots.back().bytes;
        m_slots.back().bytes = 0;
    }
    // A page appended later may get the number of a removed one, and the kept copy would be
    // returned in its place.
    std::erase_if(m_readBack, [n](const auto& entry) { return entry.first >= n; });
    while (size() < n)
        append(PreparedPage());
}

void PageList::clear()
{
    m_slots.clear();
    m_readBack.clear();
    m_totals.clear();
    // Lets go of the file; a copy that still has pages in it keeps it open.
    m_file.reset();
    m_inMemory = 0;
}

// A lower bound takes effect at once, while a higher one does not bring written-out pages back.
void PageList::setMemoryBound(qint64 bytes)
{
    m_bound = qMax<qint64>(0, bytes);
    if (m_bound > 0 && m_inMemory > m_bound)
        spill();
}

qsizetype PageList::pagesInMemory() const
{
    return std::count_if(m_slots.cbegin(), m_slots.cend(), [](const Slot& s) { return bool(s.page); });
}

// Measures the pages afresh, with the last one and those read back, which m_inMemory leaves out.
qint64 PageList::memoryBytes() const
{
    qint64 n = 0;
    for (const Slot& s : m_slots)
        if (s.page)
            n += pageEstimate(*s.page);
    for (const auto& entry : m_readBack)
        n += pageEstimate(*entry.second);
    return n;
}

// Puts the page count into the pages from the given one on. Pages in memory are changed now;
// written-out ones only note which total they need, and readBack() applies it. This avoids reading
// the whole document back to change a few texts.
void PageList::fillPageTotal(qsizetype from, const QString& total)
{
    QHash<QString, QString> fixed;
    qint32 index = -1;
    for (qsizetype p = qMax<qsizetype>(from, 0); p < size(); ++p) {
        Slot& slot = m_slots[size_t(p)];
        if (!slot.page) {
            // The total is stored once, when the first written-out page needs it, and the others
            // share its index.
            if (index < 0) {
                index = qint32(m_totals.size());
                m_totals.append(total);
            }
            slot.total = index;
            continue;
        }
        // Looks before calling edit(), which would copy a page shared with another list even if it
        // had nothing to replace.
        bool waits = false;
        for (const PageItem& item : slot.page->items)
            if (const auto* t = std::get_if<TextItem>(&item); t && t->content.contains(QChar(PageTotalMark))) {
                waits = true;
                break;
            }
        if (waits)
            putPageTotal(edit(p), total, fixed);
    }
    std::erase_if(m_readBack, [from](const auto& entry) { return entry.first >= from; });
}

QStringList PreparedPage::texts() const
{
    QStringList out;
    for (const PageItem& item : items)
        if (const auto* t = std::get_if<TextItem>(&item))
            out.append(QString(t->content).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return out;
}

// Returns the first match in the order of the items, or null. The pointer is into the page and
// lasts no longer than the page does.
const TextItem* PreparedPage::findText(const QString& objectName) const
{
    for (const PageItem& item : items)
        if (const auto* t = std::get_if<TextItem>(&item); t && t->objectName == objectName)
            return t;
    return nullptr;
}

quint32 PreparedReport::styleIndex(const TextStyle& style)
{
    // read() fills m_styles without this index, so a difference in size means that it has to be
    // built. Styles are only appended, so the numbers already held by texts stay valid.
    if (m_styleIndex.size() != m_styles.size()) {
        m_styleIndex.clear();
        for (qsizetype i = 0; i < m_styles.size(); ++i)
            m_styleIndex.insert(m_styles[i], quint32(i));
    }
    auto it = m_styleIndex.constFind(style);
    if (it != m_styleIndex.cend())
        return *it;
    const auto i = quint32(m_styles.size());
    m_styles.append(style);
    m_styleIndex.insert(style, i);
    return i;
}

const TextStyle& PreparedReport::style(const TextItem& text) const
{
    // Static, because a reference to it is returned for texts whose index has no style.
    static const TextStyle none;
    return text.style < quint32(m_styles.size()) ? m_styles[text.style] : none;
}

// Numbers start at 1, as 0 stands for a text without a format: the third format added gets 3.
// valueFormat() subtracts the one again.
quint32 PreparedReport::valueFormatIndex(const ValueFormat& format)
{
    if (format.kind == ValueFormat::None)
        return 0;
    // Few distinct formats in a report: a search beats a second index.
    const qsizetype i = m_valueFormats.indexOf(format);
    if (i >= 0)
        return quint32(i + 1);
    m_valueFormats.append(format);
    return quint32(m_valueFormats.size());
}

const ValueFormat* PreparedReport::valueFormat(const TextItem& text) const
{
    if (text.valueFormat == 0 || text.valueFormat > quint32(m_valueFormats.size()))
        return nullptr;
    return &m_valueFormats[qsizetype(text.valueFormat - 1)];
}

// Searches after the given position and moves it to the match, so repeated calls walk through the
// document; start with page 0 and item -1 to include the first item. With no match the position
// stays as it was. A phrase split between two items is not found.
bool PreparedReport::find(const QString& text, int& page, int& item) const
{
    if (text.isEmpty())
        return false;
    // Lines are searched as one text joined by blanks, as the page's texts() shows them.
    const bool acrossLines = text.contains(QLatin1Char(' '));
    for (int p = qMax(page, 0); p < pageCount(); ++p) {
        const auto& items = pages[p].items;
        // The item of the last match is skipped on its own page only; later pages start at their
        // first item.
        const int start = p == page ? item + 1 : 0;
        for (int i = qMax(start, 0); i < int(items.size()); ++i) {
            const auto* t = std::get_if<TextItem>(&items[size_t(i)]);
            if (!t)
                continue;
            // Line breaks matter only if the search has a blank, so other searches avoid the copy:
            // "total general" matches a text with "Total" on one line and "general" on the next.
            const bool found = acrossLines && t->content.contains(QLatin1Char('\n'))
                ? QString(t->content).replace(QLatin1Char('\n'), QLatin1Char(' ')).contains(text, Qt::CaseInsensitive)
                : t->content.contains(text, Qt::CaseInsensitive);
            if (found) {
                page = p;
                item = i;
                return true;
            }
        }
    }
    return false;
}

// The matches are collected once for each new text and then stepped through. While the text stays
// the same the report is not searched again, so the list belongs to the report it was made from.
bool MatchList::step(const PreparedReport& report, const QString& text, int from, bool backwards)
{
    if (text != m_text) {
        m_text = text;
        m_matches.clear();
        Match m{0, -1};
        while (report.find(text, m.page, m.item))
            m_matches.append(m);
        int first = 0;
        while (first < m_matches.size() && m_matches[first].page < from)
            ++first;
        // Placed one step short, because the common step below moves once more. With matches on
        // pages 2, 5 and 9 and a start at 5, going forward lands on 5 and going back on 2.
        m_index = backwards ? first : first - 1;
    }
    const int n = size();
    if (n == 0) {
        m_index = -1;
        return false;
    }
    // Wraps at both ends. The added n is for going back, since -1 % 3 is -1 in C++: (-1 + 3) % 3
    // gives 2, the last of three.
    m_index = ((backwards ? m_index - 1 : m_index + 1) % n + n) % n;
    return true;
}

// An estimate that counts a shared buffer or picture once, unlike pageEstimate(), which adds a
// text's characters wherever it is used.
qint64 PreparedReport::byteSize() const
{
    QSet<const void*> seen;
    qint64 n = sizeof(*this) + pages.size() * qint64(sizeof(void*) * 4 + 16)
        + m_styles.capacity() * qint64(sizeof(TextStyle)) + m_styleIndex.size() * qint64(sizeof(TextStyle) + 16)
        + m_valueFormats.capacity() * qint64(sizeof(ValueFormat));
    auto string = [&](const QString& s) {
        // Strings are told apart by the address of their data. Zero capacity means the string owns
        // no buffer, as with literals.
        if (s.capacity() > 0 && !seen.contains(s.constData())) {
            seen.insert(s.constData());
            n += 16 + (s.capacity() + 1) * qint64(sizeof(QChar));
        }
    };
    for (const TextStyle& st : m_styles)
        string(st.font.family);
    QSet<qint64> images;
    // Pages written out to their file hold no memory (bar the few read back).
    for (qsizetype p = 0; p < pages.size(); ++p) {
        if (!pages.inMemory(p))
            continue;
        const PreparedPage& page = pages[p];
        n += qint64(sizeof(PreparedPage) + page.items.capacity() * sizeof(PageItem));
        for (const PageItem& item : page.items) {
            if (const auto* t = std::get_if<TextItem>(&item)) {
                string(t->content);
                string(t->objectName);
            } else if (const auto* im = std::get_if<ImageItem>(&item); im && !images.contains(im->image.cacheKey())) {
                images.insert(im->image.cacheKey());
                n += im->image.sizeInBytes();
            }
        }
    }
    return n;
}

void PreparedReport::write(QIODevice& device) const
{
    // Built whole in memory, because the header that goes first needs the payload's size and hash.
    QByteArray payload;
    {
        QDataStream s(&payload, QIODevice::WriteOnly);
        s.setVersion(StreamVersion);
        // Images are stored once and referenced by index: a logo repeats on every page.
        QHash<qint64, quint32> index;
        QList<QImage> images;
        // Texts and memo names likewise: most of them repeat.
        QHash<QString, quint32> stringIndex;
        QList<QString> strings;
        auto stringRef = [&](const QString& str) {
            auto it = stringIndex.constFind(str);
            if (it == stringIndex.cend()) {
                it = stringIndex.insert(str, quint32(strings.size()));
                strings.append(str);
            }
            return *it;
        };
        // A first pass numbers the pictures and strings, since their tables come before the pages
        // that refer to them. Written-out pages are therefore read back twice.
        for (const PreparedPage& page : pages)
            for (const PageItem& item : page.items) {
                if (const auto* im = std::get_if<ImageItem>(&item); im && !index.contains(im->image.cacheKey())) {
                    index.insert(im->image.cacheKey(), quint32(images.size()));
                    images.append(im->image);
                } else if (const auto* t = std::get_if<TextItem>(&item)) {
                    stringRef(t->content);
                    stringRef(t->objectName);
                }
            }
        // From here the order is pictures, styles, strings, value formats, derivations and pages,
        // and read() takes them in that order.
        s << quint32(images.size());
        for (const QImage& image : images) {
            // A null image leaves this array empty, and read() turns an empty array back into a
            // null image.
            QByteArray png;
            QBuffer buf(&png);
            buf.open(QIODevice::WriteOnly);
            image.save(&buf, "PNG");
            s << png;
        }
        s << quint32(m_styles.size());
        for (const TextStyle& st : m_styles)
            writeStyle(s, st);
        s << quint32(strings.size());
        for (const QString& str : strings)
            s << str;
        s << quint32(m_valueFormats.size());
        for (const ValueFormat& f : m_valueFormats)
            writeValueFormat(s, f);
        // A document read from an older file says so again when it is saved.
        s << quint8(m_recordsDerivations) << quint32(m_derivations.size());
        for (const Derivation& d : m_derivations.items())
            writeDerivation(s, d);
        s << quint32(pages.size());
        for (const PreparedPage& page : pages) {
            s << page.size << page.body << quint32(page.items.size());
            for (const PageItem& item : page.items) {
                if (const auto* r = std::get_if<RectItem>(&item)) {
                    s << quint8(TagRect) << r->rect << r->fill;
                } else if (const auto* l = std::get_if<LineItem>(&item)) {
                    s << quint8(TagLine) << l->line << l->color << double(l->width);
                } else if (const auto* t = std::get_if<TextItem>(&item)) {
                    s << quint8(TagText) << t->rect << stringIndex.value(t->content) << stringIndex.value(t->objectName)
                      << t->style << double(t->width) << t->valueFormat;
                    // The value is present only with a format; read() makes the same test to know
                    // whether to expect it.
                    if (t->valueFormat != 0)
                        s << t->value;
                    s << t->derivation;
                } else if (const auto* im = std::get_if<ImageItem>(&item)) {
                    s << quint8(TagImage) << im->rect << index.value(im->image.cacheKey());
                }
            }
        }
    }
    // The magic, then 2 bytes of version and 8 of size, then 32 of hash, which adds up to
    // HeaderSize.
    QByteArray header = Magic;
    char buf[10];
    qToBigEndian(Version, buf);
    qToBigEndian(quint64(payload.size()), buf + 2);
    header.append(buf, 10);
    header.append(QCryptographicHash::hash(payload, QCryptographicHash::Sha256));
    if (!writeAll(device, header) || !writeAll(device, payload))
        throw ReportError(QStringLiteral("No se pudo escribir el reporte preparado: %1").arg(device.errorString()));
}

// Checks the header, the version, the size and the hash before parsing. A matching hash only shows
// that the bytes are as they were written, so counts, indices and sizes are still checked one by
// one. Failures throw ReportError, and no partial report is returned.
PreparedReport PreparedReport::read(QIODevice& device, const QString& source)
{
    const QByteArray data = device.readAll();
    if (data.size() < HeaderSize) {
        // Compares as much of the magic as there are bytes: a file cut after "VLM" is reported as
        // truncated, one holding "abc" or nothing as having no header.
        if (!data.startsWith(Magic.left(qMin<qsizetype>(data.size(), Magic.size()))) || data.isEmpty())
            bad(source, QStringLiteral("no tiene la cabecera de un reporte preparado"));
        bad(source, QStringLiteral("está truncado"));
    }
    if (!data.startsWith(Magic))
        bad(source, QStringLiteral("no tiene la cabecera de un reporte preparado"));
    const quint16 version = qFromBigEndian<quint16>(data.constData() + 8);
    if (version < 1 || version > Version)
        bad(source, QStringLiteral("versión %1 no admitida (se admite hasta la %2)").arg(version).arg(Version));
    const quint64 size = qFromBigEndian<quint64>(data.constData() + 10);
    const quint64 available = quint64(data.size() - HeaderSize);
    if (size > available)
        bad(source, QStringLiteral("está truncado"));
    if (size < available)
        bad(source, QStringLiteral("tiene datos sobrantes"));
    const QByteArray payload = data.mid(HeaderSize);
    if (QCryptographicHash::hash(payload, QCryptographicHash::Sha256) != data.mid(18, 32))
        bad(source, QStringLiteral("está dañado (la suma de control no coincide)"));

    QDataStream s(payload);
    s.setVersion(StreamVersion);
    // Once the stream has failed it stays failed and gives default values, so one check covers the
    // reads before it. It has to come before those values are used.
    auto check = [&] {
        if (s.status() != QDataStream::Ok)
            bad(source, QStringLiteral("su contenido está incompleto o dañado"));
    };
    // Counts are checked against the bytes left, so a forged count cannot make us loop or allocate.
    auto count = [&](int minItemBytes) {
        quint32 n = 0;
        s >> n;
        check();
        // The argument is the least an element can take: with 100 bytes left, count(4) accepts 25
        // elements and refuses 26. The product is taken in 64 bits, so it cannot overflow.
        if (quint64(n) * quint64(minItemBytes) > quint64(s.device()->bytesAvailable()))
            bad(source, QStringLiteral("indica más elementos de los que contiene"));
        return n;
    };

    auto checkLength = [&](const QString& text) {
        if (text.size() > MaxTextLength)
            bad(source, QStringLiteral("tiene un texto de más de %1 caracteres").arg(MaxTextLength));
    };
    const qint64 textBudget = TextBase + TextPerByte * payload.size();
    qint64 textTotal = 0;
    const qint64 lineBudget = LineBase + payload.size() / BytesPerLine;
    qint64 lineTotal = 0;
    auto countText = [&](const TextItem& text) {
        // Counts a text wherever it is used, not once per stored string: 60,000 characters
        // referred to from 20 items add up to 1,200,000.
        textTotal += text.content.size();
        if (textTotal > textBudget)
            bad(source, QStringLiteral("sus textos suman más de %1 caracteres, lo que admite un archivo de su tamaño").arg(textBudget));
        lineTotal += text.lineCount();
        if (lineTotal > lineBudget)
            bad(source, QStringLiteral("sus textos suman más de %1 líneas, lo que admite un archivo de su tamaño").arg(lineBudget));
    };

    PreparedReport report;
    QList<QImage> images;
    const quint32 imageCount = count(4);
    // A small PNG can claim a huge picture: the pixels of all pictures are bounded, from each
    // one's header, before any is decoded.
    qint64 pixelsLeft = MaxImagePixels;
    for (quint32 i = 0; i < imageCount; ++i) {
        QByteArray png;
        s >> png;
        check();
        QImage image;
        if (!png.isEmpty()) {
            QBuffer buffer(&png);
            QImageReader reader(&buffer, "PNG");
            // size() asks for the dimensions without decoding the pixels.
            const QSize size = reader.size();
            if (!size.isValid())
                bad(source, QStringLiteral("contiene una imagen ilegible"));
            // Multiplied in 64 bits. A picture of 4000 by 3000 leaves 4,777,216 of the 16,777,216
            // pixels for the rest.
            pixelsLeft -= qint64(size.width()) * size.height();
            if (pixelsLeft < 0)
                bad(source, QStringLiteral("contiene imágenes más grandes de lo admitido (%1 megapíxeles en total)")
                                .arg(MaxImagePixels / (1024 * 1024)));
            if (!reader.read(&image))
                bad(source, QStringLiteral("contiene una imagen ilegible"));
        }
        images.append(image);
    }
    QList<QString> strings;
    StringPool pool;
    if (version >= 2) {
        const quint32 styleCount = count(4);
        for (quint32 i = 0; i < styleCount; ++i) {
            TextStyle st;
            readStyle(s, st);
            check();
            // Appended directly and not through styleIndex(), so that positions stay as the file
            // numbered them.
            report.m_styles.append(st);
        }
        const quint32 stringCount = count(4);
        for (quint32 i = 0; i < stringCount; ++i) {
            QString str;
            s >> str;
            check();
            checkLength(str);
            strings.append(str);
        }
    }
    if (version >= 3) {
        const quint32 formatCount = count(4);
        for (quint32 i = 0; i < formatCount; ++i) {
            ValueFormat f;
            readValueFormat(s, f);
            check();
            report.m_valueFormats.append(f);
        }
    }
    // Files before version 4 do not have this flag, so their reports say that derivations were not
    // recorded.
    report.m_recordsDerivations = false;
    if (version >= 4) {
        quint8 records = 0;
        s >> records;
        report.m_recordsDerivations = records != 0;
        const quint32 derivationCount = count(4);
        for (quint32 i = 0; i < derivationCount; ++i) {
            Derivation d;
            s >> d.label >> d.value >> d.rule >> d.formula;
            const quint32 operandCount = count(4);
            for (quint32 o = 0; o < operandCount; ++o) {
                Derivation::Operand op;
                s >> op.derivation >> op.label >> op.value;
                check();
                // Operands refer to entries recorded before theirs: no cycles.
                if (op.derivation > i)
                    bad(source, QStringLiteral("hace referencia a una derivación que no existe"));
                d.operands.append(op);
            }
            s >> d.source.question;
            // A name and a value take at least four bytes each, for their lengths.
            const quint32 parameterCount = count(8);
            for (quint32 p = 0; p < parameterCount; ++p) {
                QString name, value;
                s >> name >> value;
                check();
                d.source.parameters.append({name, value});
            }
            qint64 rows = -1;
            s >> rows >> d.source.rowsProvider >> d.source.rowsTotal;
            d.source.rows = rows;
            const quint32 rowsParameterCount = count(5);
            for (quint32 p = 0; p < rowsParameterCount; ++p) {
                d.source.rowsParameters.append(readRowsParameter(s));
                check();
            }
            check();
            // The writer keeps one entry per derivation; a repeated one would shift the indices.
            if (report.m_derivations.add(d) != i + 1)
                bad(source, QStringLiteral("repite una derivación"));
        }
    }
    auto stringAt = [&](quint32 i) -> const QString& {
        if (i >= quint32(strings.size()))
            bad(source, QStringLiteral("hace referencia a un texto que no existe"));
        return strings[qsizetype(i)];
    };
    const quint32 pageCount = count(4);
    for (quint32 p = 0; p < pageCount; ++p) {
        PreparedPage page;
        s >> page.size;
        if (version >= 3)
            s >> page.body;
        check();
        // Written as a negated range because comparisons with NaN are false: a NaN side is refused
        // here, while tests for "less than 0" or "too large" would let it through.
        if (!(page.size.width() >= 0 && page.size.width() <= MaxPageSide && page.size.height() >= 0
              && page.size.height() <= MaxPageSide))
            bad(source, QStringLiteral("tiene una página de tamaño no válido"));
        const quint32 itemCount = count(1);
        if (itemCount > MaxItemsPerPage)
            bad(source, QStringLiteral("tiene una página de más de %1 elementos").arg(MaxItemsPerPage));
        for (quint32 i = 0; i < itemCount; ++i) {
            quint8 tag = 0;
            s >> tag;
            check();
            switch (tag) {
            case TagRect: {
                RectItem r;
                s >> r.rect >> r.fill;
                page.items.emplace_back(r);
                break;
            }
            case TagLine: {
                LineItem l;
                double w = 0;
                s >> l.line >> l.color >> w;
                l.width = w;
                page.items.emplace_back(l);
                break;
            }
            case TagText: {
                TextItem t;
                s >> t.rect;
                if (version >= 2) {
                    quint32 content = 0, name = 0;
                    double width = -1;
                    s >> content >> name >> t.style >> width;
                    t.width = float(width);
                    if (version >= 3) {
                        s >> t.valueFormat;
                        if (t.valueFormat != 0)
                            s >> t.value;
                    }
                    if (version >= 4)
                        s >> t.derivation;
                    check();
                    if (t.style >= quint32(report.m_styles.size()))
                        bad(source, QStringLiteral("hace referencia a un estilo de texto que no existe"));
                    // Formats and derivations are numbered from 1 with 0 for none, so the size
                    // itself is a valid number. Styles are numbered from 0, hence the different
                    // comparison above.
                    if (t.valueFormat > quint32(report.m_valueFormats.size()))
                        bad(source, QStringLiteral("hace referencia a un formato de valor que no existe"));
                    if (t.derivation > quint32(report.m_derivations.size()))
                        bad(source, QStringLiteral("hace referencia a una derivación que no existe"));
                    // The QString shares its data with the table, so a repeated text takes its
                    // memory once.
                    t.content = stringAt(content);
                    t.objectName = stringAt(name);
                    countText(t);
                } else {
                    // Qt's list reader reserves whatever count the file claims; read the lines one by one.
                    const quint32 lineCount = count(4);
                    QStringList lines;
                    for (quint32 l = 0; l < lineCount; ++l) {
                        QString line;
                        s >> line;
                        check();
                        lines.append(line);
                    }
                    TextStyle st;
                    QString name;
                    readStyle(s, st);
                    s >> name;
                    check();
                    // Version 1 repeats the whole text and style in each item. The pool and
                    // styleIndex() bring equal ones together again, so the report has the same
                    // shape as one from a newer file.
                    t.content = pool.intern(lines.join(QLatin1Char('\n')));
                    t.objectName = pool.intern(name);
                    checkLength(t.content);
                    countText(t);
                    t.style = report.styleIndex(st);
                }
                page.items.emplace_back(std::move(t));
                break;
            }
            case TagImage: {
                ImageItem im;
                quint32 idx = 0;
                s >> im.rect >> idx;
                check();
                if (idx >= quint32(images.size()))
                    bad(source, QStringLiteral("hace referencia a una imagen que no existe"));
                im.image = images[int(idx)];
                page.items.emplace_back(im);
                break;
            }
            default:
                bad(source, QStringLiteral("contiene un elemento de tipo %1 desconocido").arg(tag));
            }
            // Covers rectangles and lines, which have no check of their own.
            check();
        }
        // append() may write earlier pages out here, so a long file need not have its pages in
        // memory all at once.
        report.pages.append(std::move(page));
    }
    if (!s.atEnd())
        bad(source, QStringLiteral("tiene datos sobrantes"));
    return report;
}

// Goes on after partial writes. A result of 0 counts as failure too, or a device that accepts
// nothing would keep the loop running; the reason is left in the device's errorString().
bool writeAll(QIODevice& device, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = device.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// QSaveFile writes to a temporary file that takes the place of the target at commit(). If anything
// throws before that, the file already at the path stays as it was.
void PreparedReport::save(const QString& path) const
{
    // Unbuffered (header and payload are two writes): commit() flushes a buffer without
    // looking at the result (Qt 6.4), and on a full disk it would keep an empty file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw ReportError(QStringLiteral("No se pudo crear el archivo %1: %2").arg(path, file.errorString()));
    try {
        write(file);
    } catch (const ReportError&) {
        // Replaces the message from write(), which does not know the path.
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, file.errorString()));
    }
    if (!file.commit())
        throw ReportError(QStringLiteral("No se pudo guardar el archivo %1: %2").arg(path, file.errorString()));
}

PreparedReport PreparedReport::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportError(QStringLiteral("No se pudo abrir el archivo %1: %2").arg(path, file.errorString()));
    return read(file, path);
}

// Copies the pages from first to last, both included and counted from 0; ends outside the document
// are cut off, so -2 to 3 gives pages 0 to 3. The tables are copied whole because the texts keep
// their indices into them.
PreparedReport PreparedReport::extract(int first, int last) const
{
    PreparedReport part;
    part.title = title;
    part.m_styles = m_styles;
    part.m_styleIndex = m_styleIndex;
    part.m_valueFormats = m_valueFormats;
    part.m_derivations = m_derivations;
    part.m_recordsDerivations = m_recordsDerivations;
    for (int i = qMax(0, first); i <= last && i < pageCount(); ++i)
        part.pages.append(pages[i]);
    // Entries outside the range are dropped and the rest renumbered: with first = 3, an entry for
    // page 5 points to page 2.
    for (const OutlineEntry& e : outline)
        if (e.page >= qMax(0, first) && e.page <= last)
            part.outline.append({e.text, e.page - qMax(0, first), e.rect});
    return part;
}

} // namespace rpt

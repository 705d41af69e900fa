#pragma once
// A prepared report: pages of positioned primitives in units of 1/96 inch, page coordinates.
// Layout writes it, painters only read it, and saving a report is writing this document.

#include "engine/Derivation.h"
#include "engine/ReportObjects.h"

#include <QHash>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QSet>
#include <QRectF>
#include <QStringList>
#include <iterator>
#include <memory>
#include <variant>
#include <vector>

class QIODevice;

namespace rpt {

struct RectItem
{
    QRectF rect;
    QColor fill;
};

struct LineItem
{
    QLineF line;
    QColor color = Qt::black;
    qreal width = 1;
};

// How a text prints: font and colour, alignment, line metrics and padding. A report keeps one
// table of them, and each text refers to its entry, since thousands of texts print alike.
struct TextStyle
{
    FontInfo font;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    qreal lineHeight = 0;
    qreal gapX = 0;
    qreal gapY = 0;
    bool operator==(const TextStyle&) const = default;
};
size_t qHash(const TextStyle& style, size_t seed = 0);

// Text already broken into lines by the layout, so every device shows the same lines. Equal
// texts of a report share one copy of their characters.
struct TextItem
{
    QRectF rect;
    QString content;        // the lines, separated by '\n'
    QString objectName;     // the memo it came from
    quint32 style = 0;      // index into PreparedReport::styles()
    // The widest line as the layout measured it, when the text fits its box; -1 when it may
    // overflow and is painted clipped to the box.
    float width = -1;
    // What the text shows when it was printed from a number or a date: an index from 1 into
    // PreparedReport::valueFormats() and the value (a date as its serial). 0: just text.
    quint32 valueFormat = 0;
    double value = 0;
    // How the figure was obtained: an index from 1 into PreparedReport::derivations(); 0: none.
    quint32 derivation = 0;

    const QString& text() const { return content; }
    QStringList lines() const { return content.split(QLatin1Char('\n')); }
    int lineCount() const { return int(content.count(QLatin1Char('\n'))) + 1; }
};

struct ImageItem
{
    QRectF rect;            // where the image is drawn, aspect already applied
    QImage image;
};

using PageItem = std::variant<RectItem, LineItem, TextItem, ImageItem>;

// One copy of each distinct string: equal texts of a document share their characters. With a
// limit, a pool that reaches it starts afresh (most texts past it are values seen once).
class StringPool
{
public:
    explicit StringPool(qsizetype limit = 0) : m_limit(limit) {}
    const QString& intern(const QString& s);

private:
    QSet<QString> m_pool;
    qsizetype m_limit;
};

// Stands for the page count in a run's texts until its last page is known. The run puts the
// count in before its result is kept; until then painters show a placeholder. Private-use
// characters never occur in report data.
const QString& pageTotalToken();
inline constexpr char16_t PageTotalMark = u'\uE000';

struct PreparedPage
{
    QSizeF size;            // units
    // The page between its page header and its page footer: the body's width, from below the
    // header to the top of the footer. Empty when not known (files of earlier versions).
    QRectF body;
    std::vector<PageItem> items;

    // The page's texts in drawing order, one line each (for search and tests).
    QStringList texts() const;
    const TextItem* findText(const QString& objectName) const;
};

class PageFile;

// The pages of a document, in order. Past a bound of memory the finished pages (all but the
// last, which a run is still filling) are written to a temporary file of their own and read
// back when asked for, so that a report of any length holds a bounded part of itself in
// memory. A page read back stays valid until eight other written-out pages have been read;
// one asked for to be changed comes back into memory for good. Copies share their pages
// until one of them changes a page.
class PageList
{
public:
    PageList();
    PageList(const PageList& other);
    PageList(PageList&& other) noexcept;
    PageList& operator=(const PageList& other);
    PageList& operator=(PageList&& other) noexcept;
    ~PageList();

    qsizetype size() const { return qsizetype(m_slots.size()); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return m_slots.empty(); }
    bool empty() const { return m_slots.empty(); }

    const PreparedPage& operator[](qsizetype i) const;
    const PreparedPage& at(qsizetype i) const { return (*this)[i]; }
    const PreparedPage& first() const { return (*this)[0]; }
    const PreparedPage& last() const { return (*this)[size() - 1]; }
    const PreparedPage& front() const { return first(); }
    const PreparedPage& back() const { return last(); }
    // A page's size and body, without reading it back.
    QSizeF pageSize(qsizetype i) const;
    QRectF pageBody(qsizetype i) const;
    // A page to change (the one a run is filling: last()).
    PreparedPage& edit(qsizetype i);
    PreparedPage& last() { return edit(size() - 1); }

    void append(PreparedPage page);
    void push_back(PreparedPage page) { append(std::move(page)); }
    // Keeps the first n pages (adds empty ones when there are fewer).
    void resize(qsizetype n);
    void clear();

    // The bytes of finished pages kept in memory before they are written out; 0 keeps all.
    // New lists take the default (8 MB).
    void setMemoryBound(qint64 bytes);
    qint64 memoryBound() const { return m_bound; }
    static void setDefaultMemoryBound(qint64 bytes);
    static qint64 defaultMemoryBound();
    // Whether page i is in memory (not only in the file); how many are, and an estimate of
    // the bytes they hold.
    bool inMemory(qsizetype i) const { return bool(m_slots[size_t(i)].page); }
    qsizetype pagesInMemory() const;
    qint64 memoryBytes() const;

    // Puts the page count into the texts, from page `from` on, that wait for it (see
    // pageTotalToken); pages written out take it as they are read back.
    void fillPageTotal(qsizetype from, const QString& total);

    // Reading the pages in order (a page read back stays valid as operator[] says).
    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PreparedPage;
        using difference_type = qsizetype;
        using reference = const PreparedPage&;
        using pointer = const PreparedPage*;

        const_iterator() = default;
        const_iterator(const PageList* list, qsizetype i) : m_list(list), m_i(i) {}
        reference operator*() const { return (*m_list)[m_i]; }
        pointer operator->() const { return &(*m_list)[m_i]; }
        const_iterator& operator++() { ++m_i; return *this; }
        const_iterator operator++(int) { const_iterator old = *this; ++m_i; return old; }
        bool operator==(const const_iterator& o) const { return m_i == o.m_i; }

    private:
        const PageList* m_list = nullptr;
        qsizetype m_i = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

private:
    struct Slot
    {
        std::shared_ptr<PreparedPage> page;     // in memory; null when written out
        qint64 offset = -1;                     // where the file holds it
        qint64 bytes = 0;                       // its record's size, or its estimate in memory
        qint32 total = -1;                      // index into m_totals of its page count
        QSizeF size;                            // the page's, once written out
        QRectF body;
    };
    void spill();
    std::shared_ptr<PreparedPage> readBack(qsizetype i) const;

    std::vector<Slot> m_slots;
    std::shared_ptr<PageFile> m_file;
    QStringList m_totals;
    qint64 m_bound;
    qint64 m_inMemory = 0;                      // estimated bytes of finished pages in memory
    mutable std::vector<std::pair<qsizetype, std::shared_ptr<PreparedPage>>> m_readBack;
};

// Writes all of `bytes`, going on after a short write so that the device says why it stopped
// (a full disk: a short write first, the reason only on the next one).
bool writeAll(QIODevice& device, const QByteArray& bytes);

// A heading of the document, for its bookmarks: the text and where it printed.
struct OutlineEntry
{
    QString text;
    int page = 0;
    QRectF rect;
};

class PreparedReport
{
public:
    PageList pages;
    QString title;          // the report's, for document information (not kept in the file)
    QList<OutlineEntry> outline;    // its group headings, for PDF bookmarks (not kept either)

    bool isEmpty() const { return pages.isEmpty(); }
    int pageCount() const { return int(pages.size()); }

    // The style table of the texts. styleIndex finds a style or adds it.
    const QList<TextStyle>& styles() const { return m_styles; }
    quint32 styleIndex(const TextStyle& style);
    // A text's style; a default one for an index out of the table.
    const TextStyle& style(const TextItem& text) const;

    // The formats of the values texts were printed from; valueFormatIndex finds one or adds it
    // and returns its index from 1. A text with no value, or an index out of the table, has none.
    const QList<ValueFormat>& valueFormats() const { return m_valueFormats; }
    quint32 valueFormatIndex(const ValueFormat& format);
    const ValueFormat* valueFormat(const TextItem& text) const;

    // How the figures were obtained (what the run recorded beside them). A file of a version
    // before they were kept has none, and says so through recordsDerivations().
    DerivationTable& derivations() { return m_derivations; }
    const DerivationTable& derivations() const { return m_derivations; }
    const Derivation* derivation(const TextItem& text) const { return m_derivations.at(text.derivation); }
    bool recordsDerivations() const { return m_recordsDerivations; }

    // Pages first to last (0-based), with the style table: what a page range exports.
    PreparedReport extract(int first, int last) const;

    // Finds the next text item containing text (case-insensitive) after (page, item), in
    // reading order; returns false when there is none. Start with item -1 for a page's beginning.
    bool find(const QString& text, int& page, int& item) const;

    // The memory the document holds, in bytes, shared storage counted once (an estimate: the
    // allocator's own overhead is left out).
    qint64 byteSize() const;

    // Binary document with a magic header and version; written atomically. Files of
    // earlier versions read as well. Both throw ReportError naming the file and what is wrong.
    void save(const QString& path) const;
    static PreparedReport load(const QString& path);
    void write(QIODevice& device) const;
    static PreparedReport read(QIODevice& device, const QString& sourceName = {});

private:
    QList<TextStyle> m_styles;
    QHash<TextStyle, quint32> m_styleIndex;
    QList<ValueFormat> m_valueFormats;
    DerivationTable m_derivations;
    bool m_recordsDerivations = true;
};

// Every match of a text in a document and the one the user is at, as a find steps through them.
class MatchList
{
public:
    struct Match
    {
        int page = -1;
        int item = -1;
        bool operator==(const Match&) const = default;
    };

    // Goes to the next match (the previous one backwards), wrapping round; false when the text
    // has none. A text other than the last is searched afresh from page `from`: forwards its
    // first match is the first on or after that page, backwards the last one before it.
    bool step(const PreparedReport& report, const QString& text, int from, bool backwards);
    void clear() { *this = {}; }

    const QString& text() const { return m_text; }
    const QList<Match>& matches() const { return m_matches; }
    int size() const { return int(m_matches.size()); }
    int index() const { return m_index; }   // of the current match; -1 for none
    Match current() const { return m_index >= 0 ? m_matches[m_index] : Match(); }

private:
    QString m_text;
    QList<Match> m_matches;
    int m_index = -1;
};

} // namespace rpt

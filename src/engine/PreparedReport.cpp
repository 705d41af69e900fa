#include "engine/PreparedReport.h"

#include "engine/ReportError.h"

#include <QBuffer>
#include <QDate>
#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QSaveFile>
#include <QSet>
#include <QtEndian>

namespace rpt {

namespace {

// File layout: magic, version (big-endian 16 bits), payload size (64 bits), SHA-256 of the
// payload, payload. The hash lets a damaged or cut file be refused before anything is parsed.
// Version 1 wrote every text with its lines and its style; version 2 writes the styles and the
// distinct strings once, and texts refer to them by index. Version 3 adds the formats of the
// values texts were printed from, each text's value, and each page's body. Version 4 adds the
// derivations of the figures and each text's reference to its own.
const QByteArray Magic("VLMPREP\x1a", 8);
constexpr quint16 Version = 4;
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
constexpr quint32 MaxItemsPerPage = 20000;
constexpr qint64 TextBase = 1000000;        // characters of all texts together, plus
constexpr qint64 TextPerByte = 1;           // this many for each byte of the file
// Lines of all texts together: each is drawn on its own, even where its box hides it.
constexpr qint64 LineBase = 10000;
constexpr qint64 BytesPerLine = 16;
// A page's side, in units (5 m).
constexpr qreal MaxPageSide = 5000 * UnitsPerMm;

enum ItemTag : quint8 { TagRect = 1, TagLine = 2, TagText = 3, TagImage = 4 };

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
        switch (v.typeId()) {
        case QMetaType::QDate: s << quint8('D') << v.toDate().toString(Qt::ISODate); break;
        case QMetaType::Double: case QMetaType::Float: s << quint8('d') << v.toString(); break;
        case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::UInt: s << quint8('i') << v.toString(); break;
        default: s << quint8('s') << v.toString(); break;
        }
    }
}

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
    f.kind = kind <= ValueFormat::DateTime ? ValueFormat::Kind(kind) : ValueFormat::None;
    f.decimals = qint8(qBound(-1, int(decimals), 18));
}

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

const QString& StringPool::intern(const QString& s)
{
    auto it = m_pool.constFind(s);
    if (it == m_pool.cend())
        it = m_pool.insert(s);
    return *it;
}

size_t qHash(const TextStyle& t, size_t seed)
{
    return qHashMulti(seed, t.font.family, t.font.pointSize, t.font.bold, t.font.italic, t.font.underline,
                      t.font.color.rgba(), t.alignment.toInt(), t.lineHeight, t.gapX, t.gapY);
}

QStringList PreparedPage::texts() const
{
    QStringList out;
    for (const PageItem& item : items)
        if (const auto* t = std::get_if<TextItem>(&item))
            out.append(QString(t->content).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return out;
}

const TextItem* PreparedPage::findText(const QString& objectName) const
{
    for (const PageItem& item : items)
        if (const auto* t = std::get_if<TextItem>(&item); t && t->objectName == objectName)
            return t;
    return nullptr;
}

quint32 PreparedReport::styleIndex(const TextStyle& style)
{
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
    static const TextStyle none;
    return text.style < quint32(m_styles.size()) ? m_styles[text.style] : none;
}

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

bool PreparedReport::find(const QString& text, int& page, int& item) const
{
    if (text.isEmpty())
        return false;
    // Lines are searched as one text joined by blanks, as the page's texts() shows them.
    const bool acrossLines = text.contains(QLatin1Char(' '));
    for (int p = qMax(page, 0); p < pageCount(); ++p) {
        const auto& items = pages[p].items;
        const int start = p == page ? item + 1 : 0;
        for (int i = qMax(start, 0); i < int(items.size()); ++i) {
            const auto* t = std::get_if<TextItem>(&items[size_t(i)]);
            if (!t)
                continue;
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
        m_index = backwards ? first : first - 1;
    }
    const int n = size();
    if (n == 0) {
        m_index = -1;
        return false;
    }
    m_index = ((backwards ? m_index - 1 : m_index + 1) % n + n) % n;
    return true;
}

qint64 PreparedReport::byteSize() const
{
    QSet<const void*> seen;
    qint64 n = sizeof(*this) + pages.capacity() * qint64(sizeof(PreparedPage))
        + m_styles.capacity() * qint64(sizeof(TextStyle)) + m_styleIndex.size() * qint64(sizeof(TextStyle) + 16)
        + m_valueFormats.capacity() * qint64(sizeof(ValueFormat));
    auto string = [&](const QString& s) {
        if (s.capacity() > 0 && !seen.contains(s.constData())) {
            seen.insert(s.constData());
            n += 16 + (s.capacity() + 1) * qint64(sizeof(QChar));
        }
    };
    for (const TextStyle& st : m_styles)
        string(st.font.family);
    QSet<qint64> images;
    for (const PreparedPage& page : pages) {
        n += qint64(page.items.capacity() * sizeof(PageItem));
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
        s << quint32(images.size());
        for (const QImage& image : images) {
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
                    if (t->valueFormat != 0)
                        s << t->value;
                    s << t->derivation;
                } else if (const auto* im = std::get_if<ImageItem>(&item)) {
                    s << quint8(TagImage) << im->rect << index.value(im->image.cacheKey());
                }
            }
        }
    }
    QByteArray header = Magic;
    char buf[10];
    qToBigEndian(Version, buf);
    qToBigEndian(quint64(payload.size()), buf + 2);
    header.append(buf, 10);
    header.append(QCryptographicHash::hash(payload, QCryptographicHash::Sha256));
    if (!writeAll(device, header) || !writeAll(device, payload))
        throw ReportError(QStringLiteral("No se pudo escribir el reporte preparado: %1").arg(device.errorString()));
}

PreparedReport PreparedReport::read(QIODevice& device, const QString& source)
{
    const QByteArray data = device.readAll();
    if (data.size() < HeaderSize) {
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
    auto check = [&] {
        if (s.status() != QDataStream::Ok)
            bad(source, QStringLiteral("su contenido está incompleto o dañado"));
    };
    // Counts are checked against the bytes left, so a forged count cannot make us loop or allocate.
    auto count = [&](int minItemBytes) {
        quint32 n = 0;
        s >> n;
        check();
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
            const QSize size = reader.size();
            if (!size.isValid())
                bad(source, QStringLiteral("contiene una imagen ilegible"));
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
                    if (t.valueFormat > quint32(report.m_valueFormats.size()))
                        bad(source, QStringLiteral("hace referencia a un formato de valor que no existe"));
                    if (t.derivation > quint32(report.m_derivations.size()))
                        bad(source, QStringLiteral("hace referencia a una derivación que no existe"));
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
            check();
        }
        report.pages.append(std::move(page));
    }
    if (!s.atEnd())
        bad(source, QStringLiteral("tiene datos sobrantes"));
    return report;
}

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
    for (const OutlineEntry& e : outline)
        if (e.page >= qMax(0, first) && e.page <= last)
            part.outline.append({e.text, e.page - qMax(0, first), e.rect});
    return part;
}

} // namespace rpt

/*
 * Turns requests into byte keys and keeps their answers in a list ordered by use, with a hash from
 * key to list node. A caller builds a key, looks it up with find(), compares the mark it gets
 * back, and stores a fresh answer with put(). An empty key means "do not keep" and put() refuses
 * it, so callers can pass it on unchecked. The list, the hash and the byte total must change
 * together, which is why single entries leave only through drop().
 */
#include "appserver/AnswerCache.h"
#include <algorithm>
#include "platform/Exception.h"
#include <QRegularExpression>
#include <cstring>

namespace appserver {

namespace {

constexpr qint64 kDefaultMegabytes = 64;
// What an entry costs beyond its answer: list node, index slot, key and mark headers.
constexpr qint64 kEntryOverhead = 160;
// Distinct statement texts whose markers are kept; a report has a handful.
constexpr qsizetype kStatementsKept = 1024;

void putRaw(QByteArray& out, const void* data, qsizetype n) { out.append(static_cast<const char*>(data), n); }

template <class T>
void putNumber(QByteArray& out, T v) { putRaw(out, &v, sizeof v); }

// The length goes first so that neighbouring fields cannot run together: "ab","c" and "a","bc"
// give different keys. It counts UTF-16 units, so "ab" takes 8 bytes of length and 4 of text.
void putText(QByteArray& out, const QString& s)
{
    putNumber<qint64>(out, s.size());
    putRaw(out, s.constData(), s.size() * qsizetype(sizeof(QChar)));
}

void putBytes(QByteArray& out, const QByteArray& b)
{
    putNumber<qint64>(out, b.size());
    out.append(b);
}

// A value with its type, so that 1 (integer), 1.0 (real) and '1' (text) stay apart.
void putVariant(QByteArray& out, const Variant& v)
{
    putNumber<quint8>(out, static_cast<quint8>(v.type()));
    switch (v.type()) {
    case VarType::Empty: case VarType::Null: return;
    case VarType::SmallInt: case VarType::Integer: case VarType::ShortInt: case VarType::Byte:
    case VarType::Word: case VarType::LongWord: case VarType::Int64: case VarType::Boolean:
        // Widened to one size; the type byte written above still keeps a SmallInt 1 apart from an
        // Integer 1.
        putNumber<qint64>(out, v.toInt64());
        return;
    // As text, since the upper half of its range does not fit the signed 64 bits used above.
    case VarType::UInt64: putText(out, v.toString()); return;
    case VarType::Single: case VarType::Double: case VarType::Currency: case VarType::Date:
        putNumber<double>(out, v.toDouble());  // bit for bit: -0.0 and 0.0 stay apart too
        return;
    case VarType::OleStr: case VarType::String: case VarType::UString: putText(out, v.toString()); return;
    case VarType::Bytes: putBytes(out, v.toBytes()); return;
    case VarType::Array:
        // Bounds before elements, so equal values under another low bound, or nested differently,
        // give another key.
        putNumber<qint32>(out, v.lowBound());
        putNumber<qint32>(out, v.count());
        for (int i = v.lowBound(); i <= v.highBound(); ++i) putVariant(out, v[i]);
        return;
    }
}

// An estimate: the text "abc" counts as sizeof(Variant) + 6, and an array adds the same sum for
// each element.
qint64 variantBytes(const Variant& v)
{
    qint64 n = sizeof(Variant);
    if (v.isText()) n += v.toString().size() * qint64(sizeof(QChar));
    else if (v.type() == VarType::Bytes) n += v.toBytes().size();
    else if (v.isArray())
        for (int i = v.lowBound(); i <= v.highBound(); ++i) n += variantBytes(v[i]);
    return n;
}

}  // namespace

qint64 AnswerCache::limitFromEnvironment()
{
    bool ok = false;
    const double mb = qEnvironmentVariable("VELMORA_SERVER_CACHE_MB").trimmed().toDouble(&ok);
    // Written as !(mb >= 0) so that NaN is refused too. Values out of range fall back to the
    // default and are not clamped; "0.5" gives 524288 bytes and "0" turns reuse off.
    if (!ok || !(mb >= 0) || mb > 1024 * 1024) return kDefaultMegabytes * 1024 * 1024;
    return static_cast<qint64>(mb * 1024 * 1024);
}

void AnswerCache::setLimit(qint64 bytes)
{
    m_limit = std::max<qint64>(0, bytes);
    trim();
}

// Drops the answers only: the counters, the remembered statements and the last id given stay.
void AnswerCache::clear()
{
    m_lru.clear();
    m_index.clear();
    m_bytes = 0;
}

// The pointer leads into the list node, so it holds only until that entry is dropped, which a
// later put(), remove(), setLimit() or clear() may do.
const CachedAnswer* AnswerCache::find(const QByteArray& key, QByteArray* mark)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd()) return nullptr;
    // Moves the node to the front without copying it; the iterators held in the index stay valid.
    m_lru.splice(m_lru.begin(), m_lru, *it);
    *mark = (*it)->mark;
    return &(*it)->answer;
}

void AnswerCache::remove(const QByteArray& key)
{
    const auto it = m_index.constFind(key);
    if (it != m_index.constEnd()) drop(*it);
}

void AnswerCache::put(const QByteArray& key, const QByteArray& mark, CachedAnswer answer)
{
    // The old answer goes first, even when the new one is then refused, so an outdated one is not
    // left under the key.
    remove(key);
    if (!enabled() || key.isEmpty() || mark.isEmpty()) return;
    const qint64 bytes = sizeOf(answer) + key.size() + mark.size() + kEntryOverhead;
    // Letting it in would push out all the others and then the entry itself.
    if (bytes > m_limit) return;
    m_lru.push_front(Entry{key, mark, std::move(answer), bytes});
    m_index.insert(key, m_lru.begin());
    m_bytes += bytes;
    // The new entry survives this, being at the front and within the limit alone. With a limit of
    // 1000, 900 held and 300 added, old entries go until 1000 or less remain. The peak is taken
    // afterwards, so it leaves out the brief 1200.
    trim();
    m_stats.mostBytes = std::max(m_stats.mostBytes, m_bytes);
}

// The index entry goes before the node, because the key is read from the node.
void AnswerCache::drop(std::list<Entry>::iterator it)
{
    m_bytes -= it->bytes;
    m_index.remove(it->key);
    m_lru.erase(it);
}

void AnswerCache::trim()
{
    while (m_bytes > m_limit && !m_lru.empty()) {
        drop(std::prev(m_lru.end()));
        // Counts only answers dropped for space, not those replaced or removed by key.
        ++m_stats.evictions;
    }
}

AnswerCacheStats AnswerCache::stats() const
{
    AnswerCacheStats s = m_stats;
    s.entries = static_cast<qint64>(m_lru.size());
    s.bytes = m_bytes;
    s.limit = m_limit;
    return s;
}

bool AnswerCache::dependsOnlyOnData(const QString& sql)
{
    // The clock, chance, sequences, settings and the server's statistics change without a
    // commit; the whole text is searched, quoted parts included ('now', 'today').
    static const QRegularExpression volatileWords(
        QStringLiteral("\\b(?:now|today|tomorrow|yesterday|random|randomblob|current_date|current_time|current_timestamp"
                       "|localtime|localtimestamp|clock_timestamp|statement_timestamp|transaction_timestamp|timeofday"
                       "|gen_random_uuid|setseed|nextval|currval|lastval|current_setting|pg_\\w*|txid_\\w*)\\b"
                       "|\\b(?:date|time|datetime|julianday|strftime|unixepoch|timediff)\\s*\\("),
        QRegularExpression::CaseInsensitiveOption);
    // Errs towards not keeping: a column named random is enough to refuse. The date functions
    // count only before a parenthesis, so `SELECT date FROM t` may be kept and `SELECT date(d)
    // FROM t` may not.
    return !volatileWords.match(sql).hasMatch();
}

// The reference points into the hash, so it must not be used after another call, which may insert
// or clear.
const AnswerCache::Statement& AnswerCache::statementOf(const QString& sql)
{
    if (const auto it = m_statements.constFind(sql); it != m_statements.constEnd()) return *it;
    // Ids are never given twice, so answers kept under a forgotten statement's id stay unreachable.
    if (m_statements.size() >= kStatementsKept) m_statements.clear();
    Statement st;
    st.id = ++m_lastStatement;
    st.cacheable = dependsOnlyOnData(sql);
    for (const SqlMarker& m : parseSqlMarkers(sql)) {
        const QString name = m.name.toUpper();
        // `:a` and `:A` are one name, as the key holds each value once.
        if (!st.names.contains(name)) st.names << name;
    }
    return *m_statements.insert(sql, st);
}

QByteArray AnswerCache::statementKey(const QString& provider, const QString& sql, const TParams& params)
{
    const Statement& st = statementOf(sql);
    if (!st.cacheable) return QByteArray();
    QByteArray key("S");
    key.reserve(64);
    putText(key, provider.toUpper());
    // The id stands for the whole text and keeps keys short. It also fixes the names and their
    // order, so only types and values follow.
    putNumber<qint64>(key, st.id);
    // The values the statement binds, once per name as the drivers bind them, with their types.
    try {
        for (const QString& name : st.names) {
            const TParam* p = params.FindParam(name);
            if (!p || !p->Bound()) return QByteArray();  // the database will say what is missing
            putNumber<qint32>(key, static_cast<qint32>(p->DataType));
            putVariant(key, p->Value);
        }
    } catch (const Exception&) {
        // A value that cannot be written into the key makes the request one that is not kept, not
        // one that fails.
        return QByteArray();
    }
    return key;
}

// The leading "F" keeps these keys apart from the "S" of statements. Nothing here judges whether
// the function's answer depends on data alone; that is left to the caller.
QByteArray AnswerCache::functionKey(const QString& function, int company, const Variant& params)
{
    QByteArray key("F");
    putText(key, function.toUpper());
    putNumber<qint32>(key, company);
    try {
        putVariant(key, params);
    } catch (const Exception&) {
        return QByteArray();
    }
    return key;
}

qint64 AnswerCache::sizeOf(const CachedAnswer& answer)
{
    if (const Variant* v = std::get_if<Variant>(&answer)) return variantBytes(*v);
    const TDataPacket& p = std::get<TDataPacket>(answer);
    // Containers' allocations carry a header of their own.
    constexpr qint64 kBlock = 32;
    qint64 n = sizeof(TDataPacket) + kBlock;
    for (const TColumnInfo& c : p.Columns) n += sizeof(TColumnInfo) + kBlock + c.Name.size() * qint64(sizeof(QChar));
    n += kBlock;
    for (const QVector<Variant>& row : p.Rows) {
        // A row of three integers counts as the vector, 32 bytes of header and three times
        // sizeof(Variant).
        n += sizeof(QVector<Variant>) + kBlock;
        for (const Variant& v : row) n += variantBytes(v);
    }
    return n;
}

}  // namespace appserver

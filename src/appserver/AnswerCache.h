#pragma once
// Answers the server has already read, kept so that an identical request can be answered
// from memory while the database has not changed.
//
// Each answer is kept with the database's change mark taken no later than the answer was
// read (SQLite: the connection's data version; PostgreSQL: the snapshot the answer was read
// in). It is given back only when the mark read now is the same text: then nothing was
// committed since, so the database would answer the same. A mark that cannot be read means
// "changed". The store is bounded in bytes (an estimate of what the answers hold) and drops
// the least recently used answers first.
//
// One per server session; the server is used from one thread at a time, so no locking.
#include "platform/Data.h"
#include "platform/Variant.h"
#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <list>
#include <variant>

namespace appserver {

// What a kept answer is: the rows of a provider statement or the value of a remote function.
using CachedAnswer = std::variant<TDataPacket, Variant>;

struct AnswerCacheStats {
    qint64 reuses = 0;     // requests answered from memory
    qint64 asked = 0;      // cacheable requests that went to the database
    qint64 evictions = 0;  // answers dropped to stay within the limit
    qint64 entries = 0;
    qint64 bytes = 0;      // estimate of what the kept answers hold
    qint64 mostBytes = 0;  // the most they held at once
    qint64 limit = 0;      // 0: reuse is off
    qint64 readAhead = 0;  // of those asked, how many had been read ahead beside others
};

class AnswerCache {
public:
    // `limitBytes` 0 keeps nothing.
    explicit AnswerCache(qint64 limitBytes = 0) : m_limit(limitBytes) {}

    // The limit from VELMORA_SERVER_CACHE_MB (megabytes, 0 = off), 64 MB when unset or unreadable.
    static qint64 limitFromEnvironment();

    void setLimit(qint64 bytes);  // evicts down to the new limit at once
    bool enabled() const { return m_limit > 0; }
    void clear();

    // The answer kept under `key` (marking it used), or nullptr. The caller compares
    // `*mark` with the database's current mark before using the answer.
    const CachedAnswer* find(const QByteArray& key, QByteArray* mark);
    void remove(const QByteArray& key);
    // Keeps an answer read with `mark`; one bigger than the whole limit is not kept.
    void put(const QByteArray& key, const QByteArray& mark, CachedAnswer answer);

    void countReuse() { ++m_stats.reuses; }
    void countAsked() { ++m_stats.asked; }
    void countReadAhead() { ++m_stats.readAhead; }
    AnswerCacheStats stats() const;

    // Keys: empty when the request must not be kept (a parameter without a value, or a
    // statement whose answer may change without a change to the data, such as one that
    // reads the clock). Names compare without case, as the server finds them. A statement's
    // text is read once: its markers and whether it may be kept are remembered by text.
    QByteArray statementKey(const QString& provider, const QString& sql, const TParams& params);
    static QByteArray functionKey(const QString& function, int company, const Variant& params);
    // Whether the answer to `sql` depends only on the data in the database.
    static bool dependsOnlyOnData(const QString& sql);

    static qint64 sizeOf(const CachedAnswer& answer);

private:
    struct Entry {
        QByteArray key;
        QByteArray mark;
        CachedAnswer answer;
        qint64 bytes = 0;
    };
    struct Statement {
        qint64 id = 0;
        bool cacheable = false;
        QStringList names;  // upper case, once each, in the order of the text
    };
    const Statement& statementOf(const QString& sql);
    void drop(std::list<Entry>::iterator it);
    void trim();

    qint64 m_limit;
    qint64 m_bytes = 0;
    std::list<Entry> m_lru;  // most recently used first
    QHash<QByteArray, std::list<Entry>::iterator> m_index;
    AnswerCacheStats m_stats;
    QHash<QString, Statement> m_statements;
    qint64 m_lastStatement = 0;
};

}  // namespace appserver

#pragma once
// The report's application server: a session on the suite's database, its providers, the
// remote function and the late-bound method the report calls.
#include "appserver/AnswerCache.h"
#include "platform/RemoteServer.h"
#include <QHash>
#include <functional>
#include <memory>

namespace appserver {

class Database;

inline constexpr char16_t kServerName[] = u"VZapel.VZapelDmr";

// Identical requests (the same provider, statement text and bound values with their types;
// the same remote function with the same arguments in the same company) are answered from
// memory while the database has not changed since the answer was read (AnswerCache). The
// store's size comes from VELMORA_SERVER_CACHE_MB (0 turns reuse off); the late-bound method
// "CacheStatistics" answers its figures.
class VZapelServer final : public IRemoteServer {
public:
    VZapelServer();
    ~VZapelServer() override;

    TSessionInfo Login(const TLoginInfo& login) override;
    void Logout() override;
    bool Connected() const override { return m_db != nullptr; }
    void SetCompany(int company) override;
    int Company() const override { return m_company; }

    TDataPacket GetRecords(const QString& provider, const QString& commandText, const TParams& params) override;
    // Within a run with reuse on, the request starts on a side connection of the database
    // (PostgreSQL) and its answer is kept for the run once asked for; otherwise nothing.
    void GetRecordsAhead(const QString& provider, const QString& commandText, const TParams& params) noexcept override;
    Variant ExecRemoteFunction(const QString& name, const Variant& params) override;
    void Invoke(const QString& method, QVector<Variant*> args) override;
    // Within a run, repeated requests are answered from memory without a look at the
    // database: its one state cannot have changed.
    void BeginRun() override;
    void EndRun() noexcept override;

    AnswerCacheStats cacheStats() const { return m_cache.stats(); }
    void setCacheLimit(qint64 bytes) { m_cache.setLimit(bytes); }

private:
    Database& session() const;
    bool granted(int company) const;
    // The kept answer for `key` when the database has not changed since it was read, else
    // `fetch`'s (which gets where to put the mark it read under); only answers kept.
    CachedAnswer answer(const QByteArray& key, const std::function<CachedAnswer(QByteArray* mark)>& fetch);

    // Ends the run's reading ahead and the run itself.
    void endRun() noexcept;

    AnswerCache m_cache;
    QHash<QByteArray, quint64> m_ahead;  // the run's requests read ahead, by answer key
    std::unique_ptr<Database> m_db;
    TSessionInfo m_session;
    int m_company = 0;
};

}  // namespace appserver

#pragma once
// The report's application server: a session on the suite's database, its providers, the
// remote function and the late-bound method the report calls.
#include "platform/RemoteServer.h"
#include <memory>

namespace appserver {

class Database;

inline constexpr char16_t kServerName[] = u"VZapel.VZapelDmr";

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
    Variant ExecRemoteFunction(const QString& name, const Variant& params) override;
    void Invoke(const QString& method, QVector<Variant*> args) override;

private:
    Database& Session() const;
    bool Granted(int company) const;

    std::unique_ptr<Database> m_db;
    TSessionInfo m_session;
    int m_company = 0;
};

}  // namespace appserver

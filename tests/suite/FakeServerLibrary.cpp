// Serves one name, "Prueba.Servidor", with a server that has no session.
#include "platform/Exception.h"
#include "platform/RemoteServer.h"
#include <QString>

namespace {
// Just enough of a server to be loaded and told apart: it refuses logins with its own message and
// answers the rest with empty results.
class IdleServer : public IRemoteServer {
public:
    TSessionInfo Login(const TLoginInfo&) override { throw Exception(QStringLiteral("sin usuarios")); }
    void Logout() override {}
    bool Connected() const override { return false; }
    void SetCompany(int) override {}
    int Company() const override { return 0; }
    TDataPacket GetRecords(const QString&, const QString&, const TParams&) override { return {}; }
    Variant ExecRemoteFunction(const QString&, const Variant&) override { return Variant(); }
    void Invoke(const QString&, QVector<Variant*>) override {}
};
}

// The entry point of the library. The name must be UTF-16 text ended by a zero; a name not served
// gives null.
extern "C" __attribute__((visibility("default"))) IRemoteServer* VelmoraCreateServer(const char16_t* serverName)
{
    if (QString::fromUtf16(serverName) != QLatin1String("Prueba.Servidor")) return nullptr;
    // Handed over as a raw pointer: the caller owns the server.
    return new IdleServer;
}

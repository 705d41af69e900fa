#pragma once
// Connection to the module's application server. The server object comes from the server
// library libvelmora-appserver.so, which exports VelmoraCreateServer: the library is looked
// for in the folders of VELMORA_LIB_DIR (colon-separated) when that is set, else in the
// folder of libvelmora-suite.so. The connection owns the server object it gets.
#include "platform/RemoteServer.h"
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class SDCOMConnection : public QObject {
    Q_OBJECT
public:
    explicit SDCOMConnection(QObject* owner = nullptr, const QString& name = QString());
    ~SDCOMConnection() override;

    QString ServerGUID;  // kept for the layouts; the server is found by ServerName
    QString ServerName;  // e.g. "VZapel.VZapelDmr"

    bool Connected() const { return m_server != nullptr; }
    // true gets the server object (an Exception with a clear message when the library or
    // the server is missing); false logs out and drops it.
    void setConnected(bool connected);
    void Open() { setConnected(true); }
    void Close() { setConnected(false); }

    // The server object, connecting first when needed.
    IRemoteServer* AppServer();

    // A report run (IRemoteServer::BeginRun). Runs nest and the server hears of the outermost
    // pair only, so a command, the report it runs and a batch around both read one state.
    // beginRun() raises the server's error and then holds nothing; a disconnection ends the run.
    void beginRun();
    void endRun() noexcept;
    bool inRun() const { return m_runs > 0; }

    using ServerFactory = std::function<std::unique_ptr<IRemoteServer>(const QString& serverName)>;
    // Test seam: while set, connections get their server from it instead of the library.
    static void setServerFactory(ServerFactory factory);
    // The server library file that a connection would load now (empty when none is found).
    static QString serverLibraryPath();
    static QStringList serverLibraryFolders();

private:
    std::unique_ptr<IRemoteServer> m_server;
    int m_runs = 0;  // nesting of beginRun()
};

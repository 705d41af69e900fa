/*
 * Gets, holds and drops one server object per connection and counts the report runs nested on it.
 * Connecting takes the object from the process-wide factory when one is set; otherwise it finds
 * the library file, loads it once per path and calls its exported create function with the server
 * name. AppServer connects on demand, so beginRun may open the connection too. Dropping the
 * connection resets the run count, after which a late endRun does nothing.
 */
#include "suite/SDCOMConnection.h"
#include "platform/Exception.h"
#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>
#include <map>
#include <mutex>

namespace {
const char kLibraryName[] = "libvelmora-appserver.so";

SDCOMConnection::ServerFactory& factory()
{
    // Built on first use, so a factory can be set during static initialisation whatever the order
    // of the source files.
    static SDCOMConnection::ServerFactory f;
    return f;
}

// Loaded server libraries stay loaded: server objects and their code may outlive any one
// connection, and unloading buys nothing in a host process.
void* loadLibrary(const QString& path)
{
    static std::map<QString, void*> loaded;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    auto it = loaded.find(path);
    if (it != loaded.end()) return it->second;
    // Clears an older error, so that the text read after a failed dlopen belongs to this call.
    dlerror();
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw Exception(QStringLiteral("No se pudo cargar el servidor de aplicaciones %1: %2")
                            .arg(path, QString::fromLocal8Bit(why ? why : "error desconocido")));
    }
    loaded.emplace(path, handle);
    return handle;
}
}

SDCOMConnection::SDCOMConnection(QObject* owner, const QString& name) : QObject(owner) { setObjectName(name); }

SDCOMConnection::~SDCOMConnection()
{
    try {
        setConnected(false);
    } catch (...) {
        // A server that fails to log out while going away has nothing left to tell.
    }
}

void SDCOMConnection::setServerFactory(ServerFactory f) { factory() = std::move(f); }

QStringList SDCOMConnection::serverLibraryFolders()
{
    const QString env = qEnvironmentVariable("VELMORA_LIB_DIR");
    // Folders keep their order, and the first one holding the library wins; "/a::/b" gives /a and
    // /b.
    if (!env.trimmed().isEmpty()) return env.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    Dl_info info{};
    // The address of a function in this library leads to the file it was loaded from, and so to
    // its folder.
    if (dladdr(reinterpret_cast<void*>(&SDCOMConnection::serverLibraryFolders), &info) && info.dli_fname)
        return {QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath()};
    return {};
}

QString SDCOMConnection::serverLibraryPath()
{
    for (const QString& folder : serverLibraryFolders()) {
        const QString path = QDir(folder).absoluteFilePath(QString::fromLatin1(kLibraryName));
        if (QFileInfo::exists(path)) return path;
    }
    return QString();
}

void SDCOMConnection::setConnected(bool connected)
{
    if (connected == Connected()) return;
    if (!connected) {
        m_runs = 0;
        // Moved out before Logout: if that throws, the connection already counts as disconnected
        // and the server object is still freed.
        std::unique_ptr<IRemoteServer> server = std::move(m_server);
        if (server->Connected()) server->Logout();
        return;
    }
    if (ServerName.trimmed().isEmpty())
        throw Exception(QStringLiteral("%1: falta el nombre del servidor de aplicaciones (ServerName)").arg(objectName()));
    if (factory()) {
        m_server = factory()(ServerName);
    } else {
        const QString path = serverLibraryPath();
        if (path.isEmpty())
            throw Exception(QStringLiteral("No se encontró el servidor de aplicaciones %1 (buscado en: %2)")
                                .arg(QString::fromLatin1(kLibraryName), serverLibraryFolders().join(QStringLiteral(", "))));
        void* handle = loadLibrary(path);
        auto create = reinterpret_cast<VelmoraCreateServerFn>(dlsym(handle, "VelmoraCreateServer"));
        if (!create)
            throw Exception(QStringLiteral("%1 no es un servidor de aplicaciones: falta VelmoraCreateServer").arg(path));
        m_server.reset(create(reinterpret_cast<const char16_t*>(ServerName.utf16())));
    }
    if (!m_server)
        throw Exception(QStringLiteral("El servidor de aplicaciones \"%1\" no está disponible").arg(ServerName));
}

IRemoteServer* SDCOMConnection::AppServer()
{
    setConnected(true);
    return m_server.get();
}

void SDCOMConnection::beginRun()
{
    IRemoteServer* server = AppServer();
    // Called before the count rises, so a BeginRun that throws leaves m_runs at 0 and the next
    // beginRun asks again.
    if (m_runs == 0) server->BeginRun();
    ++m_runs;
}

void SDCOMConnection::endRun() noexcept
{
    if (m_runs == 0) return;
    // After two beginRun calls m_runs is 2: the first endRun makes it 1, and the second reaches
    // the server's EndRun.
    if (--m_runs == 0 && m_server) m_server->EndRun();
}

#include "Bench.h"
#include "suite/SDCOMConnection.h"
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace bench {

void err(const QString& s) { std::fprintf(stderr, "velmora-bench: %s\n", s.toLocal8Bit().constData()); }

double seconds(qint64 ns) { return double(ns) / 1e9; }

QString exe(const QString& name) { return QCoreApplication::applicationDirPath() + u'/' + name; }

std::unique_ptr<IRemoteServer> newServer()
{
    static const QString path = SDCOMConnection::serverLibraryPath();
    static const VelmoraCreateServerFn create = [] {
        void* lib = path.isEmpty() ? nullptr : dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        return lib ? reinterpret_cast<VelmoraCreateServerFn>(dlsym(lib, "VelmoraCreateServer")) : nullptr;
    }();
    if (!create) throw Fail{QStringLiteral("no se pudo cargar el servidor de aplicaciones %1").arg(path)};
    return std::unique_ptr<IRemoteServer>(create(u"VZapel.VZapelDmr"));
}

long statusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

namespace {
const QLatin1String kResult("RESULT ");
}

QString resultLine(const QStringList& fields) { return kResult + fields.join(u' '); }

QMap<QString, QString> parseResult(const QString& output)
{
    QMap<QString, QString> v;
    for (const QString& line : output.split(u'\n'))
        if (line.startsWith(kResult))
            for (const QString& kv : line.mid(kResult.size()).split(u' ', Qt::SkipEmptyParts))
                v.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    return v;
}

}  // namespace bench

/*
 * Opens a module library, looks up its entries by name and keeps the table only if every one was
 * found. load first drops the module already held and fills local variables, so a failure leaves
 * the loader with no handle. Entries taken from api() are valid until unload or the next load.
 */
#include "ModuleLoader.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>

ModuleLoader::~ModuleLoader() { unload(); }

bool ModuleLoader::load(const QString& path, QString* error)
{
    unload();
    // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps
    // the module's symbols from being used to resolve other libraries.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error)
            *error = QStringLiteral("No se pudo cargar el módulo %1: %2").arg(path, QString::fromLocal8Bit(dlerror()));
        return false;
    }
    VelmoraModuleApi api;
    QStringList missing;
    auto resolve = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
        // The lookup goes on after a missing name, so the error can list them all.
        if (!slot)
            missing << QString::fromLatin1(name);
    };
    resolve(api.VOpLoadDll, "VOpLoadDll");
    resolve(api.VOpLoadDllW, "VOpLoadDllW");
    resolve(api.VOpUnLoadDll, "VOpUnLoadDll");
    resolve(api.getServerGuidNet, "getServerGuidNet");
    resolve(api.getServerNameNet, "getServerNameNet");
    resolve(api.getServerPublicT, "getServerPublicT");
    resolve(api.getServerGuidNetW, "getServerGuidNetW");
    resolve(api.getServerNameNetW, "getServerNameNetW");
    resolve(api.getServerPublicTW, "getServerPublicTW");
    resolve(api.CambiarTamano, "CambiarTamano");
    resolve(api.CambiarTamanoW, "CambiarTamanoW");
    resolve(api.CambiarAltura, "CambiarAltura");
    if (!missing.isEmpty()) {
        dlclose(handle);
        if (error)
            *error = QStringLiteral("El módulo %1 no exporta: %2").arg(path, missing.join(QStringLiteral(", ")));
        return false;
    }
    m_handle = handle;
    m_api = api;
    return true;
}

void ModuleLoader::unload()
{
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
        m_api = VelmoraModuleApi{};
    }
}

QString ModuleLoader::defaultModulePath()
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    for (const QString& candidate : {exeDir + QStringLiteral("/../lib/libCZapel.so"), exeDir + QStringLiteral("/libCZapel.so")}) {
        if (QFileInfo::exists(candidate))
            return QDir::cleanPath(candidate);
    }
    // With neither file present, the first candidate is still returned, so load can name a path in
    // its error.
    return QDir::cleanPath(exeDir + QStringLiteral("/../lib/libCZapel.so"));
}

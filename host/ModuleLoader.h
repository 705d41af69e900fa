#pragma once
// Loads a report module with dlopen() and resolves its twelve entries by name, as any host does.
#include "velmora_module.h"
#include <QString>

class ModuleLoader {
public:
    ModuleLoader() = default;
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Loads the library and resolves every entry; false with the reason in error otherwise.
    bool load(const QString& path, QString* error);
    void unload();  // dlclose; the caller has called VOpUnLoadDll before
    bool loaded() const { return m_handle != nullptr; }
    const VelmoraModuleApi& api() const { return m_api; }

    // libCZapel.so beside the running program's library folder (build/lib).
    static QString defaultModulePath();

private:
    void* m_handle = nullptr;
    VelmoraModuleApi m_api;
};

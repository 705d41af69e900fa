#pragma once
// The C interface of a Velmora report module, as a host sees it after dlopen().
//
// Texts: the entries without a final W take system strings (BSTR), those with W take
// zero-terminated UTF-16, except CambiarTamanoW, which takes reference-counted UTF-16
// strings; see platform/SysString.h for both layouts and their allocators.
//
// Errors: the entries raise the module's errors as C++ exceptions of type Exception
// (platform/Exception.h), so a host written in C++ calls them inside try/catch.
#include "platform/SysString.h"
#include <cstdint>

extern "C" {
typedef uint32_t (*VOpLoadDllFn)(int32_t, BSTR protocolo, BSTR alias, BSTR servidor, BSTR usuario,
                                 BSTR clave, BSTR empresa, BSTR parametros, BSTR versionFecha);
typedef uint32_t (*VOpLoadDllWFn)(int32_t, LPCWSTR protocolo, LPCWSTR alias, LPCWSTR servidor,
                                  LPCWSTR usuario, LPCWSTR clave, LPCWSTR empresa, LPCWSTR parametros,
                                  LPCWSTR versionFecha);
typedef void (*VOpUnLoadDllFn)();
typedef BSTR (*GetServerTextFn)();
typedef LPCWSTR (*GetServerTextWFn)(LPCWSTR* out);
typedef void (*CambiarTamanoFn)(int32_t, int32_t);
typedef void (*CambiarTamanoWFn)(UnicodeStringPtr, UnicodeStringPtr);
typedef void (*CambiarAlturaFn)(int32_t);
}

// All twelve, resolved by name.
struct VelmoraModuleApi {
    VOpLoadDllFn VOpLoadDll = nullptr;
    VOpLoadDllWFn VOpLoadDllW = nullptr;
    VOpUnLoadDllFn VOpUnLoadDll = nullptr;
    GetServerTextFn getServerGuidNet = nullptr;
    GetServerTextFn getServerNameNet = nullptr;
    GetServerTextFn getServerPublicT = nullptr;
    GetServerTextWFn getServerGuidNetW = nullptr;
    GetServerTextWFn getServerNameNetW = nullptr;
    GetServerTextWFn getServerPublicTW = nullptr;
    CambiarTamanoFn CambiarTamano = nullptr;
    CambiarTamanoWFn CambiarTamanoW = nullptr;
    CambiarAlturaFn CambiarAltura = nullptr;
};

// The module's twelve entries. They hand the host's login context to the report-form
// package, create and release the module's three objects and pass size changes on.
#include "module/Parametros.h"
#include "form/UZapel.h"
#include "lookup/DLLUFORM.h"
#include "platform/Application.h"
#include "platform/SysString.h"
#include "platform/SysUtils.h"
#include "report/DZapel.h"
#include "suite/Upararep.h"
#include <QPointer>

#define VELMORA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char16_t kServerGUID[] = u"{5E2A91C4-0D7B-4F36-A8E2-71B9C3D04F6A}";
constexpr char16_t kServerName[] = u"VZapel.VZapelDmr";
constexpr char16_t kServerGUIDNet[] = u"{A04C7E19-36B2-4D85-9F1E-C2B86D3A5E07}";
constexpr char16_t kServerNameNet[] = u"VZapelBD.VZapel";
constexpr char16_t kPublicKeyToken[] = u"3be1c06d9a2f4871";

// The library unit's own reference to the form, for the size entries.
QPointer<TFrmZapel> gFormaTamano;

// Safe to call with nothing loaded, as each pointer is tested and the QPointers turn null on
// deletion. The size reference goes first, so the size entries find no form while it closes. The
// data module, created first, is released last and so exists for the form's whole life.
void releaseObjects()
{
    gFormaTamano = nullptr;
    if (FrmZapel) {
        TFrmZapel* form = FrmZapel;
        form->close();
        delete form;  // clears FrmZapel
    }
    if (Captura)
        delete Captura.data();
    if (DtmZapel)
        delete DtmZapel.data();
}

// The data module is created before the form that works with it. Captura has to exist before a
// lookup button is used, because CapturaCampo throws without it.
void CrearFormas()
{
    DtmZapel = new TDtmZapel(Application);
    FrmZapel = TForm::Create<TFrmZapel>(Application);
    Captura = new TCaptura(Application);
    gFormaTamano = FrmZapel.data();
}

uint32_t load(const QString& protocolo, const QString& alias, const QString& servidor, const QString& usuario,
              const QString& clave, const QString& empresa, const QString& parametros, const QString& versionFecha)
{
    // A second load without an unload starts over rather than leaving objects behind.
    releaseObjects();
    // The login values are stored before CrearFormas runs, so the new objects can already read
    // them while they are built.
    gStParSrv = servidor;
    gStParUsu = usuario;
    gStParPas = clave;
    gStParEmp = empresa;
    gStParHpv = parametros;
    gStAliasCnx = alias;
    if (!isBlank(gStParHpv)) {
        QStringList list;
        // This call also rewrites gStParHpv: afterwards it holds the entry that began with AND, or
        // nothing if there was none.
        SepararParametros(gStParHpv, list);
        gSlParams = list;
    }
    gStProtocolo = protocolo;
    gStServerGUID = QString::fromUtf16(kServerGUID);
    gStServerName = QString::fromUtf16(kServerName);
    gStServerGUIDNet = QString::fromUtf16(kServerGUIDNet);
    gStServerNameNet = QString::fromUtf16(kServerNameNet);
    gStPublicKeyToken = QString::fromUtf16(kPublicKeyToken);
    // Version and date arrive as one text split at the semicolon: 2.1;X gives version 2.1 and date
    // X. Without a semicolon the date is empty, and further parts are ignored.
    const QStringList parts = versionFecha.split(u';');
    gStVersionCliente = parts.value(0);
    gStFechaCliente = parts.value(1);
    CrearFormas();
    // winId() creates the native window if there is none yet; the id is narrowed to the 32 bits
    // the entries return.
    return uint32_t(FrmZapel->winId());
}

// Gives the same pointer through out, which may be null, and as the result. It points to a
// constant of the module, so the caller must neither free nor change it.
LPCWSTR storeConstant(LPCWSTR* out, const char16_t* value)
{
    if (out)
        *out = value;
    return value;
}

}  // namespace

VELMORA_EXPORT uint32_t VOpLoadDll(int32_t, BSTR protocolo, BSTR alias, BSTR servidor, BSTR usuario, BSTR clave,
                                   BSTR empresa, BSTR parametros, BSTR versionFecha)
{
    return load(qStringFromBSTR(protocolo), qStringFromBSTR(alias), qStringFromBSTR(servidor),
                qStringFromBSTR(usuario), qStringFromBSTR(clave), qStringFromBSTR(empresa),
                qStringFromBSTR(parametros), qStringFromBSTR(versionFecha));
}

VELMORA_EXPORT uint32_t VOpLoadDllW(int32_t, LPCWSTR protocolo, LPCWSTR alias, LPCWSTR servidor, LPCWSTR usuario,
                                    LPCWSTR clave, LPCWSTR empresa, LPCWSTR parametros, LPCWSTR versionFecha)
{
    return load(qStringFromWide(protocolo), qStringFromWide(alias), qStringFromWide(servidor),
                qStringFromWide(usuario), qStringFromWide(clave), qStringFromWide(empresa),
                qStringFromWide(parametros), qStringFromWide(versionFecha));
}

VELMORA_EXPORT void VOpUnLoadDll() { releaseObjects(); }

// These three return a newly allocated string that the caller has to release with SysFreeString.
VELMORA_EXPORT BSTR getServerGuidNet() { return SysAllocString(kServerGUIDNet); }
VELMORA_EXPORT BSTR getServerNameNet() { return SysAllocString(kServerNameNet); }
VELMORA_EXPORT BSTR getServerPublicT() { return SysAllocString(kPublicKeyToken); }
VELMORA_EXPORT LPCWSTR getServerGuidNetW(LPCWSTR* out) { return storeConstant(out, kServerGUIDNet); }
VELMORA_EXPORT LPCWSTR getServerNameNetW(LPCWSTR* out) { return storeConstant(out, kServerNameNet); }
VELMORA_EXPORT LPCWSTR getServerPublicTW(LPCWSTR* out) { return storeConstant(out, kPublicKeyToken); }

VELMORA_EXPORT void CambiarTamano(int32_t a, int32_t b)
{
    if (gFormaTamano)
        gFormaTamano->CambiarTamano(a, b);
}

VELMORA_EXPORT void CambiarTamanoW(UnicodeStringPtr ta, UnicodeStringPtr tb)
{
    // Both texts are converted before the form is touched, so a size is never applied by halves.
    const int a = StrToInt(qStringFromUStr(ta));
    const int b = StrToInt(qStringFromUStr(tb));
    CambiarTamano(a, b);
}

VELMORA_EXPORT void CambiarAltura(int32_t h)
{
    if (gFormaTamano)
        gFormaTamano->CambiarAltura(h);
}

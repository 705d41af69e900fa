#pragma once
// Text types of the C boundary. Hosts include this header through host/velmora_module.h.
//
// BSTR: length-prefixed UTF-16. The pointer addresses the first character; the 32-bit byte
// length stands in the four bytes before it; a zero character follows the text. A null
// BSTR is an empty text. Allocate with SysAllocString / SysAllocStringLen, free with
// SysFreeString (exported by libvelmora-suite.so).
//
// UnicodeString (reference-counted UTF-16, what CambiarTamanoW takes): the pointer
// addresses the first character; before it stand, from lowest address up:
//     uint16 codePage (1200), uint16 elemSize (2), int32 refCount, int32 length (characters)
// and a zero character follows the text. A null pointer is an empty text. A refCount of
// -1 marks a constant that is never freed. UStrNew / UStrAddRef / UStrRelease manage them.
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

typedef char16_t* BSTR;
typedef const char16_t* LPCWSTR;
typedef char16_t* UnicodeStringPtr;

BSTR SysAllocString(const char16_t* text);
BSTR SysAllocStringLen(const char16_t* text, uint32_t length);
void SysFreeString(BSTR s);
uint32_t SysStringLen(BSTR s);

UnicodeStringPtr UStrNew(const char16_t* text, int32_t length);
void UStrAddRef(UnicodeStringPtr s);
void UStrRelease(UnicodeStringPtr s);
int32_t UStrLength(UnicodeStringPtr s);

#ifdef __cplusplus
}

#include "platform/Namespace.h"
#include <QString>

PLATFORM_BEGIN_NAMESPACE

QString qStringFromBSTR(BSTR s);
QString qStringFromWide(LPCWSTR s);
QString qStringFromUStr(UnicodeStringPtr s);

PLATFORM_END_NAMESPACE
#endif

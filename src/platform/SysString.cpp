/*
 * Allocates, measures and frees two kinds of UTF-16 string whose pointer addresses the text while
 * the bookkeeping lies in front of it, and copies them into QString. A BSTR has a byte count there
 * and is freed directly; the other kind has a header with a reference count and goes with its last
 * release. The blocks begin at different distances before the text, so each kind needs its own
 * release function.
 */
#include "platform/SysString.h"
#include <cstdlib>
#include <cstring>

namespace {
struct UStrHeader {
    uint16_t codePage;
    uint16_t elemSize;
    int32_t refCount;
    int32_t length;
};
// The header takes 2 + 2 + 4 + 4 = 12 bytes, so it begins 12 bytes before the text.
UStrHeader* headerOf(UnicodeStringPtr s) { return reinterpret_cast<UStrHeader*>(s) - 1; }
}

extern "C" {

BSTR SysAllocStringLen(const char16_t* text, uint32_t length)
{
    // At this limit the text takes 0x7FFFFFE0 bytes, which still fits the 32-bit prefix.
    if (length > 0x3FFFFFF0u) return nullptr;
    auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (length + 1) * sizeof(char16_t)));
    if (!block) return nullptr;
    // The prefix counts bytes without the terminator: three characters store 6, and SysStringLen
    // answers 3.
    const uint32_t bytes = length * sizeof(char16_t);
    std::memcpy(block, &bytes, sizeof bytes);
    auto* chars = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
    if (text) std::memcpy(chars, text, bytes);
    else std::memset(chars, 0, bytes);
    chars[length] = 0;
    return chars;
}

BSTR SysAllocString(const char16_t* text)
{
    if (!text) return nullptr;
    uint32_t n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR s)
{
    if (s) std::free(reinterpret_cast<char*>(s) - sizeof(uint32_t));
}

uint32_t SysStringLen(BSTR s)
{
    if (!s) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<char*>(s) - sizeof(uint32_t), sizeof bytes);
    return bytes / sizeof(char16_t);
}

UnicodeStringPtr UStrNew(const char16_t* text, int32_t length)
{
    // An empty string is a null pointer, which UStrLength reads as 0.
    if (length <= 0) return nullptr;
    auto* h = static_cast<UStrHeader*>(std::malloc(sizeof(UStrHeader) + (length + 1) * sizeof(char16_t)));
    if (!h) return nullptr;
    *h = {1200, 2, 1, length};
    auto* chars = reinterpret_cast<char16_t*>(h + 1);
    if (text) std::memcpy(chars, text, length * sizeof(char16_t));
    chars[length] = 0;
    return chars;
}

void UStrAddRef(UnicodeStringPtr s)
{
    // A negative count marks a string that is not counted; neither this nor UStrRelease touches
    // it.
    if (s && headerOf(s)->refCount >= 0) ++headerOf(s)->refCount;
}

void UStrRelease(UnicodeStringPtr s)
{
    if (!s || headerOf(s)->refCount < 0) return;
    if (--headerOf(s)->refCount == 0) std::free(headerOf(s));
}

int32_t UStrLength(UnicodeStringPtr s) { return s ? headerOf(s)->length : 0; }
}

PLATFORM_BEGIN_NAMESPACE

QString qStringFromBSTR(BSTR s)
{
    return s ? QString::fromUtf16(s, static_cast<qsizetype>(SysStringLen(s))) : QString();
}

// Ends at the first null character, while the other two conversions go by the stored length and
// keep nulls within the text.
QString qStringFromWide(LPCWSTR s) { return s ? QString::fromUtf16(s) : QString(); }

QString qStringFromUStr(UnicodeStringPtr s)
{
    return s ? QString::fromUtf16(s, UStrLength(s)) : QString();
}

PLATFORM_END_NAMESPACE

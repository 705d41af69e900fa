// Places the thread-local block of a library loaded late 16 bytes past a page start, where
// the sanitizer runtime of GCC 12 with its __tls_get_addr interceptor reads the allocator's
// chunk header as the block's bounds; the leak check at exit then dies instead of passing.
// The process must end with 0 under the options `./velmora test --sanitize` sets.
#include <dlfcn.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
// Kept reachable: only the leak check's own survival is under test.
void* g_fillers[8192];
}

int main()
{
    void* library = dlopen(LATE_TLS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto touch = reinterpret_cast<void* (*)()>(dlsym(library, "Touch"));
    if (!touch) return 2;
    // The glibc block for a 4-byte variable comes from malloc's smallest size class, whose
    // chunks follow each other 32 bytes apart: stop one chunk before a page's offset 16.
    bool placed = false;
    for (void*& filler : g_fillers) {
        filler = std::malloc(16);
        if ((reinterpret_cast<std::uintptr_t>(filler) + 32) % 4096 == 16) {
            placed = true;
            break;
        }
    }
    // Where the block went is the allocator's choice: when not there, nothing was tested.
    if (!placed || reinterpret_cast<std::uintptr_t>(touch()) % 4096 != 16) {
        std::fprintf(stderr, "SKIPPED: the block did not land 16 bytes past a page start\n");
        return 77;
    }
    return 0;
}

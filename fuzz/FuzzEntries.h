#pragma once
// The fuzz entries: one function per input format, shared by the libFuzzer targets and the
// corpus replay test. An entry accepts any bytes; an input that the code under test must
// refuse is refused with its own error type and is fine. Anything else (a crash, another
// exception, a broken round trip) is a finding, reported as FuzzFinding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace fuzz {

struct FuzzFinding : std::logic_error {
    using std::logic_error::logic_error;
};

using Entry = void (*)(const uint8_t* data, size_t size);

void params(const uint8_t* data, size_t size);          // host parameter split
void sysUtils(const uint8_t* data, size_t size);        // date and number conversions
void commaText(const uint8_t* data, size_t size);       // comma-text split and join
void reportTemplate(const uint8_t* data, size_t size);  // report template loader
void prepared(const uint8_t* data, size_t size);        // prepared-report reader

struct Target {
    const char* name;  // also the corpus folder: fuzz/corpus/NAME
    Entry entry;
};
inline constexpr Target kTargets[] = {
    {"params", params}, {"sysutils", sysUtils}, {"commatext", commaText},
    {"template", reportTemplate}, {"prepared", prepared},
};

}  // namespace fuzz

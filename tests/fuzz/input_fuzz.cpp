// Feeds arbitrary bytes to the input reader: every input must end in targets or in a Failure of the
// error set, never in a crash, a hang or an out-of-bounds access.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "input/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)vemo::parse_targets(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const vemo::Failure&) {
    }
    return 0;
}

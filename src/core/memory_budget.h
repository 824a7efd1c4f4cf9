#pragma once
// What the process can still allocate, and the check made before the large arrays of a step.

#include <cstdint>
#include <string_view>

namespace vemo {

// Bytes this process can still obtain: the smallest of the memory the kernel reports available
// (MemAvailable), the room left under every cgroup memory limit above the process, and the room
// left under RLIMIT_AS. UINT64_MAX when none of them can be read.
std::uint64_t memory_available();

// Before allocating `bytes` for `what` (an upper-case name such as "THE TWO-ELECTRON INTEGRALS"):
// when they exceed what the process can have, writes
// "error: NOT ENOUGH MEMORY FOR <what>: <bytes> BYTES NEEDED, <available> AVAILABLE" to standard
// error and throws OutOfMemory. Sizes are passed as doubles by callers that multiply extents, so an
// overflowing product is refused instead of wrapping.
void require_memory(double bytes, std::string_view what);

}  // namespace vemo

#pragma once
// What the process can still allocate, and the check made before the large arrays of a step.

#include <cstdint>
#include <string_view>

namespace vemo {

// Bytes this process can still obtain: the smallest of the memory the kernel reports available
// (MemAvailable), the room left under every cgroup memory limit above the process, and the room
// left under RLIMIT_AS (less the linear-algebra library's buffer while it is not mapped, below).
// UINT64_MAX when none of them can be read.
std::uint64_t memory_available();

// The linear-algebra library works in buffers of its own, outside every array of ours: OpenBLAS as
// Debian builds it (0.3.21) maps 128 MiB for each worker thread as it starts the thread, before main,
// and 128 MiB for the calling thread at that thread's first level-3 or LAPACK call, and keeps each until
// the process ends (measured: the address space grows by exactly 131072 kB at the first call, on every
// kernel type, and by that and a stack per worker at start-up). A buffer it cannot map it asks for again
// without end, the thread spinning at full load: a worker then holds up the first call that uses it and
// the end of the process, where the library joins its threads.
inline constexpr std::uint64_t kLinearAlgebraBufferBytes = std::uint64_t{128} << 20;

// Under an address-space limit: waits (a few milliseconds) until the library's worker threads have
// started and returns false, after "error: NOT ENOUGH MEMORY FOR THE LINEAR-ALGEBRA BUFFERS: ..." on
// standard error, when one of them has no buffer; otherwise maps the calling thread's buffer now (one
// LAPACK call on a 1 x 1 matrix) when there is room for it. Until it is mapped, memory_available()
// keeps its room and a margin out of what it reports, which leaves about nothing when there was no
// room: the counted arrays then end the run with the memory message rather than the library spinning
// at its first call. Without a limit it only maps the buffer. Called once, before the first target.
bool prepare_linear_algebra_buffers();

// Before allocating `bytes` for `what` (an upper-case name such as "THE TWO-ELECTRON INTEGRALS"):
// when they exceed what the process can have, writes
// "error: NOT ENOUGH MEMORY FOR <what>: <bytes> BYTES NEEDED, <available> AVAILABLE" to standard
// error and throws OutOfMemory. Sizes are passed as doubles by callers that multiply extents, so an
// overflowing product is refused instead of wrapping.
void require_memory(double bytes, std::string_view what);

// An allocation that failed all the same (std::bad_alloc) or that is larger than an array can be
// (std::length_error): writes "error: NOT ENOUGH MEMORY FOR AN ALLOCATION: <bytes> BYTES NEEDED,
// <available> AVAILABLE" to standard error, with the size of the request that the program's operator new
// could not satisfy and what was available then ("MORE THAN <bytes>" when the size is not known: a
// length error, or a std::bad_alloc that no failed request of operator new precedes).
void log_failed_allocation(bool length_error);

}  // namespace vemo

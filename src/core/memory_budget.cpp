#include "core/memory_budget.h"

#include <cblas.h>
#include <lapacke.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace vemo {
namespace {

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// The value of one "Key:   123 kB" line of a /proc file, in bytes; unlimited when absent.
std::uint64_t proc_field_bytes(const char* path, std::string_view key) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
            unsigned long long kib = 0;
            if (std::sscanf(line.c_str() + key.size() + 1, "%llu", &kib) == 1) return kib * 1024;
        }
    }
    return unlimited;
}

// A cgroup file holding one number ("max" and unreadable files give unlimited).
std::uint64_t cgroup_number(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text) || text == "max") return unlimited;
    try {
        return std::stoull(text);
    } catch (...) {
        return unlimited;
    }
}

// Room left under one cgroup's limit: `limit_file` and `usage_file` inside `dir`.
std::uint64_t cgroup_dir_room(const std::string& dir, const char* limit_file, const char* usage_file) {
    std::uint64_t max = cgroup_number(dir + "/" + limit_file);
    if (max == unlimited || max >= (std::uint64_t{1} << 62)) return unlimited;  // v1 writes "no limit" as ~2^63
    std::uint64_t current = cgroup_number(dir + "/" + usage_file);
    if (current == unlimited) current = 0;
    return max > current ? max - current : 0;
}

// Room left under the memory limits of the process's cgroup and of every cgroup above it, for the
// unified hierarchy (memory.max) and for the v1 memory controller (memory.limit_in_bytes). Inside a
// container the hierarchy may be mounted at the container's own cgroup, so its root counts too.
std::uint64_t cgroup_room() {
    std::uint64_t room = unlimited;
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    while (std::getline(self, line)) {
        std::size_t first = line.find(':');
        std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        std::vector<std::pair<std::string, std::pair<const char*, const char*>>> mounts;
        if (controllers.empty()) {
            mounts = {{"/sys/fs/cgroup", {"memory.max", "memory.current"}},
                      {"/sys/fs/cgroup/unified", {"memory.max", "memory.current"}}};
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            mounts = {{"/sys/fs/cgroup/memory", {"memory.limit_in_bytes", "memory.usage_in_bytes"}}};
        } else {
            continue;
        }
        for (const auto& [mount, files] : mounts) {
            std::string level = path;
            while (true) {
                std::string dir = mount + (level == "/" ? std::string() : level);
                room = std::min(room, cgroup_dir_room(dir, files.first, files.second));
                if (level.empty() || level == "/") break;
                std::size_t slash = level.rfind('/');
                level = slash == 0 || slash == std::string::npos ? "/" : level.substr(0, slash);
            }
        }
    }
    return room;
}

std::uint64_t address_space_room() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return unlimited;
    std::uint64_t used = proc_field_bytes("/proc/self/status", "VmSize");
    if (used == unlimited) used = 0;
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// Whether the calling thread's linear-algebra buffer is mapped, and so counted in VmSize.
bool linear_algebra_buffer_mapped = false;

// The room kept under an address-space limit while it is not: the buffer and the small allocations of
// the library's first call.
constexpr std::uint64_t kLinearAlgebraReserve = kLinearAlgebraBufferBytes + (std::uint64_t{8} << 20);

// Waits, at most about 0.1 s, until every other thread of the process has been on a processor
// (/proc/self/task/TID/schedstat, time on the processor first).
void wait_for_other_threads() {
    const std::string self = std::to_string(::gettid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool all_ran = true;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            if (task.path().filename() == self) continue;
            std::ifstream schedstat(task.path() / "schedstat");
            unsigned long long on_processor = 0;
            if (schedstat >> on_processor && on_processor == 0) all_ran = false;
        }
        if (all_ran) return;
        ::usleep(1000);
    }
}

// The linear-algebra buffers the address space holds: its anonymous private read-write mappings, each
// counted in whole buffers (the kernel joins neighbouring mappings into one; before the first target
// nothing else of that kind comes near the size of a buffer: thread stacks are 8 MiB).
std::uint64_t mapped_linear_algebra_buffers() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::uint64_t buffers = 0;
    while (std::getline(maps, line)) {
        unsigned long long begin = 0, end = 0, offset = 0, inode = 0;
        char permissions[5] = {};
        char device[16] = {};
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %4s %llx %15s %llu%n", &begin, &end, permissions, &offset, device,
                        &inode, &consumed) != 6) {
            continue;
        }
        const bool named = line.find_first_not_of(' ', static_cast<std::size_t>(consumed)) != std::string::npos;
        if (std::string_view(permissions) != "rw-p" || offset != 0 || inode != 0 || named) continue;
        buffers += (end - begin) / kLinearAlgebraBufferBytes;
    }
    return buffers;
}

void log_not_enough_memory(std::string_view what, double bytes, std::uint64_t available) {
    std::ostringstream message;
    message << "NOT ENOUGH MEMORY FOR " << what << ": ";
    if (bytes < 1.8e19) {
        message << static_cast<std::uint64_t>(bytes);
    } else {
        message << bytes;
    }
    message << " BYTES NEEDED, " << available << " AVAILABLE";
    log_error(message.str());
}

// The library's LU factorisation takes the calling thread's buffer whatever the size of the matrix (its
// matrix products may not, for small matrices).
void map_calling_thread_buffer() {
    double a = 1.0;
    lapack_int pivot = 0;
    LAPACKE_dgetrf(LAPACK_ROW_MAJOR, 1, 1, &a, 1, &pivot);
    linear_algebra_buffer_mapped = true;
}

}  // namespace

bool prepare_linear_algebra_buffers() {
    if (linear_algebra_buffer_mapped) return true;
    // Without a limit no mapping fails.
    if (address_space_room() == unlimited) {
        map_calling_thread_buffer();
        return true;
    }
    const int threads = openblas_get_num_threads();
    if (threads > 1) {
        // A worker maps its buffer first thing: once all have run, a missing buffer is one that failed
        // (a few milliseconds more cover a worker that has only just begun). The calling thread's buffer
        // must not take the room of one that is about to be mapped.
        wait_for_other_threads();
        const auto workers = static_cast<std::uint64_t>(threads - 1);
        for (int attempt = 0; attempt < 20 && mapped_linear_algebra_buffers() < workers; ++attempt) ::usleep(1000);
        const std::uint64_t mapped = mapped_linear_algebra_buffers();
        if (mapped < workers) {
            log_not_enough_memory("THE LINEAR-ALGEBRA BUFFERS",
                                  static_cast<double>((workers - mapped + 1) * kLinearAlgebraBufferBytes),
                                  address_space_room());
            return false;
        }
    }
    if (address_space_room() >= kLinearAlgebraReserve) map_calling_thread_buffer();
    return true;
}

std::uint64_t memory_available() {
    std::uint64_t address_space = address_space_room();
    if (!linear_algebra_buffer_mapped && address_space != unlimited) {
        address_space = address_space > kLinearAlgebraReserve ? address_space - kLinearAlgebraReserve : 0;
    }
    return std::min({proc_field_bytes("/proc/meminfo", "MemAvailable"), cgroup_room(), address_space});
}

namespace {

// The request that operator new could not satisfy last, and what memory_available() said then (before
// the unwinding frees what the failed step held).
std::atomic<std::size_t> failed_request{0};
std::atomic<std::uint64_t> available_at_failure{0};
thread_local bool recording_failure = false;

void record_failed_request(std::size_t bytes) noexcept {
    if (recording_failure) return;  // an allocation of memory_available() itself failed
    recording_failure = true;
    failed_request.store(bytes);
    try {
        available_at_failure.store(memory_available());
    } catch (...) {
        available_at_failure.store(0);
    }
    recording_failure = false;
}

// The standard allocation loop (malloc, then the new handler while there is one); a failure throws
// std::bad_alloc, and only the failure of a throwing form is recorded (the callers of the others deal
// with it themselves).
void* allocate(std::size_t bytes, bool throwing) {
    if (bytes == 0) bytes = 1;
    while (true) {
        if (void* p = std::malloc(bytes)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            if (throwing) record_failed_request(bytes);
            throw std::bad_alloc();
        }
        handler();
    }
}

void* allocate_or_null(std::size_t bytes) noexcept {
    try {
        return allocate(bytes, false);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void log_failed_allocation(bool length_error) {
    const std::size_t bytes = length_error ? 0 : failed_request.exchange(0);
    const std::uint64_t available = bytes > 0 ? available_at_failure.load() : memory_available();
    std::ostringstream message;
    message << "NOT ENOUGH MEMORY FOR AN ALLOCATION: ";
    if (bytes > 0) {
        message << bytes;
    } else {
        message << "MORE THAN " << (length_error ? std::uint64_t{PTRDIFF_MAX} : available);
    }
    message << " BYTES NEEDED, " << available << " AVAILABLE";
    log_error(message.str());
}

void require_memory(double bytes, std::string_view what) {
    std::uint64_t available = memory_available();
    if (!(bytes >= 0) || bytes <= static_cast<double>(available)) return;
    log_not_enough_memory(what, bytes, available);
    throw Failure(Error::OutOfMemory);
}

}  // namespace vemo

// The program's allocation functions: those of the standard library (malloc, a new handler, bad_alloc)
// but for the size of a failed request, which log_failed_allocation reports. Every form that allocates
// with malloc is replaced, with every deallocation form that releases one of them, so that an
// allocation and its release always use one pair of functions (a sanitiser's runtime brings its own;
// the over-aligned forms stay the library's, a pair of their own).
void* operator new(std::size_t bytes) { return vemo::allocate(bytes, true); }
void* operator new[](std::size_t bytes) { return vemo::allocate(bytes, true); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return vemo::allocate_or_null(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return vemo::allocate_or_null(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

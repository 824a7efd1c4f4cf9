#include "core/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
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

}  // namespace

std::uint64_t memory_available() {
    return std::min({proc_field_bytes("/proc/meminfo", "MemAvailable"), cgroup_room(), address_space_room()});
}

void require_memory(double bytes, std::string_view what) {
    std::uint64_t available = memory_available();
    if (!(bytes >= 0) || bytes <= static_cast<double>(available)) return;
    std::ostringstream message;
    message << "NOT ENOUGH MEMORY FOR " << what << ": ";
    if (bytes < 1.8e19) {
        message << static_cast<std::uint64_t>(bytes);
    } else {
        message << bytes;
    }
    message << " BYTES NEEDED, " << available << " AVAILABLE";
    log_error(message.str());
    throw Failure(Error::OutOfMemory);
}

}  // namespace vemo

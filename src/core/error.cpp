/*
 * Turns failures into names and text on standard error. One macro list generates both the
 * enumerators and their names, so the two cannot drift apart. Error numbers from the system go
 * through one of two tables, one for open and one for read, because the same number can mean
 * different things in each. Log lines pass through a small stack buffer into the raw write loop,
 * with no heap allocation here, so an out-of-memory failure can still be reported.
 */
#include "core/error.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace vemo {

std::string_view error_name(Error error) {
    switch (error) {
        case Error::None: return "None";
#define VEMO_ERROR_CASE(name) \
    case Error::name: return #name;
        VEMO_ERRORS(VEMO_ERROR_CASE)
#undef VEMO_ERROR_CASE
    }
    // Reached only by a value outside the enumeration, since the list supplies a case for each
    // enumerator.
    return "Unexpected";
}

// Passing on the bare pointer works because each name is a string literal, hence null-terminated
// and alive for the whole run.
const char* Failure::what() const noexcept { return error_name(error).data(); }

namespace {

bool use_colour() {
    // Evaluated once, on first use; later changes to the environment have no effect. NO_COLOR
    // counts by its presence, even when empty.
    static const bool colour = [] {
        if (std::getenv("NO_COLOR") != nullptr) return false;
        if (isatty(2)) return true;
        return std::getenv("CLICOLOR_FORCE") != nullptr;
    }();
    return colour;
}

// Held for a whole log line, which may take several writes; write_stderr itself does not take it.
std::mutex stderr_lock;

}  // namespace

void write_stderr(std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        ssize_t n = ::write(2, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A write may be partial: if 40 of 64 bytes go out, the next pass offers the remaining 24.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void log_error(std::string_view message) {
    std::lock_guard<std::mutex> guard(stderr_lock);
    // The line goes out through a 64-byte buffer, flushed when full and at the end of the line.
    char buffer[64];
    std::size_t used = 0;
    auto put = [&](std::string_view text) {
        for (char c : text) {
            if (used == sizeof buffer) {
                write_stderr(std::string_view(buffer, used));
                used = 0;
            }
            buffer[used++] = c;
        }
    };
    if (use_colour()) {
        put("\x1b[31m\x1b[1merror\x1b[0m\x1b[2m\x1b[1m: \x1b[0m");
    } else {
        put("error: ");
    }
    put(message);
    put("\n");
    // The buffer is never empty here, as put flushes only when another byte arrives. An uncoloured
    // 56-byte message makes 7 + 56 + 1 = 64 bytes and leaves in this single write.
    write_stderr(std::string_view(buffer, used));
}

Error open_error(int e) {
    switch (e) {
        case EPERM: return Error::PermissionDenied;
        case ENOENT: return Error::FileNotFound;
        case EACCES: return Error::AccessDenied;
        case EISDIR: return Error::IsDir;
        case ENOTDIR: return Error::NotDir;
        case ENAMETOOLONG: return Error::NameTooLong;
        case ELOOP: return Error::SymLinkLoop;
        case EMFILE: return Error::ProcessFdQuotaExceeded;
        case ENFILE: return Error::SystemFdQuotaExceeded;
        case ENOMEM: return Error::SystemResources;
        case ENXIO:
        case ENODEV: return Error::NoDevice;
        case EFBIG:
        case EOVERFLOW: return Error::FileTooBig;
        case EINVAL:
        case EILSEQ: return Error::BadPathName;
        case ETXTBSY: return Error::FileBusy;
        case EBUSY: return Error::DeviceBusy;
        case EAGAIN: return Error::WouldBlock;
        case EEXIST: return Error::PathAlreadyExists;
        case EROFS: return Error::ReadOnlyFileSystem;
        case ENOSPC: return Error::NoSpaceLeft;
        case EOPNOTSUPP: return Error::FileLocksUnsupported;
        default: return Error::Unexpected;
    }
}

// ENXIO and EOVERFLOW become Unseekable here, but NoDevice and FileTooBig in open_error, so the
// tables are not interchangeable.
Error read_error(int e) {
    switch (e) {
        case EIO: return Error::InputOutput;
        case EISDIR: return Error::IsDir;
        case ENOMEM:
        case ENOBUFS: return Error::SystemResources;
        case EAGAIN: return Error::WouldBlock;
        case ENXIO:
        case ESPIPE:
        case EOVERFLOW: return Error::Unseekable;
        default: return Error::Unexpected;
    }
}

}  // namespace vemo

#include "core/io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "core/memory_budget.h"
#include "core/temporary_folder.h"

namespace vemo {

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

// False when a write fails.
bool write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A path holds bytes with a length: one with a zero byte names no file (the system call would see a
// shorter path, another file), so it fails like any other path the system rejects, with EINVAL.
int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

constexpr int kLinkLimit = 40;

bool all_digits(std::string_view text) {
    if (text.empty() || text.size() > 9) return false;  // a descriptor number fits in an int
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The descriptor of this process that `path` names as an entry of its descriptor folder, or -1: the
// folder is /proc/PID/fd or /proc/PID/task/TID/fd of this process, however it is spelt
// (/proc/self/fd, /dev/fd, /proc/thread-self/fd, a link to one of them), and the name is a number.
int descriptor_entry(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                             : std::string_view(path).substr(slash + 1);
    if (!all_digits(name)) return -1;
    char canonical[PATH_MAX];
    if (::realpath(folder_of(path).c_str(), canonical) == nullptr) return -1;
    const std::string process = "/proc/" + std::to_string(::getpid()) + "/";
    std::string_view folder(canonical);
    if (!folder.starts_with(process)) return -1;
    folder.remove_prefix(process.size());
    if (folder.starts_with("task/")) {
        folder.remove_prefix(5);
        const std::size_t end = folder.find('/');
        if (end == std::string_view::npos || !all_digits(folder.substr(0, end))) return -1;
        folder.remove_prefix(end + 1);
    }
    if (folder != "fd") return -1;
    return std::stoi(std::string(name));
}

}  // namespace

void Io::write_stdout(std::string_view bytes) {
    if (!write_all(1, bytes)) throw Failure(Error::WriteFailed);
}

std::string read_whole_file(const std::string& path) {
    int fd = open_retrying(path, O_RDONLY);
    if (fd < 0) throw Failure(open_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw Failure(Error::IsDir);
    }
    // The text grows with the file: its room is counted before the text takes it, so that a huge file
    // or an endless one (a device such as /dev/zero) ends with the memory message that names it.
    const auto count = [&](double bytes) {
        try {
            require_memory(bytes, "THE TEXT OF '" + path + "'");
        } catch (const Failure&) {
            ::close(fd);
            throw;
        }
    };
    std::string text;
    if (st.st_size > 0) {
        count(static_cast<double>(st.st_size));
        text.reserve(static_cast<std::size_t>(st.st_size));
    }
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            throw Failure(read_error(e));
        }
        if (n == 0) break;
        const std::size_t size = text.size() + static_cast<std::size_t>(n);
        if (size > text.capacity()) {
            count(std::max(2.0 * static_cast<double>(text.capacity()), static_cast<double>(size)));
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string Io::read_file(const std::string& path) {
    try {
        return read_whole_file(path);
    } catch (const Failure& failure) {
        if (failure.error != Error::OutOfMemory) log_cannot_read(path);  // the memory message names the file
        throw;
    }
}

void log_cannot_read(std::string_view path) { log_error("CANNOT READ '" + std::string(path) + "'"); }
void log_cannot_write(std::string_view path) { log_error("CANNOT WRITE '" + std::string(path) + "'"); }

Nanoseconds Io::now() const {
    struct timespec ts {};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return static_cast<Nanoseconds>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

Report& Report::operator<<(std::string_view text) {
    while (!text.empty()) {
        if (used_ == sizeof buffer_) {
            io_.write_stdout(std::string_view(buffer_, used_));
            used_ = 0;
        }
        std::size_t n = std::min(text.size(), sizeof buffer_ - used_);
        text.copy(buffer_ + used_, n);
        used_ += n;
        text.remove_prefix(n);
    }
    return *this;
}

void Report::flush() {
    std::size_t n = used_;
    used_ = 0;
    if (n > 0) io_.write_stdout(std::string_view(buffer_, n));
}

void print(Io& io, std::string_view message) {
    Report report(io);
    report << message;
    report.flush();
}

std::string followed_path(const std::string& path) {
    std::string target = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (target.find('\0') != std::string::npos) throw Failure(open_error(EINVAL));
        // The link of an open descriptor names the file or pipe behind it, not a path to write.
        if (descriptor_entry(target) >= 0) return target;
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT) return target;  // a new file, or a folder of the path that is missing
            throw Failure(open_error(errno));
        }
        if (!S_ISLNK(st.st_mode)) return target;
        if (links == kLinkLimit) throw Failure(Error::SymLinkLoop);
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link);
        if (n < 0) throw Failure(open_error(errno));
        if (static_cast<std::size_t>(n) == sizeof link) throw Failure(Error::NameTooLong);
        const std::string_view to(link, static_cast<std::size_t>(n));
        const std::size_t slash = target.rfind('/');
        if (to.starts_with('/') || slash == std::string::npos) {
            target = std::string(to);
        } else {
            target = target.substr(0, slash + 1) + std::string(to);
        }
    }
}

int path_descriptor(const std::string& path) {
    try {
        return descriptor_entry(followed_path(path));
    } catch (const Failure&) {
        return -1;
    }
}

namespace {

// The file an output file replaces, and how.
struct OutputTarget {
    std::string path;        // the path with the links of its last part followed
    int descriptor = -1;     // the open descriptor the path leads to, written through after what it holds
    bool in_place = false;   // an existing file that is not replaced: written where it is
    bool regular = false;    // and a regular file (the new content is finished in a new file first)
    bool sealed = false;     // in a folder where no new file can be made
    bool exists = false;     // an existing regular file, replaced by a new file
    mode_t mode = 0;         // its permission bits
    uid_t owner = 0;         // its owner and group
    gid_t group = 0;
};

// Throws the open error of a descriptor that cannot take a result: FileNotFound when it is not open
// (as opening its path fails), AccessDenied when it is open for reading only, IsDir for a folder.
void check_descriptor(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) throw Failure(Error::FileNotFound);
    struct stat st {};
    if (::fstat(descriptor, &st) == 0 && S_ISDIR(st.st_mode)) throw Failure(Error::IsDir);
    if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) throw Failure(Error::AccessDenied);
}

// Throws the open error of the error set without a message.
OutputTarget output_target(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw Failure(open_error(EINVAL));
    if (path.empty()) throw Failure(Error::FileNotFound);
    if (path.back() == '/') {
        // Names a folder: creating a file there fails as it does for open with O_CREAT.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 || errno == ENOENT) throw Failure(Error::IsDir);
        throw Failure(open_error(errno));
    }
    OutputTarget target;
    target.path = followed_path(path);
    target.descriptor = descriptor_entry(target.path);
    if (target.descriptor >= 0) {
        check_descriptor(target.descriptor);
        return target;
    }
    struct stat st {};
    if (::stat(target.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Failure(Error::IsDir);
        if (!S_ISREG(st.st_mode)) {
            target.in_place = true;
            if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) throw Failure(open_error(errno));
            return target;
        }
        // A file the user may not write stays refused, as a plain create would refuse it.
        if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) throw Failure(open_error(errno));
        if (st.st_nlink > 1) {
            // A new file would take this name away from the others: every name keeps the one file.
            target.in_place = target.regular = true;
            return target;
        }
        target.exists = true;
        // The permission bits; a set-user, set-group or sticky bit is not carried to new content,
        // as a write by anyone but the superuser clears the first two.
        target.mode = st.st_mode & 0777;
        target.owner = st.st_uid;
        target.group = st.st_gid;
    } else if (errno != ENOENT) {
        throw Failure(open_error(errno));
    }
    const std::string folder = folder_of(target.path);
    if (::stat(folder.c_str(), &st) != 0) throw Failure(open_error(errno));
    if (!S_ISDIR(st.st_mode)) throw Failure(Error::NotDir);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        // No new file can be made next to a writable file in a folder the user may not change: it is
        // written in place, as before.
        if (!target.exists || (errno != EACCES && errno != EPERM)) throw Failure(open_error(errno));
        target.in_place = target.regular = target.sealed = true;
    }
    return target;
}

// The folder part of a path for a new file beside it: "" or ending in '/'.
std::string folder_of_new_file(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Six characters for the name of a new file: random bytes from the kernel, or the clock and a count.
std::string random_suffix() {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::uint64_t count = 0;
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::uint64_t mix = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                            (++count * 0x9E3779B97F4A7C15ull);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = (mix >> 8) | (mix << 56);
        }
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix.push_back(letters[b % letters.size()]);
    return suffix;
}

// The longest part of a file's name kept in the name of its new file, so that the new name fits in
// the 255 bytes of a name.
constexpr std::size_t kKeptNameBytes = 200;

}  // namespace

void check_output_path(const std::string& path) {
    try {
        output_target(path);
    } catch (const Failure&) {
        log_cannot_write(path);
        throw;
    }
}

// Gives the new file `fd` the owner, group and permission bits of the file it replaces; false when it
// cannot (a user may not give a file away).
bool keep_owner_and_mode(int fd, const OutputTarget& target) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (st.st_uid != target.owner || st.st_gid != target.group) {
        const uid_t owner = st.st_uid != target.owner ? target.owner : static_cast<uid_t>(-1);
        const gid_t group = st.st_gid != target.group ? target.group : static_cast<gid_t>(-1);
        if (::fchown(fd, owner, group) != 0) return false;
    }
    return ::fchmod(fd, target.mode) == 0;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    OutputTarget target;
    try {
        target = output_target(path);
    } catch (const Failure& failure) {
        fail(failure.error);
    }
    target_ = target.path;
    if (target.descriptor >= 0) {
        // The descriptor's own open file: what it holds stays, the bytes go after it (at its offset,
        // shared with whoever opened it, or at the end when it appends).
        fd_ = ::fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) fail(errno == EBADF ? Error::FileNotFound : open_error(errno));
        return;
    }
    if (target.in_place && !target.regular) {
        open_in_place();
        return;
    }
    // The new content is finished in a new file: next to the path, or, in a folder where none can be
    // made, in the temporary root. It then replaces the file (renamed over it), or is copied into it
    // where the file has to stay the one it is (several names, an owner or group the new file cannot
    // have, a folder that takes no new file).
    if (!create_new_file(target.sealed ? temporary_root() + "/" : folder_of_new_file(target_))) {
        open_in_place();  // no room for a new file anywhere: written where it is, as before
        return;
    }
    copy_in_ = target.in_place || (target.exists && !keep_owner_and_mode(fd_, target));
}

bool OutputFile::create_new_file(const std::string& folder) {
    const std::size_t slash = target_.rfind('/');
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    for (int attempt = 0;; ++attempt) {
        const std::string candidate = folder + "." + name.substr(0, kKeptNameBytes) + ".vemo-" + random_suffix();
        const SignalsBlocked blocked;
        // 0666 before the umask and the folder's default permissions, as a plain create of the path.
        fd_ = open_retrying(candidate, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd_ >= 0) {
            temporary_ = candidate;
            slot_ = enter_unfinished_file(temporary_);
            return true;
        }
        if (errno != EEXIST) break;
        if (attempt == 99) fail(open_error(errno));
    }
    if (folder_of_new_file(target_) == folder) fail(open_error(errno));
    return false;
}

// Copies the finished new file into the file at its path, where it is: the file keeps its inode, and
// with it every name, its owner, group and mode. The ending signals wait meanwhile and the room is
// reserved first, so that neither a signal nor a full disk leaves the file with part of the new content.
void OutputFile::copy_into_target() {
    const SignalsBlocked blocked;
    const int in = open_retrying(temporary_, O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(open_error(errno));
    const int out = open_retrying(target_, O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        fail(open_error(e));
    }
    const auto give_up = [&](Error error) {
        ::close(in);
        ::close(out);
        fail(error);
    };
    struct stat st {};
    if (::fstat(in, &st) != 0) give_up(Error::WriteFailed);
    const off_t size = st.st_size;
    if (size > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        give_up(Error::WriteFailed);
    }
    std::string chunk(std::size_t{1} << 20, '\0');
    for (off_t at = 0; at < size;) {
        const ssize_t got = ::pread(in, chunk.data(), chunk.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) give_up(Error::WriteFailed);
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(out, chunk.data() + done, static_cast<std::size_t>(got - done), at + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) give_up(Error::WriteFailed);
            done += put;
        }
        at += got;
    }
    if (::ftruncate(out, size) != 0) give_up(Error::WriteFailed);
    ::close(in);
    if (::close(out) != 0 && errno != EINTR) fail(Error::WriteFailed);
    ::unlink(temporary_.c_str());
    leave_unfinished_file(slot_);
    temporary_.clear();
    slot_ = -1;
}

void OutputFile::open_in_place() {
    fd_ = open_retrying(target_, O_WRONLY | O_TRUNC);
    if (fd_ < 0) fail(open_error(errno));
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temporary_.empty()) return;
    const SignalsBlocked blocked;
    ::unlink(temporary_.c_str());
    leave_unfinished_file(slot_);
    temporary_.clear();
    slot_ = -1;
}

void OutputFile::fail(Error error) {
    discard();
    log_cannot_write(path_);
    throw Failure(error);
}

void OutputFile::write(std::string_view bytes) {
    buffer_.append(bytes);
    maybe_flush();
}

void OutputFile::maybe_flush() {
    if (buffer_.size() >= (1u << 16)) write_out();
}

void OutputFile::write_out() {
    if (!write_all(fd_, buffer_)) fail(Error::WriteFailed);
    buffer_.clear();
}

void OutputFile::close() {
    write_out();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(Error::WriteFailed);
    if (temporary_.empty()) return;
    if (copy_in_) {
        copy_into_target();
        return;
    }
    const SignalsBlocked blocked;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(open_error(errno));
    leave_unfinished_file(slot_);
    temporary_.clear();
    slot_ = -1;
}

void write_matrix_header(OutputFile& file, std::uint64_t rows, std::uint64_t cols) {
    std::string& buffer = file.buffer();
    buffer.append(format_integer(rows));
    buffer.push_back(' ');
    buffer.append(format_integer(cols));
    buffer.push_back('\n');
    file.maybe_flush();
}

void print_duration_line(Io& io, Nanoseconds duration) {
    Report report(io);
    report << format_duration(duration) << "\n";
    report.flush();
}

void print_gradient_element(Io& io, const GradientElement& e) {
    Report report(io);
    report << "DERIVATIVE OF ATOM " << format_integer(e.atom, 2, '0') << " (" << pad(e.symbol, 2)
           << ") IN DIRECTION " << format_integer(e.direction) << ": " << format_fixed(e.value, 14, 20) << "\n";
    report.flush();
}

void print_hessian_element(Io& io, const HessianElement& e) {
    Report report(io);
    report << "SECOND DERIVATIVE OF ATOM " << format_integer(e.atom, 2, '0') << " (" << pad(e.symbol, 2)
           << ") IN DIRECTION " << format_integer(e.direction1) << " AND " << format_integer(e.direction2)
           << ": " << format_fixed(e.value, 14, 20) << "\n";
    report.flush();
}

}  // namespace vemo

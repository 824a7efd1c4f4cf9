#include "core/io.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"

namespace vemo {

namespace {

void write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure(Error::WriteFailed);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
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

}  // namespace

void Io::write_stdout(std::string_view bytes) { write_all(1, bytes); }

std::string Io::read_file(const std::string& path) {
    int fd = open_retrying(path, O_RDONLY);
    if (fd < 0) throw Failure(open_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw Failure(Error::IsDir);
    }
    std::string text;
    if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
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
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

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

OutputFile::OutputFile(const std::string& path) {
    fd_ = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd_ < 0) throw Failure(open_error(errno));
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OutputFile::write(std::string_view bytes) {
    buffer_.append(bytes);
    maybe_flush();
}

void OutputFile::maybe_flush() {
    if (buffer_.size() >= (1u << 16)) write_out();
}

void OutputFile::write_out() {
    write_all(fd_, buffer_);
    buffer_.clear();
}

void OutputFile::close() {
    write_out();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw Failure(Error::WriteFailed);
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

#pragma once
// The output channel: standard output, files and the wall clock, created once by `main` and passed
// by reference to everything that reads or writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/format.h"

namespace vemo {

class Io {
public:
    virtual ~Io() = default;

    // Writes all bytes to standard output, repeating interrupted calls; throws WriteFailed.
    virtual void write_stdout(std::string_view bytes);

    // Reads a whole file; throws the open or read error of the error set (IsDir for a directory).
    std::string read_file(const std::string& path);

    // Wall clock (CLOCK_REALTIME) in nanoseconds; 0 when it cannot be read.
    Nanoseconds now() const;
};

// One report message on standard output: built in a 4096-byte buffer, written out whenever the buffer
// fills and at `flush()`, which ends the message. A failed write throws WriteFailed.
class Report {
public:
    explicit Report(Io& io) : io_(io) {}
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    Report& operator<<(std::string_view text);
    Report& operator<<(char c) { return *this << std::string_view(&c, 1); }
    void flush();

private:
    Io& io_;
    char buffer_[4096];
    std::size_t used_ = 0;
};

// Writes one flushed message.
void print(Io& io, std::string_view message);

// A text file created (or truncated) for writing, buffered. `close()` writes out the rest and closes
// it; every failed write throws WriteFailed. The destructor closes quietly when `close()` was not
// called (on a failure path).
class OutputFile {
public:
    // Throws the open error of the error set.
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    void write(std::string_view bytes);
    // The buffer that `write` appends to; callers may append formatted text directly, then call
    // `maybe_flush()`.
    std::string& buffer() { return buffer_; }
    void maybe_flush();
    void close();

private:
    void write_out();
    int fd_ = -1;
    std::string buffer_;
};

// The header line of matrix text files and of every file that shares their layout (time series,
// complex series, wavefunction files): "ROWS COLS\n" appended to the file's buffer, which drains to
// the file only when full; it does not close.
void write_matrix_header(OutputFile& file, std::uint64_t rows, std::uint64_t cols);

// The duration of a computing step printed after its label: the duration notation and "\n".
void print_duration_line(Io& io, Nanoseconds duration);

// "DERIVATIVE OF ATOM 00 ( H) IN DIRECTION 2:    -0.01230000000000\n"
struct GradientElement {
    std::uint64_t atom;
    std::string_view symbol;
    std::uint64_t direction;
    double value;
};
void print_gradient_element(Io& io, const GradientElement& element);

// "SECOND DERIVATIVE OF ATOM 12 (Cl) IN DIRECTION 0 AND 1:     0.50000000000000\n"
struct HessianElement {
    std::uint64_t atom;
    std::string_view symbol;
    std::uint64_t direction1;
    std::uint64_t direction2;
    double value;
};
void print_hessian_element(Io& io, const HessianElement& element);

}  // namespace vemo

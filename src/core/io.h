#pragma once
// The output channel: standard output, files and the wall clock, created once by `main` and passed
// by reference to everything that reads or writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/format.h"

namespace vemo {

class Io {
public:
    virtual ~Io() = default;

    // Writes all bytes to standard output, repeating interrupted calls; throws WriteFailed.
    virtual void write_stdout(std::string_view bytes);

    // Reads a whole file; when it cannot, writes "CANNOT READ 'path'" on standard error and throws the
    // open or read error of the error set (IsDir for a directory).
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

// A whole file read without a message: throws the open or read error of the error set (IsDir for a
// directory).
std::string read_whole_file(const std::string& path);

// The lines written on standard error before the error of a file that cannot be read or written.
void log_cannot_read(std::string_view path);   // "CANNOT READ 'path'"
void log_cannot_write(std::string_view path);  // "CANNOT WRITE 'path'"

// `path` with the symbolic links of its last part followed (to the file a write creates or replaces),
// also when the link points to a file that does not exist yet. A link that is an entry of this
// process's descriptor folder (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is where following stops: it
// names an open descriptor. Throws the open error of the error set (SymLinkLoop after 40 links)
// without a message.
std::string followed_path(const std::string& path);

// The open descriptor of this process that `path` leads to through the links of its last part
// (/dev/stdout is 1, /dev/fd/N and /proc/self/fd/N are N), or -1 for any other path and for one that
// cannot be followed.
int path_descriptor(const std::string& path);

// The folder of the file at `path`: everything before its last '/', "." for a bare name, "/" for a
// file at the root.
std::string folder_of(const std::string& path);

// Checks that an output file can be written at `path` before anything is computed for it: its
// folder exists and is writable, and an existing file there is not a folder and is writable; a path
// that leads to a descriptor needs it open for writing. Throws the open error (FileNotFound for a
// missing folder or a descriptor that is not open, NotDir, AccessDenied, IsDir, ...) after the
// message "CANNOT WRITE 'path'".
void check_output_path(const std::string& path);

// A text file written for a path, buffered. The bytes go to a new file next to the path (".NAME.vemo-"
// and six random characters, in the same folder) that `close()` renames over the path once everything
// is written: until then the old file at the path stays as it was, and a failure, or a signal that
// ends the run (see core/temporary_folder.h), removes the new file. A symbolic link at the path is
// followed: the file it points to is replaced. The new file has the owner, group and permission bits
// of the file it replaces, or those of a plain create (0666 less the process umask) for a new path.
// Written in place instead (truncated, then written): an existing file that is not a regular file (a
// device such as /dev/null, a named pipe), a file with more than one name (hard links), a file whose
// owner or group the new file could not be given, and a writable file in a folder the user may not
// write. A path that leads to an open descriptor (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N) is written through that descriptor, at its own position: nothing is truncated or
// renamed, so a log it appends to keeps what it holds, and the bytes follow the report lines written
// before them.
// Every failure writes "CANNOT WRITE 'path'" on standard error and throws: the open error of the error
// set when the file cannot be created, WriteFailed when a write fails (beyond the file-size limit
// too).
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Without `close()` (on a failure path): closes and removes the new file; the path is untouched.
    ~OutputFile();

    void write(std::string_view bytes);
    // The buffer that `write` appends to; callers may append formatted text directly, then call
    // `maybe_flush()`.
    std::string& buffer() { return buffer_; }
    void maybe_flush();
    // Writes out the rest, closes the file and puts it at its path.
    void close();

private:
    void write_out();
    // A new file for the content in `folder` ("" or ending in '/'); false when none can be made there
    // and the folder is not the path's own (whose failure is the path's error).
    bool create_new_file(const std::string& folder);
    void copy_into_target();
    void open_in_place();
    [[noreturn]] void fail(Error error);
    void discard();
    std::string path_;       // as given, for the messages
    std::string target_;     // the file that is replaced
    std::string temporary_;  // the new file; empty when writing in place or through a descriptor, or once renamed
    bool copy_in_ = false;   // the new file is copied into the file at its path instead of renamed over it
    int slot_ = -1;          // entry of the new file in the signal handler's registry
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

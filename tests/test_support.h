#pragma once
// Shared helpers of the unit tests.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/io.h"

namespace vemo::testing {

// True when the tests (and with them vemo, built with the same flags) run under AddressSanitizer, which
// reserves terabytes of address space for its shadow memory at start-up (no run under an address-space
// limit can start) and ends the process at an allocation it cannot make. GCC says so with
// __SANITIZE_ADDRESS__, Clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The error a call fails with, or Error::None when it returns.
template <class Call>
Error error_of(Call&& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure.error;
    }
    return Error::None;
}

// An output channel that collects standard output in a string.
struct StringIo : Io {
    std::string out;
    void write_stdout(std::string_view bytes) override { out.append(bytes); }
};

// A fresh temporary directory that is removed with everything in it when the object goes away;
// the working directory is moved into it for the object's lifetime when `enter` is true.
class TempDir {
public:
    explicit TempDir(bool enter = false) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vemo-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        if (enter) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~TempDir() {
        if (!previous_.empty()) std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A matrix file read back: its header counts and every value, row by row.
struct MatrixText {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> values;
    double operator()(std::size_t i, std::size_t j) const { return values[i * cols + j]; }
};

inline MatrixText read_matrix_text(const std::string& path) {
    std::ifstream in(path);
    MatrixText m;
    in >> m.rows >> m.cols;
    double v;
    while (in >> v) m.values.push_back(v);
    return m;
}

// Reference values computed outside vemo (tests/reference, whose README says where each comes from).
inline std::string reference_path(std::string_view relative) {
    return std::string(VEMO_SOURCE_DIR) + "/tests/reference/" + std::string(relative);
}

// The built-in basis sets as Gaussian 94 files (data/basis).
inline std::string basis_file_path(std::string_view relative) {
    return std::string(VEMO_SOURCE_DIR) + "/data/basis/" + std::string(relative);
}

// Collects what is written to file descriptor 2 while the object lives.
class StderrCapture {
public:
    StderrCapture() : path_(dir_.file("stderr")) {
        saved_ = dup(2);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    // Stops the capture and returns what was written.
    std::string text() {
        restore();
        return read_text(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

}  // namespace vemo::testing

#include "driver/run.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <fftw3.h>
#include <openblas_config.h>
#include <xc.h>

#include "bridge/integral_bridge.h"
#include "core/error.h"
#include "core/format.h"
#include "core/io.h"
#include "core/memory_budget.h"
#include "core/temporary_folder.h"
#include "driver/dispatch.h"
#include "driver/run_files.h"
#include "input/parse.h"

namespace vemo {

namespace {

constexpr std::string_view program_version = "v0.9.1";

// Removes every leading and trailing byte that occurs in `set`.
std::string_view trim(std::string_view text, std::string_view set) {
    while (!text.empty() && set.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && set.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    // The result is a view into the caller's characters and must not outlive them; it is empty
    // when every byte is in the set.
    return text;
}

std::string toolchain_line() {
    std::string line;
#if defined(__clang__)
    // Clang is tested first because it defines __GNUC__ as well.
    line = "CLANG: v" + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
           std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    line = "GCC: v" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
           std::to_string(__GNUC_PATCHLEVEL__);
#else
    line = "C++: v0.0.0";
#endif
    line += ", VEMO: ";
    line += program_version;
    line += "\n\n";
    return line;
}

void write_banner(Io& io) {
    print(io, toolchain_line());
    // The second argument is a set of characters, not a prefix: " OpenBLAS 1.2.3 " becomes
    // "1.2.3", since digits and dots are not in the set.
    print(io, "OPENBLAS: v" + std::string(trim(OPENBLAS_VERSION, " OpenBLAS")) + ", ");
    print(io, "FFTW: v" + std::string(trim(fftw_version, "ftw-")) + ", ");
    print(io, "LIBINT: v" + std::string(integral_library_version()) + ", LIBXC: v" + xc_version_string() + "\n");
}

// Raises the soft stack limit to 16 MiB (never above the hard limit); failures are ignored.
void raise_stack_limit() {
    constexpr rlim_t wanted = 16u * 1024u * 1024u;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
    // An unlimited or already larger soft limit is left alone, so this never lowers it.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlim_t target = wanted;
        // With a soft limit of 8 MiB and a hard limit of 10 MiB the target becomes 10 MiB, as an
        // unprivileged process cannot go above the hard limit.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < target) target = limit.rlim_max;
        limit.rlim_cur = target;
        setrlimit(RLIMIT_STACK, &limit);
    }
}

// A real handler, unlike SIG_IGN, is reset to the default action in a program started through
// exec.
void ignore_signal(int) {}

// Empty handlers for SIGPIPE, SIGIO and SIGXFSZ for the lifetime of the object, so that a write to a
// closed pipe, or beyond the file-size limit (ulimit -f), fails with an error (EPIPE, EFBIG) instead of
// ending the process: the writer reports it as the failed write of its file. The previous handlers are
// put back after.
class SignalGuard {
public:
    SignalGuard() {
        struct sigaction action {};
        action.sa_handler = ignore_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, &previous_pipe_);
        sigaction(SIGIO, &action, &previous_io_);
        sigaction(SIGXFSZ, &action, &previous_file_size_);
    }
    ~SignalGuard() {
        sigaction(SIGPIPE, &previous_pipe_, nullptr);
        sigaction(SIGIO, &previous_io_, nullptr);
        sigaction(SIGXFSZ, &previous_file_size_, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    struct sigaction previous_pipe_ {};
    struct sigaction previous_io_ {};
    struct sigaction previous_file_size_ {};
};

}  // namespace

std::vector<InputFile> read_input_files(const std::vector<std::string>& paths) {
    std::vector<InputFile> files;
    for (const std::string& path : paths) {
        InputFile& file = files.emplace_back();
        file.path = path;
        std::string text;
        try {
            text = read_whole_file(path);
        } catch (const Failure& failure) {
            if (failure.error == Error::FileNotFound) {
                file.missing = true;
                continue;
            }
            file.failure = std::current_exception();
            file.read_failed = failure.error != Error::OutOfMemory;  // the memory message names the file
            break;
        } catch (...) {
            file.failure = std::current_exception();
            break;
        }
        try {
            file.targets = parse_targets(text);
        } catch (...) {
            file.failure = std::current_exception();
            break;
        }
    }
    return files;
}

void check_input_files(const std::vector<InputFile>& files) {
    std::vector<std::string> paths;
    std::vector<InputTargets> targets;
    for (const InputFile& file : files) {
        paths.push_back(file.path);
        // A missing or failed file adds its path but no targets. A path conflict found here ends
        // the run before any stored failure is reported.
        targets.push_back({file.path, file.targets});
    }
    check_result_paths(paths, targets);
}

void run_input_file(Io& io, const InputFile& file) {
    if (file.missing) {
        print(io, "\nINPUT FILE '" + file.path + "' NOT FOUND\n");
        // Returning normally means a missing file alone does not change the exit status.
        return;
    }
    if (file.failure) {
        if (file.read_failed) log_cannot_read(file.path);
        // This leaves the loop in run_main, whose handlers choose the message and the status.
        std::rethrow_exception(file.failure);
    }
    for (std::size_t i = 0; i < file.targets.size(); ++i) {
        // Targets are numbered from 1, as in "input.json/#1", the same label the path check uses
        // in its messages.
        print(io, "\nRUNNING TARGET: " + file.path + "/#" + format_integer(i + 1) + "\n");
        run_target(io, file.targets[i]);
    }
}

int run_main(int argc, char** argv) {
    raise_stack_limit();
    SignalGuard signals;
    const TemporaryFolderSignals temporary_folder_signals;
    Io io;
    const Nanoseconds start = io.now();
    try {
        write_banner(io);
        if (!prepare_linear_algebra_buffers()) {
            // A worker thread of the linear-algebra library without its buffer spins until the process
            // ends, and the library joins its threads at the end: only an immediate exit ends the run.
            log_error(error_name(Error::OutOfMemory));
            std::_Exit(1);
        }
        std::vector<std::string> paths;
        if (argc >= 2) {
            for (int i = 1; i < argc; ++i) paths.emplace_back(argv[i]);
        } else {
            paths.emplace_back("input.json");
        }
        // Option records live until the program ends: consumers may keep references into them.
        const std::vector<InputFile> files = read_input_files(paths);
        check_input_files(files);
        for (const InputFile& file : files) run_input_file(io, file);
        const Nanoseconds end = io.now();
        print(io, "\nTOTAL EXECUTION TIME: " + format_duration(end - start) + "\n");
        return 0;
    } catch (const Failure& failure) {
        log_error(error_name(failure.error));
        return 1;
    } catch (const std::bad_alloc&) {
        log_failed_allocation(false);
        log_error(error_name(Error::OutOfMemory));
        return 1;
    } catch (const std::length_error&) {
        // An array larger than the allocator can even describe.
        log_failed_allocation(true);
        log_error(error_name(Error::OutOfMemory));
        return 1;
    } catch (const LibraryFailure& failure) {
        write_stderr(failure.message + "\n");
        return 2;
    }
}

}  // namespace vemo

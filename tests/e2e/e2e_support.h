#pragma once
// Runs the vemo executable on input files in a temporary directory and collects what it printed.

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace vemo::testing {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    bool timed_out = false;  // run_vemo_limited ended the run after its time limit
};

// Runs `vemo ARGS` in `dir` through the shell; `prefix` goes before the command (environment settings).
inline RunResult run_vemo(const TempDir& dir, const std::string& args, const std::string& prefix = "") {
    std::string out = dir.file(".stdout");
    std::string err = dir.file(".stderr");
    std::string command = "cd '" + dir.path().string() + "' && env -u NO_COLOR -u CLICOLOR_FORCE " + prefix + " '" +
                          VEMO_EXECUTABLE + "' " + args + " 2>'" + err + "' >'" + out + "'";
    RunResult result;
    int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
}


// Runs `vemo ARGS` in `dir` like run_vemo, with the resource `resource` (RLIMIT_FSIZE, RLIMIT_AS) limited
// to `limit` bytes in the child. SIGXFSZ is ignored there, so that a write beyond a file-size limit
// fails as a full disk makes it fail, unless `file_size_signal` is SIG_DFL (as a shell's `ulimit -f`
// leaves it); the linear-algebra library gets `blas_threads` threads (one by default, whose buffers fit
// in a small address space). `status` is -1 when the run ends by a signal. With `seconds` > 0 a run
// still going after that long is killed (SIGKILL) and marked `timed_out`, so that a run that hangs
// fails its test instead of holding up the suite.
inline RunResult run_vemo_limited(const TempDir& dir, const std::vector<std::string>& args, int resource,
                                  rlim_t limit, sighandler_t file_size_signal = SIG_IGN, int seconds = 0,
                                  int blas_threads = 1) {
    const std::string out = dir.file(".stdout");
    const std::string err = dir.file(".stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        unsetenv("NO_COLOR");
        unsetenv("CLICOLOR_FORCE");
        setenv("OPENBLAS_NUM_THREADS", std::to_string(blas_threads).c_str(), 1);
        signal(SIGXFSZ, file_size_signal);
        const struct rlimit lowered = {limit, limit};
        if (setrlimit(resource, &lowered) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>("vemo")};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(VEMO_EXECUTABLE, argv.data());
        _exit(127);
    }
    RunResult result;
    int raw = 0;
    if (pid > 0) {
        // Polled every 10 ms up to the deadline (at most seconds * 100 polls).
        for (long polls = 0;; ++polls) {
            const pid_t ended = waitpid(pid, &raw, seconds > 0 ? WNOHANG : 0);
            if (ended == pid) {
                if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
                break;
            }
            if (ended < 0) break;
            if (polls >= 100L * seconds) {
                kill(pid, SIGKILL);
                waitpid(pid, &raw, 0);
                result.timed_out = true;
                break;
            }
            usleep(10000);
        }
    }
    result.out = read_text(out);
    result.err = read_text(err);
    return result;
}

// Replaces every duration in the notation of the timing lines by "<T>", so that reports can be
// compared as text.
inline std::string mask_durations(const std::string& text) {
    static const std::regex duration(R"((-?([0-9]+[ywdhm])*([0-9]+(\.[0-9]+)?(s|ms|us|ns))|-?([0-9]+[ywdhm])+)(?=\n| *\|| *$| ))");
    return std::regex_replace(text, duration, "<T>");
}

// Masks the printed values that are rounding noise of a quantity that is zero, whose digits depend on
// the linear-algebra kernels of the processor: a scientific field below 1e-12 (0.000e0 included) with
// its padding becomes " <0>", and a fixed-notation zero printed with a minus sign loses the sign.
inline std::string mask_rounding_noise(const std::string& text) {
    static const std::regex tiny(R"( +(0\.0+e0|-?[0-9]\.[0-9]+e-(1[2-9]|[2-9][0-9]|[1-9][0-9]{2}))(?= |\n))");
    static const std::regex negative_zero(R"(-(0\.0+)(?![0-9]))");
    return std::regex_replace(std::regex_replace(text, tiny, " <0>"), negative_zero, " $1");
}

}  // namespace vemo::testing

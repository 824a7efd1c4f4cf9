#pragma once
// Runs the vemo executable on input files in a temporary directory and collects what it printed.

#include <regex>
#include <string>
#include <sys/wait.h>

#include "test_support.h"

namespace vemo::testing {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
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

// The private temporary folders seen from outside: an unusable TMPDIR is named before its error, no
// folder outlives a run that a signal ends during a finite-difference derivative (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, a timer's, a real-time signal, abort: every signal whose standard action
// ends the process), and a result file that is being written when one comes leaves the old file as it
// was.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vemo::testing {
namespace {

const char* const kWater = "3\nwater\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n";

TEST(TemporaryFolders, AnUnusableTmpdirIsNamedBeforeTheError) {
    const std::string basis_file = std::string(VEMO_SOURCE_DIR) + "/data/basis/sto-3g.g94";
    struct Case {
        const char* target;  // the temporary folder of a built-in set, or of the displaced geometries
        bool tmpdir_is_file;
        const char* error;
    };
    const std::string integrals = R"({"molecular_integrals": {"system": "m.xyz", "basis": "builtin:sto-3g"}})";
    const std::string gradient = R"({"hartree_fock": {"system": "m.xyz", "basis": ")" + basis_file +
                                 R"(", "gradient": {"numeric": {}}}})";
    const Case cases[] = {
        {integrals.c_str(), false, "FileNotFound"},
        {integrals.c_str(), true, "NotDir"},
        {gradient.c_str(), false, "FileNotFound"},
        {gradient.c_str(), true, "NotDir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + (c.tmpdir_is_file ? " | file" : " | missing"));
        TempDir dir;
        write_text(dir.file("m.xyz"), "2\n\nH 0 0 0\nH 0 0 0.74\n");
        const std::string tmpdir = dir.file("tmp");
        if (c.tmpdir_is_file) write_text(tmpdir, "a file\n");
        write_text(dir.file("in.json"), std::string(R"({"vemo": [)") + c.target + "]}");
        const RunResult r = run_vemo(dir, "in.json", "TMPDIR='" + tmpdir + "/'");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: CANNOT CREATE A TEMPORARY FOLDER IN TMPDIR '" + tmpdir + "'\nerror: " + c.error + "\n");
    }
}

// Signals whose standard action ends the process: from a terminal, from kill, from timers and limits,
// real-time ones, and two of a fault (those that no sanitizer handles itself, so that the run's own
// handler sees them in every build).
std::vector<int> ending_signals() {
    return {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGABRT, SIGUSR1,  SIGUSR2, SIGALRM,
            SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR, SIGRTMIN, SIGRTMAX};
}

// Starts vemo on `input` in `dir` with TMPDIR = `tmpdir`, signals as the system's defaults have them
// and no core file.
pid_t start_vemo(const TempDir& dir, const std::string& input, const std::string& tmpdir) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    for (const int signal_number : ending_signals()) signal(signal_number, SIG_DFL);
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl(VEMO_EXECUTABLE, "vemo", input.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

// True while a displaced geometry's file exists in its folder under `tmpdir`.
bool holds_displaced_geometry(const std::filesystem::path& tmpdir) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(tmpdir, ignored)) {
        if (entry.path().filename().string().starts_with("vemo-displaced-") &&
            !std::filesystem::is_empty(entry.path(), ignored)) {
            return true;
        }
    }
    return false;
}

// Waits until `ready` holds for the run `pid`, then sends it `signal_number` and waits for its end;
// true when it ended by that signal. A run that ends before `ready` holds fails the test.
template <class Ready>
bool stopped_by_signal(pid_t pid, int signal_number, const TempDir& dir, Ready&& ready) {
    int status = 0;
    while (!ready()) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ADD_FAILURE() << "the run ended before it was stopped: " << read_text(dir.file(".stderr"));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, signal_number);
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
}

TEST(TemporaryFolders, EverySignalThatEndsTheRunRemovesThemAndEndsItBySignal) {
    for (const int signal_number : ending_signals()) {
        SCOPED_TRACE(strsignal(signal_number));
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "tmp");
        write_text(dir.file("water.xyz"), kWater);
        // 163 reruns, each with its own built-in basis folder: seconds, long enough to be stopped.
        write_text(dir.file("in.json"), R"({"vemo": [{"hartree_fock": {"system": "water.xyz",
            "basis": "builtin:6-31g", "hessian": {"numeric": {"step": 1e-3}}}}]})");
        const pid_t pid = start_vemo(dir, "in.json", dir.file("tmp"));
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(stopped_by_signal(pid, signal_number, dir,
                                        [&] { return holds_displaced_geometry(dir.path() / "tmp"); }));
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "tmp")) {
            ADD_FAILURE() << "left behind: " << entry.path();
        }
    }
}

// The new file of a result being written: ".NAME.vemo-" and six characters next to it, once it holds
// bytes.
bool writes_result(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().starts_with("." + name + ".vemo-") &&
            std::filesystem::file_size(entry.path(), ignored) > 0) {
            return true;
        }
    }
    return false;
}

TEST(TemporaryFolders, EverySignalThatEndsTheRunWhileAResultIsWrittenLeavesTheOldFile) {
    // Each ending signal on a result that is replaced, and two of them on one with a second name, whose
    // new content is copied into the file only once it is complete.
    std::vector<std::pair<int, bool>> cases;
    for (const int signal_number : ending_signals()) cases.emplace_back(signal_number, false);
    for (const int signal_number : {SIGTERM, SIGHUP}) cases.emplace_back(signal_number, true);
    for (const auto& [signal_number, linked] : cases) {
        SCOPED_TRACE(std::string(strsignal(signal_number)) + (linked ? ", a result with two names" : ""));
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "tmp");
        write_text(dir.file("water.xyz"), kWater);
        write_text(dir.file("J.mat"), "old\n");
        if (linked) std::filesystem::create_hard_link(dir.path() / "J.mat", dir.path() / "J2.mat");
        // The spin-orbital two-electron integrals of water in cc-pVDZ: a 2304 x 2304 matrix file of
        // 111 MB, a fraction of a second to write.
        write_text(dir.file("in.json"), R"({"vemo": [{"molecular_integrals": {"system": "water.xyz",
            "basis": "builtin:cc-pvdz", "spin": true, "write": {"coulomb": "J.mat"}}}]})");
        const pid_t pid = start_vemo(dir, "in.json", dir.file("tmp"));
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(stopped_by_signal(pid, signal_number, dir, [&] { return writes_result(dir.path(), "J.mat"); }));
        EXPECT_EQ(read_text(dir.file("J.mat")), "old\n");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {".stderr", ".stdout", "J.mat", "in.json", "tmp", "water.xyz"};
        if (linked) {
            EXPECT_EQ(read_text(dir.file("J2.mat")), "old\n");
            expected.insert(expected.begin() + 3, "J2.mat");
        }
        EXPECT_EQ(names, expected);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
    }
}

}  // namespace
}  // namespace vemo::testing

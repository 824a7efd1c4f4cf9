// The program shell seen from outside: banner, input files, exit statuses, error lines.

#include <regex>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vemo::testing {
namespace {

// The banner's first line names the toolchain that built vemo, the one that builds these tests.
#if defined(__clang__)
#define VEMO_TOOLCHAIN_NAME "CLANG"
#else
#define VEMO_TOOLCHAIN_NAME "GCC"
#endif

// The program's own version is fixed here while the library versions stay open, so raising the
// version of vemo means changing this pattern too. FFTW gets the loosest one: after the first
// digit it takes anything up to the comma.
const std::regex banner(
    "^" VEMO_TOOLCHAIN_NAME ": v[0-9]+\\.[0-9]+\\.[0-9]+, VEMO: v0\\.9\\.1\n\n"
    "OPENBLAS: v[0-9][0-9.]*[0-9], FFTW: v[0-9][^,]*, LIBINT: v[0-9][0-9.]*[0-9], LIBXC: v[0-9][0-9.]*[0-9]\n");

// The match starts at the first character, so its length is also the offset where the rest begins.
// Without a match the whole output comes back behind a marker, which makes an exact comparison
// fail and show what was printed.
std::string after_banner(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, banner)) return "<no banner>" + out;
    return out.substr(static_cast<std::size_t>(m.length(0)));
}

TEST(Shell, WithoutArgumentsRunsInputJsonAndReportsItMissing) {
    TempDir dir;
    RunResult r = run_vemo(dir, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mask_durations(after_banner(r.out)),
              "\nINPUT FILE 'input.json' NOT FOUND\n\nTOTAL EXECUTION TIME: <T>\n");
}

TEST(Shell, EveryMissingFileGetsItsLineAndTheRunSucceeds) {
    TempDir dir;
    // The leading dash shows that such an argument is taken as a file name, not as an option.
    RunResult r = run_vemo(dir, "a.json -b.json");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mask_durations(after_banner(r.out)),
              "\nINPUT FILE 'a.json' NOT FOUND\n\nINPUT FILE '-b.json' NOT FOUND\n\nTOTAL EXECUTION TIME: <T>\n");
}

TEST(Shell, AParseErrorEndsTheRunBeforeLaterFiles) {
    TempDir dir;
    write_text(dir.file("one.json"), R"({"vemo": [{"classical_dynamics": {
        "initial_conditions": {"position": [0.5], "momentum": [0], "gamma": [1]},
        "potential": {"harmonic": {}}, "time_step": 0.1, "mass": 1, "iterations": 2, "trajectories": 1,
        "write": {"position": "position.txt"}}}]})");
    // The bad value sits in the last target: no target of the file runs.
    write_text(dir.file("two.json"), R"({"vemo": [{"hartree_fock": {"system": "m.xyz", "basis": "b", "iterations": -1}}]})");
    // The -1 is refused while two.json is parsed: the only error is Overflow, and the missing
    // m.xyz is never mentioned.
    RunResult r = run_vemo(dir, "one.json two.json three.json");
    EXPECT_EQ(r.status, 1);
    // The first file ran to its end and wrote its file; nothing of the second or third shows.
    std::string out = after_banner(r.out);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("\nRUNNING TARGET: one.json/#1\n", 0), 0u) << out;
    EXPECT_NE(out.find("FINAL POPULATION OF ELECTRONIC STATE 00: 1.00000000\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("two.json"), std::string::npos);
    EXPECT_EQ(out.find("TOTAL EXECUTION TIME"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "position.txt"));
    EXPECT_EQ(r.err, "error: Overflow\n");
}

TEST(Shell, EmptyFileAndDirectoryAreErrors) {
    TempDir dir;
    write_text(dir.file("empty.json"), "");
    EXPECT_EQ(run_vemo(dir, "empty.json").err, "error: UnexpectedEndOfInput\n");
    std::filesystem::create_directory(dir.path() / "folder");
    // A folder does exist, so it gets an error with status 1, unlike a missing file, which only
    // gets a NOT FOUND line and leaves the status 0.
    RunResult r = run_vemo(dir, "folder");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: CANNOT READ 'folder'\nerror: IsDir\n");
}

TEST(Shell, ErrorLineColoursFollowTheEnvironment) {
    TempDir dir;
    write_text(dir.file("bad.json"), "[]");
    // Setting CLICOLOR_FORCE is enough, even to 0. In the second run NO_COLOR wins over it, even
    // when empty.
    EXPECT_EQ(run_vemo(dir, "bad.json", "CLICOLOR_FORCE=0").err,
              "\x1b[31m\x1b[1merror\x1b[0m\x1b[2m\x1b[1m: \x1b[0mUnexpectedToken\n");
    EXPECT_EQ(run_vemo(dir, "bad.json", "CLICOLOR_FORCE=1 NO_COLOR=").err, "error: UnexpectedToken\n");
}

TEST(Shell, ClosedPipeEndsWithWriteFailed) {
    // The sleep gives `true` time to exit and close the reading end. The exec puts vemo in the
    // subshell's place, so PIPESTATUS[0], which needs bash, is its own exit status. The backslash
    // keeps the outer shell from expanding that variable first.
    TempDir dir;
    // The reader exits before vemo writes its banner.
    std::string command = "cd '" + dir.path().string() + "' && bash -c \"(sleep 0.2; exec '" +
                          std::string(VEMO_EXECUTABLE) + "' 2>err) | true; echo \\${PIPESTATUS[0]} > status\"";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Status 1 means that vemo saw the failed write and exited by itself; death by SIGPIPE would
    // give 141 (128 + 13).
    EXPECT_EQ(read_text(dir.file("status")), "1\n");
    EXPECT_EQ(read_text(dir.file("err")), "error: WriteFailed\n");
}

TEST(Shell, TargetsAreNumberedFromOneInEveryFile) {
    TempDir dir;
    const std::string run = R"({"classical_dynamics": {
        "initial_conditions": {"position": [0.5], "momentum": [0], "gamma": [1]},
        "potential": {"harmonic": {}}, "time_step": 0.1, "mass": 1, "iterations": 1, "trajectories": 1}})";
    write_text(dir.file("a.json"), "{\"vemo\": [" + run + "," + run + "," + run + "]}");
    write_text(dir.file("b.json"), "{\"vemo\": [" + run + "]}");
    // An empty target list is valid: it announces nothing and the run goes on to b.json, where
    // counting starts at 1 again.
    write_text(dir.file("empty.json"), "{\"vemo\": []}");
    RunResult r = run_vemo(dir, "a.json empty.json b.json");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> announced;
    // The pattern consumes the newline on both sides, so two announcements in a row are both found
    // only if each has a leading newline of its own.
    static const std::regex line("\nRUNNING TARGET: ([^\n]*)\n");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it)
        announced.push_back((*it)[1].str());
    EXPECT_EQ(announced, (std::vector<std::string>{"a.json/#1", "a.json/#2", "a.json/#3", "b.json/#1"}));
}

TEST(Shell, EachTargetIsAnnouncedWithItsFileAndNumber) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "x");
    write_text(dir.file("x/in.json"), R"({"vemo": [{"classical_dynamics": {
        "initial_conditions": {"position": [0], "momentum": [0], "gamma": [1]},
        "potential": {"harmonic": {}}, "time_step": 0, "mass": 1, "iterations": 1, "trajectories": 1}}]})");
    // The path is announced as typed, with its "./". The zero time step stops the target right
    // after that line, so the output can be compared whole.
    RunResult r = run_vemo(dir, "./x/in.json");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.out), "\nRUNNING TARGET: ./x/in.json/#1\n");
    EXPECT_EQ(r.err, "error: TIME STEP MUST BE GREATER THAN 0\nerror: InvalidInput\n");
}

}  // namespace
}  // namespace vemo::testing

// Result files seen from outside: a result never replaces a file the run reads, one target never
// writes two results to one file, a result that cannot be written ends its target before anything is
// computed, a write that fails leaves the old file as it was and nothing else behind, a replaced file
// keeps its owner, group, mode and every name, and a path to an open descriptor is written through it.

#include <filesystem>
#include <map>
#include <regex>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vemo::testing {
namespace {

namespace fs = std::filesystem;

const char* const kHydrogen = "2\nhydrogen\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n";
const char* const kWater = "3\nwater\nO 0.0 0.0 0.117\nH 0.0 0.757 -0.467\nH 0.0 -0.757 -0.467\n";

std::string integrals(const std::string& more, const char* system = "h2.xyz", const char* basis = "builtin:sto-3g") {
    return std::string(R"({"molecular_integrals": {"system": ")") + system + R"(", "basis": ")" + basis + "\"" +
           more + "}}";
}

// The options of a Hartree-Fock calculation with the `write` block's members `write`.
std::string reference(const std::string& write, const char* system = "h2.xyz", const char* basis = "builtin:sto-3g") {
    return std::string(R"({"system": ")") + system + R"(", "basis": ")" + basis + R"(", "write": {)" + write + "}}";
}

std::string hartree_fock(const std::string& write, const char* system = "h2.xyz",
                         const char* basis = "builtin:sto-3g") {
    return R"({"hartree_fock": )" + reference(write, system, basis) + "}";
}

// A correlated target of `kind` with its defaults on that reference.
std::string correlated(const char* kind, const std::string& write) {
    return std::string(R"({")") + kind + R"(": {"hartree_fock": )" + reference(write) + "}}";
}

const char* const kClassicalStart = R"({"classical_dynamics": {
    "initial_conditions": {"position": [0.5], "momentum": [0], "gamma": [1]},
    "time_step": 0.1, "mass": 1, "trajectories": 1, )";

const char* const kQuantumStart = R"({"quantum_dynamics": {
    "initial_conditions": {"position": [0], "momentum": [0], "gamma": [1]},
    "potential": {"harmonic": {"k": [1]}}, "grid": {"bounds": [[-8, 8]], "npoint": 64},
    "time_step": 0.1, "mass": 1, )";

std::string vemo_file(const std::vector<std::string>& targets) {
    std::string text = R"({"vemo": [)";
    for (std::size_t i = 0; i < targets.size(); ++i) text += (i > 0 ? ", " : "") + targets[i];
    return text + "]}";
}

// Every entry of a folder with its content, or its link text for a symbolic link.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name == ".stdout" || name == ".stderr") continue;
        if (entry.is_symlink()) {
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "<folder>";
        } else {
            entries[name] = read_text(entry.path().string());
        }
    }
    return entries;
}

// A folder with the files the cases name: molecules (also under a link and a hard link), a basis file,
// a potential table, an old result and a sub-folder.
void lay_out(const TempDir& dir) {
    write_text(dir.file("h2.xyz"), kHydrogen);
    fs::create_symlink("h2.xyz", dir.path() / "link.xyz");
    fs::create_hard_link(dir.path() / "h2.xyz", dir.path() / "hard.xyz");
    fs::copy_file(basis_file_path("sto-3g.g94"), dir.path() / "mine.g94");
    write_text(dir.file("pot.dat"), "2 2\n0.0 0.0\n1.0 0.5\n");
    write_text(dir.file("S.mat"), "old\n");
    fs::create_symlink("S.mat", dir.path() / "s-link");
    fs::create_directory(dir.path() / "sub");
}

TEST(ResultFiles, APathTheRunReadsOrTwoResultsOfOneTargetEndTheRunBeforeAnyTarget) {
    struct Case {
        std::vector<std::string> targets;
        std::string args;  // the input files: in.json holds the targets, other.json a second target list
        std::string message;
    };
    const std::string second = vemo_file({integrals("")});
    const std::string reads = "' OF TARGET in.json/#";
    const Case cases[] = {
        // The input file itself, also spelt another way.
        {{integrals(R"(, "write": {"overlap": "in.json"})")}, "in.json",
         "OUTPUT FILE 'in.json" + reads + "1 WOULD REPLACE 'in.json', WHICH THE RUN READS"},
        {{integrals(R"(, "write": {"overlap": "./sub/../in.json"})")}, "in.json",
         "OUTPUT FILE './sub/../in.json" + reads + "1 WOULD REPLACE 'in.json', WHICH THE RUN READS"},
        // A later input file, present or not yet there.
        {{integrals(R"(, "write": {"overlap": "other.json"})")}, "in.json other.json",
         "OUTPUT FILE 'other.json" + reads + "1 WOULD REPLACE 'other.json', WHICH THE RUN READS"},
        {{integrals(R"(, "write": {"overlap": "later.json"})")}, "in.json later.json",
         "OUTPUT FILE 'later.json" + reads + "1 WOULD REPLACE 'later.json', WHICH THE RUN READS"},
        // A molecule: of a later target, through a link, through a hard link, of a correlated reference.
        {{integrals(R"(, "write": {"kinetic": "S.mat"})"), hartree_fock(R"("density": "h2.xyz")")}, "in.json",
         "OUTPUT FILE 'h2.xyz" + reads + "2 WOULD REPLACE 'h2.xyz', WHICH THE RUN READS"},
        {{integrals(R"(, "write": {"overlap": "link.xyz"})")}, "in.json",
         "OUTPUT FILE 'link.xyz" + reads + "1 WOULD REPLACE 'h2.xyz', WHICH THE RUN READS"},
        {{hartree_fock(R"("coefficients": "hard.xyz")")}, "in.json",
         "OUTPUT FILE 'hard.xyz" + reads + "1 WOULD REPLACE 'h2.xyz', WHICH THE RUN READS"},
        {{correlated("configuration_interaction", R"("fock": "h2.xyz")")}, "in.json", "OUTPUT FILE 'h2.xyz" + reads + "1 WOULD REPLACE 'h2.xyz', WHICH THE RUN READS"},
        // A basis file and a potential table.
        {{integrals(R"(, "write": {"hmatrix": "sub/../mine.g94"})", "h2.xyz", "mine.g94")}, "in.json",
         "OUTPUT FILE 'sub/../mine.g94" + reads + "1 WOULD REPLACE 'mine.g94', WHICH THE RUN READS"},
        {{std::string(kClassicalStart) +
          R"("potential": {"file": {"path": "pot.dat", "ndim": 1}}, "iterations": 1, "write": {"position": "pot.dat"}}})"},
         "in.json", "OUTPUT FILE 'pot.dat" + reads + "1 WOULD REPLACE 'pot.dat', WHICH THE RUN READS"},
        // Two results of one target on one file: new, existing, through a link.
        {{hartree_fock(R"("density": "D.mat", "fock": "D.mat")")}, "in.json",
         "OUTPUT FILES 'D.mat' AND 'D.mat' OF TARGET in.json/#1 ARE THE SAME FILE"},
        {{integrals(R"(, "write": {"overlap": "S.mat", "kinetic": "./S.mat"})")}, "in.json",
         "OUTPUT FILES 'S.mat' AND './S.mat' OF TARGET in.json/#1 ARE THE SAME FILE"},
        {{integrals(R"(, "write": {"nuclear": "s-link", "coulomb": "S.mat"})")}, "in.json",
         "OUTPUT FILES 's-link' AND 'S.mat' OF TARGET in.json/#1 ARE THE SAME FILE"},
        {{std::string(kQuantumStart) +
          R"("iterations": 4, "write": {"acf": "acf.txt"}, "spectrum": {"write": {"acf": "acf.txt"}}}})"},
         "in.json", "OUTPUT FILES 'acf.txt' AND 'acf.txt' OF TARGET in.json/#1 ARE THE SAME FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        lay_out(dir);
        write_text(dir.file("in.json"), vemo_file(c.targets));
        write_text(dir.file("other.json"), second);
        const std::map<std::string, std::string> before = snapshot(dir.path());
        const RunResult r = run_vemo(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "error: " + c.message + "\nerror: InvalidInput\n");
        EXPECT_EQ(r.out.find("RUNNING TARGET"), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(ResultFiles, LaterTargetsReplaceEarlierResultsAndReplacedFilesKeepWhatTheyWere) {
    TempDir dir;
    lay_out(dir);
    write_text(dir.file("K.mat"), "old\n");
    fs::permissions(dir.path() / "K.mat", fs::perms(0600));
    write_text(dir.file("real.mat"), "old\n");
    fs::create_symlink("real.mat", dir.path() / "r-link");
    // A later target replaces an earlier one's result; a device takes several results of one target.
    write_text(dir.file("in.json"),
               vemo_file({integrals(R"(, "write": {"overlap": "S.mat", "kinetic": "K.mat"})"),
                          integrals(R"(, "write": {"overlap": "S.mat", "nuclear": "/dev/null", )"
                                    R"("coulomb": "/dev/null", "hmatrix": "r-link", "kinetic": "new.mat"})")}));
    const mode_t mask = umask(0);
    umask(mask);
    const RunResult r = run_vemo(dir, "in.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dir.file("S.mat")).substr(0, 4), "2 2\n");
    // The replaced file keeps its permission bits, a new one gets those of a plain create.
    EXPECT_EQ(fs::status(dir.path() / "K.mat").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(dir.path() / "new.mat").permissions(), fs::perms(0666 & ~mask));
    // A link stays a link: the file it points to is the one replaced.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "r-link"));
    EXPECT_EQ(read_text(dir.file("real.mat")).substr(0, 4), "2 2\n");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // Nothing else is left in the folder.
    std::vector<std::string> names;
    for (const auto& [name, content] : snapshot(dir.path())) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"K.mat", "S.mat", "h2.xyz", "hard.xyz", "in.json", "link.xyz",
                                               "mine.g94", "new.mat", "pot.dat", "r-link", "real.mat", "s-link",
                                               "sub"}));
}

// Runs `command` through the shell in `dir`, where "VEMO" stands for the executable; the command sets
// up the run's descriptors itself and writes vemo's exit status to ".status". Returns that status, -1
// when there is none.
int run_in_shell(const TempDir& dir, std::string command) {
    const std::string executable = std::string("'") + VEMO_EXECUTABLE + "'";
    for (std::size_t at = command.find("VEMO"); at != std::string::npos; at = command.find("VEMO", at)) {
        command.replace(at, 4, executable);
    }
    const std::string line =
        "cd '" + dir.path().string() + "' && env -u NO_COLOR -u CLICOLOR_FORCE sh -c '" + command + "'";
    if (std::system(line.c_str()) == -1) return -1;
    const std::string status = read_text(dir.file(".status"));
    return status.empty() ? -1 : std::stoi(status);
}

TEST(ResultFiles, APathThatLeadsToAnOpenDescriptorIsWrittenThroughItAfterWhatItHolds) {
    struct Case {
        const char* overlap;  // the two results of the target: on the descriptor, or "K.mat" for a file
        const char* kinetic;
        const char* command;  // the run, with log.txt on the descriptor; log.txt holds "EARLIER" before
        bool report_in_log;   // the descriptor is standard output: the results land among the report lines
    };
    const Case cases[] = {
        // Standard output appended to a log, or truncated by the shell (the result goes after the lines
        // before it, not over them), or a pipe; a link of the user's to it.
        {"/dev/stdout", "K.mat", "VEMO in.json >>log.txt 2>.stderr; echo $? >.status", true},
        {"/dev/fd/1", "K.mat", "VEMO in.json >log.txt 2>.stderr; echo $? >.status", true},
        {"/proc/self/fd/1", "K.mat", "{ VEMO in.json 2>.stderr; echo $? >.status; } | cat >>log.txt", true},
        {"out", "K.mat", "VEMO in.json >>log.txt 2>.stderr; echo $? >.status", true},
        // Two results of one target, one after the other.
        {"out", "/dev/stdout", "VEMO in.json >>log.txt 2>.stderr; echo $? >.status", true},
        // Standard error, a descriptor the shell opens for the run.
        {"/dev/stderr", "/dev/stderr", "VEMO in.json >.stdout 2>>log.txt; echo $? >.status", false},
        {"/dev/fd/3", "/proc/thread-self/fd/3", "VEMO in.json >.stdout 2>.stderr 3>>log.txt; echo $? >.status",
         false},
    };
    // The report and the matrix files of the same run with its results written to files.
    TempDir reference;
    write_text(reference.file("h2.xyz"), kHydrogen);
    write_text(reference.file("in.json"),
               vemo_file({integrals(R"(, "write": {"overlap": "S.mat", "kinetic": "K.mat"})")}));
    const RunResult expected = run_vemo(reference, "in.json");
    ASSERT_EQ(expected.status, 0) << expected.err;
    const std::string overlap = read_text(reference.file("S.mat"));
    const std::string kinetic = read_text(reference.file("K.mat"));
    const std::string report = mask_durations(expected.out);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.overlap) + ", " + c.kinetic + " | " + c.command);
        TempDir dir;
        write_text(dir.file("h2.xyz"), kHydrogen);
        fs::create_symlink("/dev/stdout", dir.path() / "out");
        write_text(dir.file("log.txt"), "EARLIER\n");
        write_text(dir.file("in.json"), vemo_file({integrals(std::string(R"(, "write": {"overlap": ")") + c.overlap +
                                                             R"(", "kinetic": ")" + c.kinetic + "\"}")}));
        const int status = run_in_shell(dir, c.command);
        EXPECT_EQ(status, 0) << read_text(dir.file(".stderr"));
        if (status != 0) continue;
        const bool kinetic_in_file = std::string_view(c.kinetic) == "K.mat";
        if (kinetic_in_file) {
            EXPECT_EQ(read_text(dir.file("K.mat")), kinetic);
        }
        const std::string results = overlap + (kinetic_in_file ? "" : kinetic);
        const bool truncated = std::string_view(c.command).find(" >log.txt") != std::string_view::npos;
        const std::string earlier = truncated ? "" : "EARLIER\n";
        if (c.report_in_log) {
            // Each result lands where its writing began, right before the timing line that ends it.
            std::string with_results = report;
            with_results.insert(with_results.find("OVERLAP INTEGRALS WRITING: "), overlap);
            if (!kinetic_in_file) with_results.insert(with_results.find("KINETIC INTEGRALS WRITING: "), kinetic);
            EXPECT_EQ(mask_durations(read_text(dir.file("log.txt"))), earlier + with_results);
        } else {
            EXPECT_EQ(read_text(dir.file("log.txt")), earlier + results);
            EXPECT_EQ(mask_durations(read_text(dir.file(".stdout"))), report);
        }
        EXPECT_TRUE(fs::is_symlink(dir.path() / "out"));
        EXPECT_EQ(read_text(dir.file(".stderr")), "");
    }
}

// Runs `vemo in.json` in `dir` as the user `uid` with the group `gid` and the supplementary group
// `extra` (the caller is the superuser); returns its exit status, -1 when it did not exit.
int run_vemo_as(const TempDir& dir, uid_t uid, gid_t gid, gid_t extra) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        unsetenv("NO_COLOR");
        unsetenv("CLICOLOR_FORCE");
        if (setgroups(1, &extra) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
        execl(VEMO_EXECUTABLE, "vemo", "in.json", static_cast<char*>(nullptr));
        _exit(127);
    }
    int raw = 0;
    if (pid < 0 || waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw)) return -1;
    return WEXITSTATUS(raw);
}

// A result path that names the file standard output or standard error goes to (a log the shell
// appends to) would replace it, and the earlier lines and the report with it: the run ends before any
// target with a message naming the path, and the log keeps what it held.
TEST(ResultFiles, AResultIsNeverTheFileThatTheReportGoesTo) {
    struct Case {
        const char* command;
        const char* stream;
    };
    const Case cases[] = {
        {"VEMO in.json >>log.txt 2>.stderr; echo $? >.status", "STANDARD OUTPUT"},
        {"VEMO in.json >.stdout 2>>log.txt; echo $? >.status", "STANDARD ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TempDir dir;
        write_text(dir.file("h2.xyz"), kHydrogen);
        write_text(dir.file("log.txt"), "EARLIER\n");
        write_text(dir.file("in.json"), vemo_file({integrals(R"(, "write": {"overlap": "log.txt"})")}));
        EXPECT_EQ(run_in_shell(dir, c.command), 1);
        const std::string message =
            std::string("error: OUTPUT FILE 'log.txt' OF TARGET in.json/#1 WOULD REPLACE THE FILE THAT ") + c.stream +
            " GOES TO\nerror: InvalidInput\n";
        const std::string log = read_text(dir.file("log.txt"));
        EXPECT_TRUE(log.starts_with("EARLIER\n")) << log;
        if (std::string_view(c.stream) == "STANDARD OUTPUT") {
            EXPECT_EQ(read_text(dir.file(".stderr")), message);
            EXPECT_EQ(log.find("RUNNING TARGET"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "EARLIER\n" + message);
        }
    }
}

TEST(ResultFiles, AReplacedResultKeepsEveryNameOfTheFile) {
    TempDir dir;
    write_text(dir.file("h2.xyz"), kHydrogen);
    write_text(dir.file("S.mat"), "old\n");
    fs::create_hard_link(dir.path() / "S.mat", dir.path() / "S-second.mat");
    write_text(dir.file("in.json"), vemo_file({integrals(R"(, "write": {"overlap": "S.mat"})")}));
    const RunResult r = run_vemo(dir, "in.json");
    ASSERT_EQ(r.status, 0) << r.err;
    // One file under both names, with the new content.
    EXPECT_EQ(fs::hard_link_count(dir.path() / "S.mat"), 2u);
    EXPECT_TRUE(fs::equivalent(dir.path() / "S.mat", dir.path() / "S-second.mat"));
    EXPECT_EQ(read_text(dir.file("S-second.mat")).substr(0, 4), "2 2\n");
    std::vector<std::string> names;
    for (const auto& [name, content] : snapshot(dir.path())) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"S-second.mat", "S.mat", "h2.xyz", "in.json"}));
}

TEST(ResultFiles, AReplacedResultKeepsItsOwnerGroupAndMode) {
    // Files of other owners can be made only by the superuser.
    constexpr uid_t kOwner = 12345;
    constexpr gid_t kGroup = 23456;
    constexpr uid_t kUser = 4242;  // the one who runs vemo in the cases that do not run it as the superuser
    {
        TempDir probe;
        write_text(probe.file("p"), "");
        if (geteuid() != 0 || chown(probe.file("p").c_str(), kOwner, kGroup) != 0) {
            GTEST_SKIP() << "needs the superuser, to give the result files other owners and to run vemo as another user";
        }
    }
    struct Case {
        const char* label;
        uid_t owner;
        gid_t group;
        fs::perms mode;
        bool as_superuser;  // else as kUser, with kGroup among its groups
        fs::perms folder = fs::perms(0777);
    };
    const Case cases[] = {
        // Replaced by a new file that is given the owner and group back.
        {"superuser, file of another user", kOwner, kGroup, fs::perms(0640), true},
        {"user, own file of another of its groups", kUser, kGroup, fs::perms(0640), false},
        // A user may not give a file away: the new content is copied into the file, owner and group stay.
        {"user, file of another user writable by its group", kOwner, kGroup, fs::perms(0664), false},
        // No new file can be made beside it: the new content is finished in the temporary root first.
        {"user, own file in a folder it may not change", kUser, kGroup, fs::perms(0644), false, fs::perms(0755)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::permissions(dir.path(), c.folder);
        write_text(dir.file("h2.xyz"), kHydrogen);
        write_text(dir.file("in.json"), vemo_file({integrals(R"(, "write": {"overlap": "S.mat"})")}));
        write_text(dir.file("S.mat"), "old\n");
        ASSERT_EQ(chown(dir.file("S.mat").c_str(), c.owner, c.group), 0);
        fs::permissions(dir.path() / "S.mat", c.mode);
        const int status = c.as_superuser ? run_vemo(dir, "in.json").status : run_vemo_as(dir, kUser, kUser, kGroup);
        ASSERT_EQ(status, 0) << read_text(dir.file(".stderr"));
        struct stat st {};
        ASSERT_EQ(stat(dir.file("S.mat").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(fs::status(dir.path() / "S.mat").permissions(), c.mode);
        EXPECT_EQ(read_text(dir.file("S.mat")).substr(0, 4), "2 2\n");
        std::vector<std::string> names;
        for (const auto& [name, content] : snapshot(dir.path())) names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"S.mat", "h2.xyz", "in.json"}));
    }
}

TEST(ResultFiles, FileErrorsNameThePathAndAResultEndsItsTargetBeforeAnythingIsComputed) {
    struct Case {
        std::string target;
        std::string err;
        bool result;  // a result path: the run ends right after the target's announcement
        const char* args = "in.json";  // with the descriptors the shell opens for the run
    };
    const Case cases[] = {
        {hartree_fock(R"("density": "nowhere/D.mat")"), "error: CANNOT WRITE 'nowhere/D.mat'\nerror: FileNotFound\n",
         true},
        {integrals(R"(, "write": {"overlap": "sub"})"), "error: CANNOT WRITE 'sub'\nerror: IsDir\n", true},
        {integrals(R"(, "write": {"overlap": "sub/"})"), "error: CANNOT WRITE 'sub/'\nerror: IsDir\n", true},
        {integrals(R"(, "write": {"kinetic": "h2.xyz/K.mat"})"), "error: CANNOT WRITE 'h2.xyz/K.mat'\nerror: NotDir\n",
         true},
        {integrals(R"(, "write": {"coulomb_d1": "loop.mat"})"), "error: CANNOT WRITE 'loop.mat'\nerror: SymLinkLoop\n",
         true},
        {correlated("moller_plesset", R"("coefficients": "")"), "error: CANNOT WRITE ''\nerror: FileNotFound\n", true},
        {std::string(kClassicalStart) +
             R"("potential": {"harmonic": {}}, "iterations": 1, "write": {"position": "nowhere/x.txt"}}})",
         "error: CANNOT WRITE 'nowhere/x.txt'\nerror: FileNotFound\n", true},
        {std::string(kQuantumStart) + R"("iterations": 4, "spectrum": {"write": {"spectrum": "nowhere/s.txt"}}}})",
         "error: CANNOT WRITE 'nowhere/s.txt'\nerror: FileNotFound\n", true},
        // A descriptor that is not open, and one open for reading only: the file behind it stays as it is.
        {integrals(R"(, "write": {"overlap": "/dev/fd/7"})"), "error: CANNOT WRITE '/dev/fd/7'\nerror: FileNotFound\n",
         true},
        {integrals(R"(, "write": {"overlap": "/proc/self/fd/7"})"),
         "error: CANNOT WRITE '/proc/self/fd/7'\nerror: AccessDenied\n", true, "in.json 7<pot.dat"},
        // Files that are read: a molecule that is a link to itself or a folder, a missing table.
        {hartree_fock("", "loop.xyz"), "error: CANNOT READ 'loop.xyz'\nerror: InitializationFailed\n", false},
        {integrals("", "sub"), "error: CANNOT READ 'sub'\nerror: IsDir\n", false},
        {std::string(kClassicalStart) + R"("potential": {"file": {"path": "none.dat", "ndim": 1}}, "iterations": 1}})",
         "error: CANNOT READ 'none.dat'\nerror: FileNotFound\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        TempDir dir;
        lay_out(dir);
        fs::create_symlink("loop.mat", dir.path() / "loop.mat");
        fs::create_symlink("loop.xyz", dir.path() / "loop.xyz");
        write_text(dir.file("in.json"), vemo_file({c.target}));
        const std::map<std::string, std::string> before = snapshot(dir.path());
        const RunResult r = run_vemo(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        // For a result the announcement is the last line: no set-up, no SCF, no dynamics.
        const std::string announced = "\nRUNNING TARGET: in.json/#1\n";
        if (c.result) {
            EXPECT_TRUE(r.out.ends_with(announced)) << r.out;
        }
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(ResultFiles, AWriteThatFailsLeavesTheOldFileAndNothingElse) {
    // A file-size limit of 40000 bytes makes every write beyond it fail, as a full disk does, also when
    // SIGXFSZ has its standard action (which would end the process): the run reports the failed write.
    // The report on standard output stays below it.
    constexpr rlim_t kLimit = 40000;
    const std::string basis = basis_file_path("sto-3g.g94");
    struct Case {
        std::string target;
        const char* path;  // the result that outgrows the limit, "" for the temporary basis file
    };
    const Case cases[] = {
        // A 49 x 49 matrix file: 50 kB.
        {integrals(R"(, "write": {"coulomb": "J.mat"})", "water.xyz", basis.c_str()), "J.mat"},
        // A time series of 4001 rows: 168 kB.
        {std::string(kClassicalStart) +
             R"("potential": {"harmonic": {}}, "iterations": 4000, "log_interval": 4000, "write": {"position": "x.txt"}}})",
         "x.txt"},
        // A wavefunction file of 64 points and 51 rows (138 kB), a spectrum of 8100 points (340 kB).
        {std::string(kQuantumStart) + R"("iterations": 50, "log_interval": 50, "write": {"wavefunction": "wf.txt"}}})",
         "wf.txt"},
        {std::string(kQuantumStart) +
             R"("iterations": 50, "log_interval": 50, "spectrum": {"padding": 4000, "write": {"spectrum": "s.txt"}}}})",
         "s.txt"},
        // A built-in basis set (cc-pVDZ, 141 kB) in a TMPDIR that has no room for it.
        {hartree_fock("", "water.xyz", "builtin:cc-pvdz"), ""},
    };
    for (const Case& c : cases) {
        for (const sighandler_t file_size_signal : {SIG_IGN, SIG_DFL}) {
            SCOPED_TRACE(c.target + (file_size_signal == SIG_IGN ? " | SIGXFSZ ignored" : " | SIGXFSZ standard"));
            TempDir dir;
            fs::create_directory(dir.path() / "tmp");
            write_text(dir.file("water.xyz"), kWater);
            write_text(dir.file("in.json"), vemo_file({c.target}));
            if (*c.path != '\0') write_text(dir.file(c.path), "old\n");
            const std::map<std::string, std::string> before = snapshot(dir.path());
            setenv("TMPDIR", dir.file("tmp").c_str(), 1);
            const RunResult r = run_vemo_limited(dir, {"in.json"}, RLIMIT_FSIZE, kLimit, file_size_signal);
            unsetenv("TMPDIR");
            EXPECT_EQ(r.status, 1);
            if (*c.path != '\0') {
                EXPECT_EQ(r.err, std::string("error: CANNOT WRITE '") + c.path + "'\nerror: WriteFailed\n");
            } else {
                const std::regex temporary("error: CANNOT WRITE '" + dir.file("tmp") +
                                           "/vemo-basis-[A-Za-z0-9]{6}/cc-pvdz\\.g94'\nerror: WriteFailed\n");
                EXPECT_TRUE(std::regex_match(r.err, temporary)) << r.err;
            }
            EXPECT_EQ(snapshot(dir.path()), before);
            EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
        }
    }
}

}  // namespace
}  // namespace vemo::testing

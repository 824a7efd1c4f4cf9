// Result paths that lead to an open descriptor of the process, which results are written through
// instead of replacing the file behind it.

#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/io.h"
#include "test_support.h"

namespace vemo::testing {
namespace {

TEST(ResultPaths, ThoseThatLeadToAnOpenDescriptorOfThisProcessNameIt) {
    TempDir dir;
    std::filesystem::create_symlink("/dev/stdout", dir.path() / "out");
    std::filesystem::create_symlink(dir.path() / "out", dir.path() / "out-of-out");
    std::filesystem::create_directory(dir.path() / "results");
    write_text(dir.file("results/1"), "");
    const std::string pid = std::to_string(getpid());
    const std::string parent = std::to_string(getppid());
    struct Case {
        std::string path;
        int descriptor;
    };
    const Case cases[] = {
        {"/dev/stdin", 0},
        {"/dev/stdout", 1},
        {"/dev/stderr", 2},
        {"/dev/fd/1", 1},
        {"/dev/fd/17", 17},  // a number, open or not: whether it is open is checked where it is written
        {"/proc/self/fd/2", 2},
        {"/proc/thread-self/fd/0", 0},
        {"/proc/" + pid + "/fd/1", 1},
        {"/proc/self/../" + pid + "/fd/1", 1},
        {dir.file("out"), 1},
        {dir.file("out-of-out"), 1},
        // Another process's descriptors, devices, files, names that are no number.
        {"/proc/" + parent + "/fd/1", -1},
        {"/dev/null", -1},
        {"/dev/fd/x", -1},
        {"/dev/fd/", -1},
        {"/proc/self/fdinfo/1", -1},
        {dir.file("results/1"), -1},
        {"S.mat", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_descriptor(c.path), c.descriptor);
    }
}

}  // namespace
}  // namespace vemo::testing

// Malformed .xyz files run through the vemo executable: each ends with its message and error before
// any integral is computed, for every target that reads a molecule; a file that can be read only once
// (a named pipe) is read once.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vemo::testing {
namespace {

// The two targets that read a molecule: the integrals alone, and a Hartree-Fock energy whose numeric
// gradient reads the file a second time through the system's own reader.
const char* const kTargets[] = {
    R"({"molecular_integrals": {"system": "m.xyz", "basis": "builtin:sto-3g"}})",
    R"({"hartree_fock": {"system": "m.xyz", "basis": "builtin:sto-3g", "gradient": {"numeric": {"step": 1e-3}}}})",
};

TEST(MoleculeFile, MalformedFilesEndTheRunBeforeAnyIntegral) {
    struct Case {
        const char* xyz;  // null: a folder named m.xyz
        std::string err;
    };
    const std::string no_atoms = "error: MOLECULAR SYSTEM XYZ FILE HAS NO ATOMS\nerror: InvalidInput\n";
    const std::string together = "error: ATOMS 00 (H) AND 01 (H) ARE LESS THAN 1E-8 BOHR APART\nerror: InvalidInput\n";
    const std::string line = "error: XYZ FILE 'm.xyz' LINE ";
    const std::string short_line = ": ATOM LINE HAS FEWER THAN 4 FIELDS (SYMBOL X Y Z)\nerror: InvalidFormat\n";
    const std::string not_decimal = ": Z COORDINATE IS NOT A DECIMAL NUMBER\nerror: InvalidCharacter\n";
    const std::string not_count = "1: ATOM COUNT IS NOT A WHOLE NUMBER\nerror: InvalidCharacter\n";
    const Case cases[] = {
        {"2\n\nH 0 0 0\nH 0 0.74\n", line + "4" + short_line},  // z missing
        {"2\n\nH 0 0 0\n\n", line + "4" + short_line},          // a blank atom line
        {"3\n\nH 0 0 0\nH 0 0 0.74\n", line + "5: THE FILE ENDS BEFORE ATOM 3 OF 3\nerror: InvalidFormat\n"},
        {"2\n\nH 0 0 0\nH 0 0 7.4D-1\n", line + "4" + not_decimal},
        {"2\n\nH 0 0 0\nH 0 0 0.74abc\n", line + "4" + not_decimal},
        {"2\n\nH 0 0 0\nH 0 0 abc\n", line + "4" + not_decimal},
        {"2\n\nH 0 0 0\nH 0 0 0.7_4\n", line + "4" + not_decimal},
        {"2\n\nH 0 0 0\nH 0 0 0x1.7b5p-1\n", line + "4" + not_decimal},
        {"2\n\nH 0 0 0\nH 0 0 nan\n", line + "4" + not_decimal},
        {"2\n\nH 0 x 0\nH 0 0 0.74\n", line + "3: Y COORDINATE IS NOT A DECIMAL NUMBER\nerror: InvalidCharacter\n"},
        {"2\n\nH 0 0 0\nH 0 0 1e400\n", line + "4: Z COORDINATE IS TOO LARGE\nerror: Overflow\n"},
        {"2_0\n\nH 0 0 0\nH 0 0 0.74\n", line + not_count},
        {"", line + not_count},
        {"H2\n\n", line + not_count},
        {"-1\n\n", line + "1: ATOM COUNT IS OUT OF RANGE\nerror: Overflow\n"},
        {"1000000000000000000\n\nH 0 0 0\n",
         line + "1: ATOM COUNT 1000000000000000000 IS MORE THAN AN ARRAY CAN HOLD\nerror: OutOfMemory\n"},
        {"2", line + "2: COMMENT LINE IS MISSING\nerror: InvalidFormat\n"},
        // Symbols that the integral library has no element for, in any letter case.
        {"2\n\nH 0 0 0\nX 0 0 0.74\n", line + "4: ELEMENT SYMBOL 'X' IS NOT IN THE PERIODIC TABLE\nerror: InvalidFormat\n"},
        {"3\ncomment\nhe 0 0 0\nqQ 0 0 1\nH 0 0 2\n",
         line + "4: ELEMENT SYMBOL 'qQ' IS NOT IN THE PERIODIC TABLE\nerror: InvalidFormat\n"},
        {"0\n\n", no_atoms},
        {"-0\n", no_atoms},
        // Atoms on one point, after a coordinate that underflows to the same value, or 9.4e-9 bohr apart.
        {"2\n\nH 0 0 0\nH 0 0 0\n", together},
        {"2\n\nH 0 0 0\nH 0 0 1e-400\n", together},
        {"2\n\nH 0 0 0.74\nH 0 0 0.740000005\n", together},
        {"3\n\nO 0 0 0\nH 0 0.757 -0.467\nh 0 0 0\n",
         "error: ATOMS 00 (O) AND 02 (h) ARE LESS THAN 1E-8 BOHR APART\nerror: InvalidInput\n"},
        {nullptr, "error: CANNOT READ 'm.xyz'\nerror: IsDir\n"},
    };
    for (const Case& c : cases) {
        for (const char* target : kTargets) {
            SCOPED_TRACE(std::string(c.xyz ? c.xyz : "<folder>") + " | " + target);
            TempDir dir;
            std::filesystem::create_directory(dir.path() / "tmp");
            if (c.xyz) {
                write_text(dir.file("m.xyz"), c.xyz);
            } else {
                std::filesystem::create_directory(dir.path() / "m.xyz");
            }
            write_text(dir.file("in.json"), std::string(R"({"vemo": [)") + target + "]}");
            const RunResult r = run_vemo(dir, "in.json", "TMPDIR='" + dir.file("tmp") + "'");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.err);
            EXPECT_NE(r.out.find("RUNNING TARGET"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("SYSTEM INITIALIZATION"), std::string::npos) << r.out;
            EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
        }
    }
}

// The molecule comes through a named pipe that a writer fills once: vemo reads it once, for its own
// reader and for the integral library, and a numeric gradient displaces the molecule it read.
TEST(MoleculeFile, APipeIsReadOnce) {
    for (const char* target : kTargets) {
        SCOPED_TRACE(target);
        TempDir dir;
        write_text(dir.file("h2.xyz"), "2\n\nH 0 0 0\nH 0 0 0.74\n");
        write_text(dir.file("in.json"), std::string(R"({"vemo": [)") + target + "]}");
        ASSERT_EQ(::mkfifo(dir.file("m.xyz").c_str(), 0600), 0);
        // The writer gives up after a while, so that a reader that never comes leaves nothing behind.
        const std::string writer = "cd '" + dir.path().string() + "' && (timeout 30 sh -c 'cat h2.xyz > m.xyz' &)";
        ASSERT_EQ(std::system(writer.c_str()), 0);
        const RunResult r = run_vemo(dir, "in.json", "timeout 30");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("TOTAL EXECUTION TIME"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace vemo::testing

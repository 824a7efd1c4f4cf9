// Malformed .xyz files run through the vemo executable: each ends with its message and error before
// any integral is computed, for every target that reads a molecule.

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
        const char* err;
    };
    const char* const no_atoms = "error: MOLECULAR SYSTEM XYZ FILE HAS NO ATOMS\nerror: InvalidInput\n";
    const Case cases[] = {
        {"2\n\nH 0 0 0\nH 0 0.74\n", "error: InvalidFormat\n"},  // z missing
        {"3\n\nH 0 0 0\nH 0 0 0.74\n", "error: InvalidFormat\n"},  // an atom line missing
        {"2\n\nH 0 0 0\nH 0 0 7.4D-1\n", "error: InvalidCharacter\n"},
        {"2\n\nH 0 0 0\nH 0 0 0.74abc\n", "error: InvalidCharacter\n"},
        {"2\n\nH 0 0 0\nH 0 0 abc\n", "error: InvalidCharacter\n"},
        {"2\n\nH 0 0 0\nH 0 0 0.7_4\n", "error: InvalidCharacter\n"},
        {"2\n\nH 0 0 0\nH 0 0 0x1.7b5p-1\n", "error: InvalidCharacter\n"},
        {"2\n\nH 0 0 0\nH 0 0 nan\n", "error: InvalidCharacter\n"},
        {"2\n\nH 0 0 0\nH 0 0 1e400\n", "error: Overflow\n"},
        {"2_0\n\nH 0 0 0\nH 0 0 0.74\n", "error: InvalidCharacter\n"},
        {"", "error: InvalidCharacter\n"},
        {"H2\n\n", "error: InvalidCharacter\n"},
        {"-1\n\n", "error: Overflow\n"},
        {"0\n\n", no_atoms},
        {"-0\n", no_atoms},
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

}  // namespace
}  // namespace vemo::testing

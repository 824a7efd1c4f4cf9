/*
 * Checks how a basis option becomes a file that can be read. A name after "builtin:" is
 * normalised, looked up among the embedded texts and written to a temporary file, whose lifetime
 * belongs to the optional that the caller passes in; a string without that prefix comes back as a
 * plain path. The embedded texts are compared with the .g94 files on disk, so the two copies have
 * to change together.
 */
#include "system/basis_library.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/embedded.h"
#include "core/error.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::read_text;
using testing::basis_file_path;
using testing::TempDir;
using testing::write_text;

// The 43 built-in sets by their look-up names.
const char* const kSetNames[] = {
    "3-21g",      "6-21g",       "6-31g",       "6-311g",      "sto-2g",     "sto-6g",     "6-31gs",
    "6-31pg",     "sto-3g",      "sto-4g",      "sto-5g",      "6-311gs",    "6-311pg",    "cc-pvtz",
    "cc-pvqz",    "cc-pv5z",     "cc-pvdz",     "6-31gss",     "6-31pgs",    "6-31ppg",    "6-311ppg",
    "6-31ppgs",   "def2-svp",    "6-31pgss",    "6-311pgs",    "6-311gss",   "6-31ppgss",  "6-311ppgs",
    "6-311pgss",  "def2-qzvp",   "def2-tzvp",   "def2-svpd",   "def2-qzvpp", "def2-tzvpd", "def2-tzvpp",
    "def2-qzvpd", "6-311ppgss",  "def2-qzvppd", "aug-cc-pv5z", "def2-tzvppd", "aug-cc-pvtz", "aug-cc-pvqz",
    "aug-cc-pvdz",
};

TEST(BuiltinBasis, EveryPublishedSetIsBuiltInWithItsText) {
    EXPECT_EQ(std::size(kSetNames), 43u);
    // Counting both lists catches a set added on one side only: with a 44th embedded file the 43
    // look-ups below would still succeed.
    EXPECT_EQ(embedded_basis_files().size(), 43u);
    for (const char* name : kSetNames) {
        const auto text = builtin_basis_text(name);
        ASSERT_TRUE(text.has_value()) << name;
        EXPECT_EQ(*text, read_text(basis_file_path(std::string(name) + ".g94"))) << name;
    }
}

TEST(BuiltinBasis, NameNormalisationAndLookUp) {
    struct Case {
        const char* name;       // as written after "builtin:"
        const char* normalised;
        const char* selects;    // the set it selects, or null
    };
    // ASCII capitals become small, '+' becomes 'p' and '*' becomes 's', so "6-311++G**" turns into
    // "6-311" + "pp" + "g" + "ss". Brackets, blanks and a file extension are kept, and such names
    // then select nothing.
    const Case cases[] = {
        {"6-311++G**", "6-311ppgss", "6-311ppgss"},
        {"6-311++g**", "6-311ppgss", "6-311ppgss"},
        {"6-311ppgss", "6-311ppgss", "6-311ppgss"},
        {"STO-3G", "sto-3g", "sto-3g"},
        {"6-31GS", "6-31gs", "6-31gs"},
        {"6-31G*", "6-31gs", "6-31gs"},
        {"aug-cc-pV5Z", "aug-cc-pv5z", "aug-cc-pv5z"},
        {"def2-TZVPPD", "def2-tzvppd", "def2-tzvppd"},
        {"6-31G(d)", "6-31g(d)", nullptr},
        {"", "", nullptr},
        {" sto-3g", " sto-3g", nullptr},
        {"sto-3g ", "sto-3g ", nullptr},
        {"sto3", "sto3", nullptr},                  // 4 bytes
        {"aug-cc-pvdzz", "aug-cc-pvdzz", nullptr},  // 12 bytes
        {"6-31g.g94", "6-31g.g94", nullptr},
        {"\xC3\x89TO-3G", "\xC3\x89to-3g", nullptr},  // bytes above ASCII stay
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalise_basis_name(c.name), c.normalised) << c.name;
        const auto text = builtin_basis_text(normalise_basis_name(c.name));
        if (c.selects == nullptr) {
            EXPECT_FALSE(text.has_value()) << c.name;
        } else {
            ASSERT_TRUE(text.has_value()) << c.name;
            // Compares addresses, not contents: each spelling has to lead to the same embedded
            // bytes, without a copy.
            EXPECT_EQ(text->data(), builtin_basis_text(c.selects)->data()) << c.name;
        }
    }
}

TEST(BuiltinBasis, Def2SetsHaveNoCorePotentials) {
    for (const char* name : kSetNames) {
        if (std::string_view(name).starts_with("def2")) {
            EXPECT_EQ(builtin_basis_text(name)->find("-ECP"), std::string_view::npos) << name;
        }
    }
}

TEST(ResolveBasisPath, PathsAndFailures) {
    std::optional<TemporaryBasisFile> temporary;
    // No prefix means no temporary file, so the optional stays empty and the string is returned
    // unchanged.
    EXPECT_EQ(resolve_basis_path("my/basis.g94", temporary), "my/basis.g94");
    EXPECT_EQ(resolve_basis_path("Builtin:sto-3g", temporary), "Builtin:sto-3g");  // the prefix is case-sensitive
    EXPECT_FALSE(temporary.has_value());

    struct Case {
        const char* basis;
        const char* message;
    };
    // The message quotes the normalised name, not the user's spelling: "6-31G(d)" is reported as
    // '6-31g(d)', and the blank after the colon is kept.
    const Case failures[] = {
        {"builtin:", "error: BUILTIN BASIS SET '' NOT FOUND\n"},
        {"builtin:6-31G(d)", "error: BUILTIN BASIS SET '6-31g(d)' NOT FOUND\n"},
        {"builtin: STO-3G", "error: BUILTIN BASIS SET ' sto-3g' NOT FOUND\n"},
    };
    // Keeps colour codes out of the message, which is compared byte for byte.
    setenv("NO_COLOR", "1", 1);
    for (const Case& c : failures) {
        ::testing::internal::CaptureStderr();
        try {
            resolve_basis_path(c.basis, temporary);
            ADD_FAILURE() << "no error for " << c.basis;
        } catch (const Failure& f) {
            EXPECT_EQ(f.error, Error::InvalidInput);
        }
        // Read outside the try block so that the capture ends on both paths; GoogleTest allows
        // only one stderr capture at a time.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        EXPECT_FALSE(temporary.has_value());
    }
}

TEST(ResolveBasisPath, BuiltinSetGoesThroughAPrivateFileAndNeverTouchesTheUsersBasisG94) {
    TempDir work(/*enter=*/true);
    write_text("basis.g94", "my own basis\n");
    std::string path;
    std::filesystem::path directory;
    {
        // The end of this inner block destroys the holder, and that removes the file and its
        // directory. The two paths are declared outside so that they can be checked afterwards.
        std::optional<TemporaryBasisFile> temporary;
        path = resolve_basis_path("builtin:STO-3G", temporary);
        ASSERT_TRUE(temporary.has_value());
        directory = std::filesystem::path(path).parent_path();
        // canonical() resolves symbolic links, so one directory under two spellings cannot pass
        // for two.
        EXPECT_NE(std::filesystem::canonical(directory), std::filesystem::canonical(work.path()));
        EXPECT_EQ(read_text(path), *builtin_basis_text("sto-3g"));
        // The mask drops the set-id and sticky bits; what is left must be 0700, with nothing for
        // group or others.
        EXPECT_EQ((std::filesystem::status(directory).permissions() & std::filesystem::perms::all),
                  std::filesystem::perms::owner_all);

        // A second look-up at the same time gets a file of its own.
        std::optional<TemporaryBasisFile> other;
        EXPECT_NE(resolve_basis_path("builtin:sto-3g", other), path);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(directory));
    EXPECT_EQ(read_text("basis.g94"), "my own basis\n");
}

TEST(TemporaryBasisFile, ExplicitRemovalAndFailureToCreate) {
    TempDir root;
    const char* previous = std::getenv("TMPDIR");
    // The text is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer serves only to tell an unset variable from an empty one.
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", root.path().c_str(), 1);
    {
        TemporaryBasisFile file("sto-3g", "text");
        // The file lies two levels below TMPDIR, inside a directory of its own.
        EXPECT_EQ(std::filesystem::path(file.path()).parent_path().parent_path(), root.path());
        file.remove();
        EXPECT_FALSE(std::filesystem::exists(file.path()));
        file.remove();  // a second removal does nothing
    }
    // The destructor has now run after two explicit removals, and the enclosing directory is gone
    // too.
    EXPECT_TRUE(std::filesystem::is_empty(root.path()));

    // This directory is not created, so the constructor has nowhere to put its file and must
    // throw.
    setenv("TMPDIR", root.file("missing").c_str(), 1);
    try {
        TemporaryBasisFile file("sto-3g", "text");
        ADD_FAILURE() << "no error";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::FileNotFound);
    }
    if (previous) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

}  // namespace
}  // namespace vemo

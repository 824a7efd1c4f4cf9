// The molecular_integrals target run through the vemo executable: reports, matrix files, failures.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vemo::testing {
namespace {

// H2 at 1.4 bohr (0.740848095264 Angstrom with the integral bridge's conversion).
const char* const kHydrogen = "2\nH2 at 1.4 bohr\nH 0.0 0.0 0.0\nH 0.0 0.0 0.740848095264\n";

// These names serve as the JSON keys of both "calculate" and "write" and as the stems of the
// output files. Their order is bound to the rows of `expected` in EveryQuantityAndFileInBothBases,
// which are looked up by the same index, so a new or moved entry needs the same change there.
const char* const kQuantities[] = {"overlap",    "kinetic",    "nuclear",    "coulomb",    "hmatrix",
                                   "overlap_d1", "kinetic_d1", "nuclear_d1", "coulomb_d1", "hmatrix_d1"};

// Returns the output from the first target's line on, with its leading line feed kept. Output
// without a target comes back whole behind "<no target>", so a comparison fails and still shows
// what was printed.
std::string after_banner(const std::string& out) {
    const std::size_t first = out.find("\nRUNNING TARGET");
    return first == std::string::npos ? "<no target>" + out : out.substr(first);
}

// A molecular_integrals target with every quantity calculated and written to PREFIX + its name.
std::string everything_target(const std::string& prefix, bool spin) {
    std::string calculate;
    std::string write;
    for (const char* q : kQuantities) {
        // The separator goes in front of an entry and is left out while the string is still empty,
        // so the list has no trailing comma, which JSON forbids. With the prefix "spin_" the first
        // entries are "overlap": true and "overlap": "spin_overlap.txt".
        calculate += std::string(calculate.empty() ? "" : ", ") + "\"" + q + "\": true";
        write += std::string(write.empty() ? "" : ", ") + "\"" + q + "\": \"" + prefix + q + ".txt\"";
    }
    // The paths are relative and resolve in the test's directory, because run_vemo changes into it
    // first. The caller must have written h2.xyz there.
    return std::string(R"({"molecular_integrals": {"system": "h2.xyz", "basis": "builtin:sto-3g", "spin": )") +
           (spin ? "true" : "false") + ", \"calculate\": {" + calculate + "}, \"write\": {" + write + "}}}";
}

// What one target of everything_target prints after its RUNNING TARGET line, with the durations
// already masked. It is compared as exact text, so order and blank lines count. The hmatrix
// quantities have writing lines but no computing lines of their own.
const char* const kComputingLines =
    "\nSYSTEM INITIALIZATION: <T>\n"
    "\nOVERLAP INTEGRALS: <T>\nKINETIC INTEGRALS: <T>\nNUCLEAR INTEGRALS: <T>\nCOULOMB INTEGRALS: <T>\n"
    "\nOVERLAP INTEGRALS DERIVATIVE: <T>\nKINETIC INTEGRALS DERIVATIVE: <T>\nNUCLEAR INTEGRALS DERIVATIVE: <T>\n"
    "COULOMB INTEGRALS DERIVATIVE: <T>\n"
    "\nOVERLAP INTEGRALS WRITING: <T>\nKINETIC INTEGRALS WRITING: <T>\nNUCLEAR INTEGRALS WRITING: <T>\n"
    "COULOMB INTEGRALS WRITING: <T>\nHMATRIX INTEGRALS WRITING: <T>\nOVERLAP DERIVATIVE INTEGRALS WRITING: <T>\n"
    "KINETIC DERIVATIVE INTEGRALS WRITING: <T>\nNUCLEAR DERIVATIVE INTEGRALS WRITING: <T>\n"
    "COULOMB DERIVATIVE INTEGRALS WRITING: <T>\nHMATRIX DERIVATIVE INTEGRALS WRITING: <T>\n";

TEST(MolecularIntegralsTarget, EveryQuantityAndFileInBothBases) {
    TempDir dir;
    // TMPDIR points here during the run, so whatever vemo leaves behind among its temporary files
    // can be seen afterwards. The directory has to exist before the run starts.
    std::filesystem::create_directory(dir.path() / "tmp");
    write_text(dir.file("h2.xyz"), kHydrogen);
    // The content is deliberately not a basis set: a run that read this file would not get its
    // integrals from it, and one that wrote to it would be caught by the comparison below.
    write_text(dir.file("basis.g94"), "the user's own file\n");
    write_text(dir.file("in.json"),
               "{\"vemo\": [" + everything_target("spatial_", false) + ", " + everything_target("spin_", true) + "]}");
    const RunResult r = run_vemo(dir, "in.json", "TMPDIR='" + dir.file("tmp") + "'");
    // An ASSERT, since everything below reads files that exist only after a successful run.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The two targets are numbered from 1 and print the same block, spin-orbital or not. The total
    // time comes once, after the last of them.
    EXPECT_EQ(mask_durations(after_banner(r.out)), std::string("\nRUNNING TARGET: in.json/#1\n") + kComputingLines +
                                                       "\nRUNNING TARGET: in.json/#2\n" + kComputingLines +
                                                       "\nTOTAL EXECUTION TIME: <T>\n");
    // The built-in set went through a private file that is gone again; the user's file is untouched.
    EXPECT_EQ(read_text(dir.file("basis.g94")), "the user's own file\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));

    // Shapes: n = 2 functions, N = 2 atoms (6 coordinates); m = 2n in the spin-orbital basis.
    for (const std::string basis : {"spatial_", "spin_"}) {
        const std::size_t m = basis == "spin_" ? 4 : 2;
        // Rows and columns in the order of kQuantities. A derivative stacks one block per
        // coordinate, so only its row count grows sixfold; the two-electron tensor is flattened to
        // pairs of indices. For the spin basis coulomb_d1 has 6 * 16 = 96 rows and 16 columns.
        const std::size_t expected[10][2] = {{m, m},         {m, m},         {m, m},     {m * m, m * m},
                                             {m, m},         {6 * m, m},     {6 * m, m}, {6 * m, m},
                                             {6 * m * m, m * m}, {6 * m, m}};
        for (std::size_t q = 0; q < 10; ++q) {
            const std::string path = dir.file(basis + kQuantities[q] + ".txt");
            const std::string text = read_text(path);
            // The header holds the row and column counts and ends with a line feed. For the
            // spatial overlap it is "2 2" and the line feed, 4 bytes, and the 4 fields of 21 bytes
            // bring the file to 88 bytes.
            const std::string header = std::to_string(expected[q][0]) + " " + std::to_string(expected[q][1]) + "\n";
            EXPECT_EQ(text.substr(0, header.size()), header) << path;
            // Every field is 20 characters followed by one blank or the line feed.
            EXPECT_EQ(text.size(), header.size() + expected[q][0] * expected[q][1] * 21) << path;
        }
    }

    // Textbook values of STO-3G H2 at 1.4 bohr (Szabo and Ostlund).
    const MatrixText S = read_matrix_text(dir.file("spatial_overlap.txt"));
    const MatrixText H = read_matrix_text(dir.file("spatial_hmatrix.txt"));
    const MatrixText T = read_matrix_text(dir.file("spatial_kinetic.txt"));
    const MatrixText V = read_matrix_text(dir.file("spatial_nuclear.txt"));
    // The basis functions are normalized, so their self-overlap is 1 up to rounding. The book
    // values below have four decimals, hence the tolerance of half a unit in the last one.
    EXPECT_NEAR(S(0, 0), 1.0, 1e-12);
    EXPECT_NEAR(S(0, 1), 0.6593, 5e-5);
    EXPECT_NEAR(H(0, 0), -1.1204, 5e-5);
    EXPECT_NEAR(H(0, 1), -0.9584, 5e-5);
    // Runs over the four elements of the 2 x 2 matrices as a flat list: hmatrix is the sum of the
    // kinetic and nuclear matrices. The tolerance leaves room for rounding, as the sum is formed
    // again from numbers read as text.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(H.values[i], T.values[i] + V.values[i], 2e-14);

    // The spin-orbital files repeat the spatial arrays in their spin blocks and are zero elsewhere.
    const std::size_t n = 2;
    const std::size_t m = 4;
    for (const char* q : {"overlap", "kinetic", "nuclear", "hmatrix"}) {
        const MatrixText spatial = read_matrix_text(dir.file(std::string("spatial_") + q + ".txt"));
        const MatrixText spin = read_matrix_text(dir.file(std::string("spin_") + q + ".txt"));
        // Indices below n belong to one spin and the rest to the other; i % n is the spatial
        // function. Element (3, 2) must equal spatial (1, 0), while (1, 2) mixes the spins and
        // must be zero. The comparison is exact.
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < m; ++j)
                EXPECT_EQ(spin(i, j), (i < n) == (j < n) ? spatial(i % n, j % n) : 0.0) << q;
    }
    for (const char* q : {"overlap_d1", "kinetic_d1", "nuclear_d1", "hmatrix_d1"}) {
        const MatrixText spatial = read_matrix_text(dir.file(std::string("spatial_") + q + ".txt"));
        const MatrixText spin = read_matrix_text(dir.file(std::string("spin_") + q + ".txt"));
        // k is the coordinate, whose block starts at row k * m in the spin file but at k * n in
        // the spatial one. For k = 2, i = 3, j = 2 the spin element (11, 2) is compared with the
        // spatial element (5, 0).
        for (std::size_t k = 0; k < 6; ++k)
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = 0; j < m; ++j)
                    EXPECT_EQ(spin(k * m + i, j), (i < n) == (j < n) ? spatial(k * n + i % n, j % n) : 0.0) << q;
    }
    for (const char* q : {"coulomb", "coulomb_d1"}) {
        const MatrixText spatial = read_matrix_text(dir.file(std::string("spatial_") + q + ".txt"));
        const MatrixText spin = read_matrix_text(dir.file(std::string("spin_") + q + ".txt"));
        // The plain tensor is treated as a single slice, so one loop serves both files. The
        // conversion to std::string makes the comparison one of text and not of pointers.
        const std::size_t slices = std::string(q) == "coulomb" ? 1 : 6;
        for (std::size_t k = 0; k < slices; ++k)
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = 0; j < m; ++j)
                    for (std::size_t a = 0; a < m; ++a)
                        for (std::size_t b = 0; b < m; ++b) {
                            // Spin must agree between i and a and between j and b, that is, the
                            // first index of the row pair goes with the first of the column pair.
                            // For i = 3, j = 0, a = 2, b = 1 it does, and in slice 0 the spin
                            // element (12, 9) must equal the spatial element (2, 1).
                            const bool allowed = (i < n) == (a < n) && (j < n) == (b < n);
                            const double expected =
                                allowed ? spatial((k * n + i % n) * n + j % n, (a % n) * n + b % n) : 0.0;
                            EXPECT_EQ(spin((k * m + i) * m + j, a * m + b), expected) << q;
                        }
    }
}

// Three spellings of one built-in set and its file with CRLF line ends, which is read as the same file
// with LF line ends.
TEST(MolecularIntegralsTarget, SpellingsAndLineEndsOfOneSet) {
    TempDir dir;
    write_text(dir.file("h2.xyz"), kHydrogen);
    std::string crlf;
    for (char c : read_text(basis_file_path("6-311ppgss.g94"))) {
        // The carriage return goes in just before each line feed; the other bytes are copied as
        // they are.
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    write_text(dir.file("crlf.g94"), crlf);
    std::string targets;
    // The position in this list gives the output file its number: the spelling with capitals
    // writes h0.txt and the CRLF file h3.txt.
    const char* bases[] = {"builtin:6-311++G**", "builtin:6-311++g**", "builtin:6-311ppgss", "crlf.g94"};
    for (int i = 0; i < 4; ++i) {
        // The basis name is spliced between two raw strings, the second of which begins with the
        // quote that closes it.
        targets += std::string(i ? ", " : "") + R"({"molecular_integrals": {"system": "h2.xyz", "basis": ")" +
                   bases[i] + R"(", "write": {"hmatrix": "h)" + std::to_string(i) + R"(.txt"}}})";
    }
    write_text(dir.file("in.json"), "{\"vemo\": [" + targets + "]}");
    const RunResult r = run_vemo(dir, "in.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string first = read_text(dir.file("h0.txt"));
    EXPECT_EQ(first.substr(0, 5), "14 14");  // 7 functions on each H
    // The files are compared byte for byte with the first one, so a difference in the last printed
    // digit fails as well.
    for (const char* other : {"h1.txt", "h2.txt", "h3.txt"}) EXPECT_EQ(read_text(dir.file(other)), first) << other;
}

// molecular_integrals computes the integrals of a nucleus without functions: potassium is not in
// cc-pVQZ, the 30 functions are hydrogen's.
TEST(MolecularIntegralsTarget, AnElementTheSetDoesNotCoverIsABareNucleus) {
    TempDir dir;
    // The empty second line is the comment line of the XYZ format and has to stay, or the atoms
    // would move up into its place.
    write_text(dir.file("kh.xyz"), "2\n\nK 0 0 0\nH 0 0 2.2\n");
    write_text(dir.file("in.json"), R"({"vemo": [{"molecular_integrals": {"system": "kh.xyz", "basis": "builtin:cc-pvqz",
        "calculate": {"coulomb": false}, "write": {"nuclear": "v.txt"}}}]})");
    const RunResult r = run_vemo(dir, "in.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The line feed is part of the comparison, so a longer column count such as 300 would not
    // pass.
    EXPECT_EQ(read_text(dir.file("v.txt")).substr(0, 6), "30 30\n");
}

TEST(MolecularIntegralsTarget, FailuresEndTheRunWithTheirMessagesAndNames) {
    struct Case {
        std::string options;
        // The whole of the expected standard error: an optional explanation, then the name of the
        // error.
        std::string err;
    };
    // The messages show a built-in name in lower case but with its blanks kept, as in ' sto-3g'.
    // The delimiter j is needed where the name ends in a parenthesis followed by a quote, which
    // would close a plain raw string early.
    const Case cases[] = {
        {R"("system": "", "basis": "builtin:sto-3g")", "error: MOLECULAR SYSTEM XYZ PATH IS EMPTY\nerror: InvalidInput\n"},
        {R"("system": "h2.xyz", "basis": "")", "error: BASIS SET G94 PATH IS EMPTY\nerror: InvalidInput\n"},
        {R"("system": "h2.xyz", "basis": "builtin:")", "error: BUILTIN BASIS SET '' NOT FOUND\nerror: InvalidInput\n"},
        {R"j("system": "h2.xyz", "basis": "builtin:6-31G(d)")j",
         "error: BUILTIN BASIS SET '6-31g(d)' NOT FOUND\nerror: InvalidInput\n"},
        {R"("system": "h2.xyz", "basis": "builtin: sto-3g")",
         "error: BUILTIN BASIS SET ' sto-3g' NOT FOUND\nerror: InvalidInput\n"},
        {R"("system": "missing.xyz", "basis": "builtin:sto-3g")",
         "error: CANNOT READ 'missing.xyz'\nerror: InitializationFailed\n"},
        {R"("system": "h2.xyz", "basis": "builtin:sto-3g", "write": {"coulomb_d1": "g.txt"})",
         "error: CoulombDerivativeMatrixNotCalculated\n"},
        {R"("system": "h2.xyz", "basis": "builtin:sto-3g", "write": {"overlap": "no/dir/s.txt"})",
         "error: CANNOT WRITE 'no/dir/s.txt'\nerror: FileNotFound\n"},
        // Basis files that the integral library would stop on or turn into wrong integrals.
        {R"("system": "h2.xyz", "basis": "empty-shell.g94")",
         "error: BASIS FILE 'empty-shell.g94' LINE 2: SHELL OF ELEMENT H HAS NO PRIMITIVES\nerror: InvalidFormat\n"},
        {R"("system": "h2.xyz", "basis": "nan.g94")",
         "error: BASIS FILE 'nan.g94' LINE 3: EXPONENT OF ELEMENT H IS NOT A POSITIVE NUMBER\nerror: InvalidFormat\n"},
        {R"("system": "h2.xyz", "basis": "twice.g94")",
         "error: BASIS FILE 'twice.g94' LINE 5: ELEMENT H IS LISTED A SECOND TIME (FIRST IN LINE 1)\n"
         "error: InvalidFormat\n"},
    };
    // Each case gets a directory of its own, so no file of an earlier case can affect it.
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directory(dir.path() / "tmp");
        write_text(dir.file("h2.xyz"), kHydrogen);
        write_text(dir.file("basis.g94"), "mine\n");
        write_text(dir.file("empty-shell.g94"), "H 0\nS 0 1.00\n****\n");
        write_text(dir.file("nan.g94"), "H 0\nS 1 1.00\n nan 1.0\n****\n");
        write_text(dir.file("twice.g94"), "H 0\nS 1 1.00\n 1.0 1.0\n****\nH 0\nS 1 1.00\n 0.5 1.0\n****\n");
        // The second target is there to be left out: if the run went on after the failure, its
        // "#2" would show up in the output.
        write_text(dir.file("in.json"), R"({"vemo": [{"molecular_integrals": {)" + c.options +
                                            R"(}}, {"molecular_integrals": {"system": "h2.xyz", "basis": "x"}}]})");
        const RunResult r = run_vemo(dir, "in.json", "TMPDIR='" + dir.file("tmp") + "'");
        EXPECT_EQ(r.status, 1) << c.options;
        EXPECT_EQ(r.err, c.err) << c.options;
        // The run ends at the first target: no second target and no total-time line.
        EXPECT_EQ(r.out.find("#2"), std::string::npos) << c.options;
        EXPECT_EQ(r.out.find("TOTAL EXECUTION TIME"), std::string::npos) << c.options;
        EXPECT_EQ(read_text(dir.file("basis.g94")), "mine\n") << c.options;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp")) << c.options;
    }
}

// The prefix is case-sensitive, unlike the set name after it, so "Builtin:sto-3g" as a whole is
// taken for a file name. An unreadable basis file ends with FileNotFound, where an unreadable
// molecule file ends with InitializationFailed.
TEST(MolecularIntegralsTarget, CapitalPrefixIsAPathThatCannotBeRead) {
    TempDir dir;
    write_text(dir.file("h2.xyz"), kHydrogen);
    write_text(dir.file("in.json"),
               R"({"vemo": [{"molecular_integrals": {"system": "h2.xyz", "basis": "Builtin:sto-3g"}}]})");
    const RunResult r = run_vemo(dir, "in.json");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: CANNOT READ 'Builtin:sto-3g'\nerror: FileNotFound\n");
}

// A failure after the built-in set was read still removes its temporary file: the h shells of oxygen
// in cc-pV5Z are beyond what the derivative integrals take, which is found before any integral.
TEST(MolecularIntegralsTarget, FailureAfterTheSetIsReadStillRemovesTheTemporaryBasisFile) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "tmp");
    write_text(dir.file("o.xyz"), "1\n\nO 0 0 0\n");
    write_text(dir.file("in.json"), R"({"vemo": [{"molecular_integrals": {"system": "o.xyz", "basis": "builtin:cc-pV5Z",
        "calculate": {"overlap_d1": true}}}]})");
    const RunResult r = run_vemo(dir, "in.json", "TMPDIR='" + dir.file("tmp") + "'");
    EXPECT_EQ(r.status, 1);
    // The line number is left open, so the test does not depend on where the shell stands in the
    // set's file. The rest must match in full, including the name as the user spelled it instead
    // of the path of a temporary file.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("error: BASIS FILE 'builtin:cc-pV5Z' LINE [0-9]+: ANGULAR MOMENTUM 5 "
                                                   "\\(H\\) OF ELEMENT O IS ABOVE 4, THE LARGEST THE INTEGRAL "
                                                   "DERIVATIVES TAKE\nerror: InvalidInput\n")))
        << r.err;
    // The computing lines, such as "OVERLAP INTEGRALS: ", contain this text, so its absence shows
    // that none of them was reached.
    EXPECT_EQ(r.out.find("INTEGRALS:"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp"));
}

// Basis files that are no basis, and numbers and shells the integrals cannot take: each ends with
// exit status 1, the line that names the file (and the line in it) and the error, before any integral,
// in the integrals target and in a Hartree-Fock target alike.
TEST(MolecularIntegralsTarget, BasisFilesTheIntegralsCannotTakeEndWithTheirLine) {
    struct Case {
        const char* basis;  // the text of b.g94, or the basis option itself when it starts with '@'
        std::string err;
        // A fragment that follows the basis option and therefore starts with its own comma. When
        // it is not empty, the Hartree-Fock target of the same case asks for an analytic gradient,
        // so that it needs derivative integrals too.
        const char* calculate = "";  // more molecular_integrals options
    };
    // An expected message is put together from this start, the line number with the middle part,
    // and one of the endings below, which already carry the name of the error.
    const std::string line = "error: BASIS FILE 'b.g94' LINE ";
    const std::string format = "\nerror: InvalidFormat\n";
    const std::string labels = " IS NOT ONE OF S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U, V" + format;
    const std::string range = ": EXPONENT OF ELEMENT H IS OUTSIDE 1E-12 TO 1E20, THE RANGE THE INTEGRALS TAKE" + format;
    const Case cases[] = {
        {"@folder", "error: CANNOT READ 'folder'\nerror: IsDir\n"},
        {"@missing.g94", "error: CANNOT READ 'missing.g94'\nerror: FileNotFound\n"},
        {"@/dev/null", "error: BASIS FILE '/dev/null' HAS NO ELEMENT BLOCK" + format},
        {"", "error: BASIS FILE 'b.g94' HAS NO ELEMENT BLOCK" + format},
        {"H 0\nJ 1 1.00\n 1.0 1.0\n****\n", line + "2: SHELL LABEL 'J' OF ELEMENT H" + labels},
        {"H 0\nE 1 1.00\n 1.0 1.0\n****\n", line + "2: SHELL LABEL 'E' OF ELEMENT H" + labels},
        {"H 0\nS 1 1.00\n 1.0 1.0\nL 1 1.00\n 1.0 1.0 1.0\n****\n", line + "4: SHELL LABEL 'L' OF ELEMENT H" + labels},
        {"H 0\n2 1 1.00\n 1.0 1.0\n****\n", line + "2: SHELL LABEL '2' OF ELEMENT H" + labels},
        {"H 0\nI 1 1.00\n 1.0 1.0\n****\n",
         line + "2: ANGULAR MOMENTUM 6 (I) OF ELEMENT H IS ABOVE 5, THE LARGEST THE INTEGRAL LIBRARY TAKES\n"
                "error: InvalidInput\n"},
        {"H 0\nS 1 1.00\n 1.0 1.0\nh 1 1.00\n 1.0 1.0\n****\n",
         line + "4: ANGULAR MOMENTUM 5 (h) OF ELEMENT H IS ABOVE 4, THE LARGEST THE INTEGRAL DERIVATIVES TAKE\n"
                "error: InvalidInput\n",
         R"(, "calculate": {"coulomb_d1": true})"},
        {"H 0\nS 1 1.00\n 1e-310 1.0\n****\n", line + "3" + range},
        {"H 0\nS 2 1.00\n 1.0 0.5\n 1e300 0.5\n****\n", line + "4" + range},
        {"H 0\nS 2 1.00\n 1.0 0.0\n 0.5 0.0\n****\n",
         line + "2: CONTRACTION COEFFICIENTS OF ELEMENT H ARE ALL ZERO" + format},
        {"H 0\nS 1 1.00\n 0.15abc 1.0\n****\n", line + "3: EXPONENT OF ELEMENT H IS NOT A POSITIVE NUMBER" + format},
        {"H 0\nS 3.7 1.00\n 1.0 1.0\n 0.5 1.0\n 0.2 1.0\n****\n",
         line + "2: PRIMITIVE COUNT OF ELEMENT H IS MISSING OR NOT A WHOLE NUMBER" + format},
        {"H 0\nS 1 2.00\n 1.0 1.0\n****\n", line + "2: SCALE FACTOR OF ELEMENT H IS NOT 1.00" + format},
    };
    for (const Case& c : cases) {
        // The marker is skipped and the rest is used as the basis option. The empty text has the
        // terminating zero as its first character, so it counts as file content and gives an empty
        // b.g94.
        const std::string basis = c.basis[0] == '@' ? std::string(c.basis + 1) : "b.g94";
        const std::string targets[] = {
            R"({"molecular_integrals": {"system": "h2.xyz", "basis": ")" + basis + "\"" + c.calculate + "}}",
            R"({"hartree_fock": {"system": "h2.xyz", "basis": ")" + basis + "\"" +
                (*c.calculate ? R"(, "gradient": {"analytic": {}})" : "") + "}}",
        };
        for (const std::string& target : targets) {
            SCOPED_TRACE(target + " | " + c.basis);
            TempDir dir;
            write_text(dir.file("h2.xyz"), kHydrogen);
            // A directory in the place of a basis file, for the case that expects IsDir.
            std::filesystem::create_directory(dir.path() / "folder");
            if (c.basis[0] != '@') write_text(dir.file("b.g94"), c.basis);
            write_text(dir.file("in.json"), R"({"vemo": [)" + target + "]}");
            const RunResult r = run_vemo(dir, "in.json");
            EXPECT_EQ(r.status, 1);
            // Both kinds of target must give the same text, so a change to the wording in only one
            // of them fails here.
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out.find("INTEGRALS:"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
}  // namespace vemo::testing

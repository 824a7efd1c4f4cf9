/*
 * Runs run_molecular_integrals on small molecules and checks the System it returns, the timing
 * lines it prints and the files it writes. The options name a geometry, a basis, the integrals to
 * calculate and the files to write; the run sets up the system, calculates, then writes, and
 * failures are checked by their Error code. Expected values come from a textbook, from a reference
 * program, from symmetries of the integrals and from comparing one run with another. Arrays are
 * flat with the last index running fastest, and derivative arrays have the nuclear coordinate as
 * their first index.
 */
#include "system/molecular_integrals.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "system/basis_library.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::MatrixText;
using testing::read_matrix_text;
using testing::read_text;
using testing::basis_file_path;
using testing::reference_path;
using testing::StringIo;
using testing::TempDir;
using testing::write_text;

const std::string kWater = reference_path("molecules/H2O.xyz");

// Everything else keeps its default: the five plain integrals are calculated, without derivatives,
// without spin and without writing files.
MolecularIntegralsOptions options_for(const std::string& xyz, const std::string& basis) {
    MolecularIntegralsOptions options;
    options.system = xyz;
    options.basis = basis;
    return options;
}

// Only the plain integrals need clearing, because the derivative flags start out false. Tests call
// this first and then switch on the one quantity they need.
IntegralSelection nothing_selected() {
    IntegralSelection none;
    none.overlap = none.kinetic = none.nuclear = none.coulomb = none.hmatrix = false;
    return none;
}

// The counterpart: the plain integrals are already on by default, so only the derivatives are
// added.
IntegralSelection everything_selected() {
    IntegralSelection all;
    all.kinetic_d1 = all.overlap_d1 = all.coulomb_d1 = all.nuclear_d1 = all.hmatrix_d1 = true;
    return all;
}

// Timings differ from run to run, so ": 1.5ms" at the end of a line would become ": <T>". The
// pattern needs the colon, the blank and the line end, which leaves the labels untouched.
std::string mask_durations(const std::string& text) {
    static const std::regex duration(R"(: [0-9a-z.]+\n)");
    return std::regex_replace(text, duration, ": <T>\n");
}

// Printed text goes to a local StringIo and is dropped; only the error code reaches the caller.
Error failure_of(const MolecularIntegralsOptions& options) {
    StringIo io;
    return testing::error_of([&] { run_molecular_integrals(io, options, true); });
}

// The nuclear repulsion energy from the System's atoms, to check atoms and bohr coordinates.
double nuclear_repulsion(const System& s) {
    double e = 0.0;
    for (std::size_t a = 0; a < s.atom_count(); ++a) {
        // Running b below a counts each pair once and leaves out a == b, where the distance would
        // be zero. Water gives three pairs.
        for (std::size_t b = 0; b < a; ++b) {
            double d2 = 0.0;
            for (std::size_t c = 0; c < 3; ++c) {
                // Coordinates lie flat as x, y, z per atom, so atom a starts at 3 * a.
                const double d = s.coordinates[3 * a + c] - s.coordinates[3 * b + c];
                d2 += d * d;
            }
            e += s.atomic_numbers[a] * s.atomic_numbers[b] / std::sqrt(d2);
        }
    }
    return e;
}

TEST(MolecularIntegrals, WaterSto3gDefaultRun) {
    StringIo io;
    const System s = run_molecular_integrals(io, options_for(kWater, "builtin:sto-3g"), true);
    // The core Hamiltonian has no line of its own, since it is only the sum of the kinetic and
    // nuclear matrices.
    EXPECT_EQ(mask_durations(io.out),
              "\nSYSTEM INITIALIZATION: <T>\n\nOVERLAP INTEGRALS: <T>\nKINETIC INTEGRALS: <T>\n"
              "NUCLEAR INTEGRALS: <T>\nCOULOMB INTEGRALS: <T>\n");

    ASSERT_TRUE(s.handle);
    EXPECT_EQ(s.atomic_numbers, (std::vector<std::int32_t>{8, 1, 1}));
    EXPECT_EQ(s.nbf, 7u);  // the reference program's count for water in STO-3G
    EXPECT_EQ(s.nelectrons, 10u);
    // Maps each basis function to its atom: five functions on oxygen (1s, 2s and three 2p), then
    // one on each hydrogen.
    EXPECT_EQ(s.basis_atom_map, (std::vector<std::int32_t>{0, 0, 0, 0, 0, 1, 2}));
    ASSERT_EQ(s.coordinates.size(), 9u);
    // Index 4 is 3 * 1 + 1, the y coordinate of the first hydrogen. The divisor is the length of
    // one bohr in angstrom, because the xyz file is in angstrom and the System in bohr.
    EXPECT_DOUBLE_EQ(s.coordinates[4], 0.7569503273 / 0.529177210903);
    // Nuclear repulsion of the reference program on the same geometry and conversion.
    EXPECT_NEAR(nuclear_repulsion(s), 9.194964854031833, 1e-12);

    ASSERT_TRUE(s.overlap && s.kinetic && s.nuclear && s.hmatrix && s.coulomb);
    EXPECT_FALSE(s.overlap_d1 || s.kinetic_d1 || s.nuclear_d1 || s.hmatrix_d1 || s.coulomb_d1);
    const std::size_t n = 7;
    ASSERT_EQ(s.overlap->rows, n);
    ASSERT_EQ(s.coulomb->shape, (std::vector<std::size_t>{n, n, n, n}));
    for (std::size_t i = 0; i < n; ++i) {
        // The diagonal is 1 only if the contracted functions are normalised.
        EXPECT_NEAR((*s.overlap)(i, i), 1.0, 1e-12) << i;
        for (std::size_t j = 0; j < n; ++j) {
            // The comparison is exact, so the matrix must come from this one addition of the
            // stored values and not from a separate calculation that rounds differently.
            EXPECT_EQ((*s.hmatrix)(i, j), (*s.kinetic)(i, j) + (*s.nuclear)(i, j));
            EXPECT_EQ((*s.overlap)(i, j), (*s.overlap)(j, i));
            EXPECT_LT((*s.nuclear)(i, i), 0.0);
        }
    }
    const Tensor& g = *s.coulomb;
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = 0; q < n; ++q)
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t t = 0; t < n; ++t) {
                    // Indices p and r belong to electron 1, q and t to electron 2. The checks swap
                    // the functions of electron 1, those of electron 2, and the two electrons;
                    // combined, they give all eight symmetries of real integrals. Exact equality
                    // means that the symmetric elements hold the same bits.
                    const double v = g(p, q, r, t);
                    EXPECT_EQ(v, g(r, q, p, t));
                    EXPECT_EQ(v, g(p, t, r, q));
                    EXPECT_EQ(v, g(q, p, t, r));
                }
}

TEST(MolecularIntegrals, HydrogenMoleculeTextbookValues) {
    // STO-3G H2 at 1.4 bohr (Szabo and Ostlund, table 3.4 and equation 3.235).
    TempDir dir;
    const std::string xyz = dir.file("h2.xyz");
    // 1.4 bohr times 0.529177210903 gives 0.740848095264 angstrom.
    write_text(xyz, "2\nH2 at 1.4 bohr\nH 0 0 0\nH 0 0 0.740848095264\n");
    StringIo io;
    const System s = run_molecular_integrals(io, options_for(xyz, "builtin:STO-3G"), false);
    EXPECT_TRUE(io.out.empty());
    ASSERT_EQ(s.nbf, 2u);
    // The textbook prints four decimals, so the tolerance is half a unit of the last one.
    EXPECT_NEAR((*s.overlap)(0, 1), 0.6593, 5e-5);
    EXPECT_NEAR((*s.kinetic)(0, 0), 0.7600, 5e-5);
    EXPECT_NEAR((*s.kinetic)(0, 1), 0.2365, 5e-5);
    EXPECT_NEAR((*s.hmatrix)(0, 0), -1.1204, 5e-5);
    EXPECT_NEAR((*s.hmatrix)(0, 1), -0.9584, 5e-5);
    EXPECT_NEAR((*s.hmatrix)(1, 1), -1.1204, 5e-5);
    const Tensor& g = *s.coulomb;
    // Element g(i, j, k, l) is (ik|jl) in the textbook's notation, which is why (11|22) is found
    // at (0, 1, 0, 1) and (12|12) at (0, 0, 1, 1).
    EXPECT_NEAR(g(0, 0, 0, 0), 0.7746, 5e-5);  // (11|11)
    EXPECT_NEAR(g(0, 1, 0, 1), 0.5697, 5e-5);  // (11|22)
    EXPECT_NEAR(g(0, 0, 1, 1), 0.2970, 5e-5);  // (12|12)
    EXPECT_NEAR(g(0, 0, 0, 1), 0.4441, 5e-5);  // (11|12)
}

TEST(MolecularIntegrals, SpinOrbitalBlocksRepeatTheSpatialArrays) {
    MolecularIntegralsOptions options = options_for(kWater, "builtin:sto-3g");
    options.calculate = everything_selected();
    StringIo io;
    const System spatial = run_molecular_integrals(io, options, false);
    options.spin = true;
    const System spin = run_molecular_integrals(io, options, false);

    const std::size_t n = 7;
    // Two spin orbitals for each of the 7 spatial functions; k below is 3 atoms times 3 axes.
    const std::size_t m = 14;
    const std::size_t k = 9;
    // nbf remains the spatial count even with spin, so code that sizes a spin array from it has to
    // double it.
    EXPECT_EQ(spin.nbf, n);
    EXPECT_EQ(spin.basis_atom_map, spatial.basis_atom_map);
    // Holds pointers to the optionals, so that the matrices are not copied into the list.
    for (const auto* pair : {&spin.overlap, &spin.kinetic, &spin.nuclear, &spin.hmatrix}) {
        ASSERT_TRUE(pair->has_value());
        EXPECT_EQ((*pair)->rows, m);
        EXPECT_EQ((*pair)->cols, m);
    }
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            // Indices 0 to 6 carry one spin and 7 to 13 the other. Element (9, 8) lies within one
            // block and equals the spatial (2, 1), while (9, 3) joins different spins and must be
            // exactly zero.
            const bool same = (i < n) == (j < n);
            const double expected = same ? (*spatial.hmatrix)(i % n, j % n) : 0.0;
            EXPECT_EQ((*spin.hmatrix)(i, j), expected);
            EXPECT_EQ((*spin.hmatrix)(i, j), (*spin.kinetic)(i, j) + (*spin.nuclear)(i, j));
            EXPECT_EQ((*spin.overlap)(i, j), same ? (*spatial.overlap)(i % n, j % n) : 0.0);
        }
    }
    ASSERT_EQ(spin.coulomb->shape, (std::vector<std::size_t>{m, m, m, m}));
    ASSERT_EQ(spin.coulomb_d1->shape, (std::vector<std::size_t>{k, m, m, m, m}));
    ASSERT_EQ(spin.hmatrix_d1->shape, (std::vector<std::size_t>{k, m, m}));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t q = 0; q < m; ++q)
                for (std::size_t l = 0; l < m; ++l) {
                    // Electron 1 carries one spin on i and q, electron 2 one on j and l.
                    const bool allowed = (i < n) == (q < n) && (j < n) == (l < n);
                    // For example (0, 8, 3, 10) is allowed, as 0 and 3 share one spin and 8 and 10
                    // the other; it equals the spatial element (0, 1, 3, 3).
                    const double expected = allowed ? (*spatial.coulomb)(i % n, j % n, q % n, l % n) : 0.0;
                    EXPECT_EQ((*spin.coulomb)(i, j, q, l), expected);
                    // Of the nine nuclear coordinates only number 4, the y of atom 1, is compared
                    // here, which is already 38,416 elements. The three-index arrays below are
                    // checked for every coordinate.
                    EXPECT_EQ((*spin.coulomb_d1)(4, i, j, q, l),
                              allowed ? (*spatial.coulomb_d1)(4, i % n, j % n, q % n, l % n) : 0.0);
                }
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < m; ++j) {
                const bool same = (i < n) == (j < n);
                EXPECT_EQ((*spin.overlap_d1)(a, i, j), same ? (*spatial.overlap_d1)(a, i % n, j % n) : 0.0);
                EXPECT_EQ((*spin.hmatrix_d1)(a, i, j), same ? (*spatial.hmatrix_d1)(a, i % n, j % n) : 0.0);
            }
}

TEST(MolecularIntegrals, CoreHamiltonianPullsInItsParts) {
    MolecularIntegralsOptions options = options_for(kWater, "builtin:sto-3g");
    options.calculate = nothing_selected();
    // Only the sums are requested. Their kinetic and nuclear parts have to be calculated as well,
    // and they stay in the System, while overlap and Coulomb integrals remain empty.
    options.calculate.hmatrix = true;
    options.calculate.hmatrix_d1 = true;
    StringIo io;
    const System s = run_molecular_integrals(io, options, true);
    EXPECT_EQ(mask_durations(io.out),
              "\nSYSTEM INITIALIZATION: <T>\n\nKINETIC INTEGRALS: <T>\nNUCLEAR INTEGRALS: <T>\n"
              "\nKINETIC INTEGRALS DERIVATIVE: <T>\nNUCLEAR INTEGRALS DERIVATIVE: <T>\n");
    EXPECT_FALSE(s.overlap || s.coulomb || s.overlap_d1 || s.coulomb_d1);
    ASSERT_TRUE(s.kinetic && s.nuclear && s.hmatrix && s.kinetic_d1 && s.nuclear_d1 && s.hmatrix_d1);
    ASSERT_EQ(s.hmatrix_d1->shape, (std::vector<std::size_t>{9, 7, 7}));
    for (std::size_t i = 0; i < s.hmatrix_d1->size(); ++i) {
        EXPECT_EQ(s.hmatrix_d1->data[i], s.kinetic_d1->data[i] + s.nuclear_d1->data[i]);
    }
    // Translational invariance: moving all atoms together changes nothing.
    for (std::size_t axis = 0; axis < 3; ++axis)
        for (std::size_t i = 0; i < 49; ++i) {
            double sum = 0.0;
            // Each coordinate owns a block of 7 * 7 = 49 values, and 3 * atom + axis selects the
            // block. For axis 1 and i = 0 the offsets are 49, 196 and 343. The sum over the atoms
            // is the change when the whole molecule shifts along that axis.
            for (std::size_t atom = 0; atom < 3; ++atom) sum += s.hmatrix_d1->data[(3 * atom + axis) * 49 + i];
            EXPECT_NEAR(sum, 0.0, 1e-10);
        }
}

TEST(MolecularIntegrals, NothingSelectedAndEveryMissingQuantity) {
    MolecularIntegralsOptions options = options_for(kWater, "builtin:sto-3g");
    options.calculate = nothing_selected();
    StringIo io;
    const System s = run_molecular_integrals(io, options, true);
    // The system is set up and timed even when no integral is wanted.
    EXPECT_EQ(mask_durations(io.out), "\nSYSTEM INITIALIZATION: <T>\n");
    EXPECT_FALSE(s.overlap || s.kinetic || s.nuclear || s.hmatrix || s.coulomb || s.overlap_d1 || s.kinetic_d1 ||
                 s.nuclear_d1 || s.hmatrix_d1 || s.coulomb_d1);

    TempDir dir;
    const std::string path = dir.file("out.txt");
    struct Case {
        // A pointer to member lets a single loop set a different write option in each pass.
        std::optional<Text> IntegralsWriteOptions::*path;
        Error error;
    };
    const Case cases[] = {
        {&IntegralsWriteOptions::overlap, Error::OverlapMatrixNotCalculated},
        {&IntegralsWriteOptions::kinetic, Error::KineticMatrixNotCalculated},
        {&IntegralsWriteOptions::nuclear, Error::NuclearMatrixNotCalculated},
        {&IntegralsWriteOptions::coulomb, Error::CoulombMatrixNotCalculated},
        {&IntegralsWriteOptions::hmatrix, Error::hmatrixMatrixNotCalculated},
        {&IntegralsWriteOptions::overlap_d1, Error::OverlapDerivativeMatrixNotCalculated},
        {&IntegralsWriteOptions::kinetic_d1, Error::KineticDerivativeMatrixNotCalculated},
        {&IntegralsWriteOptions::nuclear_d1, Error::NuclearDerivativeMatrixNotCalculated},
        {&IntegralsWriteOptions::coulomb_d1, Error::CoulombDerivativeMatrixNotCalculated},
        {&IntegralsWriteOptions::hmatrix_d1, Error::hmatrixDerivativeMatrixNotCalculated},
    };
    for (const Case& c : cases) {
        // A fresh copy per pass keeps a single path set, so the error can only stem from that
        // quantity.
        MolecularIntegralsOptions one = options;
        one.write.*c.path = path;
        EXPECT_EQ(failure_of(one), c.error) << error_name(c.error);
        // The missing quantity must be noticed before the file is opened, or an empty file would
        // be left behind.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(MolecularIntegrals, MissingDerivativeFailsAfterTheEarlierFiles) {
    TempDir dir;
    MolecularIntegralsOptions options = options_for(kWater, "builtin:sto-3g");
    options.write.overlap = dir.file("S.txt");
    options.write.hmatrix = dir.file("H.txt");
    // Derivatives are off by default, so this request cannot be met. Files are written in a fixed
    // order with the plain integrals first, and those already written are kept when a later one
    // fails.
    options.write.kinetic_d1 = dir.file("dT.txt");
    EXPECT_EQ(failure_of(options), Error::KineticDerivativeMatrixNotCalculated);
    EXPECT_TRUE(std::filesystem::exists(dir.file("S.txt")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("H.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("dT.txt")));
}

TEST(MolecularIntegrals, EveryFileWithItsReshapedCounts) {
    TempDir dir;
    const std::string xyz = dir.file("h2.xyz");
    // The second line of an xyz file is a free comment; here it is empty and must still be counted
    // as that line.
    write_text(xyz, "2\n\nH 0 0 0\nH 0 0 0.74\n");
    // Both passes use the same file names, so the spin run also has to replace the smaller files
    // of the first.
    for (bool spin : {false, true}) {
        MolecularIntegralsOptions options = options_for(xyz, "builtin:sto-3g");
        options.calculate = everything_selected();
        options.spin = spin;
        IntegralsWriteOptions& w = options.write;
        w.overlap = dir.file("S");
        w.kinetic = dir.file("T");
        w.nuclear = dir.file("V");
        w.coulomb = dir.file("G");
        w.hmatrix = dir.file("H");
        w.overlap_d1 = dir.file("dS");
        w.kinetic_d1 = dir.file("dT");
        w.nuclear_d1 = dir.file("dV");
        w.coulomb_d1 = dir.file("dG");
        w.hmatrix_d1 = dir.file("dH");
        StringIo io;
        const System s = run_molecular_integrals(io, options, true);
        // Unlike in the calculation, the core Hamiltonian does get lines of its own for writing,
        // and each group of lines opens with a blank line.
        EXPECT_EQ(mask_durations(io.out),
                  "\nSYSTEM INITIALIZATION: <T>\n\nOVERLAP INTEGRALS: <T>\nKINETIC INTEGRALS: <T>\n"
                  "NUCLEAR INTEGRALS: <T>\nCOULOMB INTEGRALS: <T>\n"
                  "\nOVERLAP INTEGRALS DERIVATIVE: <T>\nKINETIC INTEGRALS DERIVATIVE: <T>\n"
                  "NUCLEAR INTEGRALS DERIVATIVE: <T>\nCOULOMB INTEGRALS DERIVATIVE: <T>\n"
                  "\nOVERLAP INTEGRALS WRITING: <T>\nKINETIC INTEGRALS WRITING: <T>\n"
                  "NUCLEAR INTEGRALS WRITING: <T>\nCOULOMB INTEGRALS WRITING: <T>\nHMATRIX INTEGRALS WRITING: <T>\n"
                  "OVERLAP DERIVATIVE INTEGRALS WRITING: <T>\nKINETIC DERIVATIVE INTEGRALS WRITING: <T>\n"
                  "NUCLEAR DERIVATIVE INTEGRALS WRITING: <T>\nCOULOMB DERIVATIVE INTEGRALS WRITING: <T>\n"
                  "HMATRIX DERIVATIVE INTEGRALS WRITING: <T>\n");
        // Two hydrogens with one function each give 2, doubled by spin; k is 2 atoms times 3 axes.
        const std::size_t m = spin ? 4 : 2;
        const std::size_t k = 6;
        struct Expected {
            const char* file;
            std::size_t rows;
            std::size_t cols;
            // Refers to the arrays inside s, which therefore has to outlive the table.
            const std::vector<double>& data;
        };
        // Arrays with more than two indices are flattened without reordering. Coulomb integrals
        // pair their first two indices as the row and the last two as the column, and derivatives
        // stack their blocks downwards. With spin, dG has 6 * 4 * 4 = 96 rows and 4 * 4 = 16
        // columns.
        const Expected files[] = {
            {"S", m, m, s.overlap->data},           {"T", m, m, s.kinetic->data},
            {"V", m, m, s.nuclear->data},           {"G", m * m, m * m, s.coulomb->data},
            {"H", m, m, s.hmatrix->data},           {"dS", k * m, m, s.overlap_d1->data},
            {"dT", k * m, m, s.kinetic_d1->data},   {"dV", k * m, m, s.nuclear_d1->data},
            {"dG", k * m * m, m * m, s.coulomb_d1->data}, {"dH", k * m, m, s.hmatrix_d1->data},
        };
        for (const Expected& e : files) {
            const MatrixText text = read_matrix_text(dir.file(e.file));
            EXPECT_EQ(text.rows, e.rows) << e.file << " spin " << spin;
            EXPECT_EQ(text.cols, e.cols) << e.file << " spin " << spin;
            ASSERT_EQ(text.values.size(), e.data.size()) << e.file;
            for (std::size_t i = 0; i < e.data.size(); ++i) {
                // Rounding to 14 decimals shifts a value by at most 0.5e-14; the factor leaves
                // room for the rounding of the double itself, which grows with the value.
                EXPECT_NEAR(text.values[i], e.data[i], 0.5e-14 * (1 + std::fabs(e.data[i]))) << e.file << " " << i;
            }
        }
    }
}

TEST(MolecularIntegrals, FailuresOfTheSetUp) {
    setenv("NO_COLOR", "1", 1);
    TempDir dir;
    struct Case {
        std::string system;
        std::string basis;
        Error error;
        std::string message;
    };
    // With both options empty only the molecule is reported, so it is checked before the basis. An
    // unreadable geometry gives InitializationFailed, not the FileNotFound code of the file
    // writers.
    const Case cases[] = {
        {"", "builtin:sto-3g", Error::InvalidInput, "error: MOLECULAR SYSTEM XYZ PATH IS EMPTY\n"},
        {"", "", Error::InvalidInput, "error: MOLECULAR SYSTEM XYZ PATH IS EMPTY\n"},
        {kWater, "", Error::InvalidInput, "error: BASIS SET G94 PATH IS EMPTY\n"},
        {kWater, "builtin:", Error::InvalidInput, "error: BUILTIN BASIS SET '' NOT FOUND\n"},
        {kWater, "builtin:6-31G(d)", Error::InvalidInput, "error: BUILTIN BASIS SET '6-31g(d)' NOT FOUND\n"},
        {dir.file("missing.xyz"), "builtin:sto-3g", Error::InitializationFailed,
         "error: CANNOT READ '" + dir.file("missing.xyz") + "'\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        StringIo io;
        const Error error =
            testing::error_of([&] { run_molecular_integrals(io, options_for(c.system, c.basis), false); });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.basis;
        EXPECT_EQ(error, c.error) << c.basis;
        EXPECT_TRUE(io.out.empty());
    }
}

TEST(MolecularIntegrals, BuiltinRunsLeaveTheUsersBasisG94AndNoTemporaryFile) {
    TempDir work(/*enter=*/true);
    // A separate root for temporary files, chosen through TMPDIR, makes it possible to check at
    // the end that nothing is left in it.
    TempDir temporary_root;
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous ? previous : "";
    setenv("TMPDIR", temporary_root.path().c_str(), 1);
    // The content cannot be parsed as a basis, so a run that picked up this file in place of the
    // built-in set could not arrive at 7 functions.
    write_text("basis.g94", "not a basis set\n");
    write_text("water.xyz", read_text(kWater));

    StringIo io;
    const System s = run_molecular_integrals(io, options_for("water.xyz", "builtin:sto-3g"), false);
    EXPECT_EQ(s.nbf, 7u);
    MolecularIntegralsOptions failing = options_for("water.xyz", "builtin:sto-3g");
    // Fails late, once the integrals are there, while the missing molecule below fails during
    // set-up. Together with the successful run this covers three ways out, and each must remove
    // the temporary file.
    failing.write.coulomb_d1 = "dG.txt";
    EXPECT_EQ(failure_of(failing), Error::CoulombDerivativeMatrixNotCalculated);
    EXPECT_EQ(failure_of(options_for("missing.xyz", "builtin:sto-3g")), Error::InitializationFailed);

    EXPECT_EQ(read_text("basis.g94"), "not a basis set\n");
    // The System s still exists here, so the temporary file is not tied to its lifetime.
    EXPECT_TRUE(std::filesystem::is_empty(temporary_root.path()));
    if (previous) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(MolecularIntegrals, SpellingsOfOneSetGiveTheSameSystem) {
    MolecularIntegralsOptions options = options_for(kWater, "builtin:6-311++G**");
    options.calculate = nothing_selected();
    options.calculate.overlap = true;
    StringIo io;
    const System first = run_molecular_integrals(io, options, false);
    // Oxygen has 13 functions from 6-311G, 4 diffuse ones and 5 of d type. A Cartesian d shell
    // would have six and bring the total to 37.
    EXPECT_EQ(first.nbf, 36u);  // 7 functions on each H and 22 on O
    for (const char* spelling : {"builtin:6-311++g**", "builtin:6-311ppgss"}) {
        options.basis = spelling;
        const System other = run_molecular_integrals(io, options, false);
        EXPECT_EQ(other.nbf, first.nbf) << spelling;
        EXPECT_EQ(other.basis_atom_map, first.basis_atom_map) << spelling;
        // Exact equality is right here, because the spellings select the same text and so the same
        // calculation.
        EXPECT_EQ(other.overlap->data, first.overlap->data) << spelling;
    }
}

// The basis sizes and nuclear repulsion energies of the reference program's runs (psi4-rhf.json),
// read entry by entry: each entry lists "molecule", "basis", "nbf" and "nuclear_repulsion" in order.
TEST(MolecularIntegrals, BasisSizesAndGeometriesOfTheReferenceRuns) {
    const std::string json = read_text(reference_path("psi4-rhf.json"));
    // The groups are molecule, basis, number of functions and energy; the method is matched but
    // not captured. The raw string needs its own delimiter because the pattern itself contains a
    // bracket followed by a quote.
    static const std::regex entry(
        R"re("molecule": "([A-Za-z0-9_]+)",\s*"method": "[A-Z]+",\s*"basis": "([a-z0-9+*-]+)",\s*"nbf": (\d+),\s*"nuclear_repulsion": ([0-9.e+-]+))re");
    std::size_t entries = 0;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        MolecularIntegralsOptions options =
            options_for(reference_path("molecules/" + m[1].str() + ".xyz"), "builtin:" + m[2].str());
        // The number of functions and the coordinates are filled in by the set-up, so no integral
        // has to be calculated.
        options.calculate = nothing_selected();
        StringIo io;
        const System s = run_molecular_integrals(io, options, false);
        EXPECT_EQ(s.nbf, std::stoul(m[3].str())) << m[1] << " " << m[2];
        EXPECT_NEAR(nuclear_repulsion(s), std::stod(m[4].str()), 1e-11) << m[1] << " " << m[2];
        ++entries;
    }
    // The iterator passes over entries it cannot match, for instance when keys change their order.
    // Without this count such entries would go unchecked unnoticed.
    EXPECT_EQ(entries, 17u);
}

// Basis-function counts per element from the provenance table of the shared basis sets:
// "| file | set | elements | max l | bytes | BSE data | nbf H | nbf C | nbf O |".
std::map<std::string, std::pair<std::size_t, std::size_t>> provenance_counts() {
    std::ifstream in(basis_file_path("PROVENANCE.md"));
    std::map<std::string, std::pair<std::size_t, std::size_t>> counts;
    std::string line;
    static const std::regex row(R"(^\| ([a-z0-9+*-]+)\.g94 \|.*\| (\d+) \| (\d+) \| (\d+) \|\s*$)");
    std::smatch match;
    while (std::getline(in, line)) {
        if (std::regex_match(line, match, row)) {
            counts[match[1]] = {std::stoul(match[2]), std::stoul(match[4])};
        }
    }
    return counts;
}

// An empty fixture that carries the set name as its parameter, so each set runs and is reported as
// a test of its own.
class EveryBuiltinSet : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryBuiltinSet, IsReadByTheBridgeForWater) {
    // Static, so the table is read once per process and not again for each set.
    static const auto counts = provenance_counts();
    const auto found = counts.find(GetParam());
    // Has to stop the test on failure, because the next line dereferences the iterator.
    ASSERT_NE(found, counts.end()) << GetParam();
    const auto [hydrogen, oxygen] = found->second;
    MolecularIntegralsOptions options = options_for(kWater, "builtin:" + GetParam());
    options.calculate = nothing_selected();
    options.calculate.overlap = true;
    StringIo io;
    const System s = run_molecular_integrals(io, options, false);
    // For sto-3g this is 5 + 2 * 1 = 7, the count found in the default run.
    EXPECT_EQ(s.nbf, oxygen + 2 * hydrogen);
    for (std::size_t i = 0; i < s.nbf; ++i) EXPECT_NEAR((*s.overlap)(i, i), 1.0, 1e-10) << i;
}

// A set missing from this list is simply not tested, so a new built-in set has to be added here by
// hand.
INSTANTIATE_TEST_SUITE_P(
    BuiltinBasis, EveryBuiltinSet,
    ::testing::Values("3-21g", "6-21g", "6-31g", "6-311g", "sto-2g", "sto-6g", "6-31gs", "6-31pg", "sto-3g",
                      "sto-4g", "sto-5g", "6-311gs", "6-311pg", "cc-pvtz", "cc-pvqz", "cc-pv5z", "cc-pvdz",
                      "6-31gss", "6-31pgs", "6-31ppg", "6-311ppg", "6-31ppgs", "def2-svp", "6-31pgss", "6-311pgs",
                      "6-311gss", "6-31ppgss", "6-311ppgs", "6-311pgss", "def2-qzvp", "def2-tzvp", "def2-svpd",
                      "def2-qzvpp", "def2-tzvpd", "def2-tzvpp", "def2-qzvpd", "6-311ppgss", "def2-qzvppd",
                      "aug-cc-pv5z", "def2-tzvppd", "aug-cc-pvtz", "aug-cc-pvqz", "aug-cc-pvdz"),
    [](const ::testing::TestParamInfo<std::string>& info) {
        std::string name = info.param;
        // GoogleTest accepts only letters, digits and underscores in test names, so "6-31g"
        // becomes "6_31g". The results stay distinct, as no set name contains an underscore.
        for (char& c : name) if (c == '-') c = '_';
        return name;
    });

}  // namespace
}  // namespace vemo

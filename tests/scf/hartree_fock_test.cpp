// The hartree_fock target: reference energies, restricted against generalized runs, the iteration
// table and its DIIS marker, the option checks, the failure modes and the matrix files.

#include "scf/hartree_fock.h"

#include <cblas.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "reference_json.h"
#include "scf/nuclear.h"
#include "scf_support.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::StringIo;
using testing::scf_options;

DftOptions b3lyp() {
    DftOptions dft;
    dft.exchange_correlation = "B3LYP";
    return dft;
}

Error failure_of(const HartreeFockOptions& options, StringIo& io) {
    try {
        run_hartree_fock(io, options, true);
    } catch (const Failure& failure) {
        return failure.error;
    }
    return Error::None;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The rows of the iteration table in a report.
std::vector<std::string> table_rows(const std::string& out) {
    std::vector<std::string> rows;
    bool inside = false;
    for (const std::string& line : lines_of(out)) {
        if (line.rfind("ITER ", 0) == 0) {
            inside = true;
            continue;
        }
        if (inside && line.empty()) break;
        if (inside) rows.push_back(line);
    }
    return rows;
}

TEST(HartreeFockTest, RestrictedAndGeneralizedEnergiesMatchTheReference) {
    const testing::JsonValue reference = testing::read_reference("psi4-rhf.json");
    ASSERT_FALSE(reference["entries"].items.empty());
    for (const testing::JsonValue& entry : reference["entries"].items) {
        const std::string label = entry["molecule"].text + "/" + entry["basis"].text;
        SCOPED_TRACE(label);
        const double expected = entry["energy"].number;
        HartreeFockOptions options = scf_options(entry["molecule"].text, entry["basis"].text);
        StringIo io;
        if (label == "N2/sto-3g") {
            // From the core guess, DIIS from the first iteration on leads N2 in STO-3G to other
            // stationary points (restricted and spin-broken generalized) above the ground state; the
            // plain iteration reaches the ground state.
            EXPECT_GT(run_hartree_fock(io, options, false).energy[0], expected + 0.1);
            options.diis.reset();
        }
        const HartreeFockResult restricted = run_hartree_fock(io, options, false);
        EXPECT_TRUE(io.out.empty());
        EXPECT_EQ(restricted.system.nbf, static_cast<std::uint64_t>(entry["nbf"].number));
        EXPECT_EQ(restricted.coefficients.rows, restricted.system.nbf);
        EXPECT_NEAR(nuclear_repulsion_energy(restricted.system), entry["nuclear_repulsion"].number, 1e-10);
        ASSERT_EQ(restricted.energy.size(), 1u);
        EXPECT_NEAR(restricted.energy[0], expected, 1e-8);
        EXPECT_TRUE(restricted.gradients.empty());
        EXPECT_TRUE(restricted.hessians.empty());
        EXPECT_FALSE(restricted.coefficient_derivatives.has_value());

        // The generalized N2 iterations have several solutions close together (spin-broken ones
        // among them), and which one they reach from the core guess is decided by rounding, so by the
        // processor's kernels: the generalized energy is compared for the other molecules only.
        if (label == "N2/sto-3g") continue;
        options.generalized = true;
        const HartreeFockResult generalized = run_hartree_fock(io, options, false);
        EXPECT_EQ(generalized.coefficients.rows, 2 * restricted.system.nbf);
        EXPECT_EQ(generalized.orbital_energies.size(), 2 * restricted.system.nbf);
        EXPECT_NEAR(generalized.energy[0], restricted.energy[0], 1e-8);
    }
}

TEST(HartreeFockTest, ReportHasTheTableAndFinalLines) {
    StringIo io;
    HartreeFockOptions options = scf_options("H2O", "sto-3g", 1e-8);
    const HartreeFockResult result = run_hartree_fock(io, options, true);
    EXPECT_NE(io.out.find("\nSYSTEM INITIALIZATION: "), std::string::npos);
    EXPECT_NE(io.out.find("\nNUMBER OF BASIS FUNCTIONS: 7, NUMBER OF OCCUPIED ORBITALS: 5\n"
                          "\nSELF CONSISTENT FIELD\n"
                          "ITER         TOTAL ENERGY      |DE|   RMS(DP)      TIME\n"),
              std::string::npos)
        << io.out;
    const std::vector<std::string> rows = table_rows(io.out);
    ASSERT_GE(rows.size(), 2u);
    // Index, energy (14 decimals in 20), |DE| and RMS(DP) (3 decimals in 9), the time in 9, the marker.
    const std::regex row(R"( {0,3}\d+ [ -]*-?\d+\.\d{14} [ \d.e-]{9} [ \d.e-]{9} [ \dynsuwdhm.]{9} (DIIS)?)");
    for (const std::string& line : rows) {
        EXPECT_EQ(line.size() >= 55u, true) << line;
        EXPECT_TRUE(std::regex_match(line, row)) << line;
    }
    EXPECT_EQ(rows[0].substr(4 + 1 + 20, 10), "   0.000e0");
    EXPECT_EQ(rows[0].substr(0, 4), "   1");
    EXPECT_EQ(rows[0].back(), ' ');  // no marker in the first row
    const std::string energy_text = format_fixed(result.energy[0], 14, 20);
    EXPECT_EQ(rows.back().substr(5, 20), energy_text);
    EXPECT_NE(io.out.find("\nNUCLEAR REPULSION ENERGY: " + format_fixed(nuclear_repulsion_energy(result.system), 14) +
                          " Eh\n\nFINAL HARTREE-FOCK ENERGY: " + format_fixed(result.energy[0], 14) + " Eh\n"),
              std::string::npos);
    EXPECT_EQ(io.out.substr(io.out.size() - 4), " Eh\n");
}

TEST(HartreeFockTest, DiisMarkerFollowsTheHistorySize) {
    struct Case {
        std::optional<std::uint32_t> diis;
        bool marked;  // from the second row on
        std::uint32_t iterations = 100;
    };
    // The largest history size and iteration limit: no pair is ever dropped, and no room for all of
    // them may be asked for up front.
    constexpr std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
    const Case cases[] = {{std::nullopt, false}, {0u, false}, {1u, false},
                          {2u, true},           {8u, true}, {largest, true, largest}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diis ? std::to_string(*c.diis) : "null");
        StringIo io;
        HartreeFockOptions options = scf_options("H2O", "6-31g", 1e-9);
        options.diis = c.diis;
        options.iterations = c.iterations;
        const HartreeFockResult result = run_hartree_fock(io, options, true);
        EXPECT_NEAR(result.energy[0], -75.98399746931284, 1e-7);
        const std::vector<std::string> rows = table_rows(io.out);
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows[0].substr(rows[0].size() - 1), " ");
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const bool marked = rows[i].size() >= 5 && rows[i].substr(rows[i].size() - 5) == " DIIS";
            EXPECT_EQ(marked, c.marked) << rows[i];
            if (!c.marked) {
                EXPECT_EQ(rows[i].back(), ' ');
            }
        }
    }
}

TEST(HartreeFockTest, FailedExtrapolationIsAbsorbed) {
    // H2 in STO-3G is converged by symmetry from the core guess on: with a threshold no change can
    // beat, the error matrices are rounding noise or exactly zero, so some Pulay systems are singular.
    // Each failure restarts the histories (no marker on that row) and the run goes on to the first
    // iteration that changes nothing.
    StringIo io;
    HartreeFockOptions options = scf_options("H2", "sto-3g", 1e-300);
    options.iterations = 50;
    const HartreeFockResult result = run_hartree_fock(io, options, true);
    const std::vector<std::string> rows = table_rows(io.out);
    std::size_t restarted = 0;
    for (std::size_t i = 2; i < rows.size(); ++i) restarted += rows[i].back() == ' ' ? 1 : 0;
    EXPECT_GE(restarted, 1u) << io.out;
    EXPECT_NEAR(result.energy[0], -1.1167593075063587, 1e-10);
}

// H2 has one virtual orbital of the occupied orbital's symmetry in these bases: every error matrix is
// a multiple of one matrix, and a history of three or more pairs is singular but for rounding, which
// the processor's kernels decide. Whatever they decide, every history ends on the energy of the plain
// iteration.
TEST(HartreeFockTest, DependentHistoriesEndOnTheSelfConsistentEnergy) {
    for (const char* basis : {"3-21g", "6-31g", "6-31gs"}) {
        for (const bool generalized : {false, true}) {
            HartreeFockOptions options = scf_options("H2", basis, 1e-12);
            options.generalized = generalized;
            options.diis.reset();
            options.iterations = 200;
            StringIo io;
            const double plain = run_hartree_fock(io, options, false).energy[0];
            for (const std::uint32_t history : {3u, 4u, 8u, 12u}) {
                SCOPED_TRACE(std::string(basis) + (generalized ? " generalized" : " restricted") + ", history " +
                             std::to_string(history));
                options.threshold = 1e-8;
                options.iterations = 100;
                options.diis = history;
                EXPECT_NEAR(run_hartree_fock(io, options, false).energy[0], plain, 1e-10);
            }
        }
    }
}

// BH in STO-3G with a threshold of 1e-11, on one linear-algebra thread: at the eighth row one
// extrapolated step can change the density by less than the threshold (it does with some processors'
// kernels) while the density is still 1e-10 from self-consistency. The run goes on until it is
// converged: its density agrees with that of a run to a hundred times tighter threshold.
TEST(HartreeFockTest, SmallExtrapolatedStepIsNotConvergence) {
    struct OneThread {
        int before = openblas_get_num_threads();
        OneThread() { openblas_set_num_threads(1); }
        ~OneThread() { openblas_set_num_threads(before); }
    } one_thread;
    testing::TempDir dir;
    const std::string molecule = dir.file("bh.xyz");
    testing::write_text(molecule, "2\n\nB 0 0 0\nH 0 0 1.2324\n");
    HartreeFockOptions options = scf_options("H2", "sto-3g", 1e-11);
    options.system = molecule;
    StringIo io;
    const HartreeFockResult result = run_hartree_fock(io, options, false);
    options.threshold = 1e-13;
    const HartreeFockResult tight = run_hartree_fock(io, options, false);
    double sum = 0.0;
    for (std::size_t k = 0; k < result.density.data.size(); ++k) {
        const double d = result.density.data[k] - tight.density.data[k];
        sum += d * d;
    }
    EXPECT_LT(std::sqrt(sum / static_cast<double>(result.density.data.size())), 1e-11);
}

TEST(HartreeFockTest, OneIterationNeverConverges) {
    StringIo io;
    HartreeFockOptions options = scf_options("H2", "sto-3g", 1.0);
    options.iterations = 1;
    EXPECT_EQ(failure_of(options, io), Error::ScfDidNotConverge);
    EXPECT_EQ(table_rows(io.out).size(), 1u);
    options.iterations = 2;
    StringIo twice;
    EXPECT_EQ(failure_of(options, twice), Error::None);
    EXPECT_EQ(table_rows(twice.out).size(), 2u);
}

TEST(HartreeFockTest, OddElectronCountNeedsTheGeneralizedRun) {
    testing::TempDir dir;
    const std::string hydrogen = dir.file("h.xyz");
    testing::write_text(hydrogen, "1\nhydrogen atom\nH 0.0 0.0 0.0\n");
    HartreeFockOptions options = scf_options("H2", "sto-3g", 1e-10);
    options.system = hydrogen;
    StringIo io;
    EXPECT_EQ(failure_of(options, io), Error::OnlyClosedShellSupported);
    EXPECT_NE(io.out.find("SYSTEM INITIALIZATION: "), std::string::npos);
    EXPECT_NE(io.out.find("COULOMB INTEGRALS: "), std::string::npos);
    EXPECT_EQ(io.out.find("NUMBER OF BASIS FUNCTIONS"), std::string::npos);

    options.generalized = true;
    StringIo generalized_io;
    const HartreeFockResult result = run_hartree_fock(generalized_io, options, true);
    EXPECT_NE(generalized_io.out.find("NUMBER OF BASIS FUNCTIONS: 2, NUMBER OF OCCUPIED ORBITALS: 1\n"),
              std::string::npos);
    // One electron in the STO-3G 1s function: the energy is its core-Hamiltonian expectation value.
    EXPECT_NEAR(result.energy[0], (*result.system.hmatrix)(0, 0) / (*result.system.overlap)(0, 0), 1e-12);
    EXPECT_NEAR(result.energy[0], -0.466581849, 1e-8);
}

TEST(HartreeFockTest, BasisSetsThatCannotHoldTheElectronsAreRejected) {
    testing::TempDir dir;
    testing::write_text(dir.file("hexe.xyz"), "2\nhelium and xenon\nHe 0 0 0\nXe 0 0 2\n");
    testing::write_text(dir.file("hebe.xyz"), "2\nhelium and beryllium\nHe 0 0 0\nBe 0 0 2\n");
    // One s function on each atom: two orbitals for three doubly occupied ones.
    testing::write_text(dir.file("one-s.g94"), "He 0\nS 1 1.00\n 1.0 1.0\n****\nBe 0\nS 1 1.00\n 0.5 1.0\n****\n");
    struct Case {
        const char* molecule;
        std::string basis;
        const char* message;
        const char* basis_size_line[2];  // restricted, generalized; null: the set-up ends before it
    };
    const Case cases[] = {
        // def2-SVP has no functions for xenon: its 54 electrons would go into helium's 5 functions.
        {"hexe.xyz", "builtin:def2-svp", "error: BASIS SET 'builtin:def2-svp' HAS NO FUNCTIONS FOR ELEMENT Xe (ATOM 01)\n",
         {nullptr, nullptr}},
        {"hebe.xyz", dir.file("one-s.g94"), "error: NUMBER OF OCCUPIED ORBITALS EXCEEDS THE NUMBER OF BASIS FUNCTIONS\n",
         {"NUMBER OF BASIS FUNCTIONS: 2, NUMBER OF OCCUPIED ORBITALS: 3\n",
          "NUMBER OF BASIS FUNCTIONS: 4, NUMBER OF OCCUPIED ORBITALS: 6\n"}},
    };
    for (const Case& c : cases) {
        for (bool generalized : {false, true}) {
            SCOPED_TRACE(std::string(c.molecule) + (generalized ? " generalized" : " restricted"));
            HartreeFockOptions options = scf_options("H2", "sto-3g");
            options.system = dir.file(c.molecule);
            options.basis = c.basis;
            options.generalized = generalized;
            StringIo io;
            testing::StderrCapture capture;
            EXPECT_EQ(failure_of(options, io), Error::InvalidInput);
            EXPECT_EQ(capture.text(), c.message);
            const char* line = c.basis_size_line[generalized ? 1 : 0];
            if (line != nullptr) {
                EXPECT_NE(io.out.find(line), std::string::npos) << io.out;
            } else {
                EXPECT_EQ(io.out.find("SYSTEM INITIALIZATION"), std::string::npos) << io.out;
            }
            EXPECT_EQ(io.out.find("SELF CONSISTENT FIELD"), std::string::npos);
        }
    }
}

TEST(HartreeFockTest, OptionChecksRunInOrderWithTheirMessages) {
    struct Case {
        const char* name;
        void (*change)(HartreeFockOptions&);
        const char* message;
    };
    const Case cases[] = {
        {"empty system", [](HartreeFockOptions& o) { o.system.clear(); o.basis.clear(); o.iterations = 0; },
         "MOLECULAR SYSTEM XYZ PATH IS EMPTY"},
        {"empty basis", [](HartreeFockOptions& o) { o.basis.clear(); o.iterations = 0; }, "BASIS SET G94 PATH IS EMPTY"},
        {"iterations", [](HartreeFockOptions& o) { o.iterations = 0; o.threshold = 0.0; },
         "SCF ITERATIONS MUST BE GREATER THAN 0"},
        {"threshold zero", [](HartreeFockOptions& o) { o.threshold = 0.0; },
         "SCF CONVERGENCE THRESHOLD MUST BE GREATER THAN 0"},
        {"threshold negative", [](HartreeFockOptions& o) { o.threshold = -1.0; },
         "SCF CONVERGENCE THRESHOLD MUST BE GREATER THAN 0"},
        {"threshold nan", [](HartreeFockOptions& o) { o.threshold = std::nan(""); },
         "SCF CONVERGENCE THRESHOLD MUST BE GREATER THAN 0"},
        {"dft analytic gradient",
         [](HartreeFockOptions& o) {
             o.dft = b3lyp();
             o.dft->grid.radial = 0;
             o.gradient = AnalyticGradient{};
         },
         "ANALYTIC GRADIENTS ARE NOT SUPPORTED FOR DFT CALCULATIONS"},
        {"radial",
         [](HartreeFockOptions& o) {
             o.dft = b3lyp();
             o.dft->grid.radial = 0;
             o.dft->grid.angular = 51;
             o.gradient = NumericGradient{};
         },
         "DFT RADIAL GRID POINTS MUST BE GREATER THAN 0"},
        {"angular",
         [](HartreeFockOptions& o) {
             o.dft = b3lyp();
             o.dft->grid.angular = 51;
             o.dft->exchange = "";
         },
         "DFT ANGULAR GRID SIZE IS NOT SUPPORTED. USE 50, 74, 110, 302, 590, OR 974"},
        {"conflict with an empty name",
         [](HartreeFockOptions& o) {
             o.dft = b3lyp();
             o.dft->correlation = "";
         },
         "CANNOT SPECIFY BOTH EXCHANGE_CORRELATION AND INDIVIDUAL FUNCTIONALS"},
        {"missing",
         [](HartreeFockOptions& o) {
             o.dft = DftOptions{};
             o.response = ResponseOptions{};
             o.response->iterations = 0;
         },
         "MUST SPECIFY EITHER EXCHANGE_CORRELATION OR EXCHANGE AND/OR CORRELATION FUNCTIONALS"},
        {"cphf iterations",
         [](HartreeFockOptions& o) {
             o.response = ResponseOptions{};
             o.response->iterations = 0;
             o.response->threshold = 0.0;
         },
         "CPHF RESPONSE ITERATIONS MUST BE GREATER THAN 0"},
        {"cphf threshold",
         [](HartreeFockOptions& o) {
             o.response = ResponseOptions{};
             o.response->threshold = -1e-3;
         },
         "CPHF RESPONSE THRESHOLD MUST BE GREATER THAN 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HartreeFockOptions options = scf_options("H2", "sto-3g");
        c.change(options);
        StringIo io;
        testing::StderrCapture capture;
        const Error error = failure_of(options, io);
        const std::string err = capture.text();
        EXPECT_EQ(error, Error::InvalidInput);
        EXPECT_EQ(err, std::string("error: ") + c.message + "\n");
        EXPECT_TRUE(io.out.empty());  // no System is made
    }
    // The messages are written also when the run does not print.
    HartreeFockOptions silent = scf_options("H2", "sto-3g");
    silent.iterations = 0;
    StringIo io;
    testing::StderrCapture capture;
    EXPECT_THROW(run_hartree_fock(io, silent, false), Failure);
    EXPECT_EQ(capture.text(), "error: SCF ITERATIONS MUST BE GREATER THAN 0\n");
}

TEST(HartreeFockTest, MatrixFilesHoldTheConvergedRun) {
    for (bool generalized : {false, true}) {
        SCOPED_TRACE(generalized ? "generalized" : "restricted");
        testing::TempDir dir;
        HartreeFockOptions options = scf_options("H2O", "6-31g", 1e-9);
        options.generalized = generalized;
        options.write.coefficients = dir.file("c.mat");
        options.write.density = dir.file("d.mat");
        options.write.fock = dir.file("f.mat");
        StringIo io;
        const HartreeFockResult result = run_hartree_fock(io, options, false);
        const std::size_t n = result.coefficients.rows;
        const std::size_t nocc = generalized ? 10 : 5;
        const double occ = generalized ? 1.0 : 2.0;

        auto read_matrix = [](const std::string& path) {
            std::istringstream in(testing::read_text(path));
            std::size_t rows = 0, cols = 0;
            in >> rows >> cols;
            Matrix m(rows, cols);
            for (double& v : m.data) in >> v;
            return m;
        };
        const Matrix c = read_matrix(*options.write.coefficients);
        const Matrix d = read_matrix(*options.write.density);
        const Matrix f = read_matrix(*options.write.fock);
        ASSERT_EQ(c.rows, n);
        ASSERT_EQ(c.cols, n);
        ASSERT_EQ(d.rows, n);
        ASSERT_EQ(f.rows, n);
        const Matrix& s = *result.system.overlap;
        for (std::size_t p = 0; p < n; ++p) {
            for (std::size_t q = 0; q < n; ++q) {
                double ctsc = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    for (std::size_t j = 0; j < n; ++j) ctsc += c(i, p) * s(i, j) * c(j, q);
                }
                EXPECT_NEAR(ctsc, p == q ? 1.0 : 0.0, 1e-10);
                double density = 0.0;
                for (std::size_t k = 0; k < nocc; ++k) density += c(p, k) * c(q, k);
                EXPECT_NEAR(d(p, q), occ * density, 1e-12);
                EXPECT_NEAR(f(p, q), result.fock(p, q), 1e-13);
                EXPECT_NEAR(d(p, q), result.density(p, q), 1e-13);
            }
        }
        for (std::size_t k = 1; k < n; ++k) EXPECT_LE(result.orbital_energies[k - 1], result.orbital_energies[k]);
    }
}

}  // namespace
}  // namespace vemo

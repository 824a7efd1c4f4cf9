// Nuclear derivatives of the hartree_fock target: the analytic gradient against the reference and
// against finite differences, the numeric Hessian's harmonic frequencies, the report formats, and the
// displaced-geometry files that must never touch a user's file or outlive the run.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "reference_json.h"
#include "scf/finite_difference.h"
#include "scf/hartree_fock.h"
#include "scf_support.h"
#include "system/molecule.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::StringIo;
using testing::scf_options;

Matrix reference_gradient(const testing::JsonValue& entry) {
    const testing::JsonValue& rows = entry["gradient"];
    Matrix g(rows.items.size(), 3);
    for (std::size_t a = 0; a < g.rows; ++a) {
        for (std::size_t d = 0; d < 3; ++d) g(a, d) = rows[a][d].number;
    }
    return g;
}

void expect_matrix_near(const Matrix& actual, const Matrix& expected, double tolerance) {
    ASSERT_EQ(actual.rows, expected.rows);
    ASSERT_EQ(actual.cols, expected.cols);
    for (std::size_t i = 0; i < actual.rows; ++i) {
        for (std::size_t j = 0; j < actual.cols; ++j) {
            EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << "element " << i << ", " << j;
        }
    }
}

// Points the temporary directory of the run at a fresh directory for the test's lifetime.
class PrivateTmpdir {
public:
    PrivateTmpdir() {
        const char* previous = std::getenv("TMPDIR");
        if (previous != nullptr) previous_ = previous;
        had_previous_ = previous != nullptr;
        setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~PrivateTmpdir() {
        if (had_previous_) {
            setenv("TMPDIR", previous_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    bool empty() const { return std::filesystem::is_empty(dir_.path()); }

private:
    testing::TempDir dir_;
    std::string previous_;
    bool had_previous_ = false;
};

TEST(AnalyticGradientTest, MatchesTheReferenceForRestrictedAndGeneralizedRuns) {
    const testing::JsonValue reference = testing::read_reference("psi4-rhf-gradients.json");
    ASSERT_FALSE(reference["entries"].items.empty());
    for (const testing::JsonValue& entry : reference["entries"].items) {
        SCOPED_TRACE(entry["molecule"].text + "/" + entry["basis"].text);
        HartreeFockOptions options = scf_options(entry["molecule"].text, entry["basis"].text);
        options.gradient = AnalyticGradient{};
        StringIo io;
        const HartreeFockResult restricted = run_hartree_fock(io, options, false);
        EXPECT_NEAR(restricted.energy[0], entry["energy"].number, 1e-8);
        ASSERT_EQ(restricted.gradients.size(), 1u);
        const Matrix& g = restricted.gradients[0];
        expect_matrix_near(g, reference_gradient(entry), 1e-7);
        for (std::size_t d = 0; d < 3; ++d) {
            double sum = 0.0;
            for (std::size_t a = 0; a < g.rows; ++a) sum += g(a, d);
            EXPECT_NEAR(sum, 0.0, 1e-8);  // translational invariance
        }
        options.generalized = true;
        const HartreeFockResult generalized = run_hartree_fock(io, options, false);
        expect_matrix_near(generalized.gradients[0], g, 1e-8);
    }
}

TEST(AnalyticGradientTest, SymmetricMoleculeHasASymmetricGradientAndTheReport) {
    HartreeFockOptions options = scf_options("H2O", "6-31g");
    options.gradient = AnalyticGradient{};
    StringIo io;
    const HartreeFockResult result = run_hartree_fock(io, options, true);
    const Matrix& g = result.gradients[0];
    // C2v in the yz plane: no x components, the two hydrogens mirror each other in y, O on the axis.
    for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(g(a, 0), 0.0, 1e-10);
    EXPECT_NEAR(g(0, 1), 0.0, 1e-10);
    EXPECT_NEAR(g(1, 1), -g(2, 1), 1e-10);
    EXPECT_NEAR(g(1, 2), g(2, 2), 1e-10);
    EXPECT_GT(std::fabs(g(1, 1)), 1e-4);  // the geometry is not the 6-31G minimum

    std::string expected = "\nHARTREE-FOCK ANALYTICAL NUCLEAR ENERGY GRADIENT\n";
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t d = 0; d < 3; ++d) expected += format_fixed(g(a, d), 14, 20) + (d == 2 ? "\n" : " ");
    }
    ASSERT_GE(io.out.size(), expected.size());
    EXPECT_EQ(io.out.substr(io.out.size() - expected.size()), expected);
    EXPECT_NE(io.out.find("COULOMB INTEGRALS DERIVATIVE: "), std::string::npos);
}

TEST(NumericGradientTest, AgreesWithTheAnalyticGradientAndLeavesNoFiles) {
    testing::TempDir work(true);
    PrivateTmpdir tmpdir;
    // The target's own molecule is a user's molecule.xyz in the working directory.
    const std::string text = testing::read_text(testing::molecule_path("H2O_distorted"));
    testing::write_text("molecule.xyz", text);
    HartreeFockOptions options = scf_options("H2O_distorted", "sto-3g");
    options.system = "molecule.xyz";
    options.gradient = AnalyticGradient{};
    StringIo io;
    const Matrix analytic = run_hartree_fock(io, options, false).gradients[0];

    options.gradient = NumericGradient{1e-3};
    StringIo numeric_io;
    const HartreeFockResult numeric = run_hartree_fock(numeric_io, options, true);
    expect_matrix_near(numeric.gradients[0], analytic, 1e-6);
    EXPECT_EQ(testing::read_text("molecule.xyz"), text);
    EXPECT_TRUE(tmpdir.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);

    // Progress lines, then the report with kind NUMERICAL.
    const std::string& out = numeric_io.out;
    const std::size_t progress = out.find("FINAL HARTREE-FOCK ENERGY: ");
    ASSERT_NE(progress, std::string::npos);
    std::string expected = "\n\n";
    const char* symbols[] = {"O", "H", "H"};
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t d = 0; d < 3; ++d) {
            StringIo line;
            print_gradient_element(line, {a, symbols[a], d, numeric.gradients[0](a, d)});
            expected += line.out;
        }
    }
    expected += "\nHARTREE-FOCK NUMERICAL NUCLEAR ENERGY GRADIENT\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

TEST(NumericGradientTest, SmallStepsAgreeWithTheAnalyticGradient) {
    // Water in 6-31G. The displaced files keep a displacement of 1e-5 bohr (5.3e-6 Angstrom) only to
    // three digits and one of 1e-8 bohr as 1e-8 Angstrom: divided by the nominal step the numeric
    // gradient was off by 8e-6 Eh/bohr and 2e-2 Eh/bohr (89 %). Divided by the displacements as
    // written, what is left is the energies' rounding noise (about 1e-13 Eh) over the spacing:
    // a few 1e-9 at 1e-5 bohr, a few 1e-6 at 1e-8 bohr.
    testing::TempDir dir;
    PrivateTmpdir tmpdir;
    // Coordinates with at most 8 decimals: a step of 1e-8 bohr moves every one of them in the files.
    testing::write_text(dir.file("water.xyz"), "3\n\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n");
    struct Case {
        std::string molecule;
        double step;
        double tolerance;
    };
    const Case cases[] = {
        {testing::molecule_path("H2O"), 1e-5, 3e-8},
        {dir.file("water.xyz"), 1e-5, 3e-8},
        {dir.file("water.xyz"), 1e-8, 3e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.molecule << " step " << c.step);
        HartreeFockOptions options = scf_options("H2O", "6-31g", 1e-12);
        options.system = c.molecule;
        options.gradient = AnalyticGradient{};
        StringIo io;
        const Matrix analytic = run_hartree_fock(io, options, false).gradients[0];
        options.gradient = NumericGradient{c.step};
        expect_matrix_near(run_hartree_fock(io, options, false).gradients[0], analytic, c.tolerance);
    }
    EXPECT_TRUE(tmpdir.empty());
}

TEST(NumericHessianTest, WaterFrequenciesMatchTheReference) {
    const testing::JsonValue reference = testing::read_reference("psi4-frequencies.json");
    const testing::JsonValue& entry = reference["entries"][0];
    HartreeFockOptions options = scf_options("H2O_opt_sto-3g", "sto-3g");
    options.hessian = NumericHessian{1e-3};
    StringIo io;
    const HartreeFockResult result = run_hartree_fock(io, options, true);
    ASSERT_EQ(result.hessians.size(), 1u);
    const Matrix& h = result.hessians[0];
    ASSERT_EQ(h.rows, 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        for (std::size_t j = 0; j < 9; ++j) EXPECT_EQ(h(i, j), h(j, i));
    }
    const Vector modes = harmonic_frequencies(h, result.system.atomic_numbers);
    for (std::size_t m = 0; m < 6; ++m) EXPECT_LT(std::fabs(modes[m] * kWavenumberFactor), 10.0);
    for (std::size_t m = 0; m < 3; ++m) {
        // Found within 0.003 cm^-1 at this step, with the differences divided by the displacements the
        // files hold (0.015 with the nominal step); the masses and constants of the reference differ
        // from vemo's in the 8th and 6th digits.
        EXPECT_NEAR(modes[6 + m] * kWavenumberFactor, entry["frequencies"][m].number, 0.01);
    }

    // The block: 45 progress lines (upper triangle), then the frequencies.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> all;
        std::istringstream in(io.out);
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }();
    std::size_t progress = 0;
    const std::regex second(R"(SECOND DERIVATIVE OF ATOM 0[0-2] \( [OH]\) IN DIRECTION [0-2] AND [0-2]: .*)");
    for (const std::string& line : lines) progress += std::regex_match(line, second) ? 1 : 0;
    EXPECT_EQ(progress, 45u);
    std::string block = "\nHARTREE-FOCK NUMERICAL HARMONIC VIBRATIONAL FREQUENCIES\n";
    for (std::size_t m = 0; m < 9; ++m) {
        StringIo line;
        print_mode_frequency(line, m + 1, modes[m] * kWavenumberFactor);
        block += line.out;
    }
    ASSERT_GE(io.out.size(), block.size());
    EXPECT_EQ(io.out.substr(io.out.size() - block.size()), block);
}

// The harmonic frequencies of a Hessian built from the analytic gradient: columns of central differences
// D(h) = (g(x + h e_j) - g(x - h e_j)) / 2h at h = 2e-3 and 1e-3 bohr, combined by Richardson
// extrapolation (4 D(h/2) - D(h)) / 3 and symmetrised. Its error is O(h^4): for both molecules below the
// vibrational frequencies move by less than 1e-5 cm^-1 when the pair is 1e-3 and 5e-4 bohr instead, and
// those of water_opt_sto-3g.xyz lie within 1e-4 cm^-1 of the independent program's analytic Hessian
// (psi4-frequencies.json, whose masses differ from vemo's in the 6th digit). The displaced geometries
// are written with 17 digits, so they are not rounded.
Vector gradient_difference_frequencies(HartreeFockOptions options, const std::string& molecule_path) {
    StringIo io;
    const Molecule molecule = read_xyz(io, molecule_path);
    const testing::TempDir dir;
    options.system = dir.file("displaced.xyz");
    options.gradient = AnalyticGradient{};
    options.threshold = 1e-12;
    const std::size_t natoms = molecule.symbols.size(), size = 3 * natoms;
    std::vector<std::int32_t> atomic_numbers;
    const auto gradient_at = [&](std::size_t k, double h) {
        std::ostringstream text;
        text << natoms << "\n\n" << std::setprecision(17);
        for (std::size_t a = 0; a < natoms; ++a) {
            text << molecule.symbols[a];
            for (std::size_t d = 0; d < 3; ++d) {
                // The integral library reads Angstrom as 1/0.529177210903 bohr.
                const double shift = 3 * a + d == k ? h * 0.529177210903 : 0.0;
                text << ' ' << molecule.coordinates(a, d) / kBohrPerAngstrom + shift;
            }
            text << '\n';
        }
        testing::write_text(options.system, text.str());
        HartreeFockResult result = run_hartree_fock(io, options, false);
        atomic_numbers = result.system.atomic_numbers;
        return result.gradients[0];
    };
    const auto central = [&](double h) {
        Matrix d(size, size);
        for (std::size_t j = 0; j < size; ++j) {
            const Matrix plus = gradient_at(j, h), minus = gradient_at(j, -h);
            for (std::size_t i = 0; i < size; ++i) d(i, j) = (plus.data[i] - minus.data[i]) / (2 * h);
        }
        return d;
    };
    const Matrix coarse = central(2e-3), fine = central(1e-3);
    Matrix hessian(size, size);
    for (std::size_t i = 0; i < size; ++i) {
        for (std::size_t j = 0; j < size; ++j) {
            const double ij = (4 * fine(i, j) - coarse(i, j)) / 3, ji = (4 * fine(j, i) - coarse(j, i)) / 3;
            hessian(i, j) = 0.5 * (ij + ji);
        }
    }
    return harmonic_frequencies(hessian, atomic_numbers);
}

TEST(NumericHessianTest, DefaultStepMatchesTheDifferencesOfTheAnalyticGradient) {
    // The example of the frequencies (its own threshold) and water in 6-31G* at the default threshold.
    // At the former default step of 1e-5 bohr the second differences of the energies were mostly their
    // rounding noise: the frequencies were off by up to 10.2 and 9.3 cm^-1. At the default step the
    // measured differences are at most 0.0042 and 0.0067 cm^-1, the h^2 error of the differences and
    // that noise being of one size there.
    struct Case {
        const char* molecule;
        const char* basis;
        double threshold;
    };
    const Case cases[] = {
        {"water_opt_sto-3g.xyz", "sto-3g", 1e-10},
        {"water.xyz", "6-31gs", HartreeFockOptions{}.threshold},
    };
    PrivateTmpdir tmpdir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.molecule);
        HartreeFockOptions options = scf_options("H2O", c.basis, c.threshold);
        options.system = std::string(VEMO_SOURCE_DIR) + "/examples/" + c.molecule;
        const Vector reference = gradient_difference_frequencies(options, options.system);
        options.hessian = NumericHessian{};
        StringIo io;
        const HartreeFockResult result = run_hartree_fock(io, options, false);
        const Vector modes = harmonic_frequencies(result.hessians.at(0), result.system.atomic_numbers);
        for (std::size_t m = 6; m < 9; ++m) {
            EXPECT_NEAR(modes[m] * kWavenumberFactor, reference[m] * kWavenumberFactor, 0.01) << "mode " << m + 1;
        }
    }
    EXPECT_TRUE(tmpdir.empty());
}

TEST(NumericHessianTest, SingleAtomHasThreeNearZeroModesAndFailuresLeaveNoFiles) {
    testing::TempDir work(true);
    PrivateTmpdir tmpdir;
    testing::write_text("molecule.xyz", "1\nhelium\nHe 0.1 0.2 0.3\n");
    const std::string before = testing::read_text("molecule.xyz");
    HartreeFockOptions options = scf_options("H2", "sto-3g");
    options.system = "molecule.xyz";
    options.hessian = NumericHessian{1e-3};
    options.gradient = NumericGradient{1e-3};
    StringIo io;
    const HartreeFockResult result = run_hartree_fock(io, options, true);
    EXPECT_EQ(testing::read_text("molecule.xyz"), before);
    EXPECT_TRUE(tmpdir.empty());
    for (std::size_t d = 0; d < 3; ++d) EXPECT_NEAR(result.gradients[0](0, d), 0.0, 1e-8);
    const std::size_t block = io.out.find("\nHARTREE-FOCK NUMERICAL HARMONIC VIBRATIONAL FREQUENCIES\n");
    ASSERT_NE(block, std::string::npos);
    const std::regex mode(R"(MODE   [1-3]: +-?\d+\.\d{4} cm\^-1)");
    std::istringstream in(io.out.substr(block + 2));
    std::string line;
    std::getline(in, line);
    std::size_t modes = 0;
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, mode)) << line;
        EXPECT_LT(std::fabs(std::stod(line.substr(line.find(':') + 1))), 10.0);
        ++modes;
    }
    EXPECT_EQ(modes, 3u);

    // A rerun that fails (a step of 0.74 Angstrom moves the first atom of H2 onto the second, whose
    // overlap matrix is then singular) ends the target with its error, and still leaves nothing behind.
    testing::write_text("molecule.xyz", testing::read_text(testing::molecule_path("H2")));
    const std::string hydrogen = testing::read_text("molecule.xyz");
    options.gradient = NumericGradient{0.74 * kBohrPerAngstrom};
    options.hessian.reset();
    StringIo failing;
    EXPECT_ANY_THROW(run_hartree_fock(failing, options, false));
    EXPECT_EQ(testing::read_text("molecule.xyz"), hydrogen);
    EXPECT_TRUE(tmpdir.empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1);
}

TEST(FiniteDifferenceTest, SchemesOnAKnownQuadraticEnergy) {
    // E = 1/2 (x - x0)^T A (x - x0) + b^T (x - x0) about the geometry x0 that the displaced files hold
    // (the molecule's coordinates to 8 decimals in Angstrom): divided by the displacements as written,
    // the differences return A exactly whatever the rounding does to the spacings, and b up to the
    // shift of the midpoint of two unequal spacings, A_kk (h+ - h-) / 2 < 1.1e-8 (h+ - h- is at most
    // 1e-8 Angstrom). Divided by the nominal steps, the same differences are off by the rounding of the
    // displacement (1e-3 relative at 1e-5 bohr) and the Hessian keeps b (h+ - h-) / h^2 of the linear
    // term. The reruns are counted and the first Hessian rerun must be the undisplaced geometry.
    struct Case {
        const char* molecule;  // the target's own file
        const char* written;   // the same geometry to 8 decimals
        double step;
        double gradient_tolerance;
        double hessian_tolerance;  // at 3e-8 bohr the second differences are 1e-15 Eh, the energies'
                                   // rounding (3e-18 Eh, from x - x0) a few 1e-2 of them
    };
    const char* const coarse = "2\n\nHe 0.1 0.2 0.3\nNe -0.4 0.5 1.6\n";
    const char* const fine = "2\n\nHe 0.123456784 0.2 0.3\nNe -0.4 0.5123456751 1.6000000049\n";
    const char* const fine_written = "2\n\nHe 0.12345678 0.2 0.3\nNe -0.4 0.51234568 1.6\n";
    const Case cases[] = {
        {coarse, coarse, 1e-3, 1e-12, 1e-9},
        {fine, fine_written, 1e-5, 2e-8, 1e-6},
        {fine, fine_written, 3e-8, 2e-8, 5e-2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.molecule << " step " << c.step);
        testing::TempDir dir;
        PrivateTmpdir tmpdir;
        const std::string path = dir.file("pair.xyz");
        testing::write_text(path, c.molecule);
        testing::write_text(dir.file("written.xyz"), c.written);
        StringIo io;
        const Matrix x0 = read_xyz(io, dir.file("written.xyz")).coordinates;
        const std::size_t n = 6;
        Matrix a(n, n);
        Vector b(n);
        for (std::size_t i = 0; i < n; ++i) {
            b[i] = 0.01 * static_cast<double>(i + 1);
            for (std::size_t j = 0; j < n; ++j) a(i, j) = 0.1 / static_cast<double>(1 + i + j) + (i == j ? 1.0 : 0.0);
        }
        std::vector<Matrix> geometries;
        const RerunEnergy quadratic = [&](const std::string& xyz_path) {
            const Matrix x = read_xyz(io, xyz_path).coordinates;
            geometries.push_back(x);
            double energy = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double di = x.data[i] - x0.data[i];
                energy += b[i] * di;
                for (std::size_t j = 0; j < n; ++j) energy += 0.5 * di * a(i, j) * (x.data[j] - x0.data[j]);
            }
            return energy;
        };

        const Matrix gradient = numeric_gradient(io, read_xyz(io, path), quadratic, c.step, false);
        EXPECT_EQ(geometries.size(), 2 * n);
        for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(gradient.data[k], b[k], c.gradient_tolerance) << k;

        geometries.clear();
        const Matrix hessian = numeric_hessian(io, read_xyz(io, path), quadratic, c.step, false);
        EXPECT_EQ(geometries.size(), 1 + 2 * n + 2 * n * (n - 1));
        for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(geometries[0].data[k], x0.data[k]);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                EXPECT_NEAR(hessian(i, j), a(i, j), c.hessian_tolerance) << i << ", " << j;
                EXPECT_EQ(hessian(i, j), hessian(j, i));
            }
        }
        EXPECT_TRUE(io.out.empty());
        EXPECT_TRUE(tmpdir.empty());
    }
}

TEST(HarmonicFrequenciesTest, MassWeightingSignsAndAtomicNumbers) {
    Matrix hessian(3, 3, 0.0);
    for (std::size_t i = 0; i < 3; ++i) hessian(i, i) = 1e-4 * 1.007825;
    const std::vector<std::int32_t> hydrogen = {1};
    const Vector values = harmonic_frequencies(hessian, hydrogen);
    for (double v : values) EXPECT_NEAR(v, 0.01, 1e-15);
    StringIo io;
    print_mode_frequency(io, 1, values[0] * kWavenumberFactor);
    EXPECT_EQ(io.out, "MODE   1:      51.4049 cm^-1\n");

    hessian(0, 0) = -4e-4 * 1.007825;  // a negative curvature comes first, with a negative value
    const Vector signed_values = harmonic_frequencies(hessian, hydrogen);
    EXPECT_NEAR(signed_values[0], -0.02, 1e-15);
    EXPECT_EQ(atomic_mass(92), 238.050788);
    EXPECT_EQ(atomic_mass(6), 12.0);
    for (std::int32_t z : {0, 93}) {
        try {
            harmonic_frequencies(hessian, std::vector<std::int32_t>{z});
            ADD_FAILURE() << "expected InvalidAtomicNumber for " << z;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.error, Error::InvalidAtomicNumber);
        }
    }
}

}  // namespace
}  // namespace vemo

// Nuclear derivatives of the correlated targets: the analytic gradients by dual numbers against an
// independent program and against the targets' own finite differences, restricted against generalized
// references, the reports, and the displaced-geometry files that must never touch a user's file or
// outlive the run (nested reruns included).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/format.h"
#include "correlated/analytic_gradient.h"
#include "correlated/configuration_interaction.h"
#include "correlated/dense_series.h"
#include "correlated/dual_integrals.h"
#include "correlated/transform.h"
#include "correlated/moller_plesset.h"
#include "correlated/perturbation.h"
#include "correlated/spin_orbitals.h"
#include "scf/reference_json.h"
#include "system/molecule.h"
#include "correlated/integrals_fixture.h"
#include "scf/gradient.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::StringIo;

std::string molecule_path(const std::string& name) {
    if (name == "H2" || name == "LiH") {
        return std::string(VEMO_SOURCE_DIR) + "/examples/" + (name == "H2" ? "h2" : "lih") + ".xyz";
    }
    return testing::reference_path("molecules/" + name + ".xyz");
}

HartreeFockOptions reference_options(const std::string& molecule, const std::string& basis, bool generalized,
                                     double threshold = 1e-11) {
    HartreeFockOptions options;
    options.system = molecule_path(molecule);
    options.basis = testing::basis_file_path(basis + ".g94");
    options.threshold = threshold;
    options.generalized = generalized;
    return options;
}

ConfigurationInteractionOptions ci_options(const std::string& molecule, bool generalized,
                                           std::vector<std::uint32_t> levels) {
    return {.hartree_fock = reference_options(molecule, "sto-3g", generalized),
            .excitations = std::move(levels),
            .gradient = {},
            .hessian = {}};
}

MollerPlessetOptions mp_options(const std::string& molecule, const std::string& basis, bool generalized,
                                std::uint32_t order) {
    return {.hartree_fock = reference_options(molecule, basis, generalized), .gradient = {}, .hessian = {}, .order = order};
}

void expect_matrix_near(const Matrix& actual, const Matrix& expected, double tolerance, const std::string& what) {
    ASSERT_EQ(actual.rows, expected.rows) << what;
    ASSERT_EQ(actual.cols, expected.cols) << what;
    for (std::size_t i = 0; i < actual.rows; ++i) {
        for (std::size_t j = 0; j < actual.cols; ++j) {
            EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << what << ", element " << i << ", " << j;
        }
    }
}

Matrix ci_gradient(ConfigurationInteractionOptions options, CiGradientOptions gradient) {
    options.gradient = gradient;
    StringIo io;
    return run_configuration_interaction(io, options, false).gradients.at(0);
}

Matrix mp_gradient(MollerPlessetOptions options, GradientOptions gradient) {
    options.gradient = gradient;
    StringIo io;
    return run_moller_plesset(io, options, false).gradients.at(0);
}

TEST(CorrelatedAnalyticGradient, Mp2MatchesTheIndependentProgramForBothReferences) {
    const testing::JsonValue reference = testing::read_reference("psi4-mp2-gradients.json");
    for (const testing::JsonValue& entry : reference["entries"].items) {
        const testing::JsonValue& rows = entry["gradient"];
        Matrix expected(rows.items.size(), 3);
        for (std::size_t a = 0; a < expected.rows; ++a) {
            for (std::size_t d = 0; d < 3; ++d) expected(a, d) = rows[a][d].number;
        }
        for (bool generalized : {false, true}) {
            const std::string what = entry["molecule"].text + "/" + entry["basis"].text + (generalized ? " GHF" : " RHF");
            MollerPlessetOptions options = mp_options(entry["molecule"].text, entry["basis"].text, generalized, 2);
            options.gradient = AnalyticGradient{};
            StringIo io;
            const MollerPlessetResult result = run_moller_plesset(io, options, false);
            EXPECT_NEAR(result.energy[0], entry["energy"].number, 1e-8) << what;
            expect_matrix_near(result.gradients.at(0), expected, 1e-7, what);
        }
    }
}

// The step of the finite differences: about 1e-3 bohr, chosen as 0.0005 Angstrom so that the displaced
// geometry files (8 decimals in Angstrom) hold both displacements exactly; with a step of 1e-3 bohr
// itself the rounding of the file alone moves a difference quotient by up to 1e-5 of its value.
constexpr double kStep = 5e-4 * kBohrPerAngstrom;

// Central differences with steps h and 2h combined into (4 g(h) - g(2h)) / 3, whose error falls as h^4:
// the h^2 error of a single central difference reaches 3e-6 hartree/bohr for the excited states of
// water at h = 1e-3 bohr.
Matrix extrapolated(const Matrix& fine, const Matrix& coarse) {
    Matrix result(fine.rows, fine.cols);
    for (std::size_t i = 0; i < fine.data.size(); ++i) result.data[i] = (4.0 * fine.data[i] - coarse.data[i]) / 3.0;
    return result;
}

// The analytic gradients against central differences of the targets' own energies (references
// converged to 1e-11), and the generalized reference against the restricted one.
TEST(CorrelatedAnalyticGradient, AgreesWithFiniteDifferencesAndAcrossReferences) {
    struct Case {
        const char* molecule;
        std::vector<std::uint32_t> levels;  // CI levels; empty for Moller-Plesset
        std::uint32_t state_or_order;
        bool generalized_too;
    };
    const Case cases[] = {
        {"H2", {1, 2}, 0, true},
        {"H2", {1, 2}, 1, false},
        {"LiH", {1, 2}, 0, true},
        {"LiH", {1, 2, 3, 4}, 1, false},
        {"H2O_distorted", {1, 2}, 0, false},
        {"H2O_distorted", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1, false},
        {"H2", {}, 3, true},
        {"LiH", {}, 3, false},
        {"LiH", {}, 4, true},
        {"H2O_distorted", {}, 3, false},
        {"H2O_distorted", {}, 4, false},
    };
    for (const Case& c : cases) {
        const bool ci = !c.levels.empty();
        const std::string what = std::string(c.molecule) + (ci ? " CI state " : " MP") + std::to_string(c.state_or_order);
        Matrix analytic, numeric;
        if (ci) {
            const ConfigurationInteractionOptions options = ci_options(c.molecule, false, c.levels);
            analytic = ci_gradient(options, CiAnalyticGradient{c.state_or_order});
            numeric = extrapolated(ci_gradient(options, CiNumericGradient{kStep, c.state_or_order}),
                                   ci_gradient(options, CiNumericGradient{2.0 * kStep, c.state_or_order}));
            if (c.generalized_too) {
                const Matrix generalized =
                    ci_gradient(ci_options(c.molecule, true, c.levels), CiAnalyticGradient{c.state_or_order});
                expect_matrix_near(generalized, analytic, 1e-8, what + " generalized");
            }
        } else {
            const MollerPlessetOptions options = mp_options(c.molecule, "sto-3g", false, c.state_or_order);
            analytic = mp_gradient(options, AnalyticGradient{});
            numeric = extrapolated(mp_gradient(options, NumericGradient{kStep}),
                                   mp_gradient(options, NumericGradient{2.0 * kStep}));
            if (c.generalized_too) {
                const Matrix generalized =
                    mp_gradient(mp_options(c.molecule, "sto-3g", true, c.state_or_order), AnalyticGradient{});
                expect_matrix_near(generalized, analytic, 1e-8, what + " generalized");
            }
        }
        expect_matrix_near(analytic, numeric, 1e-6, what);
    }
}

// The dual transformation carries d/dt of the real one along a straight line in = in0 + t in1,
// C = C0 + t C1: values equal the real result at t = 0, derivatives a central difference of it.
TEST(DualKernels, DerivativePartsAreTheDerivativesOfTheRealKernels) {
    std::mt19937 rng(7);
    const std::size_t n = 4;
    const Tensor g0 = testing::random_two_electron(n, rng), g1 = testing::random_two_electron(n, rng);
    const Matrix c0 = testing::random_symmetric(n, rng), c1 = testing::random_symmetric(n, rng);
    const auto along = [](const auto& a, const auto& b, double t) {
        auto sum = a;
        for (std::size_t i = 0; i < sum.data.size(); ++i) sum.data[i] += t * b.data[i];
        return sum;
    };
    const auto real_transform = [&](double t) {
        Tensor out({n, n, n, n});
        transform_integrals(out, along(g0, g1, t), along(c0, c1, t));
        return out;
    };
    DualTensor g_dual({n, n, n, n});
    for (std::size_t i = 0; i < g0.data.size(); ++i) g_dual.data[i] = Dual{g0.data[i], g1.data[i]};
    DualMatrix c_dual(n, n);
    for (std::size_t i = 0; i < c0.data.size(); ++i) c_dual.data[i] = Dual{c0.data[i], c1.data[i]};
    DualTensor out({n, n, n, n});
    transform_integrals_dual(out, g_dual, c_dual);
    const Tensor at_zero = real_transform(0.0), plus = real_transform(1e-5), minus = real_transform(-1e-5);
    for (std::size_t i = 0; i < out.data.size(); ++i) {
        EXPECT_NEAR(out.data[i].value, at_zero.data[i], 1e-12);
        EXPECT_NEAR(out.data[i].derivative, (plus.data[i] - minus.data[i]) / 2e-5, 1e-6);
    }
}

// The text of a gradient report as the targets print it.
std::string gradient_report(const std::string& method, const std::string& kind, const Matrix& gradient) {
    StringIo io;
    print_gradient_report(io, method, kind, gradient);
    return io.out;
}

// The numbers of a report with every number replaced by "#", and the numbers themselves.
std::pair<std::string, std::vector<double>> split_numbers(const std::string& text) {
    std::string shape;
    std::vector<double> numbers;
    for (std::size_t i = 0; i < text.size();) {
        const bool starts =
            (text[i] == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) ||
            (std::isdigit(static_cast<unsigned char>(text[i])) &&
             (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))));
        if (starts && text.find('.', i) != std::string::npos) {
            std::size_t end = i + 1;
            while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
                ++end;
            const std::string token = text.substr(i, end - i);
            if (token.find('.') != std::string::npos) {
                numbers.push_back(std::stod(token));
                shape += "#";
                i = end;
                continue;
            }
        }
        shape += text[i++];
    }
    return {shape, numbers};
}

// The target, which never builds the Hamiltonian matrix, prints order by order the energies and
// analytic gradients of the plain dense series over the spin-orbital determinants of all levels up to
// the order, on the same reference and integrals, to rounding (the energies within 1e-12 Eh, the
// gradients within 1e-11 Eh/bohr), and stores the last energy, for orders 2 to 6 and both references.
TEST(CorrelatedAnalyticGradient, TargetPrintsTheDenseSeries) {
    for (bool generalized : {false, true}) {
        for (std::uint32_t order = 2; order <= 6; ++order) {
            const std::string what = std::string(generalized ? "GHF" : "RHF") + " MP" + std::to_string(order);
            MollerPlessetOptions options = mp_options("LiH", "sto-3g", generalized, order);
            options.gradient = AnalyticGradient{};
            StringIo io;
            const MollerPlessetResult result = run_moller_plesset(io, options, true);
            const HartreeFockResult& reference = result.reference;

            const std::size_t nocc = reference.system.nelectrons;
            const std::size_t n = reference.coefficients.rows;
            const Vector epsilon = spin_orbital_energies(reference, !generalized);
            const DeterminantList space = testing::full_space(nocc, epsilon.size(), order);
            const Tensor g = molecular_two_electron_integrals(reference, !generalized);
            const Vector energies = testing::dense_series(
                testing::dense_hamiltonian(space, moller_plesset_one_electron(epsilon, g, nocc), g),
                zeroth_order_energies(space, epsilon), order);
            const std::size_t natoms = reference.system.atom_count();
            std::vector<Matrix> derivatives(order + 1, Matrix(natoms, 3, 0.0));
            for (std::size_t k = 0; k < 3 * natoms; ++k) {
                // The dual spin-orbital integrals of coordinate k.
                const OrbitalDerivatives d = orbital_derivatives(reference, k, n);
                const Tensor dg = generalized ? d.g : spin_expand_molecular_two_electron(d.g);
                const Vector deps = generalized ? d.orbital_energies : spin_expand_energies(d.orbital_energies);
                DualTensor g_dual(g.shape);
                for (std::size_t i = 0; i < g.size(); ++i) g_dual.data[i] = Dual{g.data[i], dg.data[i]};
                std::vector<Dual> eps_dual(epsilon.size());
                for (std::size_t p = 0; p < epsilon.size(); ++p) eps_dual[p] = Dual{epsilon[p], deps[p]};
                const std::vector<Dual> series = testing::dense_series(
                    testing::dense_hamiltonian(space, moller_plesset_one_electron(eps_dual, g_dual, nocc), g_dual),
                    zeroth_order_energies(space, eps_dual), order);
                for (std::uint32_t m = 2; m <= order; ++m) derivatives[m](k / 3, k % 3) = series[m].derivative;
            }

            std::string expected;
            double energy = reference.energy[0];
            Matrix gradient = reference.gradients.at(0);
            for (std::uint32_t m = 2; m <= order; ++m) {
                energy += energies[m];
                for (std::size_t i = 0; i < gradient.size(); ++i) gradient.data[i] += derivatives[m].data[i];
                const std::string method = "MP" + std::to_string(m);
                expected += "\n" + method + " TOTAL ENERGY: " + format_fixed(energy, 14) + " Eh\n" +
                            gradient_report(method, "ANALYTICAL", gradient);
            }
            const std::size_t start = io.out.find("\nMP2 TOTAL ENERGY: ");
            ASSERT_NE(start, std::string::npos) << what;
            const auto [shape, numbers] = split_numbers(io.out.substr(start));
            const auto [expected_shape, expected_numbers] = split_numbers(expected);
            EXPECT_EQ(shape, expected_shape) << what;
            ASSERT_EQ(numbers.size(), expected_numbers.size()) << what;
            // Each order prints its energy and then the 3 natoms gradient elements.
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                const bool is_energy = i % (1 + 3 * natoms) == 0;
                EXPECT_NEAR(numbers[i], expected_numbers[i], is_energy ? 1e-12 : 1e-11) << what << ", number " << i;
            }
            EXPECT_NEAR(result.energy[0], energy, 1e-12) << what;
        }
    }
}

TEST(CorrelatedAnalyticGradient, ReportsAndTheSingleDeterminantLimit) {
    // MP3: after each energy line the gradient so far; MP2's block is the MP2 gradient itself.
    MollerPlessetOptions mp = mp_options("H2O_distorted", "sto-3g", false, 3);
    const Matrix mp2 = mp_gradient(mp_options("H2O_distorted", "sto-3g", false, 2), AnalyticGradient{});
    mp.gradient = AnalyticGradient{};
    StringIo io;
    const MollerPlessetResult result = run_moller_plesset(io, mp, true);
    const std::size_t mp2_energy = io.out.find("\nMP2 TOTAL ENERGY: ");
    const std::size_t mp2_block = io.out.find(gradient_report("MP2", "ANALYTICAL", mp2));
    const std::size_t mp3_energy = io.out.find("\nMP3 TOTAL ENERGY: ");
    const std::size_t mp3_block = io.out.find(gradient_report("MP3", "ANALYTICAL", result.gradients.at(0)));
    ASSERT_NE(mp3_block, std::string::npos) << io.out;
    EXPECT_TRUE(mp2_energy < mp2_block && mp2_block < mp3_energy && mp3_energy < mp3_block) << io.out;
    EXPECT_EQ(mp3_block + gradient_report("MP3", "ANALYTICAL", result.gradients[0]).size(), io.out.size());
    // The reference ran with an analytic gradient and the default response (and printed both).
    EXPECT_NE(io.out.find("HARTREE-FOCK ANALYTICAL NUCLEAR ENERGY GRADIENT"), std::string::npos);
    EXPECT_NE(io.out.find("SOLVING CPHF FOR COORDINATE 9\n"), std::string::npos);

    // A space of the reference determinant alone: the CI gradient is the Hartree-Fock gradient.
    ConfigurationInteractionOptions ci = ci_options("H2O_distorted", false, {11});
    ci.gradient = CiAnalyticGradient{0};
    StringIo ci_io;
    const ConfigurationInteractionResult single = run_configuration_interaction(ci_io, ci, true);
    expect_matrix_near(single.gradients.at(0), single.reference.gradients.at(0), 1e-10, "single determinant");
    EXPECT_NE(ci_io.out.find(gradient_report("CI STATE 0", "ANALYTIC", single.gradients[0])), std::string::npos);
}

// He2 in STO-3G fills both orbitals (four spin orbitals in the generalized reference): the response has
// no occupied-virtual pair to iterate, so each coordinate's table ends converged at its first row, and
// with no excited determinant the correlated gradient is the Hartree-Fock gradient, which central
// differences of the target's own energies confirm.
TEST(CorrelatedAnalyticGradient, ReferenceWithoutVirtualOrbitals) {
    const testing::TempDir dir;
    testing::write_text(dir.file("he2.xyz"), "2\nHe2\nHe 0.0 0.0 0.0\nHe 0.0 0.0 0.8\n");
    auto reference = [&](bool generalized) {
        HartreeFockOptions options = reference_options("H2", "sto-3g", generalized);
        options.system = dir.file("he2.xyz");
        options.basis = std::string(VEMO_SOURCE_DIR) + "/data/basis/sto-3g.g94";
        return options;
    };
    for (bool generalized : {false, true}) {
        for (bool ci : {false, true}) {
            const std::string what = std::string(ci ? "CI" : "MP4") + (generalized ? " GHF" : " RHF");
            StringIo io;
            Matrix analytic, hartree_fock, numeric;
            if (ci) {
                ConfigurationInteractionOptions options;
                options.hartree_fock = reference(generalized);
                const Matrix fine = ci_gradient(options, CiNumericGradient{kStep, 0});
                numeric = extrapolated(fine, ci_gradient(options, CiNumericGradient{2.0 * kStep, 0}));
                options.gradient = CiAnalyticGradient{0};
                const ConfigurationInteractionResult result = run_configuration_interaction(io, options, true);
                analytic = result.gradients.at(0);
                hartree_fock = result.reference.gradients.at(0);
            } else {
                MollerPlessetOptions options;
                options.hartree_fock = reference(generalized);
                options.order = 4;
                const Matrix fine = mp_gradient(options, NumericGradient{kStep});
                numeric = extrapolated(fine, mp_gradient(options, NumericGradient{2.0 * kStep}));
                options.gradient = AnalyticGradient{};
                const MollerPlessetResult result = run_moller_plesset(io, options, true);
                analytic = result.gradients.at(0);
                hartree_fock = result.reference.gradients.at(0);
            }
            EXPECT_EQ(io.out.find("nan"), std::string::npos) << what;
            const std::size_t response = io.out.find("SOLVING CPHF FOR COORDINATE 1\n");
            ASSERT_NE(response, std::string::npos) << what;
            EXPECT_NE(io.out.find("SOLVING CPHF FOR COORDINATE 6\n", response), std::string::npos) << what;
            EXPECT_EQ(io.out.find("\n   2 ", response), std::string::npos) << what << ": a response table with a second row";
            EXPECT_GT(std::fabs(hartree_fock(1, 2)), 0.1) << what;  // the atoms repel: a gradient to compare
            expect_matrix_near(analytic, hartree_fock, 1e-12, what);
            expect_matrix_near(analytic, numeric, 1e-6, what + " against finite differences");
        }
    }
}

// Points the temporary directory of the run at a fresh directory for the test's lifetime.
class PrivateTmpdir {
public:
    PrivateTmpdir() {
        if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
        setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~PrivateTmpdir() {
        if (previous_) {
            setenv("TMPDIR", previous_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    bool empty() const { return std::filesystem::is_empty(dir_.path()); }

private:
    testing::TempDir dir_;
    std::optional<std::string> previous_;
};

// Numeric gradients and Hessians of both targets, with reruns nested inside reruns (the embedded
// reference asks for a numeric gradient of its own), on a user's molecule.xyz in the working
// directory: the file survives unchanged, nothing else appears there and no temporary file remains.
TEST(CorrelatedNumericDerivatives, ReportsAndFilesWithNestedReruns) {
    testing::TempDir work(true);
    PrivateTmpdir tmpdir;
    const std::string text = testing::read_text(molecule_path("H2"));
    testing::write_text("molecule.xyz", text);
    const auto files_intact = [&](const std::string& what) {
        EXPECT_EQ(testing::read_text("molecule.xyz"), text) << what;
        EXPECT_TRUE(tmpdir.empty()) << what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 1)
            << what;
    };
    const auto progress = [](const Matrix& gradient) {
        std::string lines = "\n";
        for (std::size_t a = 0; a < 2; ++a) {
            for (std::size_t d = 0; d < 3; ++d) {
                StringIo line;
                print_gradient_element(line, {a, "H", d, gradient(a, d)});
                lines += line.out;
            }
        }
        return lines;
    };

    ConfigurationInteractionOptions ci = ci_options("H2", false, {1, 2});
    ci.hartree_fock.system = "molecule.xyz";
    ci.hartree_fock.gradient = NumericGradient{1e-3};
    ci.gradient = CiNumericGradient{1e-3, 1};
    ci.hessian = CiNumericHessian{1e-3, 0};
    StringIo ci_io;
    const ConfigurationInteractionResult ci_result = run_configuration_interaction(ci_io, ci, true);
    files_intact("configuration_interaction");
    const Matrix& g = ci_result.gradients.at(0);
    EXPECT_NE(ci_io.out.find(progress(g) + gradient_report("CI STATE 1", "NUMERIC", g)), std::string::npos) << ci_io.out;
    // The Hessian: progress lines for the upper triangle (21 of them), then the frequencies only.
    const Matrix& h = ci_result.hessians.at(0);
    StringIo first_line;
    print_hessian_element(first_line, {0, "H", 0, 0, h(0, 0)});
    const std::size_t hessian_lines = ci_io.out.find(first_line.out);
    const std::size_t frequencies = ci_io.out.find("\nCI STATE 0 NUMERICAL HARMONIC VIBRATIONAL FREQUENCIES\n");
    ASSERT_NE(frequencies, std::string::npos) << ci_io.out;
    EXPECT_LT(hessian_lines, frequencies);
    std::size_t lines = 0;
    for (std::size_t at = ci_io.out.find("SECOND DERIVATIVE OF ATOM"); at != std::string::npos;
         at = ci_io.out.find("SECOND DERIVATIVE OF ATOM", at + 1))
        ++lines;
    EXPECT_EQ(lines, 21u);
    EXPECT_NE(ci_io.out.find("MODE   6: "), std::string::npos);
    // The stretch of H2 along z: d2E/dz1^2 = -d2E/dz1 dz2, and the Hessian is symmetric.
    EXPECT_NEAR(h(2, 2), -h(2, 5), 1e-5);
    EXPECT_EQ(h(2, 5), h(5, 2));
    EXPECT_GT(h(2, 2), 0.1);

    MollerPlessetOptions mp = mp_options("H2", "sto-3g", false, 3);
    mp.hartree_fock.system = "molecule.xyz";
    mp.hartree_fock.gradient = NumericGradient{1e-3};
    mp.gradient = NumericGradient{1e-3};
    mp.hessian = NumericHessian{1e-3};
    StringIo mp_io;
    const MollerPlessetResult mp_result = run_moller_plesset(mp_io, mp, true);
    files_intact("moller_plesset");
    const Matrix& mp_g = mp_result.gradients.at(0);
    const std::size_t energies = mp_io.out.find("\nMP3 TOTAL ENERGY: ");
    const std::size_t block = mp_io.out.find(progress(mp_g) + gradient_report("MP3", "NUMERICAL", mp_g));
    EXPECT_LT(energies, block) << mp_io.out;
    EXPECT_NE(block, std::string::npos) << mp_io.out;
    EXPECT_NE(mp_io.out.find("\nMP3 NUMERICAL HARMONIC VIBRATIONAL FREQUENCIES\n"), std::string::npos);
    EXPECT_EQ(mp_result.hessians.at(0).rows, 6u);
}

}  // namespace
}  // namespace vemo

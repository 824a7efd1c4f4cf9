// States of other symmetries: the symmetries found from vanishing integrals, and the iterative CI
// states of symmetric molecules (where iterations that keep the symmetry of their guesses skip states)
// against the complete spectrum of the dense matrix of the same determinant list.

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "correlated/analytic_gradient.h"
#include "correlated/ci_states.h"
#include "correlated/configuration_interaction.h"
#include "correlated/determinants.h"
#include "correlated/diagonalise.h"
#include "correlated/integrals_fixture.h"
#include "correlated/orbital_symmetry.h"
#include "correlated/spin_orbitals.h"
#include "scf/hartree_fock.h"
#include "scf/nuclear.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::StringIo;
using testing::TempDir;

// Random integrals of `n` orbitals that keep the given components (no electron moves between two) and
// sign labels (every integral whose labels do not cancel is zero), with a gap between the first
// `occupied` orbitals and the rest.
struct PlantedIntegrals {
    Matrix h;
    Tensor g;
};
PlantedIntegrals planted(std::size_t n, const std::vector<int>& component, const std::vector<unsigned>& label,
                         unsigned seed) {
    std::mt19937 rng(seed);
    PlantedIntegrals out{testing::random_symmetric(n, rng), testing::random_two_electron(n, rng, 0.3)};
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t q = 0; q < n; ++q) {
            if (component[p] != component[q] || label[p] != label[q]) out.h(p, q) = 0.0;
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t s = 0; s < n; ++s)
                    if (component[p] != component[r] || component[q] != component[s] ||
                        (label[p] ^ label[q] ^ label[r] ^ label[s]) != 0)
                        out.g(p, q, r, s) = 0.0;
        }
        out.h(p, p) += 0.7 * static_cast<double>(p);  // distinct Fock energies
    }
    return out;
}

// Two orbitals are told apart by the symmetries found exactly when they are by the planted ones.
void expect_same_partition(const OrbitalSymmetry& found, const std::vector<int>& component,
                           const std::vector<unsigned>& label) {
    const std::size_t n = component.size();
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t q = 0; q < n; ++q) {
            EXPECT_EQ(found.component[p] == found.component[q], component[p] == component[q]) << p << ", " << q;
            if (component[p] == component[q]) {
                EXPECT_EQ(found.label[p] == found.label[q], label[p] == label[q]) << p << ", " << q;
            }
        }
    }
}

TEST(OrbitalSymmetry, FindsThePlantedComponentsAndSignSymmetries) {
    // Two components (the spins of a generalized reference) of six orbitals; within each, labels of
    // a group of order four (the point group C2v).
    const std::vector<int> component = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    const std::vector<unsigned> label = {0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 2, 2};
    const PlantedIntegrals ints = planted(12, component, label, 3);
    const OrbitalSymmetry found = orbital_symmetry(ints.h, ints.g, 4, false);
    EXPECT_EQ(found.components, 2u);
    expect_same_partition(found, component, label);
    EXPECT_FALSE(found.exchanges_possible);

    // Restricted: one component of spatial orbitals.
    const std::vector<int> one(6, 0);
    const std::vector<unsigned> c2 = {0, 1, 0, 1, 1, 0};
    const PlantedIntegrals spatial = planted(6, one, c2, 4);
    const OrbitalSymmetry restricted = orbital_symmetry(spatial.h, spatial.g, 2, true);
    EXPECT_EQ(restricted.components, 1u);
    expect_same_partition(restricted, one, c2);
    EXPECT_FALSE(restricted.exchanges_possible);
}

TEST(OrbitalSymmetry, EqualFockEnergiesOrANearlyKeptSymmetryAskForTheCheck) {
    const std::vector<int> one(6, 0);
    const std::vector<unsigned> c2 = {0, 1, 0, 1, 1, 0};
    {
        // A symmetry broken at 1e-9 of the largest integral is not taken (its blocks would be coupled)
        // and may hide a state from the iterations.
        PlantedIntegrals ints = planted(6, one, c2, 5);
        ints.g(0, 1, 0, 0) = ints.g(1, 0, 0, 0) = ints.g(0, 0, 0, 1) = ints.g(0, 0, 1, 0) = 1e-9;
        const OrbitalSymmetry found = orbital_symmetry(ints.h, ints.g, 2, true);
        EXPECT_EQ(found.label[0], found.label[1]);
        EXPECT_TRUE(found.exchanges_possible);
    }
    {
        // Integrals that are invariant when orbitals 3 and 4 are exchanged: their Fock energies are equal.
        PlantedIntegrals ints = planted(6, one, std::vector<unsigned>(6, 0), 6);
        const auto swap = [](std::size_t p) { return p == 3 ? std::size_t{4} : p == 4 ? std::size_t{3} : p; };
        const Matrix h = ints.h;
        const Tensor g = ints.g;
        for (std::size_t p = 0; p < 6; ++p)
            for (std::size_t q = 0; q < 6; ++q) {
                ints.h(p, q) = 0.5 * (h(p, q) + h(swap(p), swap(q)));
                for (std::size_t r = 0; r < 6; ++r)
                    for (std::size_t s = 0; s < 6; ++s)
                        ints.g(p, q, r, s) = 0.5 * (g(p, q, r, s) + g(swap(p), swap(q), swap(r), swap(s)));
            }
        EXPECT_TRUE(orbital_symmetry(ints.h, ints.g, 2, true).exchanges_possible);
    }
}

// The molecules of the iterative cases, in Angstrom.
const char* molecule_text(const std::string& name) {
    if (name == "CH2") return "3\nCH2\nC 0 0 0.1030\nH 0 0.9924 -0.3090\nH 0 -0.9924 -0.3090\n";
    if (name == "CH2_distorted") return "3\nCH2\nC 0.013 -0.021 0.1030\nH 0.031 0.9724 -0.3190\nH -0.017 -1.0124 -0.2890\n";
    if (name == "BeH2") return "3\nBeH2\nBe 0 0 0\nH 0 0 1.334\nH 0 0 -1.334\n";
    if (name == "CO") return "2\nCO\nC 0 0 0\nO 0 0 1.128\n";
    return nullptr;
}

HartreeFockOptions reference_options(const TempDir& dir, const std::string& molecule, const std::string& basis,
                                     bool generalized) {
    HartreeFockOptions options;
    if (const char* text = molecule_text(molecule)) {
        options.system = dir.file(molecule + ".xyz");
        std::ofstream(options.system) << text;
    } else {
        options.system = testing::reference_path("molecules/" + molecule + ".xyz");
    }
    options.basis = testing::basis_file_path(basis + ".g94");
    options.threshold = 1e-10;
    options.generalized = generalized;
    return options;
}

struct SpaceCase {
    const char* molecule;
    const char* basis;
    bool generalized;
    std::vector<std::uint32_t> levels;
    std::vector<std::size_t> counts;  // the numbers of states asked for
};

void PrintTo(const SpaceCase& c, std::ostream* os) {
    *os << c.molecule << " " << c.basis << (c.generalized ? " generalized" : " restricted");
}

class SymmetricMolecules : public ::testing::TestWithParam<SpaceCase> {};

// Every state asked for is the eigenvalue of the same index in the complete spectrum of the dense
// matrix (counted with multiplicity), whatever the number asked for, and its vector an eigenvector.
TEST_P(SymmetricMolecules, StatesAreThoseOfTheCompleteSpectrum) {
    const SpaceCase& c = GetParam();
    TempDir dir;
    StringIo io;
    const HartreeFockResult reference = run_hartree_fock(io, reference_options(dir, c.molecule, c.basis, c.generalized), false);
    const std::size_t n = reference.coefficients.rows;
    const Matrix h = orbital_one_electron_integrals(reference);
    const Tensor g = orbital_two_electron_integrals(reference, n);
    const std::size_t nel = reference.system.nelectrons;
    const DeterminantList list = excited_determinants(nel, 2 * reference.system.nbf, c.levels);
    ASSERT_GT(list.size(), kDenseCiLimit);
    const Matrix hamiltonian = c.generalized ? hamiltonian_matrix(list, h, g)
                                             : hamiltonian_matrix(list, SpinBlockedMatrix<double>{h},
                                                                  SpinBlockedTensor<double>{g});
    Matrix dense = hamiltonian;
    const Vector spectrum = diagonalise_symmetric(dense);
    for (std::size_t count : c.counts) {
        CiStates states(n, nel, !c.generalized, c.levels);
        states.prepare(h, g);
        states.solve(h, g, count, 1e-9);
        ASSERT_EQ(states.energies().size(), count);
        for (std::size_t s = 0; s < count; ++s)
            EXPECT_NEAR(states.energies()[s], spectrum[s], 1e-10) << count << " states, state " << s;
        const Matrix vectors = states.eigenvectors(list.size());
        for (std::size_t s : {count / 2, count - 1}) {
            double residual = 0.0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                double hx = 0.0;
                for (std::size_t j = 0; j < list.size(); ++j) hx += hamiltonian(i, j) * vectors(j, s);
                residual += std::pow(hx - states.energies()[s] * vectors(i, s), 2);
            }
            EXPECT_LT(std::sqrt(residual), 1e-8) << count << " states, state " << s;
        }
    }
}

const std::vector<std::uint32_t> kFull = {1, 2, 3, 4, 5, 6, 7, 8};
INSTANTIATE_TEST_SUITE_P(
    Iterative, SymmetricMolecules,
    ::testing::Values(SpaceCase{"CH2", "sto-3g", true, kFull, {10, 24, 31}},      // 3003, spins and C2v
                      SpaceCase{"CH2", "sto-3g", false, kFull, {10, 24, 31}},
                      SpaceCase{"CH2_distorted", "sto-3g", true, kFull, {12, 31}},  // the spins alone
                      SpaceCase{"BeH2", "6-31g", true, {2}, {15, 25, 31}},       // 2851, degenerate pi
                      SpaceCase{"BeH2", "6-31g", false, {2}, {15, 31}},
                      SpaceCase{"NH3", "sto-3g", true, {1, 2}, {6, 17, 31}},     // 736, degenerate e
                      SpaceCase{"CO", "sto-3g", true, {1, 2}, {9, 28, 31}},      // 1450
                      SpaceCase{"H2O", "sto-3g", false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {301}}),  // deep states
    [](const ::testing::TestParamInfo<SpaceCase>& info) {
        return std::string(info.param.molecule) + (info.param.generalized ? "_generalized" : "_restricted");
    });

// CH2 in a generalized full CI, where states 9 (a singlet between two triplets), 19 and 21 have
// neighbours of other symmetries within a few mEh.
ConfigurationInteractionOptions ch2_full_ci(const TempDir& dir, std::optional<CiGradientOptions> gradient) {
    ConfigurationInteractionOptions options;
    options.hartree_fock = reference_options(dir, "CH2", "sto-3g", true);
    options.hartree_fock.threshold = 1e-11;
    options.excitations = kFull;
    options.gradient = gradient;
    return options;
}

// The states of the dense matrix of a generalized full CI of `reference`, and the analytic gradients of
// some of them over all pairs of determinants (which agree with finite differences of the complete
// spectrum).
struct DenseStates {
    Vector energies;
    std::vector<Matrix> gradients;
};
DenseStates dense_states(const HartreeFockResult& reference, const std::vector<std::uint32_t>& states) {
    const DeterminantList list = excited_determinants(reference.system.nelectrons, 2 * reference.system.nbf, kFull);
    Matrix dense = hamiltonian_matrix(list, orbital_one_electron_integrals(reference),
                                      orbital_two_electron_integrals(reference, reference.coefficients.rows));
    DenseStates out{diagonalise_symmetric(dense), {}};
    for (double& e : out.energies) e += nuclear_repulsion_energy(reference.system);
    for (std::uint32_t state : states) {
        Vector eigenvector(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) eigenvector[i] = dense(i, state);
        out.gradients.push_back(configuration_interaction_gradient(reference, list, eigenvector));
    }
    return out;
}

// The analytic gradients of those states are those of the dense matrix's states.
TEST(ConfigurationInteraction, AnalyticGradientsOfStatesBetweenOtherSymmetries) {
    TempDir dir;
    StringIo io;
    const std::vector<std::uint32_t> states = {9, 19, 21};
    DenseStates expected;
    for (std::size_t k = 0; k < states.size(); ++k) {
        const ConfigurationInteractionResult result =
            run_configuration_interaction(io, ch2_full_ci(dir, CiAnalyticGradient{states[k]}), false);
        if (expected.energies.empty()) expected = dense_states(result.reference, states);
        EXPECT_NEAR(result.energies[states[k]], expected.energies[states[k]], 1e-10);
        for (std::size_t i = 0; i < expected.gradients[k].size(); ++i)
            EXPECT_NEAR(result.gradients.at(0).data[i], expected.gradients[k].data[i], 1e-9)
                << "state " << states[k] << ", " << i;
    }
}

// The displaced runs of a numeric gradient hold the same state as the undisplaced one: the central
// differences agree with the dense state's gradient to their O(step^2).
TEST(ConfigurationInteraction, NumericGradientOfAStateBetweenOtherSymmetries) {
    TempDir dir;
    StringIo io;
    const ConfigurationInteractionResult result =
        run_configuration_interaction(io, ch2_full_ci(dir, CiNumericGradient{1e-3, 9}), false);
    // The dense gradient needs the orbital response, which an analytic run's reference carries.
    const Matrix expected =
        dense_states(run_configuration_interaction(io, ch2_full_ci(dir, CiAnalyticGradient{9}), false).reference, {9})
            .gradients.at(0);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(result.gradients.at(0).data[i], expected.data[i], 1e-6) << i;
}

}  // namespace
}  // namespace vemo

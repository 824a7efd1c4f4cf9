/*
 * Checks the Rayleigh-Schrödinger series on small random models and hand-made matrices instead of
 * molecules. make_model draws orbital energies and integrals from a seed. The tests build a
 * determinant list and Hamiltonian from them and compare the series with closed-form sums, exact
 * diagonalisation or a dense reference series. One test sends the same models through the product
 * engine, with real and dual integrals. The others pin down the summation order, the rejection of
 * zero denominators and the eigenvectors that the comparisons rest on.
 */
#include "correlated/perturbation.h"

#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "core/error.h"
#include "correlated/diagonalise.h"
#include "correlated/transform.h"
#include "dense_series.h"
#include "integrals_fixture.h"
#include "system/system.h"

namespace vemo {
namespace {

// A made-up closed reference: ascending orbital energies with a gap, weak two-electron integrals.
struct Model {
    // Orbitals 0 to nocc - 1 are occupied and nocc to nso - 1 are virtual. This relies on epsilon
    // being ascending.
    std::size_t nocc, nso;
    Vector epsilon;
    Tensor g;
    // Derived from epsilon, g and nocc, so a change to one of those leaves it stale until it is
    // rebuilt.
    Matrix h;
};

// The same arguments give the same model, because all draws come from one generator seeded here.
// The integrals are drawn before the energies, so swapping the two steps changes the model of
// every seed.
Model make_model(std::size_t nocc, std::size_t nso, double scale, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 0.5);
    Model m{nocc, nso, Vector(nso), testing::random_two_electron(nso, rng, scale), Matrix{}};
    // Occupied energies start at -1 and virtual ones at 0.5, each raised by at most 0.5. The gap
    // is therefore at least 1, and the sort below cannot carry an orbital across it. A double
    // excitation has a denominator of magnitude 2 or more.
    for (std::size_t p = 0; p < nso; ++p) m.epsilon[p] = (p < nocc ? -1.0 : 0.5) + u(rng);
    std::sort(m.epsilon.begin(), m.epsilon.end());
    // Must follow the sort, since the matrix has to belong to the final order of the energies.
    m.h = moller_plesset_one_electron(m.epsilon, m.g, nocc);
    return m;
}

// Gives 1 to n, so levels_up_to(3) is {1, 2, 3}. The reference itself is not listed, because the
// determinant lists hold it anyway as their first entry.
std::vector<std::uint32_t> levels_up_to(std::uint32_t n) {
    std::vector<std::uint32_t> levels(n);
    std::iota(levels.begin(), levels.end(), 1u);
    return levels;
}

// Singles and doubles are enough here: a two-electron operator couples the reference to nothing
// higher, and the second order needs just those couplings.
TEST(RayleighSchrodinger, LowOrdersAreTheClosedFormSums) {
    const Model m = make_model(4, 9, 0.1, 1);
    const DeterminantList dets = excited_determinants(m.nocc, m.nso, levels_up_to(2));
    const Matrix hamiltonian = hamiltonian_matrix(dets, m.h, m.g);
    const Vector e0 = zeroth_order_energies(dets, m.epsilon);
    const Vector e = rayleigh_schrodinger_energies(hamiltonian, e0, 2);
    ASSERT_EQ(e.size(), 3u);

    // The antisymmetrised integral, direct minus exchange, which vanishes for p = q or r = s. The
    // loops below can therefore run over equal indices without a special case.
    auto anti = [&](std::size_t p, std::size_t q, std::size_t r, std::size_t s) {
        return m.g(p, q, r, s) - m.g(p, q, s, r);
    };
    // The loops visit each pair (i, j) in both orders, hence the factor 0.5 in the first order.
    // The second order also visits (a, b) in both orders, hence 0.25. The first order is negative
    // because the sum of orbital energies counts the repulsion of each occupied pair twice.
    double sum_occ = 0.0, first = 0.0, second = 0.0;
    for (std::size_t i = 0; i < m.nocc; ++i) {
        sum_occ += m.epsilon[i];
        for (std::size_t j = 0; j < m.nocc; ++j) {
            first -= 0.5 * anti(i, j, i, j);
            for (std::size_t a = m.nocc; a < m.nso; ++a)
                for (std::size_t b = m.nocc; b < m.nso; ++b)
                    second += 0.25 * anti(i, j, a, b) * anti(i, j, a, b) /
                              (m.epsilon[i] + m.epsilon[j] - m.epsilon[a] - m.epsilon[b]);
        }
    }
    EXPECT_NEAR(e[0], sum_occ, 1e-13);
    EXPECT_NEAR(e[1], first, 1e-13);
    // Zeroth and first order together are the expectation value of the full Hamiltonian in the
    // reference, which is its first diagonal element.
    EXPECT_NEAR(e[0] + e[1], hamiltonian(0, 0), 1e-13);
    EXPECT_NEAR(e[2], second, 1e-13);
    // The rebuilt one-electron matrix makes the Fock matrix diagonal: singles do not couple.
    for (std::size_t j = 1; j <= m.nocc * (m.nso - m.nocc); ++j) EXPECT_NEAR(hamiltonian(0, j), 0.0, 1e-14) << j;
}

// Three electrons in seven spin-orbitals with levels up to 3 span the full space of 1 + 12 + 18 +
// 4 = 35 determinants. The integrals are scaled down to 0.03 so that the series converges quickly.
TEST(RayleighSchrodinger, SeriesSumsToTheExactEnergyOfAWeakPerturbation) {
    const Model m = make_model(3, 7, 0.03, 2);
    const DeterminantList dets = excited_determinants(m.nocc, m.nso, levels_up_to(3));
    Matrix hamiltonian = hamiltonian_matrix(dets, m.h, m.g);
    const Vector e0 = zeroth_order_energies(dets, m.epsilon);
    const Vector e = rayleigh_schrodinger_energies(hamiltonian, e0, 30);
    ASSERT_EQ(e.size(), 31u);
    const double series = std::accumulate(e.begin(), e.end(), 0.0);
    // Diagonalisation overwrites its argument with the eigenvectors, so the series has to be
    // computed from the Hamiltonian first.
    const Vector exact = diagonalise_symmetric(hamiltonian);
    EXPECT_NEAR(series, exact[0], 1e-12);
    // The last term is far below the tolerance of the sum, which shows that the agreement does not
    // hinge on where the series was cut.
    EXPECT_LT(std::abs(e[30]), 1e-14);
}

// With a single determinant, the first order is -1.25 - (-2.0) = 0.75 and there is nothing to
// couple to afterwards. All these values are exact in binary, so equality is the right comparison.
TEST(RayleighSchrodinger, ReferenceAloneHasNoCorrections) {
    Matrix hamiltonian(1, 1);
    hamiltonian(0, 0) = -1.25;
    const Vector e = rayleigh_schrodinger_energies(hamiltonian, Vector{-2.0}, 4);
    EXPECT_EQ(e, (Vector{-2.0, 0.75, 0.0, 0.0, 0.0}));
}

// Every sum of the recursion runs over its determinants in ascending order from zero. With all
// denominators 1, C(1) = [0, 1, 1, 1, 1] and E(2) = 4; row 1 of H C(1) is 0 + B + 1 - B + 1, which is 1
// in that order (B + 1 rounds to B) and 2 exactly, so that E(3) = 2 + 2 + (1 - B) + 2 is 6 - B in
// ascending order and 7 - B (rounded to 8 - B) with the exact row sum.
TEST(RayleighSchrodinger, SumsRunInAscendingOrder) {
    // Neighbouring doubles are 2 apart at this size, so adding 1 is lost to rounding.
    const double b = 1e16;
    Matrix hamiltonian(5, 5, 0.0);
    const double rows[5][5] = {{0, 1, 1, 1, 1}, {1, b, 1, -b, 1}, {1, 1, 0, 0, 0}, {1, -b, 0, 0, 0}, {1, 1, 0, 0, 0}};
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 5; ++j) hamiltonian(i, j) = rows[i][j];
    // The reference lies at 0 and the others at -1, which makes each denominator exactly 1 and
    // keeps division from adding rounding of its own. The first order is 0, so its term in the
    // recursion drops out too.
    const Vector e = rayleigh_schrodinger_energies(hamiltonian, Vector{0.0, -1.0, -1.0, -1.0, -1.0}, 3);
    // Compared exactly, because the two summation orders differ by just 2 in 1e16, which a
    // relative tolerance would hide.
    EXPECT_EQ(e, (Vector{0.0, 0.0, 4.0, 6.0 - b}));
}

// The series of the product engine in the space of the levels that reach the energies against the
// dense series over the spin-orbital determinants of all levels up to the order, real and dual, orders
// 2 to 6, for a restricted reference (spatial integrals, alpha and beta strings) and a generalized one
// (spin-orbital strings): every energy and derivative agrees to rounding. The dual integrals carry
// random derivative parts; a second order reads only the integrals with an occupied first index.
struct SeriesCase {
    bool restricted;
    std::size_t orbitals, occupied;  // spatial orbitals and doubly occupied ones, or spin-orbitals and electrons
};

TEST(RayleighSchrodinger, EngineSeriesIsTheDenseSeries) {
    const SeriesCase cases[] = {{true, 4, 1},  {true, 5, 2},   {true, 6, 2},
                                {false, 7, 2}, {false, 10, 4}, {false, 11, 5}};
    for (const SeriesCase& c : cases) {
        const std::size_t n = c.orbitals;
        // A restricted case doubles both counts: {5, 2} becomes 10 spin-orbitals with 4 electrons.
        const std::size_t nso = c.restricted ? 2 * n : n, nocc = c.restricted ? 2 * c.occupied : c.occupied;
        // The seed differs from case to case, and the slope adds 100 to it. For {5, 2} the seeds
        // are 25 and 125, so values and derivatives are unrelated.
        const Model m = make_model(c.occupied, n, 0.1, static_cast<unsigned>(n + 10 * c.occupied));
        const Model slope = make_model(c.occupied, n, 0.1, static_cast<unsigned>(n + 10 * c.occupied + 100));
        // The spin-orbital form of the dense series.
        const auto spin_orbital = [&](const Model& model) {
            return std::pair{c.restricted ? spin_expand_molecular_two_electron(model.g) : model.g,
                             c.restricted ? spin_expand_energies(model.epsilon) : model.epsilon};
        };
        const auto [g_so, eps_so] = spin_orbital(m);
        const auto [dg_so, deps_so] = spin_orbital(slope);
        DualTensor g_dual(g_so.shape);
        // Values come from the model and derivatives from the slope, element by element, as both
        // tensors have the same shape.
        for (std::size_t i = 0; i < g_dual.size(); ++i) g_dual.data[i] = Dual{g_so.data[i], dg_so.data[i]};
        std::vector<Dual> eps_dual(nso);
        for (std::size_t p = 0; p < nso; ++p) eps_dual[p] = Dual{eps_so[p], deps_so[p]};
        // Rebuilt from the expanded energies and integrals with nocc electrons, because m.h treats
        // the model's n orbitals as spin-orbitals.
        const Matrix h_so = moller_plesset_one_electron(eps_so, g_so, nocc);
        const DualMatrix h_dual = moller_plesset_one_electron(eps_dual, g_dual, nocc);

        for (std::uint32_t order = 2; order <= 6; ++order) {
            const std::string what = std::string(c.restricted ? "restricted " : "generalized ") +
                                     std::to_string(c.occupied) + "/" + std::to_string(n) + " MP" +
                                     std::to_string(order);
            // Indexed by level, including level 0 for the reference, hence the + 1. This space may
            // be smaller than the dense one below, which takes all levels up to the order.
            std::vector<bool> levels(moller_plesset_highest_level(nocc, nso - nocc, order) + 1, true);
            const DeterminantSpace space =
                c.restricted ? DeterminantSpace(n, c.occupied, c.occupied, c.occupied, c.occupied, levels)
                             : DeterminantSpace(n, c.occupied, c.occupied, 0, 0, levels);
            // At second order the engine gets just the occupied rows. The first index varies
            // slowest in storage, so copying the leading g.size() elements picks exactly those
            // rows.
            const std::size_t rows = order == 2 ? c.occupied : n;
            Tensor g({rows, n, n, n}), dg({rows, n, n, n});
            std::copy_n(m.g.data.begin(), g.size(), g.data.begin());
            std::copy_n(slope.g.data.begin(), dg.size(), dg.data.begin());
            const Matrix h = moller_plesset_orbital_one_electron(m.epsilon, g, c.occupied, c.restricted);
            // The one-electron matrix is linear in energies and integrals, so the same function
            // applied to the slopes gives its derivative.
            const Matrix dh = moller_plesset_orbital_one_electron(slope.epsilon, dg, c.occupied, c.restricted);
            const Vector e0 = space.zeroth_order_energies(m.epsilon), de0 = space.zeroth_order_energies(slope.epsilon);
            const Vector real = rayleigh_schrodinger_energies(space, SeriesIntegrals{h, g, e0}, order);
            const std::vector<Dual> dual =
                rayleigh_schrodinger_energies(space, SeriesIntegrals{h, g, e0}, SeriesIntegrals{dh, dg, de0}, order);

            const DeterminantList whole = testing::full_space(nocc, nso, order);
            const Vector dense = testing::dense_series(testing::dense_hamiltonian(whole, h_so, g_so),
                                                       zeroth_order_energies(whole, eps_so), order);
            const std::vector<Dual> dense_dual = testing::dense_series(
                testing::dense_hamiltonian(whole, h_dual, g_dual), zeroth_order_energies(whole, eps_dual), order);
            ASSERT_EQ(real.size(), dense.size()) << what;
            ASSERT_EQ(dual.size(), dense.size()) << what;
            for (std::size_t k = 0; k < dense.size(); ++k) {
                // Relative for energies above 1 in magnitude and absolute below, so that tiny high
                // orders are not held to an impossible relative accuracy.
                const double scale = std::max(1.0, std::fabs(dense[k]));
                EXPECT_NEAR(real[k], dense[k], 1e-13 * scale) << what << " E(" << k << ")";
                EXPECT_NEAR(dual[k].value, dense[k], 1e-13 * scale) << what << " E(" << k << ")";
                EXPECT_NEAR(dual[k].derivative, dense_dual[k].derivative,
                            1e-13 * std::max(1.0, std::fabs(dense_dual[k].derivative)))
                    << what << " dE(" << k << ")";
            }
        }
    }
}

TEST(RayleighSchrodinger, ZeroDenominatorsAreRejected) {
    // The first entry is the reference energy. These two calls must pass, as no later entry equals
    // it; a Failure thrown here would end the test. In the rejected list below, the third entry
    // repeats the first.
    check_moller_plesset_denominators(Vector{-2.0, -1.0, -1.5});
    check_moller_plesset_denominators(Vector{-2.0});
    ::testing::internal::CaptureStderr();
    try {
        check_moller_plesset_denominators(Vector{-2.0, -1.0, -2.0});
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::InvalidInput);
    }
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "MØLLER-PLESSET ENERGY DENOMINATOR IS ZERO: AN OCCUPIED AND A VIRTUAL ORBITAL ARE DEGENERATE"),
              std::string::npos);
}

// Checks the contract the other tests lean on: ascending eigenvalues, with eigenvector s in column
// s.
TEST(Spectrum, EigenpairsOfASymmetricMatrix) {
    std::mt19937 rng(4);
    const Matrix a = testing::random_symmetric(7, rng);
    // A copy, because the call replaces the matrix with its eigenvectors while the residual below
    // still needs the original.
    Matrix v = a;
    const Vector w = diagonalise_symmetric(v);
    for (std::size_t s = 0; s + 1 < w.size(); ++s) EXPECT_LE(w[s], w[s + 1]);
    for (std::size_t s = 0; s < w.size(); ++s)
        for (std::size_t i = 0; i < 7; ++i) {
            double av = 0.0;
            for (std::size_t j = 0; j < 7; ++j) av += a(i, j) * v(j, s);
            EXPECT_NEAR(av, w[s] * v(i, s), 1e-12);
        }
}

}  // namespace
}  // namespace vemo

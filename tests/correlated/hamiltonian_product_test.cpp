// The product engine over string blocks against the plain Slater-Condon rules on the same determinants,
// the Davidson iterations against complete diagonalisation, and the CI states found from the smaller
// sector problems against the dense spectrum of the whole spin-orbital list.

#include "correlated/hamiltonian_product.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "correlated/ci_states.h"
#include "correlated/davidson.h"
#include "correlated/determinants.h"
#include "correlated/diagonalise.h"
#include "correlated/strings.h"
#include "integrals_fixture.h"

namespace vemo {
namespace {

// The engine's determinants over spin-orbitals, with the sign that takes the string basis
// A+ B+ |0> to the ascending spin-orbital order, found by sorting the creation operators and counting
// the swaps. A restricted space's alpha orbital p is spin-orbital 2p, beta 2p + 1; a generalized space's
// strings are the spin-orbital determinants.
struct SpinOrbitalForm {
    DeterminantList determinants{0};
    std::vector<double> signs;
    std::vector<std::size_t> levels;
};

SpinOrbitalForm spin_orbital_form(const DeterminantSpace& space, bool restricted) {
    const std::size_t na = space.alpha().electrons(), nb = space.beta().electrons();
    SpinOrbitalForm form{DeterminantList(na + nb), {}, {}};
    for (const DeterminantSpace::Block& b : space.blocks()) {
        for (std::size_t i = 0; i < b.rows; ++i)
            for (std::size_t j = 0; j < b.cols; ++j) {
                std::vector<Orbital> ops;
                const Orbital* alpha = space.alpha().string(b.alpha_group, i);
                const Orbital* beta = space.beta().string(b.beta_group, j);
                for (std::size_t x = 0; x < na; ++x) ops.push_back(restricted ? 2 * alpha[x] : alpha[x]);
                for (std::size_t y = 0; y < nb; ++y) ops.push_back(2 * beta[y] + 1);
                int sign = 1;
                for (std::size_t x = 0; x < ops.size(); ++x)
                    for (std::size_t y = 0; y + 1 < ops.size() - x; ++y)
                        if (ops[y] > ops[y + 1]) {
                            std::swap(ops[y], ops[y + 1]);
                            sign = -sign;
                        }
                form.determinants.push_back(ops);
                form.signs.push_back(sign);
                form.levels.push_back(b.level);
            }
    }
    return form;
}

// H in the engine's basis, from the Slater-Condon rules over spin-orbitals.
Matrix dense_engine_matrix(const DeterminantSpace& space, bool restricted, const Matrix& h, const Tensor& g) {
    const SpinOrbitalForm form = spin_orbital_form(space, restricted);
    Matrix dense =
        restricted ? hamiltonian_matrix(form.determinants, SpinBlockedMatrix<double>{h}, SpinBlockedTensor<double>{g})
                   : hamiltonian_matrix(form.determinants, h, g);
    for (std::size_t i = 0; i < dense.rows; ++i)
        for (std::size_t j = 0; j < dense.cols; ++j) dense(i, j) *= form.signs[i] * form.signs[j];
    return dense;
}

struct SpaceCase {
    bool restricted;
    std::size_t orbitals, occupied;  // spatial (restricted) or spin-orbitals (generalized)
    std::size_t alpha, beta;
    std::vector<bool> levels;
};

DeterminantSpace make_space(const SpaceCase& c) {
    return c.restricted ? DeterminantSpace(c.orbitals, c.occupied, c.alpha, c.occupied, c.beta, c.levels)
                        : DeterminantSpace(c.orbitals, c.occupied, c.alpha, 0, 0, c.levels);
}

std::string describe(const SpaceCase& c) {
    std::string levels;
    for (std::size_t l = 0; l < c.levels.size(); ++l)
        if (c.levels[l]) levels += std::to_string(l);
    return std::string(c.restricted ? "restricted " : "generalized ") + std::to_string(c.orbitals) + "/" +
           std::to_string(c.occupied) + " " + std::to_string(c.alpha) + "+" + std::to_string(c.beta) + " levels " +
           levels;
}

const std::vector<SpaceCase>& space_cases() {
    static const std::vector<SpaceCase> cases = {
        {true, 6, 2, 2, 2, {true, true, true, true, true}},    // full CI
        {true, 7, 3, 3, 3, {true, false, true}},               // reference and doubles only
        {true, 7, 3, 3, 3, {true, true, true, true}},          // up to triples
        {true, 6, 3, 4, 2, {false, true, true, true}},         // one alpha more than beta
        {true, 7, 2, 4, 0, {false, false, true, true, true}},  // no beta electron
        {true, 5, 1, 1, 1, {true, true, true}},                // one electron of each spin: no pairs
        {false, 8, 3, 3, 0, {true, true, true, true}},
        {false, 9, 4, 4, 0, {true, false, true}},
        {false, 6, 1, 1, 0, {true, true}},
    };
    return cases;
}

// Integrals with the symmetry of real orbitals; the spatial ones of a restricted space, the
// spin-orbital ones of a generalized space.
struct Integrals {
    Matrix h;
    Tensor g;
};

Integrals random_integrals(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    return {testing::random_symmetric(n, rng), testing::random_two_electron(n, rng)};
}

TEST(HamiltonianProduct, ProductsAreThoseOfTheSlaterCondonMatrixBetweenAnyLevels) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    unsigned seed = 1;
    for (const SpaceCase& c : space_cases()) {
        const std::string what = describe(c);
        const DeterminantSpace space = make_space(c);
        const Integrals ints = random_integrals(c.orbitals, seed++);
        const Matrix dense = dense_engine_matrix(space, c.restricted, ints.h, ints.g);
        const SpinOrbitalForm form = spin_orbital_form(space, c.restricted);
        ASSERT_EQ(dense.rows, space.size()) << what;
        std::vector<double> vector(space.size());
        for (double& x : vector) x = u(rng);
        for (std::size_t from = 0; from <= space.highest_level(); ++from) {
            for (std::size_t to = 0; to <= space.highest_level(); ++to) {
                std::vector<double> out(space.size(), 99.0);
                space.multiply(ints.h, ints.g, vector.data(), out.data(), from, to);
                for (std::size_t j = 0; j < space.size(); ++j) {
                    if (form.levels[j] > to) {
                        EXPECT_EQ(out[j], 99.0) << what << ": written beyond the target levels";
                        continue;
                    }
                    EXPECT_EQ(j < space.level_end(to), true) << what;
                    double expected = 0.0;
                    for (std::size_t l = 0; l < space.size(); ++l)
                        if (form.levels[l] <= from) expected += dense(j, l) * vector[l];
                    EXPECT_NEAR(out[j], expected, 1e-11) << what << " levels " << from << " -> " << to << ", row " << j;
                }
            }
        }
        const Vector diagonal = space.diagonal(ints.h, ints.g);
        for (std::size_t j = 0; j < space.size(); ++j) EXPECT_NEAR(diagonal[j], dense(j, j), 1e-12) << what;
        Vector eps(c.orbitals);
        for (double& e : eps) e = u(rng);
        const Vector e0 = space.zeroth_order_energies(eps);
        for (std::size_t j = 0; j < space.size(); ++j) {
            double sum = 0.0;
            for (Orbital p : form.determinants[j]) sum += eps[c.restricted ? p / 2 : p];
            EXPECT_NEAR(e0[j], sum, 1e-13) << what;
        }
        if (space.block(0, 0) != nullptr) {
            // The row of the reference, from all integrals and from those with an occupied first index.
            Tensor partial({c.occupied, c.orbitals, c.orbitals, c.orbitals});
            std::copy_n(ints.g.data.begin(), partial.size(), partial.data.begin());
            for (const Tensor* g : {static_cast<const Tensor*>(&ints.g), static_cast<const Tensor*>(&partial)}) {
                const Vector row = space.reference_row(ints.h, *g);
                ASSERT_EQ(row.size(), space.level_end(2)) << what;
                for (std::size_t j = 0; j < row.size(); ++j)
                    EXPECT_NEAR(row[j], dense(0, j), 1e-12) << what << " " << j;
            }
        }
    }
}

TEST(OrbitalStrings, IndicesFollowTheHoleAndParticleSets) {
    // 2 electrons over 4 orbitals, 2 occupied: group 0 [0 1]; group 1 holes {0},{1} x particles {2},{3};
    // group 2 [2 3].
    const OrbitalStrings strings(4, 2, 2, {true, true, true});
    using S = std::vector<Orbital>;
    const std::vector<std::pair<std::size_t, S>> expected = {{0, {0, 1}}, {1, {1, 2}}, {1, {1, 3}},
                                                             {1, {0, 2}}, {1, {0, 3}}, {2, {2, 3}}};
    std::vector<std::pair<std::size_t, S>> listed;
    for (std::size_t k = 0; k <= 2; ++k)
        for (std::size_t i = 0; i < strings.count(k); ++i) {
            const Orbital* s = strings.string(k, i);
            listed.push_back({k, S(s, s + 2)});
            EXPECT_EQ(strings.group_of(s), k);
            EXPECT_EQ(strings.index_of(s, k), i);
        }
    EXPECT_EQ(listed, expected);
    // Only the groups asked for; more electrons than orbitals give none.
    const OrbitalStrings some(5, 2, 3, {false, true});
    EXPECT_EQ(some.count(0), 0u);
    EXPECT_EQ(some.count(1), 1u * 3u);  // all of 0, 1 and one of the three virtual orbitals
    EXPECT_EQ(some.count(2), 0u);
    const OrbitalStrings none(2, 2, 3, {true, true, true});
    EXPECT_GT(none.lowest_group(), none.highest_group());
}

// A symmetric matrix with a dominant diagonal and weak couplings, as CI matrices are.
Matrix diagonally_dominant(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix a(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        a(i, i) = 0.01 * static_cast<double>(i % 97) + u(rng);
        for (std::size_t j = 0; j < i; ++j)
            a(i, j) = a(j, i) = 0.05 * u(rng) / (1.0 + 0.1 * std::fabs(double(i) - double(j)));
    }
    return a;
}

// The iterations on a dense matrix, with unit vectors on the lowest diagonal elements as guesses: the
// pairs are the lowest of the complete spectrum, and with the lowest eigenvectors held out (deflated)
// the next ones, those of the matrix on the rest of the space.
TEST(Davidson, LowestEigenpairsAreThoseOfTheCompleteSpectrum) {
    for (std::size_t n : {std::size_t{150}, std::size_t{700}}) {
        const Matrix a = diagonally_dominant(n, static_cast<unsigned>(n));
        Vector diagonal(n);
        for (std::size_t i = 0; i < n; ++i) diagonal[i] = a(i, i);
        Matrix exact = a;
        const Vector values = diagonalise_symmetric(exact);
        for (auto [roots, held] : {std::pair<std::size_t, std::size_t>{1, 0}, {5, 0}, {3, 2}}) {
            std::vector<double> start(n * (roots + 2), 0.0), deflated;
            const std::vector<std::size_t> lowest = lowest_diagonal_indices(diagonal, roots + 2 + held);
            for (std::size_t q = 0; q < roots + 2; ++q) start[q * n + lowest[held + q]] = 1.0;
            for (std::size_t s = 0; s < held; ++s)
                for (std::size_t i = 0; i < n; ++i) deflated.push_back(exact(i, s));
            Davidson davidson(n, roots, diagonal, nullptr, 1e-10, std::move(start), std::move(deflated));
            std::vector<double> product(n);
            while (davidson.pending() > 0) {
                for (std::size_t p = 0; p < davidson.pending(); ++p) {
                    const double* x = davidson.pending_vector(p);
                    for (std::size_t i = 0; i < n; ++i) {
                        double sum = 0.0;
                        for (std::size_t j = 0; j < n; ++j) sum += a(i, j) * x[j];
                        product[i] = sum;
                    }
                    davidson.receive(p, product.data());
                }
                davidson.rayleigh_ritz();
                davidson.correct(std::numeric_limits<double>::infinity());
            }
            for (std::size_t r = 0; r < roots; ++r) {
                const std::string what = std::to_string(n) + " root " + std::to_string(r) + " held " + std::to_string(held);
                ASSERT_TRUE(davidson.converged(r)) << what;
                EXPECT_NEAR(davidson.value(r), values[held + r], 1e-12) << what;
                double overlap = 0.0, norm = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    overlap += davidson.vector(r)[i] * exact(i, held + r);
                    norm += davidson.vector(r)[i] * davidson.vector(r)[i];
                }
                EXPECT_NEAR(std::fabs(overlap), 1.0, 1e-10) << what;
                EXPECT_NEAR(norm, 1.0, 1e-12) << what;
            }
        }
    }
}

// The states of the iterative CI against the dense matrix of the spin-orbital list: the energies of the
// lowest states (triplets and quintets of other sectors among them), eigenvectors of the list's matrix,
// orthonormal, and the expectation values of another Hamiltonian in them.
TEST(CiStates, LowestStatesAreThoseOfTheDenseList) {
    struct Case {
        bool restricted;
        std::size_t orbitals, electrons;
        std::vector<std::uint32_t> levels;
        std::size_t states;
    };
    const Case cases[] = {
        {true, 7, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 9},  // 1001 determinants, sector 0 of 441
        {true, 7, 10, {2, 1, 4, 3}, 6},                     // levels out of order
        {false, 12, 6, {1, 2, 3}, 4},                       // 1 + 36 + 225 + 400 determinants
        {false, 12, 6, {2, 1}, 3},
    };
    unsigned seed = 40;
    for (const Case& c : cases) {
        const std::string what = std::string(c.restricted ? "restricted" : "generalized") + " " +
                                 std::to_string(c.orbitals) + " orbitals, " + std::to_string(c.levels.size()) +
                                 " levels";
        const std::size_t nso = c.restricted ? 2 * c.orbitals : c.orbitals;
        Integrals ints = random_integrals(c.orbitals, seed++);
        // A gap between the occupied and the virtual orbitals keeps the low states near the reference.
        for (std::size_t p = 0; p < c.orbitals; ++p)
            ints.h(p, p) += p < (c.restricted ? c.electrons / 2 : c.electrons) ? -4.0 : 2.0;
        const Integrals other = random_integrals(c.orbitals, seed++);
        const DeterminantList list = excited_determinants(c.electrons, nso, c.levels);
        const auto dense = [&](const Integrals& i) {
            return c.restricted
                       ? hamiltonian_matrix(list, SpinBlockedMatrix<double>{i.h}, SpinBlockedTensor<double>{i.g})
                       : hamiltonian_matrix(list, i.h, i.g);
        };
        const Matrix hamiltonian = dense(ints), derivative = dense(other);
        Matrix exact = hamiltonian;
        const Vector values = diagonalise_symmetric(exact);

        CiStates states(c.orbitals, c.electrons, c.restricted, c.levels);
        states.prepare(ints.h, ints.g);
        states.solve(ints.h, ints.g, c.states, 1e-11);
        ASSERT_EQ(states.energies().size(), c.states) << what;
        const Matrix vectors = states.eigenvectors(list.size());
        ASSERT_EQ(vectors.rows, list.size());
        ASSERT_EQ(vectors.cols, c.states);
        const std::size_t n = list.size();
        for (std::size_t s = 0; s < c.states; ++s) {
            EXPECT_NEAR(states.energies()[s], values[s], 1e-10) << what << " state " << s;
            double residual = 0.0, expectation = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                double hx = 0.0, dx = 0.0;
                for (std::size_t j = 0; j < n; ++j) {
                    hx += hamiltonian(i, j) * vectors(j, s);
                    dx += derivative(i, j) * vectors(j, s);
                }
                residual += std::pow(hx - states.energies()[s] * vectors(i, s), 2);
                expectation += vectors(i, s) * dx;
            }
            EXPECT_LT(std::sqrt(residual), 1e-9) << what << " state " << s;
            EXPECT_NEAR(states.expectation(s, other.h, other.g), expectation, 1e-10) << what << " state " << s;
            for (std::size_t t = 0; t <= s; ++t) {
                double dot = 0.0;
                for (std::size_t i = 0; i < n; ++i) dot += vectors(i, s) * vectors(i, t);
                EXPECT_NEAR(dot, s == t ? 1.0 : 0.0, 1e-9) << what << " states " << s << ", " << t;
            }
        }
    }
}

}  // namespace
}  // namespace vemo

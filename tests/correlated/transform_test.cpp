/*
 * Checks the integral transformations and the spin expansion against references that do not share
 * their route: nested loops that follow the definition, sums worked out by hand, and the same
 * tensor reached by another order of steps. Random inputs come from generators with fixed seeds,
 * and each test passes one generator through its helpers in turn, so changing the order of the
 * draws changes the data. Exact comparison is used where only copies, zeros or a prescribed order
 * of additions are involved, and a small tolerance where the order of summation may differ.
 */
#include "correlated/transform.h"

#include <random>

#include <gtest/gtest.h>

#include "integrals_fixture.h"
#include "system/system.h"

namespace vemo {
namespace {

// Fills the elements in storage order and advances the caller's generator by n * n draws, so what
// is drawn next depends on this call. The result has no symmetry, which lets a swapped row and
// column show up.
Matrix random_matrix(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix m(n, n);
    for (double& x : m.data) x = u(rng);
    return m;
}

// The transformation written as its definition, one index at a time.
Tensor naive_transform(const Tensor& in, const Matrix& c) {
    // The size comes from the rows of c, so c must be square and in must have this extent in all
    // four indices. The cost grows as n to the eighth power: n = 5 already takes 390625 products.
    const std::size_t n = c.rows;
    Tensor out({n, n, n, n});
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = 0; q < n; ++q)
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t s = 0; s < n; ++s) {
                    // The summed index is the row of c and the result index its column; exchanging
                    // them would test the transposed transformation.
                    double sum = 0.0;
                    for (std::size_t a = 0; a < n; ++a)
                        for (std::size_t b = 0; b < n; ++b)
                            for (std::size_t d = 0; d < n; ++d)
                                for (std::size_t e = 0; e < n; ++e)
                                    sum += c(a, p) * c(b, q) * c(d, r) * c(e, s) * in(a, b, d, e);
                    out(p, q, r, s) = sum;
                }
    return out;
}

TEST(TransformIntegrals, IdentityReturnsTheInput) {
    std::mt19937 rng(3);
    const std::size_t n = 6;
    const Tensor in = testing::random_two_electron(n, rng);
    Matrix identity(n, n);
    for (std::size_t i = 0; i < n; ++i) identity(i, i) = 1.0;
    Tensor out({n, n, n, n});
    transform_integrals(out, in, identity);
    // Exact equality is justified: each sum holds one element times 1 and otherwise products with
    // 0, so nothing is rounded.
    EXPECT_EQ(out.data, in.data);
}

TEST(TransformIntegrals, MatchesTheDefinitionForAGeneralMatrix) {
    std::mt19937 rng(5);
    const std::size_t n = 5;
    Tensor in({n, n, n, n});  // no symmetry, so that every index keeps its own place
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& x : in.data) x = u(rng);
    const Matrix c = random_matrix(n, rng);
    Tensor out({n, n, n, n});
    for (double& x : out.data) x = 99.0;  // overwritten, whatever it held
    transform_integrals(out, in, c);
    const Tensor expected = naive_transform(in, c);
    // The definition adds all products in one sum while the tested code may group them
    // differently, hence a tolerance instead of equality.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out.data[i], expected.data[i], 1e-12) << i;
}

TEST(TransformIntegrals, EachQuarterTransformsItsOwnIndexAndCanAccumulate) {
    std::mt19937 rng(8);
    const std::size_t n = 4, n4 = n * n * n * n;
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> in(n4), previous(n4);
    for (double& x : in) x = u(rng);
    for (double& x : previous) x = u(rng);
    const Matrix c = random_matrix(n, rng);
    for (int quarter = 0; quarter < 4; ++quarter) {
        // Starts from random contents rather than zeros, so that a quarter which overwrites its
        // output instead of adding to it is caught. The final argument 1.0 is what asks for the
        // old contents to be kept.
        std::vector<double> out = previous;
        transform_quarter(quarter, n, c.data.data(), in.data(), out.data(), 1.0);
        std::size_t idx[4];
        for (idx[0] = 0; idx[0] < n; ++idx[0])
            for (idx[1] = 0; idx[1] < n; ++idx[1])
                for (idx[2] = 0; idx[2] < n; ++idx[2])
                    for (idx[3] = 0; idx[3] < n; ++idx[3]) {
                        // Row-major position of the four indices. With n = 4, the indices (1, 2,
                        // 3, 0) give ((1 * 4 + 2) * 4 + 3) * 4 + 0 = 108.
                        const std::size_t at = ((idx[0] * n + idx[1]) * n + idx[2]) * n + idx[3];
                        double expected = previous[at];
                        std::size_t src[4] = {idx[0], idx[1], idx[2], idx[3]};
                        for (std::size_t m = 0; m < n; ++m) {
                            // Only the index that belongs to this quarter runs over the sum. The
                            // other three keep their places, so a quarter that also rotated the
                            // index order would fail.
                            src[quarter] = m;
                            expected += c(m, idx[quarter]) * in[((src[0] * n + src[1]) * n + src[2]) * n + src[3]];
                        }
                        EXPECT_NEAR(out[at], expected, 1e-13) << quarter << " " << at;
                    }
    }
}

TEST(TransformIntegrals, EmptyBasisGivesAnEmptyResult) {
    Tensor out({0, 0, 0, 0});
    // With extent 0 there is nothing to sum or store, and the call has to return with the output
    // still empty.
    transform_integrals(out, Tensor({0, 0, 0, 0}), Matrix(0, 0));
    EXPECT_TRUE(out.empty());
}

// The one-electron matrix is the direct double sum over mu (outer) and nu (inner) in one running sum;
// with terms 1e16, 1, -1e16, 1 in that order the sum is 1, where a half-transformed h C would cancel
// the two large terms inside one row first and give 0 (or 2).
TEST(TransformOneElectron, DirectDoubleSumInItsOwnOrder) {
    Matrix h(2, 2);
    // Rows are stored one after the other, so the running sum meets 1e16 + 1, which rounds back to
    // 1e16, then -1e16, which leaves 0, then 1. Since c holds only ones, all four results are this
    // same sum.
    h.data = {1e16, 1.0, -1e16, 1.0};
    Matrix c(2, 2, 1.0);
    const Matrix result = transform_one_electron(h, c);
    for (double x : result.data) EXPECT_EQ(x, 1.0);

    DualMatrix h_dual(2, 2), c_dual(2, 2);
    for (std::size_t i = 0; i < 4; ++i) {
        // The derivative of h equals its value and that of c is zero, so the derivative sum meets
        // the same terms in the same order and must also end at 1.
        h_dual.data[i] = Dual{h.data[i], h.data[i]};
        c_dual.data[i] = Dual{1.0, 0.0};
    }
    const DualMatrix dual = transform_one_electron(h_dual, c_dual);
    for (const Dual& x : dual.data) {
        EXPECT_EQ(x.value, 1.0);
        EXPECT_EQ(x.derivative, 1.0);
    }
}

TEST(SpinExpansion, RestrictedIntegralsHaveTheSpinStructure) {
    std::mt19937 rng(9);
    const std::size_t n = 4, nso = 2 * n;
    const Matrix c = random_matrix(n, rng);
    const Matrix h = testing::random_symmetric(n, rng);
    const Tensor g = testing::random_two_electron(n, rng);

    const Matrix c_so = spin_expand_coefficients(c);
    const Matrix h_mo = transform_one_electron(spin_expand_matrix(h), c_so);
    Tensor g_mo({nso, nso, nso, nso});
    transform_integrals(g_mo, spin_expand_two_electron(g), c_so);

    Tensor g_spatial({n, n, n, n});
    transform_integrals(g_spatial, g, c);
    const Matrix h_spatial = transform_one_electron(h, c);
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = 0; q < n; ++q) {
            // Spin orbital 2p carries one spin and 2p + 1 the other, both over spatial orbital p.
            // Equal spins must give back the spatial value.
            EXPECT_NEAR(h_mo(2 * p, 2 * q), h_spatial(p, q), 1e-12);
            EXPECT_NEAR(h_mo(2 * p + 1, 2 * q + 1), h_spatial(p, q), 1e-12);
            // Mixed spins leave only products with a zero factor, so the zero is exact.
            EXPECT_EQ(h_mo(2 * p, 2 * q + 1), 0.0);
            EXPECT_EQ(h_mo(2 * p + 1, 2 * q), 0.0);
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t s = 0; s < n; ++s) {
                    const double v = g_spatial(p, q, r, s);
                    EXPECT_NEAR(g_mo(2 * p, 2 * q, 2 * r, 2 * s), v, 1e-12);
                    EXPECT_NEAR(g_mo(2 * p + 1, 2 * q + 1, 2 * r + 1, 2 * s + 1), v, 1e-12);
                    // Indices one and three belong to one electron, two and four to the other. The
                    // two electrons may differ in spin, as here, but a change of spin within
                    // either pair gives zero, as in the checks below.
                    EXPECT_NEAR(g_mo(2 * p, 2 * q + 1, 2 * r, 2 * s + 1), v, 1e-12);
                    EXPECT_NEAR(g_mo(2 * p + 1, 2 * q, 2 * r + 1, 2 * s), v, 1e-12);
                    EXPECT_EQ(g_mo(2 * p, 2 * q + 1, 2 * r + 1, 2 * s), 0.0);
                    EXPECT_EQ(g_mo(2 * p + 1, 2 * q, 2 * r, 2 * s + 1), 0.0);
                    EXPECT_EQ(g_mo(2 * p, 2 * q, 2 * r + 1, 2 * s), 0.0);
                }
        }
}

// Transforming the spatial tensor and spreading it over the spins afterwards gives the integrals of
// the transformation in the spin-orbital basis, up to rounding, with exact zeros where the spins of one
// electron differ.
TEST(SpinExpansion, SpatialTransformationSpreadAfterwardsIsTheSpinOrbitalOne) {
    std::mt19937 rng(12);
    const std::size_t n = 4, nso = 2 * n;
    const Matrix c = random_matrix(n, rng);
    const Tensor g = testing::random_two_electron(n, rng);
    Tensor spin_orbital({nso, nso, nso, nso}), spatial({n, n, n, n});
    transform_integrals(spin_orbital, spin_expand_two_electron(g), spin_expand_coefficients(c));
    transform_integrals(spatial, g, c);
    const Tensor spread = spin_expand_molecular_two_electron(spatial);
    // Stops the test on a mismatch, because the loops below index both tensors up to nso.
    ASSERT_EQ(spread.shape, spin_orbital.shape);
    for (std::size_t p = 0; p < nso; ++p)
        for (std::size_t q = 0; q < nso; ++q)
            for (std::size_t r = 0; r < nso; ++r)
                for (std::size_t s = 0; s < nso; ++s) {
                    if (p % 2 == r % 2 && q % 2 == s % 2) {
                        EXPECT_NEAR(spread(p, q, r, s), spin_orbital(p, q, r, s), 1e-12);
                        // Spreading only copies, so the values must agree bit for bit. Index 5,
                        // for example, is spatial orbital 2 with odd spin.
                        EXPECT_EQ(spread(p, q, r, s), spatial(p / 2, q / 2, r / 2, s / 2));
                    } else {
                        EXPECT_EQ(spread(p, q, r, s), 0.0);
                    }
                }
}

TEST(SpinExpansion, CoefficientsAndEnergiesInterleaveTheSpins) {
    Matrix m(2, 2);
    m.data = {1, 2, 3, 4};
    const Matrix cs = spin_expand_coefficients(m);
    // Rows and columns are laid out differently. The rows are {1,0,2,0}, {3,0,4,0}, {0,1,0,2} and
    // {0,3,0,4}: basis functions come in two blocks, one for each spin, while the orbitals in the
    // columns alternate in spin. The energies follow the columns, so each one is repeated next to
    // itself.
    const std::vector<double> expected_c{1, 0, 2, 0, 3, 0, 4, 0, 0, 1, 0, 2, 0, 3, 0, 4};
    EXPECT_EQ(cs.data, expected_c);
    EXPECT_EQ(spin_expand_energies(Vector{-1.5, 0.25}), (Vector{-1.5, -1.5, 0.25, 0.25}));
}

}  // namespace
}  // namespace vemo

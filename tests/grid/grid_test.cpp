/*
 * Checks the grid layout, the eigenpairs of the potential matrix and the propagators built from
 * them against closed formulas or a direct LAPACK call. The operator tests follow one path: a
 * potential is initialised from its options, a spatial grid supplies coordinates,
 * compute_adiabatic_states fills v, e and u in GridOperators, and build_potential_propagator reads
 * them. The eigenpairs must therefore exist before a propagator is built or a wavefunction changes
 * basis. Rows of the matrices are grid points, and the state matrices are stored row-major within
 * a row.
 */
#include "grid/grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <lapacke.h>

#include "core/error.h"
#include "test_support.h"

namespace vemo {
namespace {

constexpr double pi = std::numbers::pi;

TEST(SpatialGrid, WaveNumbersOfOddEvenAndSinglePointGrids) {
    struct Case {
        std::size_t n;
        std::vector<double> indices;  // wave numbers in units of 2 pi / (max - min)
    };
    // Index j stays j below n / 2 in integer division and becomes j - n from there on. For n = 5
    // the limit is 2, so j = 2 gives -3 rather than 2; for n = 1 the limit is 0 and the single
    // point gets -1, not 0.
    const Case cases[] = {{5, {0, 1, -3, -2, -1}}, {4, {0, 1, -2, -1}}, {1, {-1}}};
    for (const Case& c : cases) {
        const SpatialGrid g = make_spatial_grid({{-1.0, 3.0}}, c.n);
        ASSERT_EQ(g.wave_numbers.rows, c.n);
        for (std::size_t j = 0; j < c.n; ++j) {
            EXPECT_DOUBLE_EQ(g.wave_numbers(j, 0), c.indices[j] * (2.0 * pi / 4.0)) << "n " << c.n << " j " << j;
            // The upper bound is not a grid point: n = 4 on [-1, 3] gives -1, 0, 1, 2, as a
            // periodic transform expects.
            EXPECT_DOUBLE_EQ(g.coordinates(j, 0), 4.0 * static_cast<double>(j) / static_cast<double>(c.n) - 1.0);
        }
        EXPECT_DOUBLE_EQ(g.dv, 4.0 / static_cast<double>(c.n));
        EXPECT_DOUBLE_EQ(g.dk, g.dv / static_cast<double>(c.n));
    }
}

TEST(SpatialGrid, LastDimensionRunsFastest) {
    const SpatialGrid g = make_spatial_grid({{0.0, 3.0}, {10.0, 16.0}}, 3);
    // With 3 points per dimension, row r holds index r / 3 of the first dimension and r % 3 of the
    // second. Row 5 is thus (1, 2), whose wave number indices are -2 and -1.
    ASSERT_EQ(g.coordinates.rows, 9u);
    EXPECT_DOUBLE_EQ(g.coordinates(1, 0), 0.0);
    EXPECT_DOUBLE_EQ(g.coordinates(1, 1), 12.0);
    EXPECT_DOUBLE_EQ(g.coordinates(3, 0), 1.0);
    EXPECT_DOUBLE_EQ(g.coordinates(3, 1), 10.0);
    EXPECT_DOUBLE_EQ(g.wave_numbers(5, 0), -2.0 * (2.0 * pi / 3.0));  // index 1 of 3 is already shifted
    EXPECT_DOUBLE_EQ(g.wave_numbers(5, 1), -2.0 * pi / 6.0);
    EXPECT_DOUBLE_EQ(g.dv, 1.0 * 2.0);
}

TEST(SpatialGrid, PointCountOverflowIsDetected) {
    EXPECT_EQ(grid_point_count(4, 3), 64u);
    // (2^16)^4 is 2^64, one more than a 64-bit size can hold, while (2^32 - 1)^2 on the next line
    // still fits.
    EXPECT_EQ(grid_point_count(1u << 16, 4), std::nullopt);
    EXPECT_EQ(grid_point_count(0xffffffffu, 2), std::size_t{0xffffffffu} * 0xffffffffu);
}

// A 1-D two-state potential whose eigenvectors rotate through the avoided crossing.
struct TullyFixture : ::testing::Test {
    testing::StringIo io;
    // Members are initialised in declaration order, so io and options must stay above potential,
    // which is built from them.
    PotentialOptions options = Tully1PotentialOptions{};
    Potential potential = potential_init(io, options);
    SpatialGrid grid = make_spatial_grid({{-6.0, 6.0}}, 64);
    GridOperators operators;
    void SetUp() override { compute_adiabatic_states(operators, grid.coordinates, potential, 0.0); }
};

TEST_F(TullyFixture, EigenpairsReproduceThePotentialAndKeepTheirSignAlongTheGrid) {
    for (std::size_t j = 0; j < 64; ++j) {
        const double* u = operators.u.row(j);
        const double* e = operators.e.row(j);
        EXPECT_LE(e[0], e[1]);
        for (std::size_t a = 0; a < 2; ++a)
            for (std::size_t c = 0; c < 2; ++c) {
                // V = U diag(E) U^T with the eigenvectors in the columns of U, so component a of
                // state b is u[a * 2 + b].
                const double v = u[a * 2 + 0] * e[0] * u[c * 2 + 0] + u[a * 2 + 1] * e[1] * u[c * 2 + 1];
                EXPECT_NEAR(v, operators.v(j, a * 2 + c), 1e-15);
            }
        if (j == 0) continue;
        const double* previous = operators.u.row(j - 1);
        // An eigenvector is defined up to its sign, so a solver may flip it between neighbours. A
        // non-negative overlap with the same column at the previous point shows that the signs
        // were aligned; point 0 has no predecessor and is skipped above.
        for (std::size_t b = 0; b < 2; ++b)
            EXPECT_GE(u[b] * previous[b] + u[2 + b] * previous[2 + b], 0.0) << "point " << j << " column " << b;
    }
}

TEST_F(TullyFixture, BasisConversionsAreInverse) {
    Wavefunction w = make_grid_wavefunction(2, 1, 64, FFTW_ESTIMATE);
    for (std::size_t i = 0; i < w.values.size(); ++i) w.values[i] = Complex(std::cos(0.3 * i), std::sin(0.7 * i));
    // The conversions work in place, so the comparison needs a copy taken beforehand.
    const std::vector<Complex> before(w.values.data(), w.values.data() + w.values.size());
    transform_wavefunction_basis(w, operators);
    transform_wavefunction_adiabatic(w, operators);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(std::abs(w.values[i] - before[i]), 0.0, 1e-15);
}

TEST_F(TullyFixture, RealTimePropagatorIsUnitaryInsideAndImaginaryTimeIsReal) {
    Propagators real;
    real.dt = Complex(2.0, 0.0);
    build_potential_propagator(real, grid, operators, std::nullopt);
    Propagators imaginary;
    // Imaginary time is the same formula with dt = -2i: exp(-i dt V / 2) becomes exp(-V), which is
    // real for a real symmetric V.
    imaginary.dt = Complex(0.0, -2.0);
    build_potential_propagator(imaginary, grid, operators, std::nullopt);
    for (std::size_t j = 0; j < 64; ++j) {
        EXPECT_EQ(real.absorbed[j], 0.0);
        const Complex* p = real.half_step.row(j);
        // P^H P = 1
        for (std::size_t a = 0; a < 2; ++a)
            for (std::size_t c = 0; c < 2; ++c) {
                // Element (a, c) of P^H P sums over the rows of P, hence the steps of 2 between
                // the factors.
                const Complex s = std::conj(p[a]) * p[c] + std::conj(p[2 + a]) * p[2 + c];
                EXPECT_NEAR(std::abs(s - (a == c ? 1.0 : 0.0)), 0.0, 1e-15);
            }
        for (std::size_t e = 0; e < 4; ++e) EXPECT_EQ(imaginary.half_step(j, e).imag(), 0.0);
        // The real-time half step is exp(-i dt V / 2): its eigenvalues are the phases of E.
        const double trace = operators.e(j, 0) + operators.e(j, 1);
        // The determinant is the product of the two eigenvalues, so its phase is -dt / 2 times the
        // sum of the energies.
        const Complex det = p[0] * p[3] - p[1] * p[2];
        EXPECT_NEAR(std::abs(det - std::polar(1.0, -0.5 * 2.0 * trace)), 0.0, 1e-14);
    }
}

// On a 2-D grid (no sign alignment) the eigenpairs are exactly those of LAPACKE_dsyevd (row-major,
// upper triangle) at every point; the lower triangle is not read.
TEST(AdiabaticStates, ThreeStatesMatchTheLibraryEigensolverExactly) {
    testing::StringIo io;
    // The large entries below the diagonal would shift the eigenvalues far away if a solver read
    // them.
    PotentialOptions options = CustomPotentialOptions{{{"r1^2", "0.3*sin(r2)", "0.1*r1*r2"},
                                                       {"999", "r2^2 - 1", "0.2*cos(r1)"},
                                                       {"-999", "999", "r1 + r2"}},
                                                      2, false};
    Potential potential = potential_init(io, options);
    const SpatialGrid grid = make_spatial_grid({{-2.0, 2.0}, {-1.0, 3.0}}, 6);
    GridOperators operators;
    compute_adiabatic_states(operators, grid.coordinates, potential, 0.0);
    for (std::size_t j = 0; j < grid.coordinates.rows; ++j) {
        double u[9];
        double e[3];
        // LAPACKE_dsyevd overwrites its input with the eigenvectors, so it gets a copy and
        // operators.v stays intact.
        std::copy_n(operators.v.row(j), 9, u);
        ASSERT_EQ(LAPACKE_dsyevd(LAPACK_ROW_MAJOR, 'V', 'U', 3, u, 3, e), 0);
        for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(operators.u(j, i), u[i]) << j;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(operators.e(j, i), e[i]) << j;
    }
}

TEST(AdiabaticStates, NanPotentialIsALapackError) {
    testing::StringIo io;
    // sqrt(r1) is NaN at the four negative points -2, -1.5, -1 and -0.5. The one-state case must
    // report the error as well, and the two-state case has its NaN off the diagonal.
    for (const auto& matrix : {std::vector<std::vector<Text>>{{"sqrt(r1)"}},
                               std::vector<std::vector<Text>>{{"1", "sqrt(r1)"}, {"0", "2"}}}) {
        PotentialOptions options = CustomPotentialOptions{matrix, 1, false};
        Potential potential = potential_init(io, options);
        const SpatialGrid grid = make_spatial_grid({{-2.0, 2.0}}, 8);
        GridOperators operators;
        EXPECT_EQ(testing::error_of([&] { compute_adiabatic_states(operators, grid.coordinates, potential, 0.0); }),
                  Error::LapackError)
            << matrix.size() << " states";
    }
}

TEST(Propagator, OneStateAbsorbingStrengthAddsOverDimensions) {
    testing::StringIo io;
    PotentialOptions options = HarmonicPotentialOptions{{1.0, 1.0}};
    Potential potential = potential_init(io, options);
    const SpatialGrid grid = make_spatial_grid({{-4.0, 4.0}, {-4.0, 4.0}}, 8);  // points -4, -3, ..., 3
    GridOperators operators;
    compute_adiabatic_states(operators, grid.coordinates, potential, 0.0);
    AbsorbingPotentialOptions absorbing;
    absorbing.bounds = {{-2.5, 1.5}, {-3.5, 2.0}};
    absorbing.exponent = 0.3;
    Propagators p;
    p.dt = Complex(0.5, 0.0);
    build_potential_propagator(p, grid, operators, absorbing);
    for (std::size_t j = 0; j < grid.coordinates.rows; ++j) {
        const double x = grid.coordinates(j, 0);
        const double y = grid.coordinates(j, 1);
        // Distance beyond the inner bounds, clamped to 0 between them.
        const double dx = std::max({-2.5 - x, x - 1.5, 0.0});
        const double dy = std::max({-3.5 - y, y - 2.0, 0.0});
        double w = 0.0;
        if (dx > 0.0) w += std::exp(0.3 * dx) - 1.0;
        if (dy > 0.0) w += std::exp(0.3 * dy) - 1.0;
        // Amplitude factor of a half step, exp(-dt w / 2) with dt = 0.5; the density lost is 1 -
        // m^2. At (-4, -4), dx = 1.5 and dy = 0.5 give w = 0.568 + 0.162 = 0.730, m = 0.833 and an
        // absorbed fraction of 0.306.
        const double m = std::exp(0.5 * (-0.5 * w));
        EXPECT_NEAR(p.absorbed[j], 1.0 - m * m, 1e-15) << x << ", " << y;
        // One state: U = 1, E = V, P = m exp(-i dt V / 2).
        EXPECT_EQ(operators.u(j, 0), 1.0);
        EXPECT_EQ(operators.e(j, 0), operators.v(j, 0));
        EXPECT_NEAR(std::abs(p.half_step(j, 0) - m * std::polar(1.0, -0.25 * operators.v(j, 0))), 0.0, 1e-15);
    }
    // (-4, -4) lies beyond both inner bounds, (0, 0) inside both.
    EXPECT_GT(p.absorbed[0], 0.0);
    // Index 4 in both dimensions is -4 + 4 = 0, hence row 4 * 8 + 4.
    EXPECT_EQ(p.absorbed[4 * 8 + 4], 0.0);
}

TEST(Propagator, KineticPropagatorIsAFullStep) {
    const Vector t = {0.0, 0.5, 2.0};
    const ComplexVector real = kinetic_propagator(t, Complex(0.1, 0.0));
    const ComplexVector imaginary = kinetic_propagator(t, Complex(0.0, -0.1));
    for (std::size_t j = 0; j < t.size(); ++j) {
        // The phase is dt T without the factor 1/2 of the potential propagator, since the kinetic
        // step stands once between two potential half steps.
        EXPECT_NEAR(std::abs(real[j] - std::polar(1.0, -0.1 * t[j])), 0.0, 1e-16);
        EXPECT_EQ(imaginary[j], Complex(std::exp(-0.1 * t[j]), 0.0));
    }
    const Matrix k = [] {
        Matrix m(1, 2);
        m(0, 0) = 2.0;
        m(0, 1) = -1.0;
        return m;
    }();
    // The sum of k^2 / 2 over the dimensions divided by the mass: (4 / 2 + 1 / 2) / 4 = 0.625.
    EXPECT_DOUBLE_EQ(kinetic_energies(k, 4.0)[0], (2.0 + 0.5) / 4.0);
}

}  // namespace
}  // namespace vemo

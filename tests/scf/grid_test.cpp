// Angular tables, radial shells, Becke partitioning and point order of the molecular grid.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "scf/molecular_grid.h"
#include "test_support.h"

namespace vemo {
namespace {

constexpr double kBohr = 1.8897261259077824;

// Exact average of x^a y^b z^c over the unit sphere: (a-1)!!(b-1)!!(c-1)!!/(a+b+c+1)!! for even a, b,
// c, otherwise 0.
double sphere_average(int a, int b, int c) {
    if (a % 2 || b % 2 || c % 2) return 0.0;
    auto double_factorial = [](int n) {
        double f = 1.0;
        for (int k = n; k > 1; k -= 2) f *= k;
        return f;
    };
    return double_factorial(a - 1) * double_factorial(b - 1) * double_factorial(c - 1) /
           double_factorial(a + b + c + 1);
}

using testing::error_of;

TEST(GridTest, LebedevTablesIntegrateMonomialsToTheirDegree) {
    struct Case { std::size_t size; int degree; };
    for (Case c : {Case{50, 11}, Case{74, 13}, Case{110, 17}, Case{302, 29}, Case{590, 41}, Case{974, 53}}) {
        SCOPED_TRACE(c.size);
        const LebedevTable& table = lebedev_table(c.size);
        ASSERT_EQ(table.size, c.size);
        ASSERT_EQ(table.xyzw.size(), 4 * c.size);
        const double first_six[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int i = 0; i < 6; ++i) {
            for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(table.xyzw[4 * i + axis], first_six[i][axis]);
        }
        double weight_sum = 0.0;
        for (std::size_t j = 0; j < c.size; ++j) {
            const double* p = &table.xyzw[4 * j];
            EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0, 1e-15);
            weight_sum += p[3];
        }
        EXPECT_NEAR(weight_sum, 1.0, 1e-14);
        double worst = 0.0;
        for (int a = 0; a <= c.degree; ++a) {
            for (int b = 0; a + b <= c.degree; ++b) {
                for (int e = 0; a + b + e <= c.degree; ++e) {
                    double sum = 0.0;
                    for (std::size_t j = 0; j < c.size; ++j) {
                        const double* p = &table.xyzw[4 * j];
                        sum += p[3] * std::pow(p[0], a) * std::pow(p[1], b) * std::pow(p[2], e);
                    }
                    worst = std::max(worst, std::abs(sum - sphere_average(a, b, e)));
                }
            }
        }
        EXPECT_LT(worst, 1e-13);
        // One degree beyond the rule it is no longer exact: the table is the rule it claims to be.
        const int beyond = c.degree + 1;
        double worst_beyond = 0.0;
        for (int a = 0; a <= beyond; a += 2) {
            for (int b = 0; a + b <= beyond; b += 2) {
                const int e = beyond - a - b;
                double sum = 0.0;
                for (std::size_t j = 0; j < c.size; ++j) {
                    const double* p = &table.xyzw[4 * j];
                    sum += p[3] * std::pow(p[0], a) * std::pow(p[1], b) * std::pow(p[2], e);
                }
                const double exact = sphere_average(a, b, e);
                worst_beyond = std::max(worst_beyond, std::abs(sum - exact) / exact);
            }
        }
        EXPECT_GT(worst_beyond, 1e-7);
    }
    EXPECT_EQ(error_of([] { lebedev_table(86); }), Error::InvalidLebedevGrid);
    EXPECT_EQ(error_of([] { lebedev_table(0); }), Error::InvalidLebedevGrid);
}

TEST(GridTest, AtomicRadii) {
    EXPECT_EQ(atomic_grid_radius(1), 0.35 * kBohr);
    EXPECT_EQ(atomic_grid_radius(8), 0.60 * kBohr);
    EXPECT_EQ(atomic_grid_radius(18), 1.00 * kBohr);
    EXPECT_EQ(atomic_grid_radius(19), 2.8345891888616737);
    EXPECT_EQ(atomic_grid_radius(92), 2.8345891888616737);
}

TEST(GridTest, SingleAtomShellsCarryTheRadialWeight) {
    const std::vector<std::int32_t> z{8};
    const std::vector<double> coordinates{0.3, -0.2, 1.1};
    const std::size_t nrad = 40, nang = 110;
    MolecularGrid grid = build_molecular_grid(z, coordinates, nrad, nang);
    ASSERT_EQ(grid.points.rows, nrad * nang);
    ASSERT_EQ(grid.weights.size(), nrad * nang);
    const double radius = 0.60 * kBohr;
    double previous_r = INFINITY;
    for (std::size_t k = 0; k < nrad; ++k) {
        const double x = std::cos((k + 0.5) * M_PI / nrad);
        const double r = radius * (1 + x) / (1 - x);
        const double w_rad = 4 * M_PI * (M_PI / nrad) * std::sqrt(1 - x * x) * 2 * radius / ((1 - x) * (1 - x)) * r * r;
        EXPECT_LT(r, previous_r);  // outermost shell first
        previous_r = r;
        double shell = 0.0;
        for (std::size_t j = 0; j < nang; ++j) {
            const double* p = grid.points.row(k * nang + j);
            EXPECT_NEAR(std::hypot(p[0] - 0.3, p[1] + 0.2, p[2] - 1.1), r, 1e-12 * (1 + r));
            shell += grid.weights[k * nang + j];
        }
        EXPECT_NEAR(shell, w_rad, 1e-13 * w_rad);
    }
}

// The integral of a normalised Gaussian on every atom gives the atom count: the radial quadrature,
// the 4 pi r^2 factor and the Becke partition of unity (with size adjustment for unlike atoms) at once.
TEST(GridTest, PartitionIntegratesAtomCentredGaussians) {
    struct Case { std::vector<std::int32_t> z; std::vector<double> xyz; };
    const Case cases[] = {
        {{1}, {0, 0, 0}},
        {{1, 1}, {0, 0, -0.7, 0, 0, 0.7}},
        {{8, 1, 1}, {0, 0, -0.1294, 0, -1.4941, 1.0274, 0, 1.4941, 1.0274}},
        {{6, 1, 1, 1, 1}, {0, 0, 0, 1.19, 1.19, 1.19, -1.19, -1.19, 1.19, -1.19, 1.19, -1.19, 1.19, -1.19, -1.19}},
        {{11, 17}, {0, 0, 0, 0, 0, 4.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z.size());
        MolecularGrid grid = build_molecular_grid(c.z, c.xyz, 100, 974);
        ASSERT_EQ(grid.weights.size(), c.z.size() * 100 * 974);
        const double alpha = 1.3;
        double integral = 0.0;
        for (std::size_t p = 0; p < grid.weights.size(); ++p) {
            double f = 0.0;
            for (std::size_t a = 0; a < c.z.size(); ++a) {
                double dx = grid.points(p, 0) - c.xyz[3 * a];
                double dy = grid.points(p, 1) - c.xyz[3 * a + 1];
                double dz = grid.points(p, 2) - c.xyz[3 * a + 2];
                f += std::pow(alpha / M_PI, 1.5) * std::exp(-alpha * (dx * dx + dy * dy + dz * dz));
            }
            integral += grid.weights[p] * f;
        }
        EXPECT_NEAR(integral, static_cast<double>(c.z.size()), 1e-8);
    }
}

TEST(GridTest, LikeAtomsShareSymmetricWeights) {
    // H2 on the z axis: the grid of atom 1 is the mirror image of the grid of atom 0 through the
    // midpoint plane, and a point's weight follows it.
    const std::vector<std::int32_t> z{1, 1};
    const std::vector<double> coordinates{0, 0, -0.7, 0, 0, 0.7};
    const std::size_t nrad = 20, nang = 50, per_atom = nrad * nang;
    MolecularGrid grid = build_molecular_grid(z, coordinates, nrad, nang);
    const LebedevTable& table = lebedev_table(nang);
    for (std::size_t i = 0; i < per_atom; ++i) {
        // the mirror of angular point j is the point with the same x, y and opposite z
        std::size_t j = i % nang, k = i / nang, mirror = nang;
        for (std::size_t m = 0; m < nang; ++m) {
            if (table.xyzw[4 * m] == table.xyzw[4 * j] && table.xyzw[4 * m + 1] == table.xyzw[4 * j + 1] &&
                table.xyzw[4 * m + 2] == -table.xyzw[4 * j + 2]) {
                mirror = m;
            }
        }
        ASSERT_LT(mirror, nang);
        EXPECT_NEAR(grid.weights[i], grid.weights[per_atom + k * nang + mirror], 1e-15 + 1e-13 * grid.weights[i]);
    }
    // A point midway between two like atoms belongs half to each: put atom 1 at twice the radius of
    // one shell of atom 0 on the z axis; the (0, 0, 1) point of that shell is the midpoint.
    MolecularGrid single = build_molecular_grid(std::vector<std::int32_t>{1}, std::vector<double>(3, 0.0), nrad, nang);
    const std::size_t k = 7, up = k * nang + 4;
    const std::vector<double> pair{0, 0, 0, 0, 0, 2.0 * single.points(up, 2)};
    MolecularGrid shared = build_molecular_grid(z, pair, nrad, nang);
    EXPECT_EQ(shared.weights[up], 0.5 * single.weights[up]);
    EXPECT_EQ(shared.weights[per_atom + k * nang + 5], 0.5 * single.weights[up]);  // (0, 0, -1) of atom 1
}

TEST(GridTest, PointOrderAndEmptyGrids) {
    const std::vector<std::int32_t> z{8, 1, 1};
    const std::vector<double> coordinates{0, 0, 0, 1.5, 0, 0, 0, 1.5, 0};
    MolecularGrid grid = build_molecular_grid(z, coordinates, 50, 302);
    ASSERT_EQ(grid.points.rows, 45300u);
    const double radius = 0.60 * kBohr;
    for (std::size_t k = 0; k < 50; ++k) {
        const double x = std::cos((k + 0.5) * M_PI / 50);
        const double r = radius * (1 + x) / (1 - x);
        for (std::size_t j = 0; j < 302; j += 37) {
            const double* p = grid.points.row(k * 302 + j);
            EXPECT_NEAR(std::hypot(p[0], p[1], p[2]), r, 1e-12 * (1 + r));
        }
    }
    const double* first_of_atom1 = grid.points.row(15100);
    EXPECT_GT(first_of_atom1[0], 1.5);  // direction (1, 0, 0) from atom 1
    EXPECT_EQ(first_of_atom1[1], 0.0);

    MolecularGrid empty = build_molecular_grid(z, coordinates, 0, 302);
    EXPECT_EQ(empty.points.rows, 0u);
    EXPECT_TRUE(empty.weights.empty());
    EXPECT_EQ(error_of([&] { build_molecular_grid(z, coordinates, 50, 300); }), Error::InvalidLebedevGrid);
}

}  // namespace
}  // namespace vemo

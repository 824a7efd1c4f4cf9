#include "dynamics/symmetric_eigensolver.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lapacke.h>

#include "core/error.h"

namespace vemo {
namespace {

// The solver must give LAPACKE_dsyevd's row-major results bit for bit (the classical and the grid
// dynamics print and write them), for every order, separate or in place, one solver for many matrices.
TEST(SymmetricEigensolver, EqualsLapackeBitForBit) {
    struct Case {
        std::string name;
        std::size_t n;
        std::vector<double> matrix;  // row-major; the lower triangle is not read
    };
    const std::vector<Case> cases = {
        {"order 1", 1, {-0.375}},
        {"order 2", 2, {0.01, 0.005, 0.005, -0.01}},
        {"order 2 degenerate", 2, {1.0, 0.0, 0.0, 1.0}},
        {"order 2 lower triangle ignored", 2, {0.2, -0.3, 99.0, 0.7}},
        {"order 3", 3, {1.0, 0.25, -0.5, 0.25, 2.0, 0.125, -0.5, 0.125, 3.0}},
        {"order 4", 4, {4.0, 1.0, 0.5, 0.25, 1.0, 3.0, 0.75, 0.1, 0.5, 0.75, 2.0, 0.3, 0.25, 0.1, 0.3, 1.0}},
    };
    for (const Case& c : cases) {
        const std::size_t n = c.n;
        std::vector<double> expected_u = c.matrix;
        std::vector<double> expected_e(n);
        ASSERT_EQ(LAPACKE_dsyevd(LAPACK_ROW_MAJOR, 'V', 'U', static_cast<lapack_int>(n), expected_u.data(),
                                 static_cast<lapack_int>(n), expected_e.data()),
                  0)
            << c.name;

        SymmetricEigensolver solver(n);
        for (int round = 0; round < 2; ++round) {  // the workspace is reused
            std::vector<double> u(n * n, 7.0);
            std::vector<double> e(n, 7.0);
            solver.solve(c.matrix.data(), u.data(), e.data());
            EXPECT_EQ(std::memcmp(u.data(), expected_u.data(), n * n * sizeof(double)), 0) << c.name;
            EXPECT_EQ(std::memcmp(e.data(), expected_e.data(), n * sizeof(double)), 0) << c.name;
        }
        std::vector<double> in_place = c.matrix;
        std::vector<double> e(n);
        solver.solve(in_place.data(), in_place.data(), e.data());
        EXPECT_EQ(std::memcmp(in_place.data(), expected_u.data(), n * n * sizeof(double)), 0) << c.name;
    }
}

// A NaN in the upper triangle fails as LAPACKE_dsyevd fails; one in the lower triangle is not read.
TEST(SymmetricEigensolver, RefusesNaNInTheUpperTriangle) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t n : {1u, 2u, 3u}) {
        std::vector<double> upper(n * n, 0.5);
        upper[n - 1] = nan;  // row 0, last column
        std::vector<double> u(n * n);
        std::vector<double> e(n);
        SymmetricEigensolver solver(n);
        try {
            solver.solve(upper.data(), u.data(), e.data());
            ADD_FAILURE() << "order " << n << " accepted a NaN";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.error, Error::LapackError);
        }
        std::vector<double> check = upper;
        EXPECT_NE(LAPACKE_dsyevd(LAPACK_ROW_MAJOR, 'V', 'U', static_cast<lapack_int>(n), check.data(),
                                 static_cast<lapack_int>(n), e.data()),
                  0);
        if (n > 1) {
            std::vector<double> lower(n * n, 0.5);
            lower[(n - 1) * n] = nan;  // last row, column 0
            EXPECT_NO_THROW(solver.solve(lower.data(), u.data(), e.data())) << n;
        }
    }
}

}  // namespace
}  // namespace vemo

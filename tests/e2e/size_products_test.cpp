// Array sizes multiplied from input counts (grid sizes, atom and basis counts, grid points per
// dimension) whose product does not fit in 64 bits: each ends with OutOfMemory before anything is
// allocated or written, never with a smaller array that the loops then overrun.

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/matrix.h"
#include "grid/grid.h"
#include "scf/molecular_grid.h"
#include "test_support.h"

namespace vemo::testing {
namespace {

constexpr std::size_t k2to16 = std::size_t{1} << 16;
constexpr std::size_t k2to32 = std::size_t{1} << 32;

TEST(SizeProducts, ProductsThatDoNotFitAreOutOfMemory) {
    const std::int32_t helium[] = {2};
    const double helium_at[] = {0.0, 0.0, 0.0};
    const std::int32_t water[] = {8, 1, 1};
    const double water_at[] = {0.0, 0.0, 0.22, 0.0, 1.43, -0.88, 0.0, -1.43, -0.88};
    struct Case {
        const char* name;
        std::function<void()> build;
    };
    const Case cases[] = {
        {"2^32 x 2^32 elements", [] { checked_array_size({k2to32, k2to32}); }},
        {"2^61 doubles: the count fits, its bytes do not", [] { checked_array_size({std::size_t{1} << 61}); }},
        {"2^60 values of 16 bytes", [] { checked_array_size({std::size_t{1} << 60}, 16); }},
        // 368934881474191033 x 50 = 2^64 + 34 points for one atom.
        {"He grid 368934881474191033 x 50",
         [&] { build_molecular_grid(helium, helium_at, 368934881474191033u, 50); }},
        // 3 x 6148914691236517206 = 2^64 + 2 radial shells for three atoms.
        {"water grid 6148914691236517206 x 50",
         [&] { build_molecular_grid(water, water_at, 6148914691236517206u, 50); }},
        {"matrix 2^32 x 2^32", [] { Matrix m(k2to32, k2to32); }},
        {"filled matrix 2^32 x 2^32", [] { Matrix m(k2to32, k2to32, 0.0); }},
        {"n^4 tensor, n = 2^16", [] { Tensor t({k2to16, k2to16, k2to16, k2to16}); }},
        {"3N x n^4 dual tensor, N = 1, n = 2^16", [] { DualTensor t({3, k2to16, k2to16, k2to16, k2to16}); }},
        {"complex matrix of 2^31 x 2^29 values", [] { ComplexMatrix m(std::size_t{1} << 31, std::size_t{1} << 29); }},
        {"2^32 grid points per dimension in 2 dimensions",
         [] { make_spatial_grid({{-1.0, 1.0}, {-1.0, 1.0}}, k2to32); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.build), Error::OutOfMemory);
    }
    // Sizes that fit are the plain products.
    EXPECT_EQ(checked_array_size({3, 0, k2to32, k2to32}), 0u);
    EXPECT_EQ(checked_array_size({k2to32, 3, 7}), k2to32 * 21);
    EXPECT_EQ(checked_array_size({}), 1u);
    EXPECT_EQ(Tensor({2, 3, 4, 5}).size(), 120u);
}

}  // namespace
}  // namespace vemo::testing

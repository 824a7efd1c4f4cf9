/*
 * Checks the Fourier transforms, cloning and storage of grid wavefunctions. The transform tests
 * fill the rows, transform them in place with the plan the wavefunction holds, and compare with a
 * saved copy or a closed formula. The clone tests count the holders of the shared plans, so the
 * order in which wavefunctions are made, copied and dropped decides the numbers they expect.
 * Failures arrive as Error codes through error_of.
 */
#include "grid/wavefunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/error.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::error_of;

// The values depend on the index alone, so runs repeat exactly, and they differ from row to row,
// so rows that were swapped or skipped would show up.
void fill_pseudo_random(Wavefunction& w) {
    for (std::size_t i = 0; i < w.values.size(); ++i)
        w.values[i] = Complex(std::sin(0.37 * static_cast<double>(i) + 0.1), std::cos(1.91 * static_cast<double>(i)));
}

struct Shape {
    std::size_t rows, ndim, n;
    unsigned flags;
};

// Rows of odd length sit at another FFTW alignment than row 0; both plan kinds must serve every row.
class TransformTest : public ::testing::TestWithParam<Shape> {};

TEST_P(TransformTest, ForwardMultipliesEachRowNormByNAndBackwardRestores) {
    const Shape shape = GetParam();
    Wavefunction w = make_grid_wavefunction(shape.rows, shape.ndim, shape.n, shape.flags);
    fill_pseudo_random(w);
    // The transform overwrites the values, so the copy must be taken first.
    const std::vector<Complex> before(w.values.data(), w.values.data() + w.values.size());

    std::vector<double> norms(w.rows, 0.0);
    for (std::size_t s = 0; s < w.rows; ++s)
        for (std::size_t j = 0; j < w.cols; ++j) norms[s] += std::norm(w(s, j));

    wavefunction_transform(w, w.forward, w.forward_sign);
    for (std::size_t s = 0; s < w.rows; ++s) {
        double transformed = 0.0;
        for (std::size_t j = 0; j < w.cols; ++j) transformed += std::norm(w(s, j));
        // An unnormalized DFT scales the sum of squares by its length: a row of 64 points comes
        // out 64 times larger. The tolerance scales with the sum because its size grows with the
        // row.
        EXPECT_NEAR(transformed, static_cast<double>(w.cols) * norms[s], 1e-11 * transformed) << "row " << s;
    }
    // The way back has to divide out the factor from the forward transform, or the values would
    // return multiplied by w.cols.
    wavefunction_to_position(w);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(std::abs(w.values[i] - before[i]), 0.0, 1e-13);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TransformTest,
                         ::testing::Values(Shape{1, 1, 64, FFTW_ESTIMATE}, Shape{3, 1, 5, FFTW_ESTIMATE},
                                           Shape{2, 1, 33, FFTW_MEASURE}, Shape{2, 2, 8, FFTW_MEASURE},
                                           Shape{3, 2, 7, FFTW_ESTIMATE}, Shape{2, 3, 3, FFTW_ESTIMATE}));

TEST(Transform, ForwardIsTheDftWithNegativeExponentOnEveryRow) {
    const std::size_t n = 6;
    Wavefunction w = make_grid_wavefunction(2, 1, n, FFTW_ESTIMATE);
    for (std::size_t i = 0; i < w.values.size(); ++i) w.values[i] = 0.0;
    w(0, 1) = 1.0;  // delta at index 1
    w(1, 2) = 2.0;  // delta at index 2, doubled
    wavefunction_transform(w, w.forward, w.forward_sign);
    for (std::size_t k = 0; k < n; ++k) {
        // A delta at index m transforms to exp(-2*pi*i*k*m/n). At k = 3 the phase is -pi, so row 0
        // holds -1 while row 1, with m = 2 and weight 2, holds +2. A plan with the opposite sign
        // would fail at k = 1.
        const double phase = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        EXPECT_NEAR(std::abs(w(0, k) - std::polar(1.0, phase)), 0.0, 1e-14);
        EXPECT_NEAR(std::abs(w(1, k) - std::polar(2.0, 2.0 * phase)), 0.0, 1e-14);
    }
}

TEST(Clone, SharesPlansCopiesValuesAndTheLastHolderDestroysThePlans) {
    // Weak pointers watch the plans without counting as holders, so the counts below come from the
    // wavefunctions alone.
    std::weak_ptr<fftw_plan_s> forward;
    std::weak_ptr<fftw_plan_s> backward;
    Wavefunction copy;
    {
        Wavefunction source = make_grid_wavefunction(2, 1, 16, FFTW_ESTIMATE);
        fill_pseudo_random(source);
        forward = source.forward;
        backward = source.backward;
        EXPECT_EQ(forward.use_count(), 1);

        copy = wavefunction_clone(source);
        EXPECT_EQ(copy.forward, source.forward);
        EXPECT_EQ(copy.backward, source.backward);
        EXPECT_EQ(forward.use_count(), 2);
        EXPECT_EQ(backward.use_count(), 2);
        EXPECT_NE(copy.values.data(), source.values.data());
        EXPECT_EQ(copy.rows, 2u);
        EXPECT_EQ(copy.cols, 16u);
        EXPECT_EQ(copy.forward_sign, FFTW_FORWARD);
        EXPECT_EQ(copy.backward_sign, FFTW_BACKWARD);

        const Complex kept = source(1, 3);
        copy(1, 3) = Complex(42.0, -1.0);
        EXPECT_EQ(source(1, 3), kept);
        copy(1, 3) = kept;
    }
    // The source is gone; the copy's plans still work.
    EXPECT_EQ(forward.use_count(), 1);
    const Complex before = copy(1, 5);
    wavefunction_transform(copy, copy.forward, copy.forward_sign);
    wavefunction_to_position(copy);
    EXPECT_NEAR(std::abs(copy(1, 5) - before), 0.0, 1e-14);

    // Assigning an empty wavefunction drops the last references, which must destroy both plans.
    copy = Wavefunction{};
    EXPECT_TRUE(forward.expired());
    EXPECT_TRUE(backward.expired());
}

TEST(Clone, MissingPlanFailsAndLeavesUseCountsUnchanged) {
    Wavefunction source = make_grid_wavefunction(1, 1, 8, FFTW_ESTIMATE);
    Wavefunction no_backward;  // a holder of the forward plan only
    no_backward.forward = source.forward;
    EXPECT_EQ(source.forward.use_count(), 2);
    EXPECT_EQ(source.backward.use_count(), 1);
    EXPECT_EQ(error_of([&] { wavefunction_clone(no_backward); }), Error::PlanDuplicationFailed);
    // The count is back at two, source and no_backward, so the failed clone kept no reference to
    // the forward plan it could have shared.
    EXPECT_EQ(source.forward.use_count(), 2);
    EXPECT_EQ(source.backward.use_count(), 1);

    Wavefunction no_forward;
    no_forward.backward = source.backward;
    EXPECT_EQ(error_of([&] { wavefunction_clone(no_forward); }), Error::PlanDuplicationFailed);
    EXPECT_EQ(source.forward.use_count(), 2);
    EXPECT_EQ(source.backward.use_count(), 2);
}

TEST(Clone, EmptyWavefunctionAllocatesNothing) {
    Wavefunction source = make_grid_wavefunction(1, 1, 4, FFTW_ESTIMATE);
    Wavefunction empty;
    empty.forward = source.forward;
    empty.backward = source.backward;
    Wavefunction copy = wavefunction_clone(empty);
    EXPECT_TRUE(copy.values.empty());
    EXPECT_EQ(copy.values.data(), nullptr);
    // The three holders are source, empty and copy: a clone without values still shares the plans.
    EXPECT_EQ(source.forward.use_count(), 3);
}

TEST(ComplexBlock, OversizedBlockIsOutOfMemory) {
    // At 16 bytes per complex double, 2^60 elements need 2^64 bytes, which wraps to zero in a
    // 64-bit size. The request must fail rather than become a tiny allocation.
    EXPECT_EQ(error_of([] { ComplexBlock block(std::size_t{1} << 60); }), Error::OutOfMemory);
}

}  // namespace
}  // namespace vemo

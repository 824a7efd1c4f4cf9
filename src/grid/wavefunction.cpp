/*
 * Provides the storage and Fourier transforms of a wavefunction with one row per electronic state
 * and one column per grid point. Construction allocates the block and makes an in-place forward
 * and backward plan on the first row; the transform then executes a plan on each row in turn.
 * Copies own their values but share the plans.
 */
#include "grid/wavefunction.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "core/error.h"

namespace vemo {

namespace {

// FFTW's complex type is two consecutive doubles, the same layout as Complex, so no data is
// converted.
fftw_complex* as_fftw(Complex* p) { return reinterpret_cast<fftw_complex*>(p); }

}  // namespace

// A failed plan becomes an empty pointer that callers can test; otherwise the last owner destroys
// the plan.
SharedFftPlan make_shared_fft_plan(fftw_plan plan) {
    if (plan == nullptr) return {};
    return SharedFftPlan(plan, fftw_destroy_plan);
}

ComplexBlock::ComplexBlock(std::size_t size) {
    if (size == 0) return;
    // 16-byte values: a count of 2^60 or more has no byte size in 64 bits.
    if (size >= (std::size_t{1} << 60)) throw Failure(Error::OutOfMemory);
    // The memory comes uninitialised, so values must be written before they are read.
    auto* p = static_cast<Complex*>(fftw_malloc(size * sizeof(Complex)));
    if (p == nullptr) throw Failure(Error::OutOfMemory);
    data_.reset(p);
    size_ = size;
}

Wavefunction make_grid_wavefunction(std::size_t rows, std::size_t ndim, std::size_t n, unsigned flags) {
    std::size_t cols = 1;
    for (std::size_t d = 0; d < ndim; ++d) {
        // Tested before multiplying, since a wrapped product would allocate too small a block. 64
        // points in 3 dimensions give 262144 columns; n = 0 gives an empty block, refused below.
        if (n != 0 && cols > SIZE_MAX / n) throw Failure(Error::OutOfMemory);
        cols *= n;
    }
    if (cols != 0 && rows > SIZE_MAX / cols) throw Failure(Error::OutOfMemory);

    Wavefunction w;
    w.values = ComplexBlock(rows * cols);
    w.rows = rows;
    w.cols = cols;
    // FFTW's extents are ints; a grid beyond them has no plan.
    if (n > static_cast<std::size_t>(INT_MAX) || ndim > static_cast<std::size_t>(INT_MAX) || w.values.empty())
        throw Failure(Error::PlanCreationFailed);
    std::vector<int> extents(ndim, static_cast<int>(n));

    // The plans are made on row 0 and executed on every row: rows at another alignment need plans that
    // make no alignment assumptions.
    double* row0 = reinterpret_cast<double*>(w.row(0));
    // A single row needs no check; otherwise one differing row is enough to change the flags for
    // both plans.
    for (std::size_t s = 1; s < rows; ++s) {
        if (fftw_alignment_of(reinterpret_cast<double*>(w.row(s))) != fftw_alignment_of(row0)) {
            flags |= FFTW_UNALIGNED;
            break;
        }
    }

    // Planning may overwrite the array, depending on the flags, so the wavefunction has to be
    // filled after this.
    fftw_complex* data = as_fftw(w.row(0));
    w.forward = make_shared_fft_plan(
        fftw_plan_dft(static_cast<int>(ndim), extents.data(), data, data, FFTW_FORWARD, flags));
    if (!w.forward) throw Failure(Error::PlanCreationFailed);
    w.backward = make_shared_fft_plan(
        fftw_plan_dft(static_cast<int>(ndim), extents.data(), data, data, FFTW_BACKWARD, flags));
    if (!w.backward) throw Failure(Error::PlanCreationFailed);
    // The signs are kept beside the plans because the transform decides from them whether to
    // scale.
    w.forward_sign = FFTW_FORWARD;
    w.backward_sign = FFTW_BACKWARD;
    return w;
}

void wavefunction_transform(Wavefunction& wavefunction, const SharedFftPlan& plan, int sign) {
    const std::size_t cols = wavefunction.cols;
    for (std::size_t r = 0; r < wavefunction.rows; ++r) {
        Complex* row = wavefunction.row(r);
        fftw_execute_dft(plan.get(), as_fftw(row), as_fftw(row));
        // FFTW does not normalise, so a round trip multiplies by N; dividing on the backward side
        // (sign +1) undoes it. Four ones become 4, 0, 0, 0, then 4, 4, 4, 4, and the scaling
        // restores the ones.
        if (sign == 1 && cols > 0) {
            const double scale = static_cast<double>(cols);
            // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 48 & 47 is
            // 32.
            if ((cols & (cols - 1)) == 0) {
                // 1/N is exact for a power of two, so the product equals the quotient and is cheaper.
                const double inverse = 1.0 / scale;
                for (std::size_t j = 0; j < cols; ++j) row[j] *= inverse;
            } else {
                for (std::size_t j = 0; j < cols; ++j) row[j] /= scale;
            }
        }
    }
}

// Expects wave-number values; the scaling by 1/N is included.
void wavefunction_to_position(Wavefunction& wavefunction) {
    wavefunction_transform(wavefunction, wavefunction.backward, wavefunction.backward_sign);
}

Wavefunction wavefunction_clone(const Wavefunction& source) {
    // The copy takes over both plans rather than making new ones, so a source lacking either is
    // refused.
    if (!source.forward || !source.backward) throw Failure(Error::PlanDuplicationFailed);
    Wavefunction copy;
    copy.values = ComplexBlock(source.rows * source.cols);
    if (!copy.values.empty())
        std::copy(source.values.data(), source.values.data() + copy.values.size(), copy.values.data());
    copy.rows = source.rows;
    copy.cols = source.cols;
    copy.forward = source.forward;
    copy.forward_sign = source.forward_sign;
    copy.backward = source.backward;
    copy.backward_sign = source.backward_sign;
    return copy;
}

}  // namespace vemo

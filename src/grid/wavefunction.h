#pragma once
// Grid wavefunctions: the complex values of every electronic state at every grid point, with the two
// FFTW plans that carry them between position and wave-number space. Copies share the plans.

#include <cstddef>
#include <memory>
#include <type_traits>

#include <fftw3.h>

#include "core/matrix.h"

namespace vemo {

// One FFTW plan shared by every wavefunction of a grid; the last holder to let go destroys it
// (fftw_destroy_plan). The use count is the number of holders.
using SharedFftPlan = std::shared_ptr<std::remove_pointer_t<fftw_plan>>;

// Takes ownership of a plan made by FFTW; a null plan gives an empty handle.
SharedFftPlan make_shared_fft_plan(fftw_plan plan);

// A block of complex values allocated with FFTW's alignment (fftw_malloc), freed with fftw_free.
class ComplexBlock {
public:
    ComplexBlock() = default;
    // Zero elements allocate nothing. Throws Failure(OutOfMemory) on overflow or failure. The values are
    // left unset.
    explicit ComplexBlock(std::size_t size);

    Complex* data() { return data_.get(); }
    const Complex* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Complex& operator[](std::size_t i) { return data_[i]; }
    const Complex& operator[](std::size_t i) const { return data_[i]; }

private:
    struct Free {
        void operator()(Complex* p) const { fftw_free(p); }
    };
    std::unique_ptr<Complex[], Free> data_;
    std::size_t size_ = 0;
};

struct Wavefunction {
    ComplexBlock values;   // rows x cols; element (s, j) at s * cols + j
    std::size_t rows = 0;  // electronic states
    std::size_t cols = 0;  // grid points
    SharedFftPlan forward;
    int forward_sign = FFTW_FORWARD;
    SharedFftPlan backward;
    int backward_sign = FFTW_BACKWARD;

    Complex* row(std::size_t s) { return values.data() + s * cols; }
    const Complex* row(std::size_t s) const { return values.data() + s * cols; }
    Complex& operator()(std::size_t s, std::size_t j) { return values[s * cols + j]; }
    const Complex& operator()(std::size_t s, std::size_t j) const { return values[s * cols + j]; }
};

// A wavefunction of `rows` states on a grid of `extents.size()` dimensions with `n` points each
// (cols = n^ndim), with freshly made in-place forward and backward plans of the given FFTW planner
// flags. The values are left unset (planning above FFTW_ESTIMATE overwrites them). When some state
// row lies at another FFTW alignment than row 0 the plans are made with FFTW_UNALIGNED. Throws
// Failure(PlanCreationFailed) when FFTW makes no plan, Failure(OutOfMemory) when the block cannot be had.
Wavefunction make_grid_wavefunction(std::size_t rows, std::size_t ndim, std::size_t n, unsigned flags);

// Executes `plan` on every state row in place; with sign +1 each row is then divided by cols, so that
// (forward, -1) followed by (backward, +1) gives back the values.
void wavefunction_transform(Wavefunction& wavefunction, const SharedFftPlan& plan, int sign);

// Backward transform with the wavefunction's own plan and sign.
void wavefunction_to_position(Wavefunction& wavefunction);

// An independent copy of the values sharing both plans. Throws Failure(PlanDuplicationFailed) when a
// plan is absent, Failure(OutOfMemory) when the copy cannot be allocated; the use counts are then
// unchanged.
Wavefunction wavefunction_clone(const Wavefunction& source);

}  // namespace vemo

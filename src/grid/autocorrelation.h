#pragma once
// The spectrum of an autocorrelation function: Gaussian window, zero padding, a complex-to-real FFT of
// the series taken as the non-negative half of a Hermitian one, reordered to run from negative to
// positive angular frequency and scaled by the time step.

#include <cstddef>

#include "core/io.h"
#include "core/matrix.h"
#include "input/options.h"

namespace vemo {

struct Spectrum {
    ComplexVector windowed;  // L = M + padding: C_k w_k for k < M, zeros after
    Matrix values;           // n = 2L - 2 rows, one column: entry i at omega_i = -pi/dt + i 2 pi / (n dt)
};

// The spectrum of the M values of `series`, C_k at time k dt. A series of fewer than 2 padded samples
// (L < 2) has no transform: the spectrum is then empty. Throws Failure(OutOfMemory) for sizes that cannot
// be had and Failure(PlanCreationFailed) when FFTW makes no plan.
Spectrum compute_spectrum(const Complex* series, std::size_t m, const SpectrumOptions& options, double dt);

// Computes the spectrum and writes the files its `write` block names: the windowed series as a complex
// time series (row k at time k dt) and the spectrum as a time series over the angular frequencies.
void write_spectrum(Io& io, const Complex* series, std::size_t m, const SpectrumOptions& options, double dt);

}  // namespace vemo

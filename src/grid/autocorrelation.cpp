/*
 * Turns an autocorrelation series into a real spectrum and writes the results. compute_spectrum
 * damps the samples with a Gaussian window into a zero-padded array, runs one complex-to-real FFT
 * over it and rotates the output so that the zero frequency sits in the middle. write_spectrum
 * calls it once and derives both file axes from the padded length and the time step.
 */
#include "grid/autocorrelation.h"

#include <climits>
#include <cmath>
#include <memory>
#include <numbers>
#include <type_traits>
#include <utility>

#include <fftw3.h>

#include "core/error.h"
#include "dynamics/output.h"
#include "grid/observables.h"

namespace vemo {

namespace {

// windowed_k = threshold^((k/M)^2) C_k for k < M.
void apply_window(ComplexVector& windowed, const Complex* series, std::size_t m, double threshold) {
    // The exponent uses k / m, so padding does not change the window. With threshold 1e-4, sample
    // 0 keeps weight 1 and the sample at k = m / 2 gets 1e-4^0.25 = 0.1.
    const double log_threshold = std::log(threshold);
    for (std::size_t k = 0; k < m; ++k) {
        const double u = static_cast<double>(k) / static_cast<double>(m);
        const double w = std::exp(log_threshold * u * u);
        windowed[k] = Complex(w * series[k].real(), w * series[k].imag());
    }
}

}  // namespace

Spectrum compute_spectrum(const Complex* series, std::size_t m, const SpectrumOptions& options, double dt) {
    const std::size_t length = m + options.padding;
    if (length >= (std::size_t{1} << 60)) throw Failure(Error::OutOfMemory);
    Spectrum result;
    result.windowed.assign(length, Complex(0.0, 0.0));
    result.values.cols = 1;
    if (length < 2) {
        // No transform of fewer than two samples: the windowed series alone, and an empty spectrum.
        apply_window(result.windowed, series, m, options.threshold);
        return result;
    }

    // A complex-to-real transform of size n reads n / 2 + 1 inputs, which is exactly the padded
    // length: length 5 gives n = 8.
    const std::size_t n = 2 * length - 2;
    result.values = Matrix(n, 1);
    if (n > static_cast<std::size_t>(INT_MAX)) throw Failure(Error::PlanCreationFailed);
    // An estimate plan does not touch the arrays; the input is kept for the file of the windowed series.
    using Plan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, decltype(&fftw_destroy_plan)>;
    Plan plan(fftw_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(result.windowed.data()),
                                   result.values.data.data(), FFTW_ESTIMATE | FFTW_PRESERVE_INPUT),
              &fftw_destroy_plan);
    if (!plan) throw Failure(Error::PlanCreationFailed);
    apply_window(result.windowed, series, m, options.threshold);

    fftw_execute(plan.get());

    // FFTW puts frequency zero first. n is even, so swapping equal halves moves it to index n / 2
    // and starts the array at -pi / dt.
    double* s = result.values.data.data();
    const std::size_t half = n / 2;
    for (std::size_t i = 0; i < half; ++i) {
        std::swap(s[i], s[i + half]);
        s[i] *= dt;
        s[i + half] *= dt;
    }
    return result;
}

void write_spectrum(Io& io, const Complex* series, std::size_t m, const SpectrumOptions& options, double dt) {
    const Spectrum spectrum = compute_spectrum(series, m, options, dt);
    if (options.write.acf) {
        const double end = static_cast<double>(options.padding) * dt + static_cast<double>(m - 1) * dt;
        write_complex_time_series(io, *options.write.acf, spectrum.windowed.data(), spectrum.windowed.size(), 1,
                                  end);
    }
    if (options.write.spectrum) {
        const double n = static_cast<double>(spectrum.values.rows);
        const double nyquist = std::numbers::pi / dt;
        // The last entry lies one spacing below +pi / dt: for n = 8 it is 0.75 pi / dt.
        write_time_series(io, *options.write.spectrum, spectrum.values, -nyquist, (n - 2.0) * nyquist / n);
    }
}

}  // namespace vemo

/*
 * Builds the spatial grid and the point-wise operators on it, and applies them to wavefunctions.
 * Potential matrices are diagonalised at each point, and the resulting energies and eigenvectors
 * feed the half-step potential propagator, which therefore has to be rebuilt when they or the time
 * step change. Wavefunctions are stored state by state, with state a at point j in element a *
 * cols + j, while operators hold one row per point, so the kernels gather a point's amplitudes
 * before multiplying.
 */
#include "grid/grid.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/error.h"
#include "core/matrix.h"

namespace vemo {

std::size_t checked_count(std::size_t a, std::size_t b, std::size_t element) {
    return checked_array_size({a, b}, element);
}

namespace {

// A matching shape leaves the old values in place, so callers must overwrite every element. The
// size check comes before the assignment, so an impossible size throws with the matrix untouched.
template <class T>
void reshape(BasicMatrix<T>& m, std::size_t rows, std::size_t cols) {
    if (m.rows == rows && m.cols == cols) return;
    m.data.assign(checked_count(rows, cols, sizeof(T)), T{});
    m.rows = rows;
    m.cols = cols;
}

}  // namespace

std::optional<std::size_t> grid_point_count(std::size_t n, std::size_t ndim) {
    std::size_t count = 1;
    for (std::size_t d = 0; d < ndim; ++d) {
        // Dividing first detects overflow before the product can wrap. The test for zero avoids a
        // division by zero; n = 0 then yields 0 points for ndim > 0, and ndim = 0 yields 1.
        if (n != 0 && count > SIZE_MAX / n) return std::nullopt;
        count *= n;
    }
    return count;
}

SpatialGrid make_spatial_grid(const std::vector<Bounds>& bounds, std::size_t n) {
    const std::size_t ndim = bounds.size();
    const std::optional<std::size_t> count_or = grid_point_count(n, ndim);
    if (!count_or) throw Failure(Error::OutOfMemory);
    const std::size_t count = *count_or;
    // Called only for its exception, before either matrix is allocated.
    checked_count(count, ndim, sizeof(double));
    SpatialGrid g;
    g.coordinates = Matrix(count, ndim);
    g.wave_numbers = Matrix(count, ndim);
    const std::size_t half = n / 2;
    for (std::size_t j = 0; j < count; ++j) {
        std::size_t rest = j;
        // Peels the base-n digits off j from the last dimension to the first. With n = 4 and two
        // dimensions, j = 6 gives index 2 in the last dimension and 1 in the first.
        for (std::size_t d = ndim; d-- > 0;) {
            const std::size_t idx = rest % n;
            rest /= n;
            const double width = bounds[d].max - bounds[d].min;
            g.coordinates(j, d) = width * static_cast<double>(idx) / static_cast<double>(n) + bounds[d].min;
            // Follows the FFT order of frequencies: for n = 8, indices 0 to 3 stay and 4 to 7
            // become -4 to -1.
            const double shifted = idx >= half ? static_cast<double>(idx) - static_cast<double>(n)
                                               : static_cast<double>(idx);
            g.wave_numbers(j, d) = shifted * (2.0 * std::numbers::pi / width);
        }
    }
    double dv = 1.0;
    for (const Bounds& b : bounds) dv *= (b.max - b.min) / static_cast<double>(n);
    g.dv = dv;
    // An unnormalised forward FFT multiplies the summed density by N, so this weight makes k-space
    // sums agree with position-space sums weighted by dv.
    g.dk = dv / static_cast<double>(count);
    return g;
}

unsigned planner_flags(PlannerEffort effort) {
    switch (effort) {
        case PlannerEffort::estimate: return FFTW_ESTIMATE;
        case PlannerEffort::measure: return FFTW_MEASURE;
        case PlannerEffort::patient: return FFTW_PATIENT;
        case PlannerEffort::exhaustive: return FFTW_EXHAUSTIVE;
    }
    return FFTW_MEASURE;
}

Vector kinetic_energies(const Matrix& wave_numbers, double mass) {
    Vector t(wave_numbers.rows);
    for (std::size_t j = 0; j < wave_numbers.rows; ++j) {
        double sum = 0.0;
        for (std::size_t d = 0; d < wave_numbers.cols; ++d) {
            const double k = wave_numbers(j, d);
            sum += k * 0.5 * k;
        }
        t[j] = sum / mass;
    }
    return t;
}

ComplexVector kinetic_propagator(const Vector& kinetic, Complex dt) {
    ComplexVector k(kinetic.size());
    // With dt = a + ib the exponent -i dt T is bT - iaT. Real time gives a pure phase; imaginary
    // time, where b is negative, gives a decay that is faster for higher kinetic energy.
    for (std::size_t j = 0; j < kinetic.size(); ++j)
        k[j] = std::exp(Complex(dt.imag() * kinetic[j], -dt.real() * kinetic[j]));
    return k;
}

// The potential matrices are evaluated first because the solver reads them row by row.
// Eigenvectors come out with arbitrary signs, which the last loop makes continuous along a
// one-dimensional grid.
void compute_adiabatic_states(GridOperators& operators, const Matrix& points, const Potential& potential,
                              double t) {
    const std::size_t nstate = potential_nstate(potential);
    const std::size_t n2 = nstate * nstate;
    const std::size_t count = points.rows;
    potential_evaluate_batch(potential, operators.v, points, t);
    reshape(operators.e, count, nstate);
    reshape(operators.u, count, n2);

    if (count > 0) {
        // A solver is tied to one matrix order, so it is rebuilt when the number of states
        // changes.
        if (!operators.solver || operators.solver->order() != nstate) operators.solver.emplace(nstate);
        SymmetricEigensolver& solver = *operators.solver;
        for (std::size_t j = 0; j < count; ++j) solver.solve(operators.v.row(j), operators.u.row(j), operators.e.row(j));
    }

    // Only in one dimension is row j - 1 always the spatial neighbour of row j; with more
    // dimensions, consecutive rows can jump across the grid.
    if (points.cols != 1 || count < 2) return;
    // Must run in ascending order, because each point is compared with a neighbour whose own sign
    // is already settled. A previous column (1, 0) and a current (-0.9, 0.1) overlap by -0.9, so
    // the current one is negated; a zero overlap changes nothing.
    for (std::size_t j = 1; j < count; ++j) {
        double* u = operators.u.row(j);
        const double* previous = operators.u.row(j - 1);
        for (std::size_t b = 0; b < nstate; ++b) {
            double overlap = 0.0;
            for (std::size_t a = 0; a < nstate; ++a) overlap += u[a * nstate + b] * previous[a * nstate + b];
            if (overlap < 0.0)
                for (std::size_t a = 0; a < nstate; ++a) u[a * nstate + b] = -u[a * nstate + b];
        }
    }
}

namespace {

// The amplitudes of one point: on the stack for the usual few states. Not copyable: `data_` may point
// into the object's own array.
class PointScratch {
public:
    // Up to 8 states use the member array; 9 or more allocate once per scratch object, not once
    // per grid point.
    explicit PointScratch(std::size_t nstate) : heap_(nstate > local_.size() ? nstate : 0) {
        data_ = nstate > local_.size() ? heap_.data() : local_.data();
    }
    PointScratch(const PointScratch&) = delete;
    PointScratch& operator=(const PointScratch&) = delete;
    Complex& operator[](std::size_t i) { return data_[i]; }

private:
    std::array<Complex, 8> local_;
    ComplexVector heap_;
    Complex* data_;
};

// value(., j) = M_j value(., j) at every point, with M_j (a, b) = u(j, a, b) real.
template <class Element>
void transform_points(Wavefunction& wavefunction, std::size_t nstate, Element u) {
    // Each output amplitude needs all the old ones of its point, so they are copied out before the
    // first is overwritten.
    PointScratch scratch(nstate);
    const std::size_t cols = wavefunction.cols;
    Complex* values = wavefunction.values.data();
    for (std::size_t j = 0; j < cols; ++j) {
        for (std::size_t a = 0; a < nstate; ++a) scratch[a] = values[a * cols + j];
        for (std::size_t a = 0; a < nstate; ++a) {
            Complex sum = 0.0;
            for (std::size_t b = 0; b < nstate; ++b) sum += u(j, a, b) * scratch[b];
            values[a * cols + j] = sum;
        }
    }
}

}  // namespace

// Reads U by rows, and the adiabatic counterpart below reads it by columns. U is orthogonal, so
// one call undoes the other up to rounding, provided operators.u has not been recomputed in
// between.
void transform_wavefunction_basis(Wavefunction& wavefunction, const GridOperators& operators) {
    const std::size_t nstate = wavefunction.rows;
    transform_points(wavefunction, nstate, [&](std::size_t j, std::size_t a, std::size_t b) {
        return operators.u(j, a * nstate + b);
    });
}

void transform_wavefunction_adiabatic(Wavefunction& wavefunction, const GridOperators& operators) {
    const std::size_t nstate = wavefunction.rows;
    transform_points(wavefunction, nstate, [&](std::size_t j, std::size_t a, std::size_t b) {
        return operators.u(j, b * nstate + a);
    });
}

// Needs dt set in the propagators and current eigenvalues and eigenvectors. The modulus of dt
// drives the absorption, so the boundary damps in imaginary time as it does in real time.
void build_potential_propagator(Propagators& propagators, const SpatialGrid& grid, const GridOperators& operators,
                                const std::optional<AbsorbingPotentialOptions>& absorbing) {
    const std::size_t count = grid.coordinates.rows;
    const std::size_t ndim = grid.coordinates.cols;
    const std::size_t nstate = operators.e.cols;
    const Complex dt = propagators.dt;
    const double dt_abs = std::sqrt(dt.real() * dt.real() + dt.imag() * dt.imag());
    reshape(propagators.half_step, count, nstate * nstate);
    propagators.absorbed.resize(count);
    ComplexVector z(nstate);

    for (std::size_t j = 0; j < count; ++j) {
        double w = 0.0;
        if (absorbing && ndim > 0) {
            for (std::size_t d = 0; d < ndim; ++d) {
                const double x = grid.coordinates(j, d);
                const double below = absorbing->bounds[d].min - x;
                const double above = x - absorbing->bounds[d].max;
                // Takes the larger signed distance past the two bounds. For bounds -5 to 5 and x =
                // 6 these are -11 and 1, giving 1; inside the bounds both are negative and the
                // point absorbs nothing.
                double dist = std::isnan(below) || above > below ? above : below;
                dist = dist > 0.0 ? dist : 0.0;  // NaN becomes 0
                // Subtracting 1 makes the absorber start from zero at the bound. Dimensions add
                // up, so a corner outside two bounds is damped by both.
                if (dist > 0.0) w += std::exp(absorbing->exponent * dist) - 1.0;
            }
        }
        // m scales amplitudes, so density keeps m * m and loses the rest. With |dt| = 0.1 and w =
        // 6.39, m is about 0.73 and the absorbed fraction about 0.47.
        const double m = std::exp(dt_abs * (-0.5 * w));
        propagators.absorbed[j] = 1.0 - m * m;

        const double* e = operators.e.row(j);
        const double* u = operators.u.row(j);
        for (std::size_t b = 0; b < nstate; ++b)
            z[b] = std::exp(Complex(0.5 * e[b] * dt.imag(), -0.5 * e[b] * dt.real()));
        Complex* p = propagators.half_step.row(j);
        for (std::size_t a = 0; a < nstate; ++a) {
            for (std::size_t c = 0; c < nstate; ++c) {
                Complex sum = 0.0;
                for (std::size_t b = 0; b < nstate; ++b) sum += u[a * nstate + b] * u[c * nstate + b] * z[b];
                p[a * nstate + c] = m * sum;
            }
        }
    }
}

void apply_potential_propagator(const Propagators& propagators, Wavefunction& wavefunction) {
    const std::size_t nstate = wavefunction.rows;
    const std::size_t cols = wavefunction.cols;
    Complex* values = wavefunction.values.data();
    // With one state the matrix of each point is a single number, so no scratch copy is needed.
    if (nstate == 1) {
        for (std::size_t j = 0; j < cols; ++j) values[j] = multiply(propagators.half_step.data[j], values[j]);
        return;
    }
    PointScratch scratch(nstate);
    for (std::size_t j = 0; j < cols; ++j) {
        const Complex* p = propagators.half_step.row(j);
        for (std::size_t c = 0; c < nstate; ++c) scratch[c] = values[c * cols + j];
        for (std::size_t a = 0; a < nstate; ++a) {
            Complex sum = 0.0;
            for (std::size_t c = 0; c < nstate; ++c) sum += multiply(p[a * nstate + c], scratch[c]);
            values[a * cols + j] = sum;
        }
    }
}

// Call before apply_potential_propagator, since the fractions refer to the density entering that
// half step. Only boundary loss is counted, not the decay of imaginary time, and the totals add up
// over successive calls.
void accumulate_absorbed_population(QuantumGrid& grid, bool adiabatic) {
    const Wavefunction& psi = grid.wavefunction;
    const std::size_t nstate = psi.rows;
    const std::size_t cols = psi.cols;
    const Vector& f = grid.propagators.absorbed;
    for (std::size_t s = 0; s < nstate; ++s) {
        double sum = 0.0;
        if (!adiabatic) {
            const Complex* row = psi.row(s);
            for (std::size_t j = 0; j < cols; ++j) sum += std::norm(row[j]) * f[j];
        } else {
            for (std::size_t j = 0; j < cols; ++j)
                sum += std::norm(adiabatic_amplitude(grid.operators, psi, s, j)) * f[j];
        }
        grid.absorbed_population[s] += grid.grid.dv * sum;
    }
}

}  // namespace vemo

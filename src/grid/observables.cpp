/*
 * Reduces a grid wavefunction to expectation values at one time and carries them to the table, the
 * recorded series and the output files. Position-space quantities are sums over grid points
 * weighted by the volume element; momentum and kinetic energy are summed between a forward and a
 * backward transform that work on the wavefunction in place. One set of results becomes one row of
 * a history that is allocated in full before the first step. The history's row counter places each
 * row, and the writers are told how many rows or values are filled, so a run that stops early
 * needs no other bookkeeping.
 */
#include "grid/observables.h"

#include <algorithm>
#include <limits>

#include "core/memory_budget.h"

namespace vemo {

QuantumObservables wavefunction_observables(QuantumGrid& grid, const Wavefunction* initial,
                                            const QuantumWriteOptions& write, bool adiabatic, bool compute_all) {
    QuantumObservables obs;
    Wavefunction& psi = grid.wavefunction;
    const std::size_t nstate = psi.rows;
    const std::size_t cols = psi.cols;
    const std::size_t ndim = grid.ndim();
    const double dv = grid.grid.dv;
    const Matrix& x = grid.grid.coordinates;

    // The loop bounds come from `initial` alone, so it must have the shape of the current
    // wavefunction and be in the same electronic basis.
    if (initial != nullptr) {
        Complex sum = 0.0;
        for (std::size_t s = 0; s < initial->rows; ++s) {
            const Complex* phi = initial->row(s);
            const Complex* row = psi.row(s);
            for (std::size_t j = 0; j < initial->cols; ++j) sum += std::conj(phi[j]) * row[j];
        }
        obs.autocorrelation = dv * sum;
    }

    // The sum is not divided by the norm. Once an absorbing boundary has left half of the density,
    // a packet centred at x = 2 yields 1, not 2.
    if (compute_all || write.position) {
        Vector position(ndim, 0.0);
        for (std::size_t s = 0; s < nstate; ++s) {
            const Complex* row = psi.row(s);
            for (std::size_t j = 0; j < cols; ++j) {
                const double density = std::norm(row[j]);
                const double* xj = x.row(j);
                for (std::size_t d = 0; d < ndim; ++d) position[d] += density * xj[d];
            }
        }
        for (double& p : position) p *= dv;
        obs.position = std::move(position);
    }

    if (compute_all || write.norm) {
        double sum = 0.0;
        for (std::size_t i = 0; i < psi.values.size(); ++i) sum += std::norm(psi.values[i]);
        obs.norm = dv * sum;
    }

    // The V matrices are diabatic, so the amplitudes must be diabatic here too, and V must belong
    // to the time of the wavefunction; a time-dependent potential has to be evaluated again before
    // this call.
    if (compute_all || write.potential_energy || write.total_energy) {
        double sum = 0.0;
        for (std::size_t j = 0; j < cols; ++j) {
            const double* v = grid.operators.v.row(j);
            for (std::size_t a = 0; a < nstate; ++a) {
                const Complex pa = psi(a, j);
                for (std::size_t b = 0; b < nstate; ++b) {
                    const Complex pb = psi(b, j);
                    // This is the real part of conj(pa) * pb. The imaginary parts of the pairs (a,
                    // b) and (b, a) cancel because V is real and symmetric, so they are never
                    // formed.
                    sum += (pa.real() * pb.real() + pa.imag() * pb.imag()) * v[a * nstate + b];
                }
            }
        }
        obs.potential_energy = dv * sum;
    }

    if (compute_all || write.population) {
        Vector population(nstate, 0.0);
        for (std::size_t s = 0; s < nstate; ++s) {
            double sum = 0.0;
            if (!adiabatic) {
                const Complex* row = psi.row(s);
                for (std::size_t j = 0; j < cols; ++j) sum += std::norm(row[j]);
            } else {
                for (std::size_t j = 0; j < cols; ++j)
                    sum += std::norm(adiabatic_amplitude(grid.operators, psi, s, j));
            }
            // The absorbed part is added without dV, so it must already be an integrated
            // population. It lets density removed by the boundary still count for the state it
            // left.
            population[s] = dv * sum + grid.absorbed_population[s];
        }
        obs.population = std::move(population);
    }

    // A requested total energy needs both of its parts, which is why it switches on the kinetic
    // energy here and the potential energy above.
    const bool momentum = compute_all || write.momentum.has_value();
    const bool kinetic = compute_all || write.kinetic_energy || write.total_energy;
    if (momentum || kinetic) {
        // Allocated before the transform, so that a failure leaves the wavefunction in position space.
        Vector p(momentum ? ndim : 0, 0.0);
        const Matrix& k = grid.grid.wave_numbers;
        const Vector& t = grid.operators.t;
        // From here to the backward transform the column index j means a wave number instead of a
        // grid point, so nothing in between may use coordinates or V.
        wavefunction_transform(psi, psi.forward, psi.forward_sign);
        double energy = 0.0;
        for (std::size_t s = 0; s < nstate; ++s) {
            const Complex* row = psi.row(s);
            for (std::size_t j = 0; j < cols; ++j) {
                const double density = std::norm(row[j]);
                if (momentum) {
                    const double* kj = k.row(j);
                    for (std::size_t d = 0; d < ndim; ++d) p[d] += density * kj[d];
                }
                energy += density * t[j];
            }
        }
        // Callers continue from the same wavefunction, so it has to be back in position space
        // whatever was requested.
        wavefunction_transform(psi, psi.backward, psi.backward_sign);
        if (momentum) {
            for (double& v : p) v *= grid.grid.dk;
            obs.momentum = std::move(p);
        }
        // The weight dV / N follows from Parseval's theorem: an unscaled transform of N points
        // multiplies the summed density by N, and the weight takes that factor out again.
        if (kinetic) obs.kinetic_energy = grid.grid.dk * energy;
    }
    return obs;
}

void print_quantum_row(Io& io, const QuantumObservables& observables, std::uint64_t step, Nanoseconds& clock) {
    // An energy that was not computed is passed on as NaN, and the sum then makes the total NaN as
    // well, so a partial total cannot pass for a real one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    DynamicsRowHead head;
    head.step = step;
    head.ekin = observables.kinetic_energy.value_or(nan);
    head.epot = observables.potential_energy.value_or(nan);
    head.etot = head.ekin + head.epot;
    print_row_energies(io, head);
    print_observable_vectors(io, observables);
    if (observables.norm) print(io, format_scientific(*observables.norm, 3, 10) + " ");
    print_duration_line(io, io.now() - clock);
    // The clock is read again after printing, so the time spent writing the duration itself falls
    // into neither this row nor the next.
    clock = io.now();
}

// The arithmetic is in double because the integer product could wrap for huge requests and look
// small. For 1024 points, 2 states and 1001 rows the wavefunction alone takes 1024 * 4 * 1001 * 8
// = 32800768 bytes.
double quantum_history_bytes(const QuantumWriteOptions& write, bool spectrum, std::size_t rows, std::size_t ndim,
                             std::size_t nstate, std::size_t points) {
    // The real series, the complex autocorrelation and the wavefunction's real and imaginary parts
    // per state and row.
    double columns = shared_series_columns(write, static_cast<double>(ndim), static_cast<double>(nstate));
    if (write.norm) columns += 1.0;
    const double r = static_cast<double>(rows);
    double bytes = r * (columns * sizeof(double) + (spectrum || write.acf ? sizeof(Complex) : 0.0));
    if (write.wavefunction) bytes += static_cast<double>(points) * 2.0 * static_cast<double>(nstate) * r * sizeof(double);
    return bytes;
}

QuantumHistory make_quantum_history(const QuantumWriteOptions& write, bool spectrum, std::size_t rows,
                                    std::size_t ndim, std::size_t nstate, std::size_t points) {
    auto series = [&](std::size_t cols) {
        // Called only for the exception it throws on overflow; the count it returns is not needed.
        checked_count(rows, cols, sizeof(double));
        return Matrix(rows, cols);
    };
    // The whole demand is tested before the first allocation, so a run that is too large ends
    // before it has taken part of the memory.
    require_memory(quantum_history_bytes(write, spectrum, rows, ndim, nstate, points), "THE RECORDED SERIES");
    QuantumHistory h;
    if (spectrum || write.acf) {
        checked_count(rows, 1, sizeof(Complex));
        h.autocorrelation = ComplexVector(rows);
    }
    if (write.position) h.position = series(ndim);
    if (write.momentum) h.momentum = series(ndim);
    if (write.population) h.population = series(nstate);
    if (write.potential_energy || write.total_energy) h.potential_energy = series(1);
    if (write.kinetic_energy || write.total_energy) h.kinetic_energy = series(1);
    if (write.total_energy) h.total_energy = series(1);
    if (write.norm) h.norm = series(1);
    if (write.wavefunction) {
        // Each stored step takes 2 * nstate columns, so 2 states and 1001 rows make 4004. The
        // inner count is only an intermediate factor, hence its element size of 1.
        const std::size_t cols = checked_count(checked_count(2, nstate, 1), rows, sizeof(double));
        checked_count(points, cols, sizeof(double));
        h.wavefunction = Matrix(points, cols);
    }
    return h;
}

void store_history_row(QuantumHistory& history, const QuantumObservables& observables, const Wavefunction& psi) {
    // The caller must not store more rows than were allocated; no bound is tested here.
    const std::size_t k = history.stored;
    if (history.wavefunction && !psi.values.empty()) {
        Matrix& w = *history.wavefunction;
        const std::size_t points = std::min(w.rows, psi.cols);
        for (std::size_t j = 0; j < points; ++j) {
            // The steps of one grid point lie side by side because the file has one line per
            // point. With 2 states, step 3 starts at column 12 and fills 12 to 15 with Re, Im of
            // state 0 and then of state 1.
            double* row = w.row(j) + 2 * k * psi.rows;
            for (std::size_t s = 0; s < psi.rows; ++s) {
                row[2 * s] = psi(s, j).real();
                row[2 * s + 1] = psi(s, j).imag();
            }
        }
    }
    store_series_row(history.position, k, observables.position);
    store_series_row(history.momentum, k, observables.momentum);
    store_series_row(history.population, k, observables.population);
    store_series_value(history.potential_energy, k, observables.potential_energy);
    store_series_value(history.kinetic_energy, k, observables.kinetic_energy);
    store_series_value(history.norm, k, observables.norm);
    if (history.total_energy && observables.potential_energy && observables.kinetic_energy)
        (*history.total_energy)(k, 0) = *observables.potential_energy + *observables.kinetic_energy;
    if (history.autocorrelation && observables.autocorrelation) (*history.autocorrelation)[k] = *observables.autocorrelation;
    // One counter serves all series and advances even when some had nothing to store, so equal
    // indices stay equal times.
    history.stored = k + 1;
}

void write_complex_time_series(Io&, const std::string& path, const Complex* values, std::size_t rows,
                               std::size_t cols, double end_time) {
    OutputFile file(path);
    write_matrix_header(file, rows, 2 * cols + 1);
    std::string& out = file.buffer();
    // Five rows ending at time 2 get the step 0.5. The times are formed as i * step instead of by
    // repeated addition, so rounding errors do not build up.
    const double step = rows >= 2 ? end_time / static_cast<double>(rows - 1) : 0.0;
    for (std::size_t i = 0; i < rows; ++i) {
        append_fixed(out, static_cast<double>(i) * step, 14, 20);
        for (std::size_t c = 0; c < cols; ++c) {
            const Complex z = values[i * cols + c];
            out += ' ';
            append_fixed(out, z.real(), 14, 20);
            out += ' ';
            append_fixed(out, z.imag(), 14, 20);
        }
        out += '\n';
        file.maybe_flush();
    }
    file.close();
}

void write_wavefunction_file(Io&, const std::string& path, const Matrix& coordinates, const Matrix& history,
                             std::size_t nstate, std::size_t stored) {
    OutputFile file(path);
    const std::size_t ndim = coordinates.cols;
    // Rows of the history are as wide as the planned run, and after an early stop the columns past
    // this count were never filled.
    const std::size_t values = 2 * nstate * stored;
    write_matrix_header(file, coordinates.rows, ndim + values);
    std::string& out = file.buffer();
    for (std::size_t j = 0; j < coordinates.rows; ++j) {
        for (std::size_t d = 0; d < ndim; ++d) {
            append_fixed(out, coordinates(j, d), 14, 20);
            out += ' ';
        }
        const double* row = j < history.rows ? history.row(j) : nullptr;
        for (std::size_t c = 0; c < values && row != nullptr; ++c) {
            if (c > 0) out += ' ';
            append_fixed(out, row[c], 14, 20);
        }
        out += '\n';
        file.maybe_flush();
    }
    file.close();
}

}  // namespace vemo

/*
 * Propagates one Gaussian packet on the grid with the split-operator method, in real time or
 * towards an eigenstate in imaginary time, and records the run. Everything acts in place on the
 * grid's single wavefunction, which is diabatic and in position space between steps; each change
 * of basis or space is undone before the next stage. A pass of the main loop advances, projects,
 * measures, checks, records and prints, in that order, and step 0 does all but the advance. States
 * found by earlier runs are only read here, so the caller has to add each new one.
 */
#include "grid/propagation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/format.h"
#include "dynamics/output.h"
#include "grid/autocorrelation.h"

namespace vemo {

namespace {

double squared_norm(const Wavefunction& psi) {
    double sum = 0.0;
    // The volume element is left out; callers that need the actual norm multiply by dV themselves.
    for (std::size_t i = 0; i < psi.values.size(); ++i) sum += std::norm(psi.values[i]);
    return sum;
}

void normalise(Wavefunction& psi, double dv) {
    // With dV = 0.1 and a squared sum of 40 the divisor is 2. A wavefunction that is zero
    // everywhere, such as a packet so far off the grid that its exponentials underflow, turns into
    // NaN here and is then stopped by check_finite at that step.
    const double c = std::sqrt(dv * squared_norm(psi));
    for (std::size_t i = 0; i < psi.values.size(); ++i) psi.values[i] /= c;
}

// psi = exp(-sum_d gamma_d/2 (x_d - q_d)^2 + i sum_d p_d (x_d - q_d)) on state s0, zero elsewhere, normalised.
void place_gaussian_packet(QuantumGrid& grid, const QuantumInitialConditions& initial) {
    Wavefunction& psi = grid.wavefunction;
    // The previous propagation leaves its result in this same storage, so the other states must be
    // cleared as well.
    std::fill(psi.values.data(), psi.values.data() + psi.values.size(), Complex(0.0, 0.0));
    const Matrix& x = grid.grid.coordinates;
    const std::size_t ndim = x.cols;
    // The row is a state of whichever basis the options name. For an adiabatic one the caller
    // rotates the packet afterwards, which keeps the norm because U is orthogonal at each point.
    Complex* row = psi.row(initial.state);
    for (std::size_t j = 0; j < psi.cols; ++j) {
        double a = 0.0;
        double b = 0.0;
        for (std::size_t d = 0; d < ndim; ++d) {
            const double dx = x(j, d) - initial.position[d];
            // With gamma = 2 and a distance of 1 the exponent is -1, so the density there is
            // exp(-2) of its peak. The momentum enters only through the phase b.
            a -= initial.gamma[d] * 0.5 * dx * dx;
            b += initial.momentum[d] * dx;
        }
        row[j] = std::exp(Complex(a, b));
    }
    normalise(psi, grid.grid.dv);
}

// Modified Gram-Schmidt against the found states, then renormalisation.
void project_out_found_states(QuantumGrid& grid) {
    Wavefunction& psi = grid.wavefunction;
    const std::size_t size = psi.values.size();
    for (const Wavefunction& phi : grid.found) {
        // Each overlap is taken with the wavefunction already reduced by the earlier states, which
        // is less sensitive to rounding than using the original one for all of them.
        Complex overlap = 0.0;
        for (std::size_t i = 0; i < size; ++i) overlap += std::conj(phi.values[i]) * psi.values[i];
        // The found states have unit norm only with the volume element included, so the projection
        // coefficient needs it too.
        const Complex s = grid.grid.dv * overlap;
        for (std::size_t i = 0; i < size; ++i) psi.values[i] -= s * phi.values[i];
    }
    // Needed even when no state has been found yet, because an imaginary-time step does not
    // conserve the norm.
    normalise(psi, grid.grid.dv);
}

// One symmetric split-operator step: half potential step, kinetic step in wave-number space, half
// potential step; the absorbed population is booked before each potential half step.
void split_operator_step(QuantumGrid& grid, bool track, bool adiabatic) {
    Wavefunction& psi = grid.wavefunction;
    // The absorbed fraction refers to the density before the half step, so booking it after the
    // propagator would count density that is already reduced.
    if (track) accumulate_absorbed_population(grid, adiabatic);
    apply_potential_propagator(grid.propagators, psi);
    wavefunction_transform(psi, psi.forward, psi.forward_sign);
    const ComplexVector& k = grid.propagators.kinetic;
    for (std::size_t r = 0; r < psi.rows; ++r) {
        Complex* row = psi.row(r);
        // The kinetic energy is diagonal in wave number and the same for each electronic state, so
        // one array of factors serves all rows.
        for (std::size_t j = 0; j < psi.cols; ++j) row[j] = multiply(row[j], k[j]);
    }
    wavefunction_transform(psi, psi.backward, psi.backward_sign);
    if (track) accumulate_absorbed_population(grid, adiabatic);
    apply_potential_propagator(grid.propagators, psi);
}

// "<WHAT> OF VIBRONIC STATE 00 IS NOT FINITE AT STEP 12" and InvalidInput.
[[noreturn]] void reject_not_finite(std::string_view what, std::size_t state, std::uint64_t step) {
    log_error(std::string(what) + " OF VIBRONIC STATE " + format_integer(state, 2, '0') + " IS NOT FINITE AT STEP " +
              format_integer(step));
    throw Failure(Error::InvalidInput);
}

// A quantity that was not computed counts as finite, so a check judges only what the step has
// measured.
bool finite(const std::optional<double>& value) { return !value || std::isfinite(*value); }

// A propagation whose wavefunction, energy or populations have overflowed (or turned NaN) ends at the
// step where this is first seen, before that step's row or record: nothing that follows could be
// finite again. The energies and populations are those that `obs` holds.
void check_finite(const Wavefunction& psi, const QuantumObservables& obs, std::size_t state, std::uint64_t step) {
    // Any value that is not finite makes the norm so (a norm that obs already holds is reused).
    if (!std::isfinite(obs.norm ? *obs.norm : squared_norm(psi))) reject_not_finite("WAVEFUNCTION", state, step);
    // The sum is tested as well because two finite energies can overflow together: 1e308 + 1e308
    // is infinite.
    if (!finite(obs.kinetic_energy) || !finite(obs.potential_energy) ||
        (obs.kinetic_energy && obs.potential_energy && !std::isfinite(*obs.kinetic_energy + *obs.potential_energy)))
        reject_not_finite("ENERGY", state, step);
    if (obs.population && !std::all_of(obs.population->begin(), obs.population->end(), [](double p) {
            return std::isfinite(p);
        }))
        reject_not_finite("POPULATION", state, step);
}

void keep_rows(Matrix& m, std::size_t rows) {
    // Rows are contiguous, so cutting the tail drops exactly the unfilled ones: 301 of 1001 rows
    // with 2 columns shrink the data from 2002 to 602 values.
    m.data.resize(rows * m.cols);
    m.rows = rows;
}

void write_output_files(Io& io, const QuantumDynamicsOptions& options, QuantumHistory& history,
                        const QuantumGrid& grid) {
    const QuantumWriteOptions& write = options.write;
    const std::size_t k = history.stored;
    // Step 0 is stored before the loop can end, so k is at least 1 and k - 1 cannot wrap. With 301
    // rows and a step of 0.1 the last time is 30.
    const double end = static_cast<double>(k - 1) * options.time_step;
    if (write.acf) write_complex_time_series(io, *write.acf, history.autocorrelation->data(), k, 1, end);
    auto series = [&](const std::optional<Text>& path, std::optional<Matrix>& values) {
        if (!path) return;
        // The series is dereferenced without a test: make_quantum_history allocates one for each
        // path that is set. Energies allocated only on behalf of the total have no path and are
        // skipped above.
        keep_rows(*values, k);
        write_time_series(io, *path, *values, 0.0, end);
    };
    series(write.position, history.position);
    series(write.momentum, history.momentum);
    series(write.population, history.population);
    series(write.potential_energy, history.potential_energy);
    series(write.kinetic_energy, history.kinetic_energy);
    series(write.norm, history.norm);
    series(write.total_energy, history.total_energy);
    // This history is not trimmed, since its rows are grid points and its steps run along the
    // columns; the writer takes k instead.
    if (write.wavefunction)
        write_wavefunction_file(io, *write.wavefunction, grid.grid.coordinates, *history.wavefunction,
                                grid.nstate(), k);
}

}  // namespace

void grid_adiabatic_states(QuantumGrid& grid, double t, std::size_t state, std::uint64_t step) {
    try {
        compute_adiabatic_states(grid.operators, grid.grid.coordinates, grid.potential, t);
    } catch (const Failure& failure) {
        // A potential that overflowed or became NaN also shows up as an eigensolver failure.
        // Looking at V separates the two, so that the user is told about the potential; other
        // failures pass through unchanged.
        const std::vector<double>& v = grid.operators.v.data;
        if (failure.error == Error::LapackError && !std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); }))
            reject_not_finite("POTENTIAL", state, step);
        throw;
    }
}

QuantumObservables propagate_wavefunction(Io& io, const QuantumRun& run) {
    const QuantumDynamicsOptions& options = run.options;
    QuantumGrid& grid = run.grid;
    Wavefunction& psi = grid.wavefunction;
    const std::size_t count = options.imaginary ? options.imaginary->nstate : 1;
    const std::size_t nstate = potential_nstate(grid.potential);
    const bool time_dependent = potential_time_dependent(grid.potential);
    const bool absorbing = options.absorbing_potential.has_value();
    const bool track = absorbing && options.absorbing_potential->track_population;
    const double dt = options.time_step;

    if (run.print) {
        Report title(io);
        if (count > 1)
            title << "\nITP OF STATE " << format_integer(run.state + 1) << "/" << format_integer(count);
        else
            title << "\nREAL-TIME PROPAGATION";
        title.flush();
        print(io, dynamics_table_header(potential_ndim(grid.potential), nstate, true));
    }

    place_gaussian_packet(grid, options.initial_conditions);
    // These sums are added to the populations, so what an earlier propagation lost must not carry
    // over.
    std::fill(grid.absorbed_population.begin(), grid.absorbed_population.end(), 0.0);
    // One row more than the iterations, for the initial state at step 0.
    const std::size_t rows = static_cast<std::size_t>(options.iterations) + 1;
    QuantumHistory history = make_quantum_history(options.write, options.spectrum.has_value(), rows,
                                                  potential_ndim(grid.potential), nstate, grid.points());
    if (options.initial_conditions.adiabatic) {
        // A time-dependent potential may have left the eigenvectors of another time in the grid: the
        // packet names an adiabatic state of time 0.
        if (time_dependent)
            grid_adiabatic_states(grid, 0.0, run.state, 0);
        transform_wavefunction_basis(psi, grid.operators);
    }
    std::optional<Wavefunction> initial;
    // Cloned after the change of basis, so that the overlaps compare diabatic amplitudes with
    // diabatic ones, and before step 0 projects out any found state.
    if (options.spectrum || options.write.acf) initial = wavefunction_clone(psi);
    const Wavefunction* psi0 = initial ? &*initial : nullptr;
    Nanoseconds clock = io.now();

    std::uint64_t last_step = 0;
    for (std::uint64_t s = 0; s <= options.iterations; ++s) {
        if (s > 0) {
            if (time_dependent) {
                // The potential is taken at the midpoint, which keeps the step symmetric in time:
                // step 3 with dt = 0.1 uses t = 0.25. The propagator is built from these energies
                // and states, so it must come second. For a static potential the caller must have
                // built it already.
                grid_adiabatic_states(grid, (static_cast<double>(s) - 0.5) * dt, run.state, s);
                build_potential_propagator(grid.propagators, grid.grid, grid.operators, options.absorbing_potential);
            }
            split_operator_step(grid, track, options.adiabatic);
        }
        // Repeated at each step because rounding brings back traces of the found states, and
        // lower-energy states decay more slowly in imaginary time and would take over.
        if (options.imaginary) project_out_found_states(grid);

        const bool row = run.print && (s % options.log_interval == 0 || s == options.iterations);
        // The midpoint states served only the propagator. Measurements at step 3 need V and U at t
        // = 0.3, for the potential energy and for the adiabatic populations or wavefunction.
        if (time_dependent) grid_adiabatic_states(grid, static_cast<double>(s) * dt, run.state, s);
        const QuantumObservables obs = wavefunction_observables(grid, psi0, options.write, options.adiabatic, row);
        check_finite(psi, obs, run.state, s);
        last_step = s;

        const bool convert = options.write.wavefunction && options.adiabatic;
        if (convert) transform_wavefunction_adiabatic(psi, grid.operators);
        store_history_row(history, obs, psi);
        // The next step expects diabatic amplitudes. U undoes U^T up to rounding, provided the
        // operators do not change in between.
        if (convert) transform_wavefunction_basis(psi, grid.operators);
        if (row) print_quantum_row(io, obs, s, clock);

        if (absorbing && options.absorbing_potential->stop_norm) {
            // Only density still on the grid counts here, without the tracked absorbed part, which
            // would otherwise hold the sum up and delay the stop.
            const double norm = grid.grid.dv * squared_norm(psi);
            if (*options.absorbing_potential->stop_norm > norm) {
                // The step is already in the history, but its observables may cover just the
                // requested files, so a full set is computed for the closing table row, which is
                // printed unless this step already had one.
                const QuantumObservables last =
                    wavefunction_observables(grid, psi0, options.write, options.adiabatic, true);
                check_finite(psi, last, run.state, s);
                if (!row && run.print) print_quantum_row(io, last, s, clock);
                break;
            }
        }
    }

    write_output_files(io, options, history, grid);
    if (options.spectrum)
        write_spectrum(io, history.autocorrelation->data(), history.stored, *options.spectrum, dt);
    // Computed afresh with everything switched on, because the last pass of the loop may have
    // measured only what the files needed.
    QuantumObservables result = wavefunction_observables(grid, psi0, options.write, options.adiabatic, true);
    check_finite(psi, result, run.state, last_step);
    return result;
}

}  // namespace vemo

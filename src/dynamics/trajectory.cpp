/*
 * Moves an ensemble of classical trajectories through time with the velocity Verlet scheme and
 * records its averages. In each step propagate_trajectories shifts the positions, evaluates
 * potentials and derivatives there, derives the accelerations from them, completes the momenta and
 * lets surface hopping change states if it is enabled. Energies are then checked, and the
 * observables go to the recorded series and the printed table. The steps share TrajectoryState,
 * and each relies on what the one before left in it, so their order matters. Files are written
 * after the last step, so a run that fails on the way leaves no series.
 */
#include "dynamics/trajectory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/error.h"
#include "core/format.h"
#include "core/memory_budget.h"
#include "dynamics/surface_hopping.h"

namespace vemo {

namespace {

constexpr double kNotFinite = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Fills everything that depends on the positions: the potential matrices, in the adiabatic case
// their eigenvalues and eigenvectors, and the derivatives. It must run after each move and before
// trajectory_accelerations, which reads the results.
void evaluate_trajectory_potentials(TrajectoryElectronic& electronic, const Matrix& positions,
                                    const Potential& potential, double t) {
    potential_evaluate_batch(potential, electronic.potential, positions, t);
    const std::size_t ntraj = positions.rows;
    const std::size_t nstate = potential_nstate(potential);
    if (electronic.adiabatic) {
        // The solver is kept between calls so that its workspace is allocated once, and rebuilt
        // only if the number of states differs.
        if (!electronic.solver || electronic.solver->order() != nstate) electronic.solver.emplace(nstate);
        SymmetricEigensolver& solver = *electronic.solver;
        const std::size_t elements = nstate * nstate;
        for (std::size_t j = 0; j < ntraj; ++j) {
            const double* v = electronic.potential.row(j);
            // The solver throws on NaN, which would end the run without naming the trajectory;
            // skipping such matrices leaves that to the energy check.
            if (!std::all_of(v, v + elements, [](double x) { return std::isfinite(x); })) {
                // No eigenproblem of a matrix that has overflowed: its energies are NaN, which ends the run
                // at the energy check of this step.
                std::fill_n(electronic.eigenvalues.row(j), nstate, kNotFinite);
                std::fill_n(electronic.eigenvectors.row(j), elements, kNotFinite);
                continue;
            }
            solver.solve(v, electronic.eigenvectors.row(j), electronic.eigenvalues.row(j));
        }
    }
    if (ntraj == 0 || potential_ndim(potential) == 0) return;
    for (std::size_t j = 0; j < ntraj; ++j) {
        potential_derivatives(potential, electronic.derivatives.row(j), positions.row(j), positions.cols, t,
                              electronic.dual_scratch);
    }
}

// Computes the acceleration of each trajectory from the slope of its current state alone. Only the
// accelerations are written, so it can be called again after a hop without evaluating the
// potential anew.
void trajectory_accelerations(const TrajectoryElectronic& electronic, TrajectoryKinematics& kinematics,
                              const Potential& potential) {
    const std::size_t nstate = potential_nstate(potential);
    const std::size_t elements = nstate * nstate;
    const std::size_t ndim = kinematics.positions.cols;
    for (std::size_t j = 0; j < kinematics.ntraj; ++j) {
        const std::size_t s = kinematics.states[j];
        const double* derivatives = electronic.derivatives.row(j);
        double* a = kinematics.accelerations.row(j);
        for (std::size_t l = 0; l < ndim; ++l) {
            // A row of derivatives holds one nstate x nstate matrix per coordinate, one after
            // another.
            const double* d = derivatives + l * elements;
            if (electronic.adiabatic) {
                const double* u = electronic.eigenvectors.row(j);
                double force = 0.0;
                for (std::size_t m = 0; m < nstate; ++m) {
                    // The slope of an adiabatic energy is the derivative matrix taken between the
                    // state's eigenvector on both sides, so the eigenvector itself need not be
                    // differentiated. With u = (0.6, 0.8) and d = diag(1, -1) it is 0.36 - 0.64 =
                    // -0.28, and a mass of 2 gives an acceleration of 0.14.
                    for (std::size_t g = 0; g < nstate; ++g) force += u[m * nstate + s] * u[g * nstate + s] * d[m * nstate + g];
                }
                a[l] = -force / kinematics.mass;
            } else {
                a[l] = -d[s * nstate + s] / kinematics.mass;
            }
        }
    }
}

namespace {

Vector column_means(const Matrix& m, std::uint64_t ntraj) {
    Vector mean(m.cols, 0.0);
    for (std::size_t j = 0; j < m.rows; ++j) {
        for (std::size_t l = 0; l < m.cols; ++l) mean[l] += m(j, l);
    }
    for (double& v : mean) v /= static_cast<double>(ntraj);
    return mean;
}

// The series kept for the files: iterations + 1 rows each, present when its file (or, for the two
// energies, the total-energy file) is requested.
struct ClassicalHistory {
    std::optional<Matrix> position;
    std::optional<Matrix> momentum;
    std::optional<Matrix> population;
    std::optional<Matrix> potential_energy;
    std::optional<Matrix> kinetic_energy;
    std::optional<Matrix> total_energy;
};

void write_series(Io& io, const std::optional<Text>& path, const std::optional<Matrix>& series, double t1) {
    // A series can exist without a path, when an energy is kept only for the total; it is then not
    // written.
    if (path && series) write_time_series(io, *path, *series, 0.0, t1);
}

void print_row(Io& io, std::uint64_t step, const ClassicalObservables& o) {
    // NaN stands in for an energy that was not computed. The propagation prints only rows for
    // which it asked for all observables, so both are present there.
    const double nan = std::nan("");
    const double ekin = o.kinetic_energy.value_or(nan);
    const double epot = o.potential_energy.value_or(nan);
    print_row_energies(io, {step, ekin, epot, epot + ekin});
    print_observable_vectors(io, o);
}

// The energy of trajectory j on its current state; NaN or infinite once the trajectory has overflowed.
double trajectory_energy(const TrajectoryState& state, std::size_t j) {
    const TrajectoryKinematics& k = state.kinematics;
    const TrajectoryElectronic& e = state.electronic;
    const std::size_t nstate = potential_nstate(state.potential);
    const std::size_t s = k.states[j];
    double kinetic = 0.0;
    const double* p = k.momenta.row(j);
    for (std::size_t l = 0; l < k.momenta.cols; ++l) kinetic += p[l] * p[l] / (2.0 * k.mass);
    return kinetic + (e.adiabatic ? e.eigenvalues(j, s) : e.potential(j, s * nstate + s));
}

// A trajectory whose energy has overflowed or turned NaN ends the run at the step where this is first
// seen, before that step's row or record: nothing the ensemble averages over it could be finite again.
void check_trajectory_energies(const TrajectoryState& state, std::uint64_t step) {
    for (std::size_t j = 0; j < state.kinematics.ntraj; ++j) {
        if (std::isfinite(trajectory_energy(state, j))) continue;
        log_error("ENERGY OF TRAJECTORY " + format_integer(j) + " IS NOT FINITE AT STEP " + format_integer(step));
        throw Failure(Error::InvalidInput);
    }
}

}  // namespace

// Averages the requested quantities over the ensemble, or all of them with compute_all; the rest
// stay absent. The ensemble must not be empty, since the averages divide by the number of
// trajectories.
ClassicalObservables trajectory_observables(const TrajectoryState& state, const ClassicalWriteOptions& write,
                                            bool compute_all) {
    const TrajectoryKinematics& k = state.kinematics;
    const double ntraj = static_cast<double>(k.ntraj);
    const std::size_t nstate = potential_nstate(state.potential);
    ClassicalObservables o;
    if (compute_all || write.position) o.position = column_means(k.positions, k.ntraj);
    if (compute_all || write.momentum) o.momentum = column_means(k.momenta, k.ntraj);
    if (compute_all || write.population) {
        Vector population(nstate, 0.0);
        // States 0, 0, 1, 0 give counts of 3 and 1, and so populations of 0.75 and 0.25.
        for (std::uint64_t s : k.states) population[s] += 1.0;
        for (double& p : population) p /= ntraj;
        o.population = std::move(population);
    }
    // A total-energy request needs both parts, even if neither has a file of its own.
    const bool energies = compute_all || write.total_energy.has_value();
    if (energies || write.kinetic_energy) {
        // Holds both the 2m of the kinetic energy and the division by the ensemble size. For mass
        // 1 and two trajectories with momenta 1 and 3 it is 4, and 1/4 + 9/4 = 2.5 is the mean of
        // 0.5 and 4.5.
        const double scale = 2.0 * k.mass * ntraj;
        double kinetic = 0.0;
        for (double p : k.momenta.data) kinetic += p * p / scale;
        o.kinetic_energy = kinetic;
    }
    if (energies || write.potential_energy) {
        const TrajectoryElectronic& e = state.electronic;
        double potential = 0.0;
        for (std::size_t j = 0; j < k.ntraj; ++j) {
            const std::size_t s = k.states[j];
            potential += e.adiabatic ? e.eigenvalues(j, s) : e.potential(j, s * nstate + s);
        }
        o.potential_energy = potential / ntraj;
    }
    return o;
}

double classical_history_bytes(const ClassicalWriteOptions& write, std::uint64_t rows, std::uint64_t ndim,
                               std::uint64_t nstate) {
    return static_cast<double>(rows) *
           shared_series_columns(write, static_cast<double>(ndim), static_cast<double>(nstate)) * sizeof(double);
}

// Runs all steps and returns the full set of final observables, whatever was requested or printed.
// The state must arrive with potentials and accelerations already computed for its positions,
// because step 0 reads the energies and step 1 begins with the stored accelerations.
ClassicalObservables propagate_trajectories(Io& io, const ClassicalDynamicsOptions& options,
                                            TrajectoryState& state, bool print) {
    TrajectoryKinematics& k = state.kinematics;
    const std::size_t ndim = k.positions.cols;
    const std::size_t nstate = potential_nstate(state.potential);
    const double dt = options.time_step;
    const std::uint64_t iterations = options.iterations;
    const ClassicalWriteOptions& write = options.write;
    // Checked before the table header is printed and before any series is allocated.
    require_memory(classical_history_bytes(write, static_cast<std::uint64_t>(iterations) + 1, ndim, nstate),
                   "THE RECORDED SERIES");
    if (print) {
        io.write_stdout("\nREAL-TIME PROPAGATION");
        vemo::print(io, dynamics_table_header(ndim, nstate, false));
    }

    // One row more than there are iterations, as the initial state is recorded too.
    const std::size_t rows = static_cast<std::size_t>(iterations) + 1;
    ClassicalHistory history;
    if (write.position) history.position.emplace(rows, ndim);
    if (write.momentum) history.momentum.emplace(rows, ndim);
    if (write.population) history.population.emplace(rows, nstate);
    if (write.potential_energy || write.total_energy) history.potential_energy.emplace(rows, 1);
    if (write.kinetic_energy || write.total_energy) history.kinetic_energy.emplace(rows, 1);
    if (write.total_energy) history.total_energy.emplace(rows, 1);
    Nanoseconds interval_start = io.now();

    const double m = k.mass;
    // Step 0 moves nothing; it only checks, records and prints the initial state.
    for (std::uint64_t s = 0; s <= iterations; ++s) {
        const double t = static_cast<double>(s) * dt;
        if (s > 0) {
            for (std::size_t i = 0; i < k.positions.size(); ++i) {
                // Half a kick with the old accelerations comes first, so the move below uses the
                // momentum at mid-step. With p = 1, x = 0, m = 1, a = -1 and dt = 0.1, p becomes
                // 0.95 and x becomes 0.095.
                k.momenta.data[i] = k.momenta.data[i] + m * 0.5 * k.accelerations.data[i] * dt;
                k.positions.data[i] = k.positions.data[i] + k.momenta.data[i] / m * dt;
            }
            evaluate_trajectory_potentials(state.electronic, k.positions, state.potential, t);
            trajectory_accelerations(state.electronic, k, state.potential);
            for (std::size_t i = 0; i < k.momenta.size(); ++i) {
                // The second half of the kick uses the forces at the new positions. Momenta and
                // positions now belong to the same time, as the energy balance of a hop requires.
                k.momenta.data[i] = k.momenta.data[i] + m * 0.5 * k.accelerations.data[i] * dt;
            }
            // Hops come after the full step, so both halves of the kick have used the same state.
            if (state.hopping.enabled) surface_hopping_step(state);
        }
        check_trajectory_energies(state, s);
        // An interval of 10 over 25 iterations prints steps 0, 10, 20 and 25. The interval must
        // not be zero when printing is on.
        const bool log = print && (s % options.log_interval == 0 || s == iterations);
        ClassicalObservables o = trajectory_observables(state, write, log);
        store_series_row(history.position, s, o.position);
        store_series_row(history.momentum, s, o.momentum);
        store_series_row(history.population, s, o.population);
        store_series_value(history.potential_energy, s, o.potential_energy);
        store_series_value(history.kinetic_energy, s, o.kinetic_energy);
        // Both energies are present here, since this series exists only when the total-energy file
        // is requested, and that request makes trajectory_observables compute them.
        if (history.total_energy) (*history.total_energy)(s, 0) = *o.potential_energy + *o.kinetic_energy;
        if (log) {
            print_row(io, s, o);
            const Nanoseconds now = io.now();
            print_duration_line(io, now - interval_start);
            // The clock is read again so that printing the duration line does not count towards
            // the next interval.
            interval_start = io.now();
        }
    }

    const double t_end = static_cast<double>(iterations) * dt;
    write_series(io, write.position, history.position, t_end);
    write_series(io, write.momentum, history.momentum, t_end);
    write_series(io, write.population, history.population, t_end);
    write_series(io, write.potential_energy, history.potential_energy, t_end);
    write_series(io, write.kinetic_energy, history.kinetic_energy, t_end);
    write_series(io, write.total_energy, history.total_energy, t_end);
    return trajectory_observables(state, write, true);
}

}  // namespace vemo

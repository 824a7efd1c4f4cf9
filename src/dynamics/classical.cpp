/*
 * Runs classical trajectory dynamics with optional surface hopping on a potential. An ensemble is
 * sized, checked against the memory budget, allocated and sampled into one TrajectoryState, which
 * the propagation then advances. The state's kinematic, electronic and hopping parts are filled in
 * dependency order: positions feed the potentials, and the potentials feed the hopping history and
 * the accelerations. Allocation failures leave as Failure(OutOfMemory), like the other errors of
 * the run.
 */
#include "dynamics/classical.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/error.h"
#include "core/matrix.h"
#include "core/memory_budget.h"
#include "dynamics/surface_hopping.h"

namespace vemo {

namespace {

// rows x cols doubles (or Duals, complex values) must be representable in bytes.
void check_size(std::uint64_t rows, std::uint64_t cols, std::size_t element = 16) {
    // The default element of 16 bytes covers a complex value, so for plain doubles the limit is
    // stricter than needed.
    checked_array_size({rows, cols}, element);
}

// The bytes of the ensemble and of what its propagation adds. Per trajectory: positions, momenta and
// accelerations, the current state, the potential matrix, (adiabatic) the eigenvalues and
// eigenvectors, the derivatives and the surface-hopping data; then the Dual scratch and the
// eigensolver of one trajectory, and the series recorded for the files.
double trajectory_state_bytes(const ClassicalDynamicsOptions& options, std::uint64_t ntraj, std::uint64_t ndim,
                              std::uint64_t nstate) {
    // The sum is done in double because it runs before the integer size checks: a huge product
    // grows instead of wrapping to a small number. With 1 dimension and 2 states a trajectory
    // takes 24 + 8 + 32 + 32 = 96 bytes, and 48 more when adiabatic.
    const double n = static_cast<double>(ntraj);
    const double d = static_cast<double>(ndim);
    const double s = static_cast<double>(nstate);
    const double real = sizeof(double);
    double per_trajectory = 3.0 * d * real + sizeof(std::uint64_t) + s * s * real + d * s * s * real;
    if (options.adiabatic) per_trajectory += s * real + s * s * real;
    return n * per_trajectory + (d + s * s) * sizeof(Dual) +
           (options.adiabatic ? SymmetricEigensolver::bytes(nstate) : 0.0) +
           surface_hopping_bytes(options.surface_hopping, ntraj, nstate, options.adiabatic) +
           classical_history_bytes(options.write, static_cast<std::uint64_t>(options.iterations) + 1, ndim, nstate);
}

}  // namespace

// The potential is built first because its dimension and state counts set every array size and the
// limits on the initial conditions.
TrajectoryState make_trajectory_state(Io& io, const ClassicalDynamicsOptions& options) {
    const ClassicalInitialConditions& initial = options.initial_conditions;
    Potential potential = potential_init(io, options.potential);
    const std::uint64_t ndim = potential_ndim(potential);
    // Longer lists are accepted; only the first ndim elements are used.
    const std::uint64_t nstate = potential_nstate(potential);
    // The option checks make the momentum and gamma lists as long as the position list.
    if (initial.position.size() < ndim || initial.momentum.size() < ndim || initial.gamma.size() < ndim) {
        log_error("INITIAL POSITION VECTOR MUST HAVE AT LEAST AS MANY ELEMENTS AS THE POTENTIAL HAS DIMENSIONS");
        throw Failure(Error::InvalidInput);
    }
    // States count from zero: with two states, 0 and 1 pass and 2 fails.
    if (initial.state >= nstate) {
        log_error("INITIAL STATE MUST BE LESS THAN THE NUMBER OF ELECTRONIC STATES OF THE POTENTIAL");
        throw Failure(Error::InvalidInput);
    }
    const std::uint64_t ntraj = options.trajectories;
    require_memory(trajectory_state_bytes(options, ntraj, ndim, nstate), "THE TRAJECTORIES");
    // The order matters: each check covers a product that a later line forms in 64-bit integers,
    // nstate * nstate first, then ntraj * ndim.
    check_size(nstate, nstate);
    check_size(ntraj, ndim);
    check_size(ntraj, nstate * nstate);
    check_size(ntraj * ndim, nstate * nstate);

    TrajectoryState state;
    state.potential = std::move(potential);
    TrajectoryKinematics& k = state.kinematics;
    k.positions = Matrix(ntraj, ndim);
    k.momenta = Matrix(ntraj, ndim);
    k.accelerations = Matrix(ntraj, ndim);
    k.states.assign(ntraj, initial.state);
    k.ntraj = ntraj;
    k.mass = options.mass;

    TrajectoryElectronic& e = state.electronic;
    e.adiabatic = options.adiabatic;
    e.potential = Matrix(ntraj, nstate * nstate);
    if (e.adiabatic) {
        e.eigenvalues = Matrix(ntraj, nstate);
        e.eigenvectors = Matrix(ntraj, nstate * nstate);
    }
    e.derivatives = Matrix(ntraj, ndim * nstate * nstate);
    // Sized for a single trajectory, not for the ensemble.
    e.dual_scratch.resize(ndim + nstate * nstate);

    state.hopping = make_surface_hopping(options.surface_hopping, ntraj, nstate, initial.state, options.adiabatic,
                                         options.time_step);

    // Positions, then momenta, from the ground state of a harmonic well of width parameter gamma.
    Xoshiro256 generator = seed_generator(initial.seed);
    // Position spread is 1/sqrt(2 gamma) and momentum spread sqrt(gamma/2): gamma 2 gives 0.5 and
    // 1. All positions are drawn before any momentum from one generator, so merging the two loops
    // would change the ensemble a seed produces.
    for (std::size_t j = 0; j < ntraj; ++j) {
        for (std::size_t d = 0; d < ndim; ++d) {
            const double gamma = initial.gamma[d];
            k.positions(j, d) = generator_normal(generator) * (1.0 / std::sqrt(gamma + gamma)) + initial.position[d];
        }
    }
    for (std::size_t j = 0; j < ntraj; ++j) {
        for (std::size_t d = 0; d < ndim; ++d) {
            const double gamma = initial.gamma[d];
            k.momenta(j, d) = generator_normal(generator) * std::sqrt(gamma * 0.5) + initial.momentum[d];
        }
    }

    // Must follow the sampling and precede the history and the accelerations, which both take the
    // electronic data filled here.
    evaluate_trajectory_potentials(e, k.positions, state.potential, 0.0);
    if (state.hopping.enabled) {
        // Without the adiabatic option the eigenvalue and eigenvector matrices were never sized,
        // so the potential matrix is passed as the energies.
        surface_hopping_history_update(state.hopping, e.adiabatic ? e.eigenvalues : e.potential, e.eigenvectors);
    }
    trajectory_accelerations(e, k, state.potential);
    return state;
}

void run_classical_dynamics(Io& io, const ClassicalDynamicsOptions& options) {
    try {
        io.write_stdout("\nCLASSICAL DYNAMICS INIT: ");
        const Nanoseconds start = io.now();
        TrajectoryState state = make_trajectory_state(io, options);
        print_duration_line(io, io.now() - start);
        ClassicalObservables result = propagate_trajectories(io, options, state, true);
        if (result.population) {
            io.write_stdout("\n");
            for (std::size_t i = 0; i < result.population->size(); ++i) {
                print_final_population(io, i, (*result.population)[i]);
            }
        }
    } catch (const std::bad_alloc&) {
        // Logged here and rethrown as Failure, so run_main's own bad_alloc handler does not report
        // the same allocation again.
        log_failed_allocation(false);
        throw Failure(Error::OutOfMemory);
    } catch (const std::length_error&) {
        log_failed_allocation(true);
        throw Failure(Error::OutOfMemory);
    }
}

}  // namespace vemo

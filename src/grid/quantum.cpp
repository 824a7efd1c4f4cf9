#include "grid/quantum.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/error.h"
#include "core/memory_budget.h"
#include "dynamics/output.h"
#include "grid/propagation.h"

namespace vemo {

namespace {

[[noreturn]] void reject(std::string_view message) {
    log_error(message);
    throw Failure(Error::InvalidInput);
}

void check_grid_input(const QuantumDynamicsOptions& options, const Potential& potential) {
    const std::size_t ndim = options.grid.bounds.size();
    if (potential_ndim(potential) != ndim) reject("GRID DIMENSION DOES NOT MATCH POTENTIAL DIMENSION");
    if (!grid_point_count(options.grid.npoint, ndim)) reject("TOTAL GRID POINT COUNT DOES NOT FIT IN 64 BITS");
    if (options.initial_conditions.state >= potential_nstate(potential))
        reject("INITIAL STATE MUST BE LESS THAN THE NUMBER OF ELECTRONIC STATES");
    // Each state found in imaginary time is kept orthogonal to those before it: a grid of N points
    // with nstate electronic states holds at most N * nstate of them.
    if (options.imaginary) {
        const std::size_t points = *grid_point_count(options.grid.npoint, ndim);
        const std::size_t nstate = potential_nstate(potential);
        const std::size_t wanted = options.imaginary->nstate;
        if (points <= SIZE_MAX / nstate && wanted > points * nstate)
            reject("ITP TARGET STATE COUNT MUST NOT EXCEED THE NUMBER OF GRID POINTS TIMES THE NUMBER OF ELECTRONIC STATES");
    }
}

// The bytes of the grid set-up and of what the propagations add to it. Per grid point: coordinates
// and wave numbers, the wavefunction, the kinetic energy and its propagator, the potential matrix, the
// adiabatic energies and vectors, the potential half step and the absorption; then one wavefunction
// per copy (the initial one of the autocorrelation, the states that imaginary time has found), the
// recorded series of one propagation, the spectrum's padded series and its transform, and the
// eigensolver of one point's potential matrix.
double grid_bytes(const QuantumDynamicsOptions& options, std::size_t points, std::size_t nstate) {
    const double ndim = static_cast<double>(options.grid.bounds.size());
    const double s = static_cast<double>(nstate);
    const double real = sizeof(double);
    const double complex = sizeof(Complex);
    double per_point = 2 * ndim * real + s * complex + real + complex + s * s * real + s * real + s * s * real +
                       s * s * complex + real;
    const double copies = (options.spectrum || options.write.acf ? 1.0 : 0.0) +
                          (options.imaginary ? static_cast<double>(options.imaginary->nstate) : 0.0);
    per_point += copies * s * complex;
    const std::size_t rows = static_cast<std::size_t>(options.iterations) + 1;
    const double padded = options.spectrum ? static_cast<double>(rows) + options.spectrum->padding : 0.0;
    return per_point * static_cast<double>(points) +
           quantum_history_bytes(options.write, options.spectrum.has_value(), rows, options.grid.bounds.size(),
                                 nstate, points) +
           padded * (complex + 2.0 * real) + SymmetricEigensolver::bytes(nstate);
}

}  // namespace

QuantumGrid make_quantum_grid(Io& io, const QuantumDynamicsOptions& options) {
    QuantumGrid g;
    g.potential = potential_init(io, options.potential);
    check_grid_input(options, g.potential);
    require_memory(grid_bytes(options, *grid_point_count(options.grid.npoint, options.grid.bounds.size()),
                              potential_nstate(g.potential)),
                   "THE GRID");

    g.propagators.dt = options.imaginary ? Complex(0.0, -options.time_step) : Complex(options.time_step, 0.0);
    const std::size_t n = options.grid.npoint;
    g.grid = make_spatial_grid(options.grid.bounds, n);
    const std::size_t nstate = potential_nstate(g.potential);
    g.wavefunction = make_grid_wavefunction(nstate, options.grid.bounds.size(), n, planner_flags(options.fft.plan));

    g.operators.t = kinetic_energies(g.grid.wave_numbers, options.mass);
    grid_adiabatic_states(g, 0.0, 0, 0);
    g.propagators.kinetic = kinetic_propagator(g.operators.t, g.propagators.dt);
    build_potential_propagator(g.propagators, g.grid, g.operators, options.absorbing_potential);
    g.absorbed_population.assign(nstate, 0.0);
    return g;
}

void run_quantum_dynamics(Io& io, const QuantumDynamicsOptions& options) {
    print(io, "\nQUANTUM DYNAMICS INIT: ");
    const Nanoseconds start = io.now();
    QuantumGrid grid = make_quantum_grid(io, options);
    print_duration_line(io, io.now() - start);

    const std::size_t count = options.imaginary ? options.imaginary->nstate : 1;
    std::vector<QuantumObservables> results;
    results.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        QuantumObservables result = propagate_wavefunction(io, QuantumRun{options, grid, i, true});
        if (options.imaginary) grid.found.push_back(wavefunction_clone(grid.wavefunction));
        results.push_back(std::move(result));
        if (const std::optional<Vector>& population = results.back().population) {
            print(io, "\n");
            for (std::size_t s = 0; s < population->size(); ++s) print_final_population(io, s, (*population)[s]);
        }
    }

    print(io, "\n");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t u = 0; u < results.size(); ++u) {
        const double energy = results[u].kinetic_energy.value_or(nan) + results[u].potential_energy.value_or(nan);
        Report line(io);
        line << "FINAL ENERGY OF VIBRONIC STATE " << format_integer(u, 2, '0') << ": " << format_fixed(energy, 8, 13)
             << " Eh\n";
        line.flush();
    }
}

}  // namespace vemo

#include "driver/dynamics_checks.h"

#include <string_view>

#include "core/error.h"

namespace vemo {

namespace {

// Writes the check's message and ends the target with InvalidInput.
[[noreturn]] void reject(std::string_view message) {
    log_error(message);
    throw Failure(Error::InvalidInput);
}

// The checks both targets share, in their common order: step and mass come first, the initial
// vectors later.
void check_step_and_mass(double time_step, double mass) {
    // Written as the failing conditions, so that a NaN passes.
    if (time_step <= 0) reject("TIME STEP MUST BE GREATER THAN 0");
    if (mass <= 0) reject("MASS MUST BE GREATER THAN 0");
}

template <class InitialConditions>
void check_initial_vectors(const InitialConditions& initial) {
    if (initial.position.empty()) reject("INITIAL POSITION VECTOR MUST NOT BE EMPTY");
    if (initial.momentum.size() != initial.position.size())
        reject("INITIAL MOMENTUM AND POSITION VECTORS MUST HAVE THE SAME LENGTH");
    if (initial.gamma.size() != initial.position.size())
        reject("INITIAL GAMMA VECTOR MUST HAVE THE SAME LENGTH AS POSITION VECTOR");
}

}  // namespace

void check_classical_options(const ClassicalDynamicsOptions& options) {
    check_step_and_mass(options.time_step, options.mass);
    if (options.trajectories == 0) reject("NUMBER OF TRAJECTORIES MUST BE GREATER THAN 0");
    if (options.log_interval == 0) reject("LOG INTERVAL MUST BE GREATER THAN 0");
    check_initial_vectors(options.initial_conditions);
}

void check_quantum_options(const QuantumDynamicsOptions& options) {
    check_step_and_mass(options.time_step, options.mass);
    if (options.log_interval == 0) reject("LOG INTERVAL MUST BE GREATER THAN 0");
    const auto& grid = options.grid.bounds;
    if (options.grid.npoint == 0) reject("GRID POINT COUNT MUST BE GREATER THAN 0");
    if (grid.empty()) reject("GRID BOUNDS MUST NOT BE EMPTY");
    for (const Bounds& dimension : grid) {
        if (dimension.min >= dimension.max) reject("GRID BOUNDS MIN MUST BE LESS THAN MAX");
    }
    const auto& position = options.initial_conditions.position;
    check_initial_vectors(options.initial_conditions);
    if (position.size() != grid.size()) reject("INITIAL CONDITIONS DIMENSION DOES NOT MATCH GRID DIMENSION");
    if (options.absorbing_potential) {
        const AbsorbingPotentialOptions& cap = *options.absorbing_potential;
        if (cap.bounds.size() != position.size())
            reject("ABSORBING POTENTIAL BOUNDS DIMENSION DOES NOT MATCH GRID DIMENSION");
        // Here the absorbing bounds, the position and the grid have the same number of dimensions.
        for (std::size_t k = 0; k < cap.bounds.size(); ++k) {
            const Bounds& inner = cap.bounds[k];
            if (inner.min < grid[k].min || inner.min >= inner.max || inner.max > grid[k].max) {
                reject("ABSORBING POTENTIAL BOUNDS MUST LIE WITHIN GRID BOUNDS AND CB[0] < CB[1]");
            }
        }
        if (cap.exponent <= 0) reject("ABSORBING POTENTIAL EXPONENT MUST BE GREATER THAN 0");
        if (cap.stop_norm && (*cap.stop_norm <= 0 || *cap.stop_norm >= 1))
            reject("ABSORBING POTENTIAL STOP_NORM MUST BE BETWEEN 0 AND 1");
    }
    if (options.imaginary && options.imaginary->nstate == 0) reject("ITP TARGET STATE COUNT MUST BE GREATER THAN 0");
    if (options.spectrum && (options.spectrum->threshold <= 0 || options.spectrum->threshold >= 1)) {
        reject("SPECTRUM THRESHOLD MUST BE BETWEEN 0 AND 1");
    }
}

}  // namespace vemo

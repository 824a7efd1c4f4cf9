/*
 * Validates the option values of the two dynamics targets in a fixed order and stops at the first
 * bad one. A failing check passes one of the message functions to reject, which writes the line
 * and throws, so code after a check may rely on what it established. Step, mass and the initial
 * vectors go through shared helpers, while the grid, absorbing potential, imaginary-time and
 * spectrum checks belong to the quantum target. The order matters there: the equal lengths
 * established first are what make the later indexing by dimension valid.
 */
#include "driver/dynamics_checks.h"

#include <cmath>

#include "core/error.h"

namespace vemo {

// These message functions have external linkage because the header declares them; the checks below
// pass them by address.
void log_time_step() { log_error("TIME STEP MUST BE GREATER THAN 0"); }
void log_time_step_finite() { log_error("TIME STEP MUST BE FINITE"); }
void log_mass() { log_error("MASS MUST BE GREATER THAN 0"); }
void log_mass_finite() { log_error("MASS MUST BE FINITE"); }
void log_trajectory_count() { log_error("NUMBER OF TRAJECTORIES MUST BE GREATER THAN 0"); }
void log_log_interval() { log_error("LOG INTERVAL MUST BE GREATER THAN 0"); }
void log_grid_point_count() { log_error("GRID POINT COUNT MUST BE GREATER THAN 0"); }
void log_grid_bounds_empty() { log_error("GRID BOUNDS MUST NOT BE EMPTY"); }
void log_grid_bounds_order() { log_error("GRID BOUNDS MIN MUST BE LESS THAN MAX"); }
void log_grid_bounds_finite() { log_error("GRID BOUNDS MUST BE FINITE"); }
void log_position_empty() { log_error("INITIAL POSITION VECTOR MUST NOT BE EMPTY"); }
void log_momentum_length() { log_error("INITIAL MOMENTUM AND POSITION VECTORS MUST HAVE THE SAME LENGTH"); }
void log_gamma_length() { log_error("INITIAL GAMMA VECTOR MUST HAVE THE SAME LENGTH AS POSITION VECTOR"); }
void log_gamma_value() { log_error("INITIAL GAMMA VECTOR ELEMENTS MUST BE FINITE AND GREATER THAN 0"); }
void log_initial_conditions_dimension() { log_error("INITIAL CONDITIONS DIMENSION DOES NOT MATCH GRID DIMENSION"); }
void log_cap_bounds_dimension() { log_error("ABSORBING POTENTIAL BOUNDS DIMENSION DOES NOT MATCH GRID DIMENSION"); }
void log_cap_bounds_range() {
    log_error("ABSORBING POTENTIAL BOUNDS MUST LIE WITHIN GRID BOUNDS AND CB[0] < CB[1]");
}
void log_cap_exponent() { log_error("ABSORBING POTENTIAL EXPONENT MUST BE GREATER THAN 0"); }
void log_cap_stop_norm_range() { log_error("ABSORBING POTENTIAL STOP_NORM MUST BE BETWEEN 0 AND 1"); }
void log_itp_state_count() { log_error("ITP TARGET STATE COUNT MUST BE GREATER THAN 0"); }
void log_spectrum_threshold_range() { log_error("SPECTRUM THRESHOLD MUST BE BETWEEN 0 AND 1"); }

namespace {

// Writes the check's message and ends the target with InvalidInput.
[[noreturn]] void reject(void (*log)()) {
    log();
    // When the run goes through run_main, the name of this error is logged as a second line after
    // the specific message.
    throw Failure(Error::InvalidInput);
}

// The checks both targets share, in their common order: step and mass come first, the initial
// vectors later. A number that must be greater than 0 is tested as "not greater than 0", so that a NaN
// fails with it; an infinity fails the test of being finite that follows.
void check_step_and_mass(double time_step, double mass) {
    if (!(time_step > 0)) reject(log_time_step);
    if (!std::isfinite(time_step)) reject(log_time_step_finite);
    if (!(mass > 0)) reject(log_mass);
    if (!std::isfinite(mass)) reject(log_mass_finite);
}

// A template, so that either target's initial conditions fit as long as they have position,
// momentum and gamma. The position length is the reference for the other two.
template <class InitialConditions>
void check_initial_vectors(const InitialConditions& initial) {
    if (initial.position.empty()) reject(log_position_empty);
    if (initial.momentum.size() != initial.position.size()) reject(log_momentum_length);
    if (initial.gamma.size() != initial.position.size()) reject(log_gamma_length);
    for (double gamma : initial.gamma) {
        // One bad element rejects the whole vector: {1.0, 0.0} fails at its second element.
        if (!(gamma > 0) || !std::isfinite(gamma)) reject(log_gamma_value);
    }
}

}  // namespace

void check_classical_options(const ClassicalDynamicsOptions& options) {
    check_step_and_mass(options.time_step, options.mass);
    if (options.trajectories == 0) reject(log_trajectory_count);
    if (options.log_interval == 0) reject(log_log_interval);
    // There is no grid here, so the vectors are compared just with each other.
    check_initial_vectors(options.initial_conditions);
}

void check_quantum_options(const QuantumDynamicsOptions& options) {
    check_step_and_mass(options.time_step, options.mass);
    if (options.log_interval == 0) reject(log_log_interval);
    const auto& grid = options.grid.bounds;
    if (options.grid.npoint == 0) reject(log_grid_point_count);
    if (grid.empty()) reject(log_grid_bounds_empty);
    for (const Bounds& dimension : grid) {
        // Equal bounds such as [2, 2] are rejected too. A NaN bound compares false and passes this
        // loop; the next loop catches it, because a difference with a NaN is NaN.
        if (dimension.min >= dimension.max) reject(log_grid_bounds_order);
    }
    // Both bounds and the width between them: the grid spacing is the width over the point count.
    for (const Bounds& dimension : grid) {
        // Finite bounds can fail as well: from -1e308 to 1e308 the width overflows to infinity.
        if (!std::isfinite(dimension.max - dimension.min)) reject(log_grid_bounds_finite);
    }
    const auto& position = options.initial_conditions.position;
    check_initial_vectors(options.initial_conditions);
    // The vectors are known to agree in length by now, so comparing the position alone covers
    // momentum and gamma.
    if (position.size() != grid.size()) reject(log_initial_conditions_dimension);
    if (options.absorbing_potential) {
        const AbsorbingPotentialOptions& cap = *options.absorbing_potential;
        // The position length equals the grid's at this point, so passing this test keeps grid[k]
        // in range below.
        if (cap.bounds.size() != position.size()) reject(log_cap_bounds_dimension);
        // Here the absorbing bounds, the position and the grid have the same number of dimensions.
        for (std::size_t k = 0; k < cap.bounds.size(); ++k) {
            const Bounds& inner = cap.bounds[k];
            // Touching the grid edge is allowed. On a grid of [-8, 8], [-6, 6] and [-8, 8] pass,
            // while [-9, 6] sticks out and [3, 3] is empty.
            if (inner.min < grid[k].min || inner.min >= inner.max || inner.max > grid[k].max) {
                reject(log_cap_bounds_range);
            }
        }
        if (!(cap.exponent > 0)) reject(log_cap_exponent);
        // An unset stop_norm is accepted; when set, 0 and 1 themselves fail.
        if (cap.stop_norm && !(*cap.stop_norm > 0 && *cap.stop_norm < 1)) reject(log_cap_stop_norm_range);
    }
    if (options.imaginary && options.imaginary->nstate == 0) reject(log_itp_state_count);
    // Both ends are excluded here too, and a target without a spectrum skips the test.
    if (options.spectrum && !(options.spectrum->threshold > 0 && options.spectrum->threshold < 1)) {
        reject(log_spectrum_threshold_range);
    }
}

}  // namespace vemo

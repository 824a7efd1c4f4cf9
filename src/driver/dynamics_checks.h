#pragma once
// Checks of the values of the two dynamics targets' options, made before anything of the target is
// set up. The first check that fails writes its message to standard error and throws
// Failure(InvalidInput); later checks are not made. A number that must be positive, or lie between 0
// and 1, fails when it is NaN; time step, mass, the gamma elements and the grid bounds must also be
// finite.

#include "input/options.h"

namespace vemo {

void check_classical_options(const ClassicalDynamicsOptions& options);
void check_quantum_options(const QuantumDynamicsOptions& options);

// The message of each check, written as an error log line.
void log_time_step();
void log_time_step_finite();
void log_mass();
void log_mass_finite();
void log_trajectory_count();
void log_log_interval();
void log_grid_point_count();
void log_grid_bounds_empty();
void log_grid_bounds_order();
void log_grid_bounds_finite();
void log_position_empty();
void log_momentum_length();
void log_gamma_length();
void log_gamma_value();
void log_initial_conditions_dimension();
void log_cap_bounds_dimension();
void log_cap_bounds_range();
void log_cap_exponent();
void log_cap_stop_norm_range();
void log_itp_state_count();
void log_spectrum_threshold_range();

}  // namespace vemo

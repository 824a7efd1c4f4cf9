#pragma once
// The classical_dynamics target: an ensemble of classical trajectories on a model potential, sampled
// from the ground state of a harmonic well, propagated with optional surface hopping.

#include "core/io.h"
#include "dynamics/trajectory.h"
#include "input/options.h"

namespace vemo {

// Runs the target after the option checks: the INIT line, the ensemble, the propagation table and
// files, the final populations. Throws Failure with the first error.
void run_classical_dynamics(Io& io, const ClassicalDynamicsOptions& options);

// The ensemble at t = 0: potential, sampled positions and momenta, potential data, surface-hopping
// data and accelerations. Input that the ensemble cannot use (a position list shorter than the
// potential's dimension count, an initial state not below its state count) writes its message to
// standard error and throws InvalidInput before the ensemble is allocated. The ensemble, its
// surface-hopping data and the series the propagation will record are counted first: more than the
// process can have ends with require_memory's message ("THE TRAJECTORIES") and OutOfMemory.
TrajectoryState make_trajectory_state(Io& io, const ClassicalDynamicsOptions& options);

}  // namespace vemo

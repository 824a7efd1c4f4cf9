#pragma once
// The quantum_dynamics target: grid set-up, one propagation in real time or one per requested state in
// imaginary time, and the closing population and energy lines.

#include "core/io.h"
#include "grid/grid.h"
#include "input/options.h"

namespace vemo {

// Builds the potential, the grid, the FFT plans, the adiabatic states and the propagators. Input the
// grid cannot use (a grid dimension other than the potential's, an initial state beyond the
// potential's states, a total point count beyond 64 bits) is rejected with its message and
// InvalidInput before any grid array is allocated; a potential that is NaN at a grid point ends it
// with the message of grid_adiabatic_states (step 0 of vibronic state 00) and InvalidInput.
QuantumGrid make_quantum_grid(Io& io, const QuantumDynamicsOptions& options);

// The whole target; everything it builds is released on every path.
void run_quantum_dynamics(Io& io, const QuantumDynamicsOptions& options);

}  // namespace vemo

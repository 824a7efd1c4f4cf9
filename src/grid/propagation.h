#pragma once
// One propagation of the grid's wavefunction: a Gaussian packet advanced by the symmetric
// split-operator method in real or imaginary time, with the table, the recorded series, the output
// files and the spectrum.

#include <cstddef>
#include <cstdint>

#include "core/io.h"
#include "grid/grid.h"
#include "grid/observables.h"
#include "input/options.h"

namespace vemo {

struct QuantumRun {
    const QuantumDynamicsOptions& options;
    QuantumGrid& grid;
    std::size_t state = 0;  // index of this propagation among the requested states
    bool print = true;      // title, header and table rows
};

// The adiabatic states of the grid's potential at time t, for step `step` of the propagation of
// vibronic state `state` (the set-up counts as step 0 of state 0): a potential that is NaN somewhere on
// the grid, which the eigensolver refuses, ends the run with
// "POTENTIAL OF VIBRONIC STATE 00 IS NOT FINITE AT STEP 12" and InvalidInput instead of LapackError.
void grid_adiabatic_states(QuantumGrid& grid, double t, std::size_t state, std::uint64_t step);

// Runs the propagation and returns the observables of the final wavefunction, all present, the
// autocorrelation whenever the initial packet was kept. In imaginary time the packet is kept orthogonal
// to the grid's found states. Throws the errors of the steps it runs (OutOfMemory, LapackError, write and
// file errors, PlanCreationFailed of the spectrum).
QuantumObservables propagate_wavefunction(Io& io, const QuantumRun& run);

}  // namespace vemo

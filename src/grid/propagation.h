#pragma once
// One propagation of the grid's wavefunction: a Gaussian packet advanced by the symmetric
// split-operator method in real or imaginary time, with the table, the recorded series, the output
// files and the spectrum.

#include <cstddef>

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

// Runs the propagation and returns the observables of the final wavefunction, all present, the
// autocorrelation whenever the initial packet was kept. In imaginary time the packet is kept orthogonal
// to the grid's found states. Throws the errors of the steps it runs (OutOfMemory, LapackError, write and
// file errors, PlanCreationFailed of the spectrum).
QuantumObservables propagate_wavefunction(Io& io, const QuantumRun& run);

}  // namespace vemo

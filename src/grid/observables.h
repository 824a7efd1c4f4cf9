#pragma once
// Expectation values of a grid wavefunction, the rows of the propagation table, the recorded series of
// one propagation and the two file formats of the grid dynamics: complex time series and wavefunction
// files.

#include <cstddef>
#include <optional>
#include <string>

#include "core/format.h"
#include "core/io.h"
#include "core/matrix.h"
#include "dynamics/output.h"
#include "grid/grid.h"
#include "input/options.h"

namespace vemo {

// The observables at one time; each is present only when it was computed. Position, momentum and
// population have the form the classical observables share.
struct QuantumObservables : ObservableVectors {
    std::optional<Complex> autocorrelation;  // <psi0|psi>
    std::optional<double> potential_energy;
    std::optional<double> kinetic_energy;
    std::optional<double> norm;
};

// Computes the autocorrelation when `initial` is given, and the others when `compute_all` is set or a
// path of `write` needs them. Populations are adiabatic with the flag and include the absorbed parts.
// Momentum and kinetic energy share one forward and one backward transform of the grid's wavefunction.
QuantumObservables wavefunction_observables(QuantumGrid& grid, const Wavefunction* initial,
                                            const QuantumWriteOptions& write, bool adiabatic, bool compute_all);

// One table row: step and energies, the present vectors, the norm and the time since `clock`, which
// is then set to now.
void print_quantum_row(Io& io, const QuantumObservables& observables, std::uint64_t step, Nanoseconds& clock);

// The series recorded by one propagation, each allocated for all rows at the start when a file or the
// spectrum needs it.
struct QuantumHistory {
    std::optional<ComplexVector> autocorrelation;
    std::optional<Matrix> position;
    std::optional<Matrix> momentum;
    std::optional<Matrix> population;
    std::optional<Matrix> potential_energy;
    std::optional<Matrix> kinetic_energy;
    std::optional<Matrix> total_energy;
    std::optional<Matrix> norm;
    std::optional<Matrix> wavefunction;  // points x (2 nstate rows): Re, Im of each state per stored row
    std::size_t stored = 0;              // K
};

// The bytes of the series of such a history, all allocated at its start.
double quantum_history_bytes(const QuantumWriteOptions& write, bool spectrum, std::size_t rows, std::size_t ndim,
                             std::size_t nstate, std::size_t points);

// A history of `rows` rows for the paths of `write`, with the spectrum's autocorrelation when
// `spectrum` is set. Throws Failure(OutOfMemory) for sizes that cannot be had, after a message when
// they exceed the memory the process can have.
QuantumHistory make_quantum_history(const QuantumWriteOptions& write, bool spectrum, std::size_t rows,
                                    std::size_t ndim, std::size_t nstate, std::size_t points);

// Stores row K from the observables and the wavefunction's values, then advances K.
void store_history_row(QuantumHistory& history, const QuantumObservables& observables, const Wavefunction& psi);

// The rows x cols complex values (row-major) as a file: header "rows 2*cols+1", then per row the time
// i * end / (rows - 1) (0 for one row) and the real and imaginary parts of each column, 14 decimals in
// width 20. Throws the creation error or WriteFailed.
void write_complex_time_series(Io& io, const std::string& path, const Complex* values, std::size_t rows,
                               std::size_t cols, double end_time);

// Header "N ndim+2*nstate*K", then per grid point its coordinates and the first 2 nstate K stored values
// of its history row.
void write_wavefunction_file(Io& io, const std::string& path, const Matrix& coordinates, const Matrix& history,
                             std::size_t nstate, std::size_t stored);

}  // namespace vemo

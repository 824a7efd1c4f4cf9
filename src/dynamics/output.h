#pragma once
// Printers and writers shared by the classical and the grid dynamics: the head of a table row, one
// element of a bracketed vector, the time-series files and the closing population lines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/io.h"
#include "core/matrix.h"

namespace vemo {

// Step and the three energies of one table row; NaN stands for a value that was not computed.
struct DynamicsRowHead {
    std::uint64_t step = 0;
    double ekin = 0.0;
    double epot = 0.0;
    double etot = 0.0;
};

// The header line of a dynamics table: "\n", the column titles right-aligned in the widths of the
// rows ("ITER" 8, the three energies 12 each, "POS (a0)" and "MOM (hb/a0)" 12 * ndim, "POP (-)"
// 11 * nstate, with `norm` also "NORM (-)" 10), each followed by one blank, then "TIME\n".
std::string dynamics_table_header(std::size_t ndim, std::size_t nstate, bool norm);

// The step (width 8) and the three energies (6 decimals, width 12), each followed by one blank; no
// line feed. One flushed message; throws WriteFailed.
void print_row_energies(Io& io, const DynamicsRowHead& head);

// The value (4 decimals, right-aligned in `width`: 10 for positions and momenta, 9 for populations)
// followed by `separator` unchanged. One flushed message.
void print_vector_element(Io& io, double value, std::string_view separator, std::size_t width = 10);

// "[", the elements separated by ", " (each as by print_vector_element), "] ". Each piece is flushed.
void print_bracketed_vector(Io& io, const Vector& values, std::size_t width = 10);

// The time-series file: header "rows cols+1", then per row the time i * (t1 - t0) / (rows - 1) + t0
// (t0 alone when rows < 2) and the row's values, every number in 14 decimals, width 20, separated by
// one blank. Throws the creation error or WriteFailed.
void write_time_series(Io& io, const std::string& path, const Matrix& values, double t0, double t1);

// "FINAL POPULATION OF ELECTRONIC STATE " + index (width 2, '0'-filled) + ": " + value (8 decimals)
// + "\n". One flushed message.
void print_final_population(Io& io, std::uint64_t state, double value);

// The three vector observables that the classical and the grid observables share, each present only
// when it was computed.
struct ObservableVectors {
    std::optional<Vector> position;
    std::optional<Vector> momentum;
    std::optional<Vector> population;
};

// Row `row` of a recorded series (one column for a value): set when both the series and the value are
// present; a vector fills the row as far as both go.
void store_series_row(std::optional<Matrix>& series, std::size_t row, const std::optional<Vector>& values);
void store_series_value(std::optional<Matrix>& series, std::size_t row, const std::optional<double>& value);

// The bracketed vectors of a table row that are present: position and momentum (width 10), then
// population (width 9).
void print_observable_vectors(Io& io, const ObservableVectors& observables);

// The values per row that the recorded series of `write` (the write options of either dynamics target)
// hold for the columns both targets have: positions and momenta (ndim each), populations (nstate), and
// the potential, kinetic and total energies (the total needs the other two).
template <class WriteOptions>
double shared_series_columns(const WriteOptions& write, double ndim, double nstate) {
    double columns = 0.0;
    if (write.position) columns += ndim;
    if (write.momentum) columns += ndim;
    if (write.population) columns += nstate;
    if (write.potential_energy || write.total_energy) columns += 1.0;
    if (write.kinetic_energy || write.total_energy) columns += 1.0;
    if (write.total_energy) columns += 1.0;
    return columns;
}

}  // namespace vemo

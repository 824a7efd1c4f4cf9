/*
 * Formats the dynamics table in pieces and writes recorded series to files. A row is built by
 * several calls, first the step and energies, then the bracketed vectors; none of them ends the
 * line, so the time and the line feed are left to the caller. The header widths mirror those of
 * the row printers and must change with them.
 */
#include "dynamics/output.h"

#include <algorithm>
#include <string>

#include "core/format.h"

namespace vemo {

std::string dynamics_table_header(std::size_t ndim, std::size_t nstate, bool norm) {
    std::string h = "\n";
    auto column = [&h](std::string_view title, std::size_t width) {
        append_padded(h, title, width);
        h += ' ';
    };
    column("ITER", 8);
    column("EKIN (Eh)", 12);
    column("EPOT (Eh)", 12);
    column("ETOT (Eh)", 12);
    // A vector of n elements prints as two brackets, n fields of 10 and n - 1 separators of 2,
    // which is 12 n: for n = 2, 2 + 20 + 2 = 24. Population fields are 9 wide, hence 11 n below.
    column("POS (a0)", 12 * ndim);
    column("MOM (hb/a0)", 12 * ndim);
    column("POP (-)", 11 * nstate);
    if (norm) column("NORM (-)", 10);
    h += "TIME\n";
    return h;
}

void print_row_energies(Io& io, const DynamicsRowHead& head) {
    std::string text = format_integer(head.step, 8);
    for (double energy : {head.ekin, head.epot, head.etot}) {
        text.push_back(' ');
        append_fixed(text, energy, 6, 12);
    }
    text.push_back(' ');
    print(io, text);
}

void print_vector_element(Io& io, double value, std::string_view separator, std::size_t width) {
    std::string text = format_fixed(value, 4, width);
    text.append(separator);
    print(io, text);
}

void print_bracketed_vector(Io& io, const Vector& values, std::size_t width) {
    print(io, "[");
    for (std::size_t i = 0; i < values.size(); ++i) {
        print_vector_element(io, values[i], i + 1 < values.size() ? ", " : "", width);
    }
    print(io, "] ");
}

void store_series_row(std::optional<Matrix>& series, std::size_t row, const std::optional<Vector>& values) {
    if (!series || !values || values->empty()) return;
    // A shorter vector leaves the rest of the row as it was, and a longer one is cut at the last
    // column. The row index is not checked here.
    std::copy_n(values->begin(), std::min(values->size(), series->cols), series->row(row));
}

void store_series_value(std::optional<Matrix>& series, std::size_t row, const std::optional<double>& value) {
    // The single value goes to column 0, so the series needs at least one column.
    if (series && value) (*series)(row, 0) = *value;
}

void print_observable_vectors(Io& io, const ObservableVectors& observables) {
    if (observables.position) print_bracketed_vector(io, *observables.position, 10);
    if (observables.momentum) print_bracketed_vector(io, *observables.momentum, 10);
    if (observables.population) print_bracketed_vector(io, *observables.population, 9);
}

void write_time_series(Io&, const std::string& path, const Matrix& values, double t0, double t1) {
    OutputFile file(path);
    write_matrix_header(file, values.rows, values.cols + 1);
    std::string& out = file.buffer();
    // The first and last rows fall on t0 and t1: 5 rows from 0 to 10 give a step of 2.5. The test
    // avoids a division by zero for one row and a wrapped rows - 1 for none.
    const double step = values.rows >= 2 ? (t1 - t0) / static_cast<double>(values.rows - 1) : 0.0;
    for (std::size_t i = 0; i < values.rows; ++i) {
        // The time is computed from the row index rather than summed up, so rounding errors do not
        // accumulate over a long series.
        append_fixed(out, static_cast<double>(i) * step + t0, 14, 20);
        const double* row = values.row(i);
        for (std::size_t j = 0; j < values.cols; ++j) {
            out.push_back(' ');
            append_fixed(out, row[j], 14, 20);
        }
        out.push_back('\n');
        file.maybe_flush();
    }
    file.close();
}

void print_final_population(Io& io, std::uint64_t state, double value) {
    Report report(io);
    report << "FINAL POPULATION OF ELECTRONIC STATE " << format_integer(state, 2, '0') << ": "
           << format_fixed(value, 8) << "\n";
    report.flush();
}

}  // namespace vemo

#pragma once
// Matrix text files: a header line "ROWS COLS", then one line per row with the values in fixed format
// (14 decimals, right-aligned in 20 characters, one blank between fields, no blank at a line's end).
// The header line is shared with the time-series, spectrum and wavefunction files.

#include <cstdint>
#include <span>
#include <string>

#include "core/io.h"
#include "core/matrix.h"

namespace vemo {

// The header line itself is written by write_matrix_header (core/io.h), which the dynamics files share.

// Writes `matrix` to `path` (created or truncated). Throws the file error of the error set when the
// file cannot be created, WriteFailed when a write fails (what was written stays on disk).
void write_matrix(Io& io, const std::string& path, const Matrix& matrix);

// Writes row-major `data` as a rows x cols matrix, for arrays of other shapes written in place (a
// tensor reshaped by its row and column counts). `data` must hold rows * cols values.
void write_matrix(Io& io, const std::string& path, std::span<const double> data, std::uint64_t rows,
                  std::uint64_t cols);

}  // namespace vemo

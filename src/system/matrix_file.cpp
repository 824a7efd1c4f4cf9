/*
 * Writes row-major values as text through one file buffer; the Matrix overload only forwards its
 * data and shape to the span overload.
 */
#include "system/matrix_file.h"

#include <cassert>

#include "core/format.h"

namespace vemo {

void write_matrix(Io& io, const std::string& path, const Matrix& matrix) {
    write_matrix(io, path, matrix.data, matrix.rows, matrix.cols);
}

void write_matrix(Io& /*io*/, const std::string& path, std::span<const double> data, std::uint64_t rows,
                  std::uint64_t cols) {
    // With a zero extent only the header is written, whatever data holds.
    assert(rows == 0 || cols == 0 || data.size() == rows * cols);
    OutputFile file(path);
    write_matrix_header(file, rows, cols);
    if (rows > 0 && cols > 0) {
        std::string& buffer = file.buffer();
        const double* value = data.data();
        for (std::uint64_t i = 0; i < rows; ++i) {
            for (std::uint64_t j = 0; j < cols; ++j) {
                append_fixed(buffer, *value++, 14, 20);
                // For 3 columns, blanks follow j = 0 and 1 and the line feed j = 2.
                buffer.push_back(j + 1 < cols ? ' ' : '\n');
                file.maybe_flush();
            }
        }
    }
    file.close();
}

}  // namespace vemo

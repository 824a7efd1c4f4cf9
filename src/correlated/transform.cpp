/*
 * Transforms four-index integrals to new orbitals one index at a time, so that the cost grows as
 * n^5 and not n^8. Each quarter is a set of BLAS matrix products over a tensor stored row-major,
 * and the four quarters alternate between a scratch array and the result. The public entry points
 * settle the order, the number of rows and the memory before any quarter runs.
 */
#include "correlated/transform.h"

#include <cblas.h>

#include <algorithm>

#include "core/error.h"
#include "core/memory_budget.h"

namespace vemo {

namespace {

// C = op(A) B with row-major operands: A is k x m (transposed) or m x k, B is k x n.
void multiply(bool transpose_a, blasint m, blasint n, blasint k, const double* a, blasint lda, const double* b,
              blasint ldb, double* c, blasint ldc, double beta = 0.0) {
    cblas_dgemm(CblasRowMajor, transpose_a ? CblasTrans : CblasNoTrans, CblasNoTrans, m, n, k, 1.0, a, lda, b, ldb,
                beta, c, ldc);
}

}  // namespace

// Doubles each energy in place, so an ascending list stays ascending: {-1, 0.5} becomes {-1, -1,
// 0.5, 0.5}.
Vector spin_expand_energies(const Vector& orbital_energies) {
    Vector expanded(2 * orbital_energies.size());
    for (std::size_t p = 0; p < orbital_energies.size(); ++p) {
        expanded[2 * p] = orbital_energies[p];
        expanded[2 * p + 1] = orbital_energies[p];
    }
    return expanded;
}

void transform_quarter(int index, std::size_t n, const double* c, const double* in, double* out, double beta,
                       std::size_t rows) {
    // Zero stands for all n, so a caller that really has no rows must return before it gets here.
    if (rows == 0) rows = n;
    const std::size_t n2 = n * n;
    const std::size_t n3 = n2 * n;
    const auto b1 = static_cast<blasint>(n);
    const auto b2 = static_cast<blasint>(n2);
    // n^3 is passed to BLAS as a dimension, so n must be small enough for blasint to hold it.
    const auto b3 = static_cast<blasint>(n3);
    const auto first = static_cast<blasint>(rows);
    switch (index) {
        case 0:  // out[i][jkl] = sum_m C[m][i] in[m][jkl], i < rows
            multiply(true, first, b3, b1, c, b1, in, b3, out, b3, beta);
            break;
        case 1:  // out[i][j][kl] = sum_m C[m][j] in[i][m][kl]
            for (std::size_t i = 0; i < rows; ++i)
                multiply(true, b1, b2, b1, c, b1, in + i * n3, b2, out + i * n3, b2, beta);
            break;
        case 2:  // out[ij][k][l] = sum_m C[m][k] in[ij][m][l]
            for (std::size_t ij = 0; ij < rows * n; ++ij)
                multiply(true, b1, b1, b1, c, b1, in + ij * n2, b1, out + ij * n2, b1, beta);
            break;
        default:  // out[ijk][l] = sum_m in[ijk][m] C[m][l]
            multiply(false, static_cast<blasint>(rows * n2), b1, b1, in, b1, c, b1, out, b1, beta);
            break;
    }
}

namespace {

// The four quarters for the first `rows` orbitals of the first index: in -> scratch -> out -> scratch ->
// out, where `scratch` and `out` hold rows n^3 values.
void transform_quarters(std::size_t n, std::size_t rows, const double* c, const double* in, double* scratch,
                        double* out) {
    // The first index goes first because it cuts the work for the rest: with n = 100 and 10 rows,
    // 10^8 values shrink to 10^7 at once. `in` is read here alone and stays unchanged. The arrays
    // must not overlap, since a product cannot be formed in place.
    transform_quarter(0, n, c, in, scratch, 0.0, rows);
    transform_quarter(1, n, c, scratch, out, 0.0, rows);
    transform_quarter(2, n, c, out, scratch, 0.0, rows);
    transform_quarter(3, n, c, scratch, out, 0.0, rows);
}

}  // namespace

void transform_integrals(Tensor& out, const Tensor& in, const Matrix& coefficients) {
    const std::size_t n = in.shape.empty() ? 0 : in.shape[0];
    // An empty input leaves `out` untouched; otherwise the caller must have sized it to n^4
    // values.
    if (n == 0) return;
    if (n > kLargestTransformOrder) throw Failure(Error::OutOfMemory);
    std::vector<double> scratch(n * n * n * n);
    transform_quarters(n, n, coefficients.data.data(), in.data.data(), scratch.data(), out.data.data());
}

std::size_t checked_transform_order(const Tensor& in, std::size_t& rows, double arrays, std::string_view what) {
    const std::size_t n = in.shape.empty() ? 0 : in.shape[0];
    // Cuts the caller's own variable, so the caller sizes its arrays with the value that was
    // checked.
    rows = std::min(rows, n);
    if (n > kLargestTransformOrder) throw Failure(Error::OutOfMemory);
    const double size =
        static_cast<double>(rows) * static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
    require_memory(arrays * size * sizeof(double), what);
    return n;
}

Tensor transform_integrals(const Tensor& in, const Matrix& coefficients, std::size_t rows) {
    // Two arrays, the result and the scratch. This has to come before the allocation, as it may
    // lower `rows`.
    const std::size_t n = checked_transform_order(in, rows, 2.0, "THE MOLECULAR-ORBITAL INTEGRALS");
    Tensor out({rows, n, n, n});
    // Without this return, transform_quarter would take zero rows as all n and write past the
    // empty arrays.
    if (rows == 0 || n == 0) return out;
    std::vector<double> scratch(out.size());
    transform_quarters(n, rows, coefficients.data.data(), in.data.data(), scratch.data(), out.data.data());
    return out;
}

}  // namespace vemo

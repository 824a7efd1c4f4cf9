#include "scf/diis.h"

#include <lapacke.h>

#include <cstddef>
#include <vector>

#include "core/error.h"

namespace vemo {

namespace {

// out = a * b for n x n matrices: every element sums its products in ascending k, starting from 0.
void multiply(const Matrix& a, const Matrix& b, Matrix& out) {
    const std::size_t n = a.rows;
    for (std::size_t i = 0; i < n; ++i) {
        double* __restrict row = out.row(i);
        for (std::size_t k = 0; k < n; ++k) {
            const double aik = a(i, k);
            const double* __restrict bk = b.row(k);
            for (std::size_t j = 0; j < n; ++j) row[j] += aik * bk[j];
        }
    }
}

// Frobenius inner product of two matrices taken as flat arrays.
double inner_product(const Matrix& a, const Matrix& b) {
    double sum = 0.0;
    for (std::size_t k = 0; k < a.data.size(); ++k) sum += a.data[k] * b.data[k];
    return sum;
}

}  // namespace

void symmetrize_matrix(Matrix& matrix) {
    const std::size_t n = matrix.rows;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const double mean = 0.5 * (matrix(i, j) + matrix(j, i));
            matrix(i, j) = mean;
            matrix(j, i) = mean;
        }
    }
}

Matrix diis_error(const Matrix& fock, const Matrix& density, const Matrix& overlap) {
    const std::size_t n = fock.rows;
    Matrix fd(n, n);
    multiply(fock, density, fd);
    Matrix fds(n, n);
    multiply(fd, overlap, fds);
    Matrix error(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) error(i, j) = fds(i, j) - fds(j, i);
    }
    return error;
}

void diis_extrapolate(std::span<const Matrix> matrices, std::span<const Matrix> errors, Matrix& out,
                      bool symmetrize) {
    const std::size_t m = matrices.size();
    if (m <= 1) return;
    const std::size_t size = m + 1;

    // The Pulay matrix of error inner products, bordered by -1 for the constraint sum c_i = 1.
    Matrix pulay(size, size);
    // The right-hand side (0, ..., 0, -1); the solve overwrites it with the coefficients.
    std::vector<double> coefficients(size, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = i; j < m; ++j) {
            const double b = inner_product(errors[i], errors[j]);
            pulay(i, j) = b;
            pulay(j, i) = b;
        }
        pulay(i, m) = -1.0;
        pulay(m, i) = -1.0;
    }
    coefficients[m] = -1.0;

    const auto order = static_cast<lapack_int>(size);
    std::vector<lapack_int> pivots(size);
    if (LAPACKE_dgetrf(LAPACK_ROW_MAJOR, order, order, pulay.data.data(), order, pivots.data()) != 0) {
        throw Failure(Error::LapackError);
    }
    if (LAPACKE_dgetrs(LAPACK_ROW_MAJOR, 'N', order, 1, pulay.data.data(), order, pivots.data(),
                       coefficients.data(), 1) != 0) {
        throw Failure(Error::LapackError);
    }

    for (double& value : out.data) value = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const Matrix& x = matrices[i];
        const double c = coefficients[i];
        for (std::size_t r = 0; r < out.rows; ++r) {
            for (std::size_t col = 0; col < out.cols; ++col) out(r, col) += c * x(r, col);
        }
    }
    if (symmetrize) symmetrize_matrix(out);
}

}  // namespace vemo

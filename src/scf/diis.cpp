#include "scf/diis.h"

#include <lapacke.h>

#include <cmath>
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

// The bordered Pulay system is singular exactly when the differences e_i - e_last of the error history
// are linearly dependent. That is judged on the differences scaled to unit length, so that the errors'
// overall size, which falls by many orders of magnitude over a run, does not enter: the history counts
// as dependent when the smallest singular value of the scaled differences is below this bound. An
// error space of fewer dimensions than the history (symmetry makes them for small molecules: H2 in
// 6-31G has one) leaves rounding values of at most about a hundred units of roundoff (2e-14 seen);
// the smallest value seen in histories that extrapolate well is 1.3e-12.
constexpr double dependence_bound = 1e-13;

// Whether the error history is linearly dependent up to rounding (see dependence_bound). The LU
// factorisation of the Pulay matrix cannot tell: its pivots carry the squared, unscaled sizes of the
// errors, and a history that is singular in exact arithmetic only shows a tiny pivot, not a zero one.
bool dependent_up_to_rounding(std::span<const Matrix> errors) {
    const std::size_t m = errors.size();
    const std::size_t count = m - 1;
    const Matrix& last = errors[m - 1];
    const std::size_t length = last.data.size();
    // The scaled differences as the columns of a length x count matrix, row-major.
    std::vector<double> columns(length * count);
    for (std::size_t i = 0; i < count; ++i) {
        double norm = 0.0;
        for (std::size_t k = 0; k < length; ++k) {
            const double d = errors[i].data[k] - last.data[k];
            columns[k * count + i] = d;
            norm += d * d;
        }
        norm = std::sqrt(norm);
        if (!(norm > 0.0)) return true;
        for (std::size_t k = 0; k < length; ++k) columns[k * count + i] /= norm;
    }
    std::vector<double> singular(count), work(count);
    const lapack_int status =
        LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'N', 'N', static_cast<lapack_int>(length), static_cast<lapack_int>(count),
                       columns.data(), static_cast<lapack_int>(count), singular.data(), nullptr, 1, nullptr, 1,
                       work.data());
    if (status != 0) throw Failure(Error::LapackError);
    return !(singular[count - 1] >= dependence_bound);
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
    if (dependent_up_to_rounding(errors)) throw Failure(Error::LapackError);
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

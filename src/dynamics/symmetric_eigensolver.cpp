/*
 * Diagonalises symmetric matrices of one fixed order with LAPACK's dsyevd, reusing buffers that
 * the constructor sizes through a workspace query. Each solve overwrites these buffers, so one
 * solver must not be used by two threads at once.
 */
#include "dynamics/symmetric_eigensolver.h"

#include <cmath>
#include <type_traits>

#include <lapacke.h>

#include "core/error.h"

namespace vemo {

static_assert(std::is_same_v<lapack_int, int>, "the integer workspace is held as int");

SymmetricEigensolver::SymmetricEigensolver(std::size_t n) : n_(n) {
    if (n < 2) return;  // order 0 and 1 need no library call
    a_.resize(n * n);
    double work = 0.0;
    lapack_int iwork = 0;
    const auto order = static_cast<lapack_int>(n);
    // A length of -1 only asks for the workspace sizes, which come back in work and iwork; nothing
    // is diagonalised.
    if (LAPACKE_dsyevd_work(LAPACK_COL_MAJOR, 'V', 'U', order, a_.data(), order, nullptr, &work, -1, &iwork, -1) != 0)
        throw Failure(Error::LapackError);
    work_.resize(static_cast<std::size_t>(work));
    iwork_.resize(static_cast<std::size_t>(iwork));
}

// For n = 2 this is 25 doubles and 13 integers, or 252 bytes with 4-byte integers.
double SymmetricEigensolver::bytes(std::size_t n) {
    if (n < 2) return 0.0;
    const double order = static_cast<double>(n);
    return (order * order + 1.0 + 6.0 * order + 2.0 * order * order) * sizeof(double) +
           (3.0 + 5.0 * order) * sizeof(lapack_int);
}

void SymmetricEigensolver::solve(const double* v, double* u, double* e) {
    const std::size_t n = n_;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = i; k < n; ++k)
            if (std::isnan(v[i * n + k])) throw Failure(Error::LapackError);
    if (n == 0) return;
    if (n == 1) {
        // What dsyevd returns for order 1.
        e[0] = v[0];
        u[0] = 1.0;
        return;
    }
    // The whole input is copied before u is written, which is what allows u and v to be the same
    // array.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k) a_[k * n + i] = v[i * n + k];
    const auto order = static_cast<lapack_int>(n);
    if (LAPACKE_dsyevd_work(LAPACK_COL_MAJOR, 'V', 'U', order, a_.data(), order, e, work_.data(),
                            static_cast<lapack_int>(work_.size()), iwork_.data(),
                            static_cast<lapack_int>(iwork_.size())) != 0)
        throw Failure(Error::LapackError);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k) u[i * n + k] = a_[k * n + i];
}

}  // namespace vemo

#pragma once
// The symmetric eigenproblem of many small matrices of one order, one after another: the potential
// matrices of every trajectory or every grid point.

#include <cstddef>
#include <vector>

namespace vemo {

// Gives exactly what LAPACKE_dsyevd(LAPACK_ROW_MAJOR, 'V', 'U', n, ...) gives, without its per-call
// allocations: the same refusal of a NaN in the upper triangle, the same transposition to
// column-major order and back, and dsyevd with a workspace sized once.
class SymmetricEigensolver {
public:
    // Throws Failure(LapackError) when the workspace query fails.
    explicit SymmetricEigensolver(std::size_t n);

    // The eigenvalues of the symmetric row-major n x n matrix `v` (upper triangle read) into `e`,
    // ascending, and its eigenvectors into the columns of the row-major `u` (`u` may be `v`). Throws
    // Failure(LapackError).
    void solve(const double* v, double* u, double* e);

    std::size_t order() const { return n_; }

    // The bytes a solver of order n holds: the column-major copy and dsyevd's workspaces of
    // 1 + 6n + 2n^2 doubles and 3 + 5n integers (nothing below order 2).
    static double bytes(std::size_t n);

private:
    std::size_t n_;
    std::vector<double> a_;  // the column-major copy the library works on
    std::vector<double> work_;
    std::vector<int> iwork_;
};

}  // namespace vemo

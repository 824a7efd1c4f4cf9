#pragma once
// Pulay's direct inversion in the iterative subspace: the commutator error of an SCF iteration and the
// mixing of a history of matrices with the coefficients that minimise the norm of the mixed error.
// Each caller keeps its own two histories and decides what a failed extrapolation means.

#include <span>

#include "core/matrix.h"

namespace vemo {

// The error matrix e = F D S - (F D S)^T of an SCF iteration (n x n, n = the Fock matrix's row count);
// for symmetric F, D and S this is the commutator F D S - S D F.
Matrix diis_error(const Matrix& fock, const Matrix& density, const Matrix& overlap);

// Writes sum_i c_i X_i into `out`, with the coefficients c (summing to 1) that minimise the Frobenius
// norm of sum_i c_i e_i; `matrices` and `errors` are histories of equal length m. With m <= 1 nothing
// happens. `symmetrize` averages the two triangles of the result. Throws LapackError, leaving `out`
// untouched, when the bordered Pulay system is singular or cannot be solved, and also when it is
// singular only up to rounding: when the differences of the errors are linearly dependent, judged on
// the differences scaled to unit length. The LU solve of such a system returns coefficients that
// rounding decides, and their mixture can stall an SCF at a point that is not self-consistent.
void diis_extrapolate(std::span<const Matrix> matrices, std::span<const Matrix> errors, Matrix& out,
                      bool symmetrize);

// Sets F(i, j) and F(j, i) to their mean for every j > i; the diagonal is kept. Leaves the matrix
// exactly symmetric.
void symmetrize_matrix(Matrix& matrix);

}  // namespace vemo

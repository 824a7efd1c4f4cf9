#pragma once
// The complete spectrum of a real symmetric matrix.

#include "core/matrix.h"

namespace vemo {

// Diagonalises the symmetric matrix `a` in place with LAPACKE_dsyevd (row-major, upper triangle):
// afterwards `a` holds the orthonormal eigenvectors, eigenvector s in column s, and the result the
// eigenvalues in ascending order. Throws LapackError when the solver fails.
Vector diagonalise_symmetric(Matrix& a);

}  // namespace vemo

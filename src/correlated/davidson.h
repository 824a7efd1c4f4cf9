#pragma once
// The lowest eigenpairs of a large real symmetric matrix that is known only through its products with
// vectors: Davidson's method, preconditioned with the diagonal.

#include <cstddef>
#include <functional>
#include <vector>

#include "core/matrix.h"

namespace vemo {

struct EigenPairs {
    Vector values;                // ascending
    std::vector<Vector> vectors;  // normalised, one per value
};

// y = A x for vectors of the matrix's dimension.
using MatrixProduct = std::function<void(const double* x, double* y)>;

// Matrices up to this dimension are built column by column from the product and diagonalised completely.
inline constexpr std::size_t kDenseEigenLimit = 400;

// A principal block of the matrix known exactly: its rows and columns `indices` and its eigenpairs
// (eigenvector s in column s of `vectors`).
struct ExactBlock {
    std::vector<std::size_t> indices;
    Matrix vectors;
    Vector values;
};

// The `roots` lowest eigenpairs (at most n) of the symmetric n x n matrix A with diagonal `diagonal`,
// iterated until the residual ||A x - theta x|| of every pair is at most `tolerance` (or 32 eps |theta|,
// the rounding of the products, when that is larger): the eigenvalue is then within about
// tolerance^2 / gap of the exact one and the vector within tolerance / gap. Block
// Davidson: the guesses are the unit vectors of the lowest diagonal elements, each iteration adds the
// preconditioned residuals (A x - theta x) / (theta - diagonal) of the unconverged pairs, and a full
// subspace collapses onto the current approximations. With an exact block the guesses are its lowest
// eigenvectors instead, and the preconditioner inverts theta - A exactly on the block (Olsen's
// correction, orthogonal to the current vector, in both cases). Small matrices are diagonalised
// completely. Throws LapackError (after a message) when the iterations stall, and every error of the
// product.
EigenPairs lowest_eigenpairs(std::size_t n, std::size_t roots, const Vector& diagonal, const MatrixProduct& product,
                             double tolerance, const ExactBlock* block = nullptr);

// The indices of the `count` lowest elements of `diagonal` (at most all of them), ascending by value,
// the first of equal ones first: where the guesses of the iterations sit.
std::vector<std::size_t> lowest_diagonal_indices(const Vector& diagonal, std::size_t count);

// The vectors of the subspace lowest_eigenpairs keeps for `roots` pairs of an n x n matrix (above the
// dense limit), with their products: 2 x capacity x n values.
std::size_t davidson_subspace_size(std::size_t n, std::size_t roots);

}  // namespace vemo

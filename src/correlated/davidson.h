#pragma once
// The lowest eigenpairs of a large real symmetric matrix that is known only through its products with
// vectors: Davidson's method, preconditioned with the diagonal and an exactly known principal block.
//
// The iteration does not compute its products itself: it asks for them (`pending`) and is handed them
// (`receive`), so that the iterations of several blocks of one matrix can share its products (the
// blocks' vectors added into one vector, the product split again by block).

#include <cstddef>
#include <vector>

#include "core/matrix.h"

namespace vemo {

// Matrices up to this dimension are diagonalised completely instead.
inline constexpr std::size_t kDenseEigenLimit = 400;

// A principal block of the matrix known exactly: its rows and columns `indices` and its eigenpairs
// (eigenvector s in column s of `vectors`).
struct ExactBlock {
    std::vector<std::size_t> indices;
    Matrix vectors;
    Vector values;
};

class Davidson {
public:
    // For the `roots` lowest eigenpairs of the symmetric n x n matrix A with diagonal `diagonal` (and the
    // exact block `block`, or none), each to a residual ||A x - theta x|| of `tolerance` (or 32 eps
    // |theta|, the rounding of the products, when that is larger): the eigenvalue is then within about
    // tolerance^2 / gap of the exact one and the vector within tolerance / gap. The subspace starts
    // from the vectors `start` (rows of n values; at least `roots` independent ones) and is kept
    // orthogonal to the orthonormal rows of `deflated`, so that the pairs are those of A on the
    // complement of those vectors. Each iteration adds the preconditioned residuals of the pairs that
    // need it, corrected to be orthogonal to their vector (Olsen), with (theta - A)^-1 approximated by
    // the diagonal and inverted exactly on the block; a full subspace collapses onto the current
    // approximations. Both arrays must outlive the iteration.
    Davidson(std::size_t n, std::size_t roots, const Vector& diagonal, const ExactBlock* block, double tolerance,
             std::vector<double> start, std::vector<double> deflated = {});

    std::size_t dimension() const { return n_; }
    std::size_t roots() const { return roots_; }

    // The vectors whose products the iteration needs next (n values each); none when it has finished.
    std::size_t pending() const { return pending_; }
    const double* pending_vector(std::size_t i) const { return v_.data() + (k_ + i) * n_; }
    // The product A x of pending vector i. Once all have arrived, `rayleigh_ritz` takes them in.
    void receive(std::size_t i, const double* product);

    // The Ritz pairs of the subspace with the products received.
    void rayleigh_ritz();
    double value(std::size_t r) const { return theta_[r]; }
    double residual(std::size_t r) const { return residuals_[r]; }
    bool converged(std::size_t r) const;
    const double* vector(std::size_t r) const { return x_.data() + r * n_; }

    // Sets the corrections of the pairs that are neither converged nor, by more than their residual,
    // above `cut` pending; none pending means the iteration has finished. Throws LapackError (after its
    // message) when the iterations stall.
    void correct(double cut);

private:
    void add_to_subspace(double* t);  // orthogonalises t to the deflated rows and the subspace, then pends it
    void precondition(double theta, double* vector);

    std::size_t n_, roots_, capacity_, keep_;
    const Vector& diagonal_;
    const ExactBlock* block_;
    double tolerance_;
    std::vector<double> deflated_;
    std::vector<double> v_, w_;       // subspace vectors and their products, capacity x n
    std::vector<double> subspace_;    // V^T A V, capacity x capacity, kept symmetric
    std::size_t k_ = 0;               // vectors in the subspace (with their products)
    std::size_t pending_ = 0;         // vectors after them awaiting their products
    std::size_t iterations_ = 0;
    Vector theta_, residuals_;
    Matrix y_;                        // Ritz vectors of the subspace matrix
    std::vector<double> x_;           // Ritz vectors, roots x n
    std::vector<double> overlaps_, scratch_;
};

// The indices of the `count` lowest elements of `diagonal` (at most all of them), ascending by value,
// the first of equal ones first: where the guesses of the iterations sit.
std::vector<std::size_t> lowest_diagonal_indices(const Vector& diagonal, std::size_t count);

// The values the iteration for `roots` pairs of an n x n matrix keeps at most: the subspace vectors
// and their products, 2 x capacity x n.
std::size_t davidson_subspace_size(std::size_t n, std::size_t roots);

}  // namespace vemo

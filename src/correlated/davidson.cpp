/*
 * Finds the lowest eigenpairs of a symmetric matrix that is reached only through a product
 * callback. Small problems are built column by column and diagonalised completely; larger ones
 * grow an orthonormal basis V, keep the products W = A V beside it, and diagonalise the small
 * projected matrix V^T A V in each iteration. Residuals of the unconverged roots are
 * preconditioned, orthogonalised against V and appended, which costs one product per appended
 * vector. V, W, the projected matrix and the row count k describe one state and must change
 * together, when a vector is added as well as when a full basis collapses.
 */
#include "correlated/davidson.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/error.h"
#include "core/memory_budget.h"
#include "correlated/diagonalise.h"

namespace vemo {

namespace {

constexpr std::size_t kMaxIterations = 400;
// About 7.1e-15. For an eigenvalue of -100 a residual of 7.1e-13 is therefore accepted even if the
// caller asks for 1e-14.
constexpr double kRoundingFloor = 32 * std::numeric_limits<double>::epsilon();

EigenPairs dense_eigenpairs(std::size_t n, std::size_t roots, const MatrixProduct& product) {
    require_memory(2.0 * static_cast<double>(n) * static_cast<double>(n) * sizeof(double), "THE CI MATRIX");
    Matrix a(n, n);
    Vector unit(n, 0.0), column(n);
    for (std::size_t j = 0; j < n; ++j) {
        unit[j] = 1.0;
        // The product with unit vector j is column j of A. Resetting the entry afterwards lets a
        // single buffer serve all n columns.
        product(unit.data(), column.data());
        unit[j] = 0.0;
        for (std::size_t i = 0; i < n; ++i) a(i, j) = column[i];
    }
    const Vector values = diagonalise_symmetric(a);
    EigenPairs pairs;
    // The solver has replaced the matrix by its eigenvectors in ascending order of eigenvalue, so
    // the first columns are the wanted ones. The caller has already limited roots to n.
    for (std::size_t s = 0; s < roots; ++s) {
        pairs.values.push_back(values[s]);
        Vector v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = a(i, s);
        pairs.vectors.push_back(std::move(v));
    }
    return pairs;
}

double dot(std::size_t n, const double* a, const double* b) { return cblas_ddot(static_cast<blasint>(n), a, 1, b, 1); }

// Removes from t its components along the k orthonormal rows of v (twice, for stability) and returns
// the norm left.
double orthogonalise(std::size_t n, std::size_t k, const double* v, double* t, std::vector<double>& overlaps) {
    for (int pass = 0; pass < 2; ++pass) {
        if (k == 0) break;
        overlaps.resize(k);
        // Each pass computes overlaps = V t and then t -= V^T overlaps. The second pass removes
        // what rounding left behind in the first, which matters when t lies almost inside the span
        // of V and cancellation is heavy.
        cblas_dgemv(CblasRowMajor, CblasNoTrans, static_cast<blasint>(k), static_cast<blasint>(n), 1.0, v,
                    static_cast<blasint>(n), t, 1, 0.0, overlaps.data(), 1);
        cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<blasint>(k), static_cast<blasint>(n), -1.0, v,
                    static_cast<blasint>(n), overlaps.data(), 1, 1.0, t, 1);
    }
    return std::sqrt(dot(n, t, t));
}

// How many vectors the subspace holds at most.
std::size_t subspace_capacity(std::size_t n, std::size_t roots) {
    // One root gives max(12, 9) = 12 vectors and five roots give max(12, 21) = 21. A basis of n
    // vectors already spans the whole space, hence the cap at n.
    return std::min(n, std::max<std::size_t>(12, 3 * roots + 6));
}

}  // namespace

std::size_t davidson_subspace_size(std::size_t n, std::size_t roots) { return 2 * subspace_capacity(n, roots) * n; }

std::vector<std::size_t> lowest_diagonal_indices(const Vector& diagonal, std::size_t count) {
    const std::size_t n = diagonal.size();
    count = std::min(count, n);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A partial sort is not stable, so ties are broken explicitly by index. For the diagonal {2,
    // 1, 1} and a count of 2 the result is {1, 2} on every run.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          return diagonal[a] < diagonal[b] || (diagonal[a] == diagonal[b] && a < b);
                      });
    order.resize(count);
    return order;
}

EigenPairs lowest_eigenpairs(std::size_t n, std::size_t roots, const Vector& diagonal, const MatrixProduct& product,
                             double tolerance, const ExactBlock* block) {
    roots = std::min(roots, n);
    if (roots == 0) return {};
    // This path uses neither the diagonal, the tolerance nor the exact block.
    if (n <= kDenseEigenLimit) return dense_eigenpairs(n, roots, product);

    // Up to four guesses beyond the wanted roots: 1 root starts from 2 vectors, 3 from 6 and 10
    // from 14. This count never exceeds the capacity, so the initial additions fit.
    const std::size_t guesses = std::min(n, roots + std::min<std::size_t>(roots, 4));
    const std::size_t capacity = subspace_capacity(n, roots);
    // Collapsing to at most half the capacity leaves room to grow again. Three roots have capacity
    // 15 and keep min(7, 6) = 6; ten roots have capacity 36 and keep min(18, 20) = 18.
    const std::size_t keep = std::min(capacity / 2, std::max(guesses, 2 * roots));
    require_memory(2.0 * static_cast<double>(capacity) * static_cast<double>(n) * sizeof(double),
                   "THE DAVIDSON SUBSPACE");
    std::vector<double> v(checked_array_size({capacity, n})), w(v.size());
    std::vector<double> subspace(capacity * capacity);  // V^T A V, kept symmetric
    std::vector<double> overlaps;

    std::size_t k = 0;
    // Appends t as row k of V. The caller must pass a normalised vector orthogonal to rows 0 ... k
    // - 1 and make sure that k is below the capacity; neither is checked here, and the plain
    // eigenproblem solved later relies on an orthonormal basis.
    const auto add = [&](const double* t) {
        std::copy(t, t + n, v.begin() + static_cast<std::ptrdiff_t>(k * n));
        product(v.data() + k * n, w.data() + k * n);
        // Only row and column k of V^T A V are new. Because A is symmetric, the dot products with
        // the new product vector fill both. The stride is the capacity rather than k, so older
        // elements stay in place as the basis grows.
        for (std::size_t i = 0; i <= k; ++i) {
            const double s = dot(n, v.data() + i * n, w.data() + k * n);
            subspace[i * capacity + k] = s;
            subspace[k * capacity + i] = s;
        }
        ++k;
    };
    if (block == nullptr) {
        // Unit vectors on the lowest diagonal elements.
        const std::vector<std::size_t> order = lowest_diagonal_indices(diagonal, guesses);
        std::vector<double> unit(n, 0.0);
        // Unit vectors on distinct indices are already orthonormal, so they are added without
        // orthogonalisation.
        for (std::size_t g = 0; g < guesses; ++g) {
            unit[order[g]] = 1.0;
            add(unit.data());
            unit[order[g]] = 0.0;
        }
    } else {
        std::vector<double> t(n);
        for (std::size_t g = 0; g < std::min(guesses, block->values.size()); ++g) {
            std::fill(t.begin(), t.end(), 0.0);
            // Scatters eigenvector g of the block into the full space; outside the block's indices
            // the guess stays zero.
            for (std::size_t a = 0; a < block->indices.size(); ++a) t[block->indices[a]] = block->vectors(a, g);
            const double before = std::sqrt(dot(n, t.data(), t.data()));
            const double after = orthogonalise(n, k, v.data(), t.data(), overlaps);
            // Drops a guess that is almost a combination of the earlier ones, since normalising it
            // would only amplify rounding. The negated comparison also rejects a zero vector and
            // NaN.
            if (!(after > 1e-8 * before)) continue;
            for (double& value : t) value /= after;
            add(t.data());
        }
        // The iterations read one Ritz pair per root, so the projected matrix must have at least
        // that many rows.
        if (k < roots) throw Failure(Error::LapackError);
    }

    // v := (theta - A)^-1 v with A approximated by its diagonal, and by the exact block on its indices.
    std::vector<double> block_part, block_coefficients;
    // Overwrites the vector in place. The block's entries are gathered before the diagonal scaling
    // touches them and written back after it, so on those indices the exact inverse replaces the
    // diagonal one.
    const auto precondition = [&](double theta, double* vector) {
        const auto inverse = [&](double denominator) {
            // Keeps the sign but limits the factor to 1e8 in magnitude, so a diagonal element
            // equal to theta does not cause a division by zero. A difference of -3e-10 becomes
            // -1e-8, and exactly zero becomes +1e-8.
            if (std::fabs(denominator) < 1e-8) denominator = denominator < 0.0 ? -1e-8 : 1e-8;
            return 1.0 / denominator;
        };
        if (block != nullptr) {
            const std::size_t m = block->indices.size();
            block_part.resize(m);
            for (std::size_t a = 0; a < m; ++a) block_part[a] = vector[block->indices[a]];
            // U (theta - values)^-1 U^T
            block_coefficients.assign(m, 0.0);
            // The first product expresses the block part in the block's eigenvectors, where the
            // inverse is a plain scaling; the second transforms back. Both take the eigenvectors
            // as a full m x m row-major array, so the block needs all m eigenpairs.
            cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<blasint>(m), static_cast<blasint>(m), 1.0,
                        block->vectors.data.data(), static_cast<blasint>(m), block_part.data(), 1, 0.0,
                        block_coefficients.data(), 1);
            for (std::size_t s = 0; s < m; ++s) block_coefficients[s] *= inverse(theta - block->values[s]);
            cblas_dgemv(CblasRowMajor, CblasNoTrans, static_cast<blasint>(m), static_cast<blasint>(m), 1.0,
                        block->vectors.data.data(), static_cast<blasint>(m), block_coefficients.data(), 1, 0.0,
                        block_part.data(), 1);
        }
        for (std::size_t j = 0; j < n; ++j) vector[j] *= inverse(theta - diagonal[j]);
        if (block != nullptr) {
            for (std::size_t a = 0; a < block->indices.size(); ++a) vector[block->indices[a]] = block_part[a];
        }
    };
    std::vector<double> x(roots * n), residual(n), corrections;
    Vector theta;
    Matrix y;
    for (std::size_t iteration = 0; iteration < kMaxIterations; ++iteration) {
        // Ritz pairs of the subspace.
        Matrix s(k, k);
        // The solver overwrites its argument with eigenvectors, so it works on a compact k x k
        // copy while the projected matrix survives for the next iteration.
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j < k; ++j) s(i, j) = subspace[i * capacity + j];
        theta = diagonalise_symmetric(s);
        y = std::move(s);

        corrections.clear();
        bool converged = true;
        for (std::size_t r = 0; r < roots; ++r) {
            // x_r = V y_r, residual = W y_r - theta_r x_r
            std::vector<double> yr(k);
            for (std::size_t i = 0; i < k; ++i) yr[i] = y(i, r);
            double* xr = x.data() + r * n;
            // Basis vectors are rows, so the transposed product forms their combination. Applying
            // the same coefficients to W yields A x without another call to the product.
            cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<blasint>(k), static_cast<blasint>(n), 1.0, v.data(),
                        static_cast<blasint>(n), yr.data(), 1, 0.0, xr, 1);
            cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<blasint>(k), static_cast<blasint>(n), 1.0, w.data(),
                        static_cast<blasint>(n), yr.data(), 1, 0.0, residual.data(), 1);
            for (std::size_t j = 0; j < n; ++j) residual[j] -= theta[r] * xr[j];
            const double norm = std::sqrt(dot(n, residual.data(), residual.data()));
            // The products themselves are rounded at about eps |theta|: no residual below that is asked for.
            if (norm <= std::max(tolerance, kRoundingFloor * std::fabs(theta[r]))) continue;
            converged = false;
            // Olsen's correction: t = M^-1 (r - e x) with e chosen so that t is orthogonal to x.
            std::vector<double> mx(xr, xr + n);
            precondition(theta[r], residual.data());
            precondition(theta[r], mx.data());
            // With r and x both preconditioned, x.t = x.M^-1 r - e x.M^-1 x vanishes for this e.
            // Without the second term, an accurate preconditioner would mostly return x itself,
            // which the basis already contains.
            const double e = dot(n, xr, residual.data()) / dot(n, xr, mx.data());
            for (std::size_t j = 0; j < n; ++j) residual[j] -= e * mx[j];
            // Corrections are collected rather than added at once, because the remaining roots
            // still need V, W and k as they were when y was computed.
            corrections.insert(corrections.end(), residual.begin(), residual.end());
        }
        if (converged) {
            EigenPairs pairs;
            for (std::size_t r = 0; r < roots; ++r) {
                pairs.values.push_back(theta[r]);
                pairs.vectors.emplace_back(x.begin() + static_cast<std::ptrdiff_t>(r * n),
                                           x.begin() + static_cast<std::ptrdiff_t>((r + 1) * n));
            }
            return pairs;
        }

        const std::size_t new_count = corrections.size() / n;
        // With three roots, capacity 15 and k = 14, three corrections would need 17 rows. The
        // basis shrinks to 6 and then grows to at most 9.
        if (k + new_count > capacity) {
            // Collapse onto the `keep` lowest Ritz vectors: V' = V Y, W' = W Y, V'^T A V' = diag(theta).
            const std::size_t kept = std::min(keep, k);
            std::vector<double> collapsed(kept * n);
            // V and W are rotated by the same coefficients, so W = A V continues to hold and no
            // product is repeated. The result goes through a separate buffer because the
            // multiplication still reads the old rows.
            for (double* basis : {v.data(), w.data()}) {
                cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, static_cast<blasint>(kept),
                            static_cast<blasint>(n), static_cast<blasint>(k), 1.0, y.data.data(),
                            static_cast<blasint>(k), basis, static_cast<blasint>(n), 0.0, collapsed.data(),
                            static_cast<blasint>(n));
                std::copy(collapsed.begin(), collapsed.end(), basis);
            }
            std::fill(subspace.begin(), subspace.end(), 0.0);
            for (std::size_t i = 0; i < kept; ++i) subspace[i * capacity + i] = theta[i];
            k = kept;
        }
        std::size_t added = 0;
        for (std::size_t c = 0; c < new_count && k < capacity; ++c) {
            double* t = corrections.data() + c * n;
            const double before = std::sqrt(dot(n, t, t));
            // The row count k grows with each addition, so a correction is also made orthogonal to
            // those accepted just before it. Nearly parallel corrections of close roots are thus
            // dropped instead of spoiling the basis.
            const double after = orthogonalise(n, k, v.data(), t, overlaps);
            if (!(after > 1e-10 * before) || after == 0.0) continue;
            for (std::size_t j = 0; j < n; ++j) t[j] /= after;
            add(t);
            ++added;
        }
        // Without a new direction another iteration could not improve the pairs, so this ends in
        // the same failure as running out of iterations.
        if (added == 0) break;
    }
    log_error("CI EIGENVALUE ITERATIONS DID NOT CONVERGE");
    throw Failure(Error::LapackError);
}

}  // namespace vemo

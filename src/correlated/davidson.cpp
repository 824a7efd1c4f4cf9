/*
 * Iterates towards the lowest eigenpairs of a symmetric matrix in a small orthonormal subspace, in
 * rounds driven by the caller. The constructor leaves the cleaned guesses pending; each round then
 * needs a receive for every pending vector, one rayleigh_ritz and one correct, in that order,
 * until correct leaves nothing pending. Rows 0 to k_ - 1 of v_ and w_ hold vectors with their
 * products, and the pending_ rows after them await theirs. Failures are logged and thrown as
 * LapackError.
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
constexpr double kRoundingFloor = 32 * std::numeric_limits<double>::epsilon();

double dot(std::size_t n, const double* a, const double* b) { return cblas_ddot(static_cast<blasint>(n), a, 1, b, 1); }

// Removes from t its components along the k orthonormal rows of v (twice, for stability).
void project_out(std::size_t n, std::size_t k, const double* v, double* t, std::vector<double>& overlaps) {
    if (k == 0) return;
    overlaps.resize(k);
    for (int pass = 0; pass < 2; ++pass) {
        cblas_dgemv(CblasRowMajor, CblasNoTrans, static_cast<blasint>(k), static_cast<blasint>(n), 1.0, v,
                    static_cast<blasint>(n), t, 1, 0.0, overlaps.data(), 1);
        cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<blasint>(k), static_cast<blasint>(n), -1.0, v,
                    static_cast<blasint>(n), overlaps.data(), 1, 1.0, t, 1);
    }
}

// How many vectors the subspace holds at most.
std::size_t subspace_capacity(std::size_t n, std::size_t roots) {
    // For n = 1000, one root gets 12 vectors and five get 21. For n = 8 the limit is 8, since no
    // more vectors than that can be independent.
    return std::min(n, std::max<std::size_t>(12, 3 * roots + 6));
}

}  // namespace

// Roots beyond n need no clamping here: the capacity is then n, just as in the constructor.
std::size_t davidson_subspace_size(std::size_t n, std::size_t roots) { return 2 * subspace_capacity(n, roots) * n; }

std::vector<std::size_t> lowest_diagonal_indices(const Vector& diagonal, std::size_t count) {
    const std::size_t n = diagonal.size();
    count = std::min(count, n);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                      [&](std::size_t a, std::size_t b) {
                          // Ties go to the lower index, so the order is fully determined: {3, 1,
                          // 1} with count 2 gives 1, 2.
                          return diagonal[a] < diagonal[b] || (diagonal[a] == diagonal[b] && a < b);
                      });
    order.resize(count);
    return order;
}

// Capacity and keep depend on the clamped roots_, so the members must stay declared in this order.
// With n = 1000 and three roots the capacity is 15 and a collapse keeps 6, leaving room for 9 new
// vectors.
Davidson::Davidson(std::size_t n, std::size_t roots, const Vector& diagonal, const ExactBlock* block, double tolerance,
                   std::vector<double> start, std::vector<double> deflated)
    : n_(n),
      roots_(std::min(roots, n)),
      capacity_(subspace_capacity(n, roots_)),
      keep_(std::min(capacity_ / 2, std::max(roots_ + std::min<std::size_t>(roots_, 4), 2 * roots_))),
      diagonal_(diagonal),
      block_(block),
      tolerance_(tolerance),
      deflated_(std::move(deflated)) {
    require_memory(2.0 * static_cast<double>(capacity_) * static_cast<double>(n) * sizeof(double),
                   "THE DAVIDSON SUBSPACE");
    v_.resize(checked_array_size({capacity_, n}));
    w_.resize(v_.size());
    subspace_.assign(capacity_ * capacity_, 0.0);
    const std::size_t count = n == 0 ? 0 : start.size() / n;
    for (std::size_t i = 0; i < count && pending_ < capacity_; ++i) add_to_subspace(start.data() + i * n);
    // Dependent guesses were dropped above, and the first rayleigh_ritz reads roots_ columns of
    // the subspace eigenvectors, so it needs at least that many vectors.
    if (pending_ < roots_) {
        log_error("CI EIGENVALUE ITERATIONS HAVE FEWER INDEPENDENT GUESSES THAN STATES");
        throw Failure(Error::LapackError);
    }
}

void Davidson::add_to_subspace(double* t) {
    const double before = std::sqrt(dot(n_, t, t));
    project_out(n_, deflated_.size() / std::max<std::size_t>(n_, 1), deflated_.data(), t, overlaps_);
    // Pending rows count too, so vectors added in the same round are also orthogonal to each
    // other.
    project_out(n_, k_ + pending_, v_.data(), t, overlaps_);
    const double after = std::sqrt(dot(n_, t, t));
    // A vector that loses nearly all its length was already in the span, and normalising the rest
    // would only amplify rounding noise. The negated comparison also rejects NaN.
    if (!(after > 1e-10 * before) || after == 0.0) return;
    double* slot = v_.data() + (k_ + pending_) * n_;
    for (std::size_t j = 0; j < n_; ++j) slot[j] = t[j] / after;
    ++pending_;
}

void Davidson::receive(std::size_t i, const double* product) {
    std::copy(product, product + n_, w_.begin() + static_cast<std::ptrdiff_t>((k_ + i) * n_));
}

void Davidson::rayleigh_ritz() {
    // The new rows and columns of V^T A V.
    for (std::size_t a = k_; a < k_ + pending_; ++a) {
        // Only the new columns are computed; older entries stay valid because their vectors have
        // not changed. With k_ = 6 and two pending, that is 7 + 8 = 15 products.
        for (std::size_t i = 0; i <= a; ++i) {
            const double s = dot(n_, v_.data() + i * n_, w_.data() + a * n_);
            subspace_[i * capacity_ + a] = s;
            subspace_[a * capacity_ + i] = s;
        }
    }
    k_ += pending_;
    pending_ = 0;

    // The solver overwrites its argument with the eigenvectors, so it gets a compact copy and
    // subspace_ survives for the next round.
    Matrix s(k_, k_);
    for (std::size_t i = 0; i < k_; ++i)
        for (std::size_t j = 0; j < k_; ++j) s(i, j) = subspace_[i * capacity_ + j];
    theta_ = diagonalise_symmetric(s);
    y_ = std::move(s);
    // x_r = V y_r and the norm of its residual W y_r - theta_r x_r.
    x_.resize(roots_ * n_);
    residuals_.assign(roots_, 0.0);
    scratch_.resize(n_);
    std::vector<double> yr(k_);
    for (std::size_t r = 0; r < roots_; ++r) {
        for (std::size_t i = 0; i < k_; ++i) yr[i] = y_(i, r);
        double* xr = x_.data() + r * n_;
        cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<blasint>(k_), static_cast<blasint>(n_), 1.0, v_.data(),
                    static_cast<blasint>(n_), yr.data(), 1, 0.0, xr, 1);
        cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<blasint>(k_), static_cast<blasint>(n_), 1.0, w_.data(),
                    static_cast<blasint>(n_), yr.data(), 1, 0.0, scratch_.data(), 1);
        for (std::size_t j = 0; j < n_; ++j) scratch_[j] -= theta_[r] * xr[j];
        residuals_[r] = std::sqrt(dot(n_, scratch_.data(), scratch_.data()));
    }
}

// With a tolerance of 1e-12, a theta of -200 raises the limit to about 1.4e-12, while at -75 the
// tolerance still decides.
bool Davidson::converged(std::size_t r) const {
    // The products themselves are rounded at about eps |theta|: no residual below that is asked for.
    return residuals_[r] <= std::max(tolerance_, kRoundingFloor * std::fabs(theta_[r]));
}

// v := (theta - A)^-1 v with A approximated by its diagonal, and by the exact block on its indices.
void Davidson::precondition(double theta, double* vector) {
    const auto inverse = [](double denominator) {
        // Theta can coincide with a diagonal element or block eigenvalue; the clamp bounds the
        // factor at 1e8 and keeps its sign.
        if (std::fabs(denominator) < 1e-8) denominator = denominator < 0.0 ? -1e-8 : 1e-8;
        return 1.0 / denominator;
    };
    std::vector<double> block_part, coefficients;
    if (block_ != nullptr) {
        const std::size_t m = block_->indices.size();
        block_part.resize(m);
        // The block's entries are taken out before the diagonal loop below scales the whole
        // vector, and written back after it.
        for (std::size_t a = 0; a < m; ++a) block_part[a] = vector[block_->indices[a]];
        // U (theta - values)^-1 U^T
        coefficients.assign(m, 0.0);
        cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<blasint>(m), static_cast<blasint>(m), 1.0,
                    block_->vectors.data.data(), static_cast<blasint>(m), block_part.data(), 1, 0.0,
                    coefficients.data(), 1);
        for (std::size_t s = 0; s < m; ++s) coefficients[s] *= inverse(theta - block_->values[s]);
        cblas_dgemv(CblasRowMajor, CblasNoTrans, static_cast<blasint>(m), static_cast<blasint>(m), 1.0,
                    block_->vectors.data.data(), static_cast<blasint>(m), coefficients.data(), 1, 0.0,
                    block_part.data(), 1);
    }
    for (std::size_t j = 0; j < n_; ++j) vector[j] *= inverse(theta - diagonal_[j]);
    if (block_ != nullptr) {
        for (std::size_t a = 0; a < block_->indices.size(); ++a) vector[block_->indices[a]] = block_part[a];
    }
}

void Davidson::correct(double cut) {
    std::vector<double> corrections;
    std::vector<double> yr(k_), mx(n_);
    for (std::size_t r = 0; r < roots_; ++r) {
        // A pair above the cut by more than its residual holds no eigenvalue below it.
        if (converged(r) || theta_[r] - residuals_[r] > cut) continue;
        for (std::size_t i = 0; i < k_; ++i) yr[i] = y_(i, r);
        const double* xr = x_.data() + r * n_;
        // The residual is rebuilt from the stored products, because rayleigh_ritz keeps only its
        // norm and reuses scratch_ for each root.
        cblas_dgemv(CblasRowMajor, CblasTrans, static_cast<blasint>(k_), static_cast<blasint>(n_), 1.0, w_.data(),
                    static_cast<blasint>(n_), yr.data(), 1, 0.0, scratch_.data(), 1);
        for (std::size_t j = 0; j < n_; ++j) scratch_[j] -= theta_[r] * xr[j];
        // Olsen's correction: t = M^-1 (r - e x) with e chosen so that t is orthogonal to x.
        std::copy(xr, xr + n_, mx.begin());
        precondition(theta_[r], scratch_.data());
        precondition(theta_[r], mx.data());
        // Without this term, a better preconditioner would give a worse correction: the exact
        // inverse turns the residual into -x, which the subspace already contains.
        const double e = dot(n_, xr, scratch_.data()) / dot(n_, xr, mx.data());
        for (std::size_t j = 0; j < n_; ++j) scratch_[j] -= e * mx[j];
        corrections.insert(corrections.end(), scratch_.begin(), scratch_.end());
    }
    const std::size_t count = corrections.size() / std::max<std::size_t>(n_, 1);
    if (count == 0) return;
    // Only rounds that still have corrections count; the 401st throws.
    if (++iterations_ > kMaxIterations) {
        log_error("CI EIGENVALUE ITERATIONS DID NOT CONVERGE");
        throw Failure(Error::LapackError);
    }
    // The corrections had to be formed first, since they need y_ and w_ as they were before the
    // collapse. With capacity 15, k_ = 13 and three corrections, 16 > 15 triggers it.
    if (k_ + count > capacity_) {
        // Collapse onto the `keep` lowest Ritz vectors: V' = V Y, W' = W Y, V'^T A V' = diag(theta).
        const std::size_t kept = std::min(keep_, k_);
        std::vector<double> collapsed(kept * n_);
        for (double* basis : {v_.data(), w_.data()}) {
            // Transforming w_ with the same coefficients keeps it equal to A times v_, so no
            // product is recomputed. The transposed y_ contributes its first `kept` columns, the
            // lowest pairs.
            cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, static_cast<blasint>(kept), static_cast<blasint>(n_),
                        static_cast<blasint>(k_), 1.0, y_.data.data(), static_cast<blasint>(k_), basis,
                        static_cast<blasint>(n_), 0.0, collapsed.data(), static_cast<blasint>(n_));
            std::copy(collapsed.begin(), collapsed.end(), basis);
        }
        // rayleigh_ritz fills in new columns only, so the retained block must be exact here:
        // diagonal, because Ritz vectors decouple the matrix.
        std::fill(subspace_.begin(), subspace_.end(), 0.0);
        for (std::size_t i = 0; i < kept; ++i) subspace_[i * capacity_ + i] = theta_[i];
        k_ = kept;
    }
    for (std::size_t c = 0; c < count && k_ + pending_ < capacity_; ++c) add_to_subspace(corrections.data() + c * n_);
    // Every correction already lay in the span, so another round would repeat this one unchanged.
    if (pending_ == 0) {
        log_error("CI EIGENVALUE ITERATIONS DID NOT CONVERGE");
        throw Failure(Error::LapackError);
    }
}

}  // namespace vemo

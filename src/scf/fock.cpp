#include "scf/fock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scf/diis.h"
#include "scf/functional.h"
#include "scf/xc_matrix.h"

namespace vemo {

namespace {

// Every element F[c][d] receives, for each a and then each b, the term of T[a][c][b][d] and T[a][b][c][d]
// (the two rows of slab a at row indices (c, b) and (b, c)). The same two rows carry the term of
// F[b][d] for the density element (a, c), so they are read once, as a pair (i, j) with i <= j:
//   F[i] gets the term of b = j from rows (i, j) and (j, i); F[j] gets the term of b = i.
// Within slab a the pairs run over tiles (I, J) of kBlock x kBlock indices, I <= J, in the order
// I, then J, then i in I, then j in J (j >= i on the diagonal tile). A row F[r] of block R then receives
// its terms as the second index of the tiles (0, R), ..., (R - 1, R), next inside the diagonal tile and
// last as the first index of (R, R + 1), ...: b = 0, 1, ..., n - 1 in ascending order, exactly as in a
// plain a, b, c, d loop. Only the order of different elements of F changes, never the order of the
// terms of one element, so the sums are bitwise those of the plain loop.
//
// A tile reads 2 kBlock separate pieces of the slab, too scattered for the hardware prefetchers; each
// pair therefore issues the prefetches of two rows of the next block of i (or of the first block of
// the next slab), so that the next block's rows are in the second-level cache when its tiles start.
// Zero density elements (the spin-forbidden blocks of a generalized density) contribute nothing and
// are skipped.

constexpr std::size_t kBlock = 4;

enum class Term { CoulombExchange, Coulomb, Exchange };

using Lanes = double __attribute__((vector_size(16)));

inline Lanes load(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// The contribution of one density element to one element of F, and its accumulation; `direct` is the
// Coulomb operand T[a][c][b][d], `exchange` the exchange operand T[a][b][c][d].
template <Term kind, typename V>
inline V term(V dab, V direct, V exchange, V x) {
    if constexpr (kind == Term::CoulombExchange) return dab * (direct - x * exchange);
    if constexpr (kind == Term::Coulomb) return dab * direct;
    return x * dab * exchange;  // subtracted
}
template <Term kind, typename V>
inline V accumulate(V f, V t) {
    if constexpr (kind == Term::Exchange) return f - t;
    return f + t;
}

// Row f (n values) receives the term of density element dab.
template <Term kind>
void add_term(double* f, std::size_t n, double x, double dab, const double* direct, const double* exchange) {
    const Lanes vx = {x, x}, vd = {dab, dab};
    std::size_t d = 0;
    for (; d + 2 <= n; d += 2) {
        store(f + d, accumulate<kind>(load(f + d), term<kind>(vd, load(direct + d), load(exchange + d), vx)));
    }
    for (; d < n; ++d) f[d] = accumulate<kind>(f[d], term<kind>(dab, direct[d], exchange[d], x));
}

// Rows fi and fj receive the terms of density elements dj and di from the rows (i, j) and (j, i).
template <Term kind>
void add_pair_terms(double* fi, double* fj, std::size_t n, double x, double di, double dj, const double* rij,
                    const double* rji) {
    const Lanes vx = {x, x}, vi = {di, di}, vj = {dj, dj};
    std::size_t d = 0;
    for (; d + 2 <= n; d += 2) {
        const Lanes tij = load(rij + d), tji = load(rji + d);
        store(fi + d, accumulate<kind>(load(fi + d), term<kind>(vj, tij, tji, vx)));
        store(fj + d, accumulate<kind>(load(fj + d), term<kind>(vi, tji, tij, vx)));
    }
    for (; d < n; ++d) {
        fi[d] = accumulate<kind>(fi[d], term<kind>(dj, rij[d], rji[d], x));
        fj[d] = accumulate<kind>(fj[d], term<kind>(di, rji[d], rij[d], x));
    }
}

// The rows of the next block of i, two per call, as prefetches into the second-level cache.
class NextBlock {
public:
    // The block [i0, i0 + kBlock) of `slab` (nullptr: nothing to prefetch).
    NextBlock(const double* slab, std::size_t n, std::size_t i0)
        : slab_(slab), n_(n), i0_(i0), width_(slab == nullptr ? 0 : std::min(kBlock, n - i0)), j_(i0) {}

    void prefetch_two_rows() {
        for (int r = 0; r < 2 && j_ < n_ && width_ != 0; ++r) {
            // Rows (i, j) and (j, i) for i in the block, j = i0, i0 + 1, ...
            const std::size_t row = k_ < width_ ? (i0_ + k_) * n_ + j_ : j_ * n_ + i0_ + (k_ - width_);
            const double* p = slab_ + row * n_;
            const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p) / kLine;
            const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(p + n_) - 1) / kLine;
            for (std::uintptr_t line = first; line <= last; ++line) {
                __builtin_prefetch(reinterpret_cast<const void*>(line * kLine), 0, 1);
            }
            if (++k_ == 2 * width_) {
                k_ = 0;
                ++j_;
            }
        }
    }

private:
    static constexpr std::uintptr_t kLine = 64;
    const double* slab_;
    std::size_t n_, i0_, width_;
    std::size_t j_, k_ = 0;
};

// F[c][d] (+ or -)= the terms of every a, b with D[a][b] != 0; x is the exchange factor of the
// combined term and the scaled factor of the exchange-only term.
template <Term kind>
void contract(Matrix& fock, const double* tensor, const Matrix& density, double x) {
    const std::size_t n = fock.rows;
    const std::size_t slab_size = n * n * n;
    for (std::size_t a = 0; a < n; ++a) {
        const double* dr = density.row(a);
        const double* slab = tensor + a * slab_size;
        auto row = [&](std::size_t i, std::size_t j) { return slab + (i * n + j) * n; };
        auto pair = [&](std::size_t i, std::size_t j) {
            const double di = dr[i], dj = dr[j];
            if (i == j) {
                if (di != 0.0) add_term<kind>(fock.row(i), n, x, di, row(i, i), row(i, i));
            } else if (di != 0.0 && dj != 0.0) {
                add_pair_terms<kind>(fock.row(i), fock.row(j), n, x, di, dj, row(i, j), row(j, i));
            } else if (dj != 0.0) {
                add_term<kind>(fock.row(i), n, x, dj, row(i, j), row(j, i));
            } else if (di != 0.0) {
                add_term<kind>(fock.row(j), n, x, di, row(j, i), row(i, j));
            }
        };
        for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
            const std::size_t i1 = std::min(n, i0 + kBlock);
            NextBlock next = i1 < n ? NextBlock(slab, n, i1)
                             : a + 1 < n ? NextBlock(slab + slab_size, n, 0)
                                         : NextBlock(nullptr, n, 0);
            for (std::size_t j0 = i0; j0 < n; j0 += kBlock) {
                const std::size_t j1 = std::min(n, j0 + kBlock);
                for (std::size_t i = i0; i < i1; ++i) {
                    for (std::size_t j = (j0 == i0 ? i : j0); j < j1; ++j) {
                        next.prefetch_two_rows();
                        pair(i, j);
                    }
                }
            }
        }
    }
}

}  // namespace

void add_two_electron_terms(Matrix& out, const double* tensor, const Matrix& density, double exchange_factor) {
    contract<Term::CoulombExchange>(out, tensor, density, exchange_factor);
}

void build_fock_matrix(Matrix& fock, const System& system, const Matrix& density, bool generalized,
                       DftContext* dft) {
    const Matrix& core = *system.hmatrix;
    const Tensor& coulomb = *system.coulomb;
    fock.data = core.data;  // same size: no reallocation
    fock.rows = core.rows;
    fock.cols = core.cols;
    const double x = exchange_factor(generalized);

    if (dft == nullptr) {
        contract<Term::CoulombExchange>(fock, coulomb.data.data(), density, x);
    } else {
        contract<Term::Coulomb>(fock, coulomb.data.data(), density, 0.0);
        const double alpha = dft->exact_exchange_fraction;
        if (alpha > 0.0) contract<Term::Exchange>(fock, coulomb.data.data(), density, alpha * x);
        build_xc_matrix(*dft, system.handle.get(), system.nbf, density);
        for (std::size_t k = 0; k < fock.data.size(); ++k) fock.data[k] += dft->xc_matrix.data[k];
    }
    symmetrize_matrix(fock);
}

}  // namespace vemo

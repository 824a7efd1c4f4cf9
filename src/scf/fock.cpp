#include "scf/fock.h"

#include <cstddef>
#include <cstring>

#include "scf/diis.h"
#include "scf/functional.h"
#include "scf/xc_matrix.h"

namespace vemo {

namespace {

// The contractions walk the tensor a, c, b, d (d innermost): for a fixed (c, d) the terms arrive in
// the order of (a, b), as in a plain a, b, c, d loop, while the Coulomb operand T[a][c][b][*] is read
// as one contiguous n x n block, the exchange operand T[a][b][c][*] comes from the slab T[a] that the
// Coulomb walk has just brought into cache, and row c of F stays in the first-level cache. Zero density
// elements (the spin-forbidden blocks of a generalized density) contribute nothing and are skipped, so
// their integrals are never read. Each element of F receives exactly the terms of the plain loop in the
// same order; only the order of the independent d lanes is changed (two at a time, and two b terms
// per pass over the row of F).

enum class Term { CoulombExchange, Coulomb, Exchange };

using Lanes = double __attribute__((vector_size(16)));

inline Lanes load(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(double* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

// The contribution of one density element to one element of F.
template <Term kind>
inline double term(double dab, double direct, double exchange, double x) {
    if constexpr (kind == Term::CoulombExchange) return dab * (direct - x * exchange);
    if constexpr (kind == Term::Coulomb) return dab * direct;
    return x * dab * exchange;  // subtracted
}
template <Term kind>
inline Lanes term(Lanes dab, Lanes direct, Lanes exchange, Lanes x) {
    if constexpr (kind == Term::CoulombExchange) return dab * (direct - x * exchange);
    if constexpr (kind == Term::Coulomb) return dab * direct;
    return x * dab * exchange;
}
template <Term kind>
inline double accumulate(double f, double t) {
    return kind == Term::Exchange ? f - t : f + t;
}
template <Term kind>
inline Lanes accumulate(Lanes f, Lanes t) {
    if constexpr (kind == Term::Exchange) return f - t;
    return f + t;
}

// Row f (n values) receives the terms of density elements b1 and then b2 (operands p1/q1, p2/q2).
template <Term kind>
void add_two_terms(double* f, std::size_t n, double x, double d1, const double* p1, const double* q1, double d2,
                   const double* p2, const double* q2) {
    const Lanes vx = {x, x}, v1 = {d1, d1}, v2 = {d2, d2};
    std::size_t d = 0;
    for (; d + 2 <= n; d += 2) {
        Lanes acc = load(f + d);
        acc = accumulate<kind>(acc, term<kind>(v1, load(p1 + d), load(q1 + d), vx));
        acc = accumulate<kind>(acc, term<kind>(v2, load(p2 + d), load(q2 + d), vx));
        store(f + d, acc);
    }
    for (; d < n; ++d) {
        f[d] = accumulate<kind>(f[d], term<kind>(d1, p1[d], q1[d], x));
        f[d] = accumulate<kind>(f[d], term<kind>(d2, p2[d], q2[d], x));
    }
}

template <Term kind>
void add_one_term(double* f, std::size_t n, double x, double d1, const double* p1, const double* q1) {
    const Lanes vx = {x, x}, v1 = {d1, d1};
    std::size_t d = 0;
    for (; d + 2 <= n; d += 2) store(f + d, accumulate<kind>(load(f + d), term<kind>(v1, load(p1 + d), load(q1 + d), vx)));
    for (; d < n; ++d) f[d] = accumulate<kind>(f[d], term<kind>(d1, p1[d], q1[d], x));
}

// F[c][d] (+ or -)= the terms of every a, b with D[a][b] != 0; x is the exchange factor of the
// combined term and the scaled factor of the exchange-only term.
template <Term kind>
void contract(Matrix& fock, const Tensor& coulomb, const Matrix& density, double x) {
    const std::size_t n = fock.rows;
    const double* tensor = coulomb.data.data();
    for (std::size_t a = 0; a < n; ++a) {
        const double* d_row = density.row(a);
        const double* slab = tensor + a * n * n * n;
        for (std::size_t c = 0; c < n; ++c) {
            double* f = fock.row(c);
            auto direct = [&](std::size_t b) { return slab + (c * n + b) * n; };
            auto exchange = [&](std::size_t b) { return slab + (b * n + c) * n; };
            std::size_t pending = n;  // a nonzero b waiting for a partner
            for (std::size_t b = 0; b < n; ++b) {
                if (d_row[b] == 0.0) continue;
                if (pending == n) {
                    pending = b;
                    continue;
                }
                add_two_terms<kind>(f, n, x, d_row[pending], direct(pending), exchange(pending), d_row[b], direct(b),
                                    exchange(b));
                pending = n;
            }
            if (pending != n) add_one_term<kind>(f, n, x, d_row[pending], direct(pending), exchange(pending));
        }
    }
}

}  // namespace

void build_fock_matrix(Matrix& fock, const System& system, const Matrix& density, bool generalized,
                       DftContext* dft) {
    const Matrix& core = *system.hmatrix;
    const Tensor& coulomb = *system.coulomb;
    fock.data = core.data;  // same size: no reallocation
    fock.rows = core.rows;
    fock.cols = core.cols;
    const double x = exchange_factor(generalized);

    if (dft == nullptr) {
        contract<Term::CoulombExchange>(fock, coulomb, density, x);
    } else {
        contract<Term::Coulomb>(fock, coulomb, density, 0.0);
        const double alpha = dft->exact_exchange_fraction;
        if (alpha > 0.0) contract<Term::Exchange>(fock, coulomb, density, alpha * x);
        build_xc_matrix(*dft, system.handle.get(), system.nbf, density);
        for (std::size_t k = 0; k < fock.data.size(); ++k) fock.data[k] += dft->xc_matrix.data[k];
    }
    symmetrize_matrix(fock);
}

}  // namespace vemo

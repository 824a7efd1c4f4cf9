#pragma once
// The molecular spin-orbital integrals of the correlated methods: the spin expansion of a restricted
// reference, the one-electron matrix C^T h C and the four-index transformation of the two-electron
// integrals (physicists' order <pq|rs> throughout).
//
// Spin-orbital numbering after the expansion of a restricted reference with n spatial functions:
// atomic-orbital index mu is basis function mu with alpha spin and mu + n the same function with beta
// spin; molecular spin-orbital 2p is spatial orbital p with alpha spin and 2p + 1 with beta spin. The
// atomic-orbital arrays are expanded by spin_expand_matrix and spin_expand_two_electron (system/system.h).

#include <cstddef>
#include <string_view>

#include "core/matrix.h"

namespace vemo {

inline bool is_zero(double x) { return x == 0.0; }
inline bool is_zero(const Dual& x) { return x.value == 0.0 && x.derivative == 0.0; }

// C_so (2n x 2n): C_so[mu][2p] = C_so[mu + n][2p + 1] = C[mu][p], zero elsewhere; real or dual.
template <class T>
BasicMatrix<T> spin_expand_coefficients(const BasicMatrix<T>& coefficients) {
    const std::size_t n = coefficients.rows;
    BasicMatrix<T> expanded(2 * n, 2 * n);
    for (std::size_t mu = 0; mu < n; ++mu) {
        for (std::size_t p = 0; p < n; ++p) {
            expanded(mu, 2 * p) = coefficients(mu, p);
            expanded(mu + n, 2 * p + 1) = coefficients(mu, p);
        }
    }
    return expanded;
}

// The molecular spin-orbital integrals of a restricted reference from the spatial ones (n^4, physicists'
// order): g_so[2p + a][2q + b][2r + a][2s + b] = g[p][q][r][s] for spins a, b (electron 1 on p and r,
// electron 2 on q and s), zero everywhere else; real or dual. Transforming the spatial tensor first and
// expanding it afterwards gives the spin-blocked transformation's integrals up to rounding, with a
// sixteenth of the transformation's memory and a thirty-second of its work.
template <class T>
BasicTensor<T> spin_expand_molecular_two_electron(const BasicTensor<T>& spatial) {
    const std::size_t n = spatial.shape.empty() ? 0 : spatial.shape[0];
    const std::size_t m = 2 * n;
    BasicTensor<T> out({m, m, m, m});
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = 0; q < n; ++q)
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t s = 0; s < n; ++s) {
                    const T value = spatial(p, q, r, s);
                    for (std::size_t a = 0; a < 2; ++a)
                        for (std::size_t b = 0; b < 2; ++b) out(2 * p + a, 2 * q + b, 2 * r + a, 2 * s + b) = value;
                }
    return out;
}

// eps_so (2n): eps_so[2p] = eps_so[2p + 1] = eps[p].
Vector spin_expand_energies(const Vector& orbital_energies);

// C^T h C for a square h and a square coefficient matrix C of the same size, real or dual: the direct
// double sum result[p][q] = sum_mu sum_nu (C[mu][p] C[nu][q]) h[mu][nu], mu outer and nu inner, each term
// added to a running sum that starts at zero (no half-transformed matrix, so every element is rounded
// the same way whatever the size). A zero C[mu][p] (the empty spin block of a restricted reference)
// adds only zeros and is skipped.
template <class T>
BasicMatrix<T> transform_one_electron(const BasicMatrix<T>& h, const BasicMatrix<T>& coefficients) {
    const std::size_t n = coefficients.rows;
    BasicMatrix<T> result(n, n);
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t q = 0; q < n; ++q) {
            T sum{};
            for (std::size_t mu = 0; mu < n; ++mu) {
                const T c_mu = coefficients(mu, p);
                if (is_zero(c_mu)) continue;
                const T* h_row = h.row(mu);
                for (std::size_t nu = 0; nu < n; ++nu) sum += (c_mu * coefficients(nu, q)) * h_row[nu];
            }
            result(p, q) = sum;
        }
    }
    return result;
}

// The largest n the four-index transformations take: every quarter is a matrix product whose widest
// operand has n^3 columns, and 1290^3 is the last cube below 2^31, the linear-algebra library's limit.
inline constexpr std::size_t kLargestTransformOrder = 1290;

// out[p][q][r][s] = sum C[mu][p] C[nu][q] C[la][r] C[si][s] in[mu][nu][la][si] for an n^4 `in` and an
// n x n C. `out` must hold n^4 elements (its extents are the caller's); it is overwritten. Four quarter
// transformations, each a matrix product, with one scratch tensor of n^4 elements. Throws OutOfMemory
// when n^4 doubles cannot be addressed.
void transform_integrals(Tensor& out, const Tensor& in, const Matrix& coefficients);

// The same for the first `rows` orbitals of the first index only: out[p][q][r][s] for p < rows, with
// extents {rows, n, n, n}; the work and the scratch shrink by rows / n. Checks the memory of the result
// and its scratch first.
Tensor transform_integrals(const Tensor& in, const Matrix& coefficients, std::size_t rows);

// The extent n of an n^4 `in` for a transformation of its first `rows` orbitals (clamped to n), after
// the checks that n is within kLargestTransformOrder (OutOfMemory otherwise) and that `arrays` arrays of
// rows n^3 doubles fit in memory (require_memory, naming `what`).
std::size_t checked_transform_order(const Tensor& in, std::size_t& rows, double arrays, std::string_view what);

// One quarter of the transformation on raw arrays: index 0 to 3 is the position of the index that is
// transformed, out = beta * out + sum_m C[m][p] in[..m..]. The first index of `out` runs over `rows`
// orbitals (the first `rows` columns of C when it is the one transformed), that of `in` over n for the
// first quarter and over `rows` for the others. With beta = 1 a quarter adds to `out`, which the product
// rule of a differentiated transformation needs. `in` and `out` must not overlap.
void transform_quarter(int index, std::size_t n, const double* c, const double* in, double* out, double beta = 0.0,
                       std::size_t rows = 0);

}  // namespace vemo

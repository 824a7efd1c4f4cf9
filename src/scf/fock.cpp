#include "scf/fock.h"

#include <cstddef>

#include "scf/diis.h"
#include "scf/functional.h"
#include "scf/xc_matrix.h"

namespace vemo {

namespace {

// The contractions walk the tensor a, c, b, d (d innermost): for a fixed (c, d) the terms arrive in
// the order of (a, b), as in a plain a, b, c, d loop, while the Coulomb operand T[a][c][b][*] is read
// as one contiguous n x n block and row c of F stays in the first-level cache. Zero density elements
// (the spin-forbidden blocks of a generalized density) contribute nothing and are skipped, so their
// integrals are never read.

// F[c][d] += D[a][b] (T[a][c][b][d] - x T[a][b][c][d]): Coulomb and exchange in one pass.
void add_coulomb_exchange(Matrix& fock, const Tensor& coulomb, const Matrix& density, double x) {
    const std::size_t n = fock.rows;
    const double* tensor = coulomb.data.data();
    for (std::size_t a = 0; a < n; ++a) {
        const double* d_row = density.row(a);
        for (std::size_t c = 0; c < n; ++c) {
            double* __restrict f = fock.row(c);
            for (std::size_t b = 0; b < n; ++b) {
                const double dab = d_row[b];
                if (dab == 0.0) continue;
                const double* __restrict direct = tensor + ((a * n + c) * n + b) * n;
                const double* __restrict exchange = tensor + ((a * n + b) * n + c) * n;
                for (std::size_t d = 0; d < n; ++d) f[d] += dab * (direct[d] - x * exchange[d]);
            }
        }
    }
}

// F[c][d] += D[a][b] T[a][c][b][d].
void add_coulomb(Matrix& fock, const Tensor& coulomb, const Matrix& density) {
    const std::size_t n = fock.rows;
    const double* tensor = coulomb.data.data();
    for (std::size_t a = 0; a < n; ++a) {
        const double* d_row = density.row(a);
        for (std::size_t c = 0; c < n; ++c) {
            double* __restrict f = fock.row(c);
            for (std::size_t b = 0; b < n; ++b) {
                const double dab = d_row[b];
                if (dab == 0.0) continue;
                const double* __restrict direct = tensor + ((a * n + c) * n + b) * n;
                for (std::size_t d = 0; d < n; ++d) f[d] += dab * direct[d];
            }
        }
    }
}

// F[c][d] -= factor D[a][b] T[a][b][c][d].
void subtract_exchange(Matrix& fock, const Tensor& coulomb, const Matrix& density, double factor) {
    const std::size_t n = fock.rows;
    const double* tensor = coulomb.data.data();
    for (std::size_t a = 0; a < n; ++a) {
        const double* d_row = density.row(a);
        for (std::size_t c = 0; c < n; ++c) {
            double* __restrict f = fock.row(c);
            for (std::size_t b = 0; b < n; ++b) {
                const double dab = d_row[b];
                if (dab == 0.0) continue;
                const double* __restrict exchange = tensor + ((a * n + b) * n + c) * n;
                for (std::size_t d = 0; d < n; ++d) f[d] -= factor * dab * exchange[d];
            }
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
        add_coulomb_exchange(fock, coulomb, density, x);
    } else {
        add_coulomb(fock, coulomb, density);
        const double alpha = dft->exact_exchange_fraction;
        if (alpha > 0.0) subtract_exchange(fock, coulomb, density, alpha * x);
        build_xc_matrix(*dft, system.handle.get(), system.nbf, density);
        for (std::size_t k = 0; k < fock.data.size(); ++k) fock.data[k] += dft->xc_matrix.data[k];
    }
    symmetrize_matrix(fock);
}

}  // namespace vemo

/*
 * Combines the density, an energy-weighted density and the derivative integrals into a table with
 * one row per atom, and prints such a table. The gradient starts as the nuclear repulsion part;
 * for each atom and axis the matching slice of each derivative tensor is then contracted and
 * added. The report works on a finished matrix, so it serves analytic and numerical gradients
 * alike.
 */
#include "scf/gradient.h"

#include <cstddef>

#include "core/format.h"
#include "scf/fock.h"
#include "scf/nuclear.h"

namespace vemo {

namespace {

// W[i][j] = sum_{k < nocc} (eps_k occ) C[i][k] C[j][k].
Matrix energy_weighted_density(const Matrix& coefficients, const Vector& orbital_energies,
                               const Occupation& occupation) {
    const std::size_t n = coefficients.rows;
    Matrix weighted(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* ci = coefficients.row(i);
        for (std::size_t j = 0; j < n; ++j) {
            const double* cj = coefficients.row(j);
            double sum = 0.0;
            for (std::size_t k = 0; k < occupation.nocc; ++k) {
                // Only the first nocc orbitals enter; the energies are ascending, so these are the
                // lowest ones.
                sum += orbital_energies[k] * occupation.factor * ci[k] * cj[k];
            }
            weighted(i, j) = sum;
        }
    }
    return weighted;
}

// sum_ij A[i][j] B[i][j] over one n x n slice of a derivative tensor.
double contract_slice(const Matrix& a, const double* slice) {
    double sum = 0.0;
    // The flat walk relies on the slice having the same element order and count as the matrix.
    for (std::size_t k = 0; k < a.data.size(); ++k) sum += a.data[k] * slice[k];
    return sum;
}

// sum over i, j, p, q (q innermost) of 1/2 D_ij D_pq (T[i][p][j][q] - x T[i][j][p][q]) for one slice T
// of the two-electron derivative tensor. Zero density elements add nothing and are skipped.
double two_electron_term(const Matrix& density, const double* slice, double x) {
    const std::size_t n = density.rows;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const double half = 0.5 * density(i, j);
            // A zero element skips the whole n x n inner sum.
            if (half == 0.0) continue;
            for (std::size_t p = 0; p < n; ++p) {
                const double* d_row = density.row(p);
                // With n = 2, i = 1, p = 0, j = 1 the Coulomb row starts at 10 and the exchange
                // row at 12; q is the last index of both, so both are read contiguously.
                const double* coulomb = slice + ((i * n + p) * n + j) * n;
                const double* exchange = slice + ((i * n + j) * n + p) * n;
                for (std::size_t q = 0; q < n; ++q) sum += half * d_row[q] * (coulomb[q] - x * exchange[q]);
            }
        }
    }
    return sum;
}

}  // namespace

// Coefficients, energies and density must come from the same final diagonalisation, because the
// weighted density is rebuilt from the first two.
Matrix hartree_fock_gradient(const System& system, const Matrix& coefficients, const Matrix& density,
                             const Vector& orbital_energies, const Occupation& occupation, bool generalized) {
    Matrix gradient = nuclear_repulsion_gradient(system);
    const Matrix weighted = energy_weighted_density(coefficients, orbital_energies, occupation);
    const std::size_t n = density.rows;
    const std::size_t one_electron = n * n;
    const std::size_t two_electron = one_electron * one_electron;
    const double x = exchange_factor(generalized);
    // These tensors must be present; run_hartree_fock requests them whenever an analytic gradient
    // is asked for.
    const double* core_d1 = system.hmatrix_d1->data.data();
    const double* overlap_d1 = system.overlap_d1->data.data();
    const double* coulomb_d1 = system.coulomb_d1->data.data();
    for (std::size_t atom = 0; atom < gradient.rows; ++atom) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            // Atom 1, axis 2 gives k = 5; with n = 2 its slices start at 20 in the one-electron
            // tensors and at 80 in the two-electron tensor.
            const std::size_t k = 3 * atom + axis;
            const double core = contract_slice(density, core_d1 + k * one_electron);
            // This term stands in for the change of the orbitals under the orthonormality
            // constraint, so no coefficient derivatives are needed.
            const double overlap = -contract_slice(weighted, overlap_d1 + k * one_electron);
            const double two = two_electron_term(density, coulomb_d1 + k * two_electron, x);
            gradient(atom, axis) += overlap + (core + two);
        }
    }
    return gradient;
}

void print_gradient_report(Io& io, std::string_view method, std::string_view kind, const Matrix& gradient) {
    Report header(io);
    header << "\n" << method << " " << kind << " NUCLEAR ENERGY GRADIENT\n";
    header.flush();
    for (std::size_t atom = 0; atom < gradient.rows; ++atom) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            Report value(io);
            value << format_fixed(gradient(atom, axis), 14, 20) << (axis == 2 ? "\n" : " ");
            value.flush();
        }
    }
}

}  // namespace vemo

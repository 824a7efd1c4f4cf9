#pragma once
// The Fock (or Kohn-Sham) matrix of one SCF iteration from a density matrix: the core Hamiltonian plus
// the Coulomb and exchange contractions of the System's two-electron integrals, and for a
// density-functional run the exchange-correlation matrix on the molecular grid.

#include "core/matrix.h"
#include "system/system.h"

namespace vemo {

struct DftContext;

// Exchange factor of the two kinds of run: the restricted density counts both spins of each doubly
// occupied orbital, the generalized one is a spin-orbital density.
inline constexpr double kRestrictedExchangeFactor = 0.5;
inline constexpr double kGeneralizedExchangeFactor = 1.0;
inline double exchange_factor(bool generalized) {
    return generalized ? kGeneralizedExchangeFactor : kRestrictedExchangeFactor;
}

// Overwrites `fock` (n x n, n = the order of the System's hmatrix, which must be present together with
// coulomb) with H + J - x K for the density `density`:
//   J_cd = sum_ab D_ab <ac|bd>,  K_cd = sum_ab D_ab <ab|cd>,
// then makes it exactly symmetric. Without a context this is Hartree-Fock: it allocates nothing and
// cannot fail. With a context, exact exchange is scaled by the context's exact-exchange fraction
// (skipped unless it is greater than 0) and the exchange-correlation matrix of this density is built
// into the context (its xc_matrix and xc_energy) and added; its errors propagate.
void build_fock_matrix(Matrix& fock, const System& system, const Matrix& density, bool generalized,
                       DftContext* dft = nullptr);

// out[c][d] += sum_ab P[a][b] (<ac|bd> - x <ab|cd>) for an n x n x n x n tensor in physicists' order
// (the two-electron integrals or one coordinate's slice of their derivatives), each element's terms
// added in the order a, then b. Zero elements of P are skipped.
void add_two_electron_terms(Matrix& out, const double* tensor, const Matrix& density, double exchange_factor);

}  // namespace vemo

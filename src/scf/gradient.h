#pragma once
// The analytic nuclear gradient of a converged Hartree-Fock energy from the first-derivative
// integrals of the System, and the gradient report.

#include <string_view>

#include "core/io.h"
#include "core/matrix.h"
#include "scf/hartree_fock.h"
#include "system/system.h"

namespace vemo {

// dE/dR_k = dE_nuc/dR_k + sum D h'_k - sum W S'_k + 1/2 sum D_ij D_pq [(ij|pq)'_k - x (ip|jq)'_k]
// with the energy-weighted density W = sum_{k < nocc} eps_k occ C_ik C_jk; natoms x 3 (hartree/bohr).
// The System must hold hmatrix_d1, overlap_d1 and coulomb_d1 (in the basis of the run).
Matrix hartree_fock_gradient(const System& system, const Matrix& coefficients, const Matrix& density,
                             const Vector& orbital_energies, const Occupation& occupation, bool generalized);

// "\n" + method + " " + kind + " NUCLEAR ENERGY GRADIENT\n", then the three components of each atom in
// the fixed format (14 decimals, width 20), each with its separator (" " after x and y, "\n" after z)
// one message.
void print_gradient_report(Io& io, std::string_view method, std::string_view kind, const Matrix& gradient);

}  // namespace vemo

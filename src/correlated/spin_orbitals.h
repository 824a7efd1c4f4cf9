#pragma once
// The molecular spin-orbital quantities of a Hartree-Fock reference that both correlated targets read.
//
// A restricted reference (spatial orbitals, n = nbf) is spread over two spin blocks first; a generalized
// reference already lives in the spin-orbital basis of 2 nbf functions and is used as it is.

#include <cstddef>

#include "core/matrix.h"
#include "scf/hartree_fock.h"

namespace vemo {

// The number of molecular spin-orbitals: twice the coefficient rows of a restricted reference, the rows
// themselves for a generalized one.
std::size_t spin_orbital_count(const HartreeFockResult& reference, bool restricted);

// h_MO = C_so^T h_so C_so from the core Hamiltonian of the reference's System.
Matrix molecular_one_electron_integrals(const HartreeFockResult& reference, bool restricted);

// g_MO[p][q][r][s] = <pq|rs> over molecular spin-orbitals. A restricted reference's spatial tensor is
// transformed first and spread over the spins afterwards: at the peak the result of nso^4 doubles and
// the spatial result (a sixteenth of it) are alive; a generalized reference's tensor is transformed as it
// is, with one scratch tensor of nso^4 doubles next to the result.
Tensor molecular_two_electron_integrals(const HartreeFockResult& reference, bool restricted);

// The orbital energy of every spin-orbital, ascending.
Vector spin_orbital_energies(const HartreeFockResult& reference, bool restricted);

}  // namespace vemo

#pragma once
// The molecular-orbital quantities of a Hartree-Fock reference that both correlated targets read.
//
// The kernels work over the reference's own orbitals: the spatial orbitals of a restricted reference
// (n = nbf; a determinant pairs an alpha and a beta string over them) and the spin-orbitals of a
// generalized reference, which already lives in the spin-orbital basis of 2 nbf functions. The
// spin-orbital arrays of a restricted reference (spin-orbital 2p + a = spatial orbital p with spin a)
// are the form of the Slater-Condon rules over determinant lists.

#include <cstddef>

#include "core/matrix.h"
#include "scf/hartree_fock.h"

namespace vemo {

// The number of molecular spin-orbitals: twice the coefficient rows of a restricted reference, the rows
// themselves for a generalized one.
std::size_t spin_orbital_count(const HartreeFockResult& reference, bool restricted);

// h_MO = C^T h C over the reference's own orbitals, from the core Hamiltonian of its System.
Matrix orbital_one_electron_integrals(const HartreeFockResult& reference);

// <pq|rs> over the reference's own orbitals for p < rows (extents {rows, n, n, n}): all of them with
// rows = n, or only those with an occupied first index, which is all that a second-order energy reads.
Tensor orbital_two_electron_integrals(const HartreeFockResult& reference, std::size_t rows);

// g_MO[p][q][r][s] = <pq|rs> over molecular spin-orbitals (nso^4). A restricted reference's spatial
// tensor is transformed first and spread over the spins afterwards; a generalized reference's tensor is
// transformed as it is, with one scratch tensor of nso^4 doubles next to the result.
Tensor molecular_two_electron_integrals(const HartreeFockResult& reference, bool restricted);

// The orbital energy of every spin-orbital, ascending.
Vector spin_orbital_energies(const HartreeFockResult& reference, bool restricted);

}  // namespace vemo

#pragma once
// The symmetries of the Hamiltonian of a set of orbital integrals that a determinant basis carries, found
// from the integrals that vanish.
//
// Two kinds map every determinant onto itself (up to a sign) and so split any determinant space into
// blocks that the Hamiltonian never couples:
// - Components: when no integral moves an electron between two sets of orbitals (h_pq and <pq|rs>
//   vanish unless p, r and q, s lie in one set each), the number of electrons in each set is conserved.
//   The spin-orbitals of a generalized reference whose orbitals are all pure alpha or pure beta fall
//   into two components, and their electron counts are the numbers of alpha and beta electrons.
// - Sign symmetries: an operation that changes the sign of some orbitals and keeps every integral
//   (the reflections and rotations of the molecule's point group that leave each orbital a multiple
//   of itself). The labels of a determinant's orbitals under all of them, combined, are conserved.
//   They are the solutions over GF(2) of x_p + x_q + x_r + x_s = 0 for every <pq|rs> that does not
//   vanish and x_p + x_q = 0 for every h_pq.
// A third kind permutes orbitals of equal Fock energy (the two components of a degenerate pair, the
// spins of a closed-shell generalized reference) and is not found here; `exchanges_possible` says
// when such a permutation, or a symmetry that holds only nearly, can exist.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/matrix.h"

namespace vemo {

struct OrbitalSymmetry {
    std::vector<std::uint32_t> component;  // per orbital, 0 ... components - 1
    std::size_t components = 1;
    std::vector<std::uint64_t> label;  // per orbital; bit k: orbital changes sign under sign symmetry k
    // Some symmetry may be left that keeps determinant blocks apart but is not one of the above: two
    // orbitals of equal Fock energy, or integrals small enough to hide a symmetry that holds nearly.
    bool exchanges_possible = false;
};

// The symmetries of the integrals h (n x n) and g (<pq|rs>, n^4) over n orbitals, of which the first
// `occupied` are occupied in the reference: spatial orbitals filled twice (`restricted`) or
// spin-orbitals filled once. An integral counts as vanishing below 1e-12 of the largest one.
OrbitalSymmetry orbital_symmetry(const Matrix& h, const Tensor& g, std::size_t occupied, bool restricted);

}  // namespace vemo

#pragma once
// Analytic nuclear gradients of the correlated energies by forward-mode dual numbers: for every nuclear
// coordinate k = 3 atom + axis the chain from the atomic-orbital integrals to the energy is evaluated
// once more with {value, d/dx_k} pairs. The seeds are the first-derivative integrals of the reference's
// System and the coefficient and orbital-energy derivatives of its coupled-perturbed response, so the
// reference must have been run with an analytic gradient and a response.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/matrix.h"
#include "correlated/determinants.h"
#include "input/options.h"
#include "scf/hartree_fock.h"

namespace vemo {

// The reference options of a correlated target: a copy of `options`; with an analytic gradient the
// copy asks for an analytic Hartree-Fock gradient and, when it has none, for a response with the
// default settings (threshold 1e-8, 100 iterations, DIIS 8), so that the reference carries the
// derivative integrals and the response the passes read.
HartreeFockOptions correlated_reference_options(const HartreeFockOptions& options, bool analytic_gradient);

// The gradient (natoms x 3, hartree/bohr) of the CI state whose normalised eigenvector over
// `determinants` is `state`: the nuclear repulsion gradient plus c^T (dH/dx_k) c for every coordinate.
Matrix configuration_interaction_gradient(const HartreeFockResult& reference, const DeterminantList& determinants,
                                          const Vector& state);

// The dual integrals of the Moller-Plesset pass for coordinate k: the molecular spin-orbital integrals,
// the orbital energies of the spin-orbitals and the rebuilt one-electron matrix (`nocc` occupied
// spin-orbitals), each with its derivative.
struct MollerPlessetDualIntegrals {
    DualMatrix h;
    DualTensor g_mo;
    std::vector<Dual> orbital_energies;
};
MollerPlessetDualIntegrals moller_plesset_dual_integrals(const HartreeFockResult& reference, std::size_t k,
                                                         std::size_t nocc);

// The derivatives dE(m) of the Moller-Plesset order energies E(m), m = 2 ... order (element m - 2 of the
// result, natoms x 3 each), by the Rayleigh-Schroedinger recursion in dual arithmetic over the
// determinant space of the energy, without the Hamiltonian matrix.
std::vector<Matrix> moller_plesset_gradients(const HartreeFockResult& reference, const ExcitationSpace& space,
                                             std::uint32_t order);

}  // namespace vemo

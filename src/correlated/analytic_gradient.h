#pragma once
// Analytic nuclear gradients of the correlated energies by forward-mode dual numbers: for every nuclear
// coordinate k = 3 atom + axis the chain from the atomic-orbital integrals to the energy is evaluated
// once more with {value, d/dx_k} pairs. The seeds are the first-derivative integrals of the reference's
// System and the coefficient and orbital-energy derivatives of its coupled-perturbed response, so the
// reference must have been run with an analytic gradient and a response.
//
// The Hamiltonian is linear in the molecular-orbital integrals, so the derivative part of every element
// and of every product H c is that of the derivative integrals: the passes differentiate the integrals
// in dual arithmetic and run the determinant kernels on their derivative parts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/matrix.h"
#include "correlated/determinants.h"
#include "correlated/hamiltonian_product.h"
#include "correlated/perturbation.h"
#include "input/options.h"
#include "scf/hartree_fock.h"

namespace vemo {

// The reference options of a correlated target: a copy of `options`; with an analytic gradient the
// copy asks for an analytic Hartree-Fock gradient and, when it has none, for a response with the
// default settings (threshold 1e-8, 100 iterations, DIIS 8), so that the reference carries the
// derivative integrals and the response the passes read.
HartreeFockOptions correlated_reference_options(const HartreeFockOptions& options, bool analytic_gradient);

// The derivatives along coordinate k of the molecular-orbital quantities over the reference's own
// orbitals (the spatial orbitals of a restricted reference, the spin-orbitals of a generalized one):
// C^T h C, the integrals <pq|rs> for p < rows and the orbital energies.
struct OrbitalDerivatives {
    Matrix h;
    Tensor g;
    Vector orbital_energies;
};
OrbitalDerivatives orbital_derivatives(const HartreeFockResult& reference, std::size_t k, std::size_t rows);

// The gradient (natoms x 3, hartree/bohr) of the CI state whose normalised eigenvector over the
// spin-orbital `determinants` is `state`: the nuclear repulsion gradient plus c^T (dH/dx_k) c for every
// coordinate, with dH the Slater-Condon elements of all pairs over the derivative integrals (the
// elements are linear in the integrals; a restricted reference's spatial integrals are read through
// spin-blocked views).
Matrix configuration_interaction_gradient(const HartreeFockResult& reference, const DeterminantList& determinants,
                                          const Vector& state);

// The same gradient from the expectation value <c|H'|c> of the Hamiltonian of given derivative
// integrals (one-electron matrix and every two-electron integral over the reference's own orbitals)
// in the state, as the product engine evaluates it.
Matrix configuration_interaction_gradient(const HartreeFockResult& reference,
                                          const std::function<double(const Matrix&, const Tensor&)>& expectation);

// The derivatives dE(m) of the Moller-Plesset order energies E(m), m = 2 ... order (element m - 2 of the
// result, natoms x 3 each), by the recursion in dual arithmetic over the space of the energy, from the
// energy's own integrals (`value`, two-electron integrals for the first `rows` orbitals of the first
// index) and, per coordinate, their derivatives.
std::vector<Matrix> moller_plesset_gradients(const HartreeFockResult& reference, const DeterminantSpace& space,
                                             std::uint32_t order, const SeriesIntegrals& value, std::size_t rows);

}  // namespace vemo

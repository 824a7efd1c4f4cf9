#pragma once
// The configuration_interaction target: a Hartree-Fock reference, its molecular-orbital integrals, the
// determinant space of the requested excitation levels and the lowest states of the Hamiltonian in it:
// the complete spectrum of the dense matrix for a small space, the states up to the highest one a
// derivative names by an iterative eigensolver over the product engine otherwise.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/io.h"
#include "core/matrix.h"
#include "input/options.h"
#include "scf/hartree_fock.h"

namespace vemo {

struct ConfigurationInteractionResult {
    HartreeFockResult reference;
    // ndet x nstates; column s is state s, row I determinant I of the space (the spin-orbital list of
    // the levels in the given order). All ndet states for a small space; otherwise the states 0 ... the
    // highest that the gradient or the Hessian names (state 0 alone without them).
    Matrix eigenvectors;
    Vector energies;                // nstates state energies, ascending, nuclear repulsion included (hartree)
    std::vector<Matrix> gradients;  // zero or one natoms x 3 matrix
    std::vector<Matrix> hessians;   // zero or one 3N x 3N matrix
};

// Runs the target. Throws InvalidInput for an empty level list, a level of 0 or a level listed more than
// once (before anything else) and for a derivative state beyond the space, LapackError when the
// diagonalisation fails, and every error of the reference run unchanged. Without `print` nothing is
// written to standard output.
ConfigurationInteractionResult run_configuration_interaction(Io& io, const ConfigurationInteractionOptions& options,
                                                             bool print);
// The same, computing at least the states 0 ... highest_state (a rerun of a finite difference, whose
// options name no state, asks for the state of the derivative).
ConfigurationInteractionResult run_configuration_interaction(Io& io, const ConfigurationInteractionOptions& options,
                                                             bool print, std::uint32_t highest_state);

// The spaces at which the target leaves the dense matrix for the iterative eigensolver: more
// determinants than this in the spin-orbital list.
inline constexpr std::size_t kDenseCiLimit = 400;

}  // namespace vemo

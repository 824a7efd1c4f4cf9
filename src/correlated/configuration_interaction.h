#pragma once
// The configuration_interaction target: a Hartree-Fock reference, its integrals over molecular
// spin-orbitals, the determinant space of the requested excitation levels, the Hamiltonian matrix in it
// and its complete spectrum.

#include <vector>

#include "core/io.h"
#include "core/matrix.h"
#include "input/options.h"
#include "scf/hartree_fock.h"

namespace vemo {

struct ConfigurationInteractionResult {
    HartreeFockResult reference;
    Matrix eigenvectors;           // ndet x ndet; column s is state s, row I determinant I of the space
    Vector energies;               // ndet state energies, ascending, nuclear repulsion included (hartree)
    std::vector<Matrix> gradients;  // zero or one natoms x 3 matrix
    std::vector<Matrix> hessians;   // zero or one 3N x 3N matrix
};

// Runs the target. Throws InvalidInput for an empty or zero excitation level (before anything else) and
// for a derivative state beyond the space, LapackError when the diagonalisation fails, and every error
// of the reference run unchanged. Without `print` nothing is written to standard output.
ConfigurationInteractionResult run_configuration_interaction(Io& io, const ConfigurationInteractionOptions& options,
                                                             bool print);

}  // namespace vemo

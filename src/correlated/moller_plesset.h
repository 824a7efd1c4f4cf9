#pragma once
// The moller_plesset target: Moller-Plesset perturbation theory of any order >= 2 on a Hartree-Fock
// reference, as a Rayleigh-Schroedinger recursion in the space of all excitation levels up to the order.

#include <vector>

#include "core/io.h"
#include "core/matrix.h"
#include "input/options.h"
#include "scf/hartree_fock.h"

namespace vemo {

struct MollerPlessetResult {
    HartreeFockResult reference;
    std::vector<double> energy;     // exactly one value: E_HF + E(2) + ... + E(order) (hartree)
    std::vector<Matrix> gradients;  // zero or one natoms x 3 matrix
    std::vector<Matrix> hessians;   // zero or one 3N x 3N matrix
};

// Runs the target and prints the total energy of every order from 2 up. Throws InvalidInput for an
// order below 2 and for a Kohn-Sham reference (a "dft" record in the hartree_fock options), both before
// anything else, and for a zero energy denominator (an occupied and a virtual spin-orbital of the same
// energy), and every error of the reference run unchanged. Without `print` nothing is written to
// standard output.
MollerPlessetResult run_moller_plesset(Io& io, const MollerPlessetOptions& options, bool print);

}  // namespace vemo

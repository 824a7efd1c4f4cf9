#pragma once
// Coupled-perturbed Hartree-Fock response: the first derivatives of the converged orbital coefficients
// and orbital energies with respect to every nuclear coordinate.

#include "core/io.h"
#include "core/matrix.h"
#include "input/options.h"
#include "system/system.h"

namespace vemo {

// The converged reference the response is taken of. The System must hold coulomb, overlap_d1,
// hmatrix_d1 and coulomb_d1. n (the rows of `coefficients`) is twice the spatial basis size in a
// generalized (spin-orbital) run.
struct ResponseReference {
    const System& system;
    const Matrix& coefficients;      // n x n, orbitals in columns, ascending energy
    const Matrix& density;           // n x n
    const Vector& orbital_energies;  // n, ascending
};

struct ResponseResult {
    Tensor coefficient_derivatives;    // [3N][n][n]: dC/dR_k
    Matrix orbital_energy_derivatives;  // 3N x n: d(epsilon_p)/dR_k
};

// Solves the response equations coordinate by coordinate, with one iteration table per coordinate
// when `print` is set. Throws CphfDidNotConverge when a coordinate reaches the iteration limit. With
// no occupied-virtual pair (no virtual orbitals) every coordinate ends converged at its first row:
// its response is the overlap term -S'/2 alone.
ResponseResult solve_cphf(Io& io, const ResponseReference& reference, const ResponseOptions& options, bool print);

}  // namespace vemo

#pragma once
// The hartree_fock target: restricted closed-shell or generalized (spin-orbital) self-consistent
// field on a System built for the purpose, with DIIS, the iteration table and final energies, the
// coefficient, density and Fock matrix files, and the derivative steps that the options request.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/io.h"
#include "core/matrix.h"
#include "input/options.h"
#include "system/system.h"

namespace vemo {

// One converged run. n = nbf restricted, 2 nbf generalized; N = the atom count.
struct HartreeFockResult {
    System system;                   // the System of this run, owned
    Matrix coefficients;             // n x n, column p = orbital p, ascending energies, C^T S C = 1
    Matrix density;                  // n x n, occ C_occ C_occ^T of the last orbitals
    Matrix fock;                     // n x n, the Fock matrix diagonalised last (extrapolated when DIIS was)
    Vector orbital_energies;         // n, ascending (hartree)
    std::vector<double> energy;      // exactly one value: the total energy (hartree)
    std::vector<Matrix> gradients;   // one N x 3 matrix (hartree/bohr) when a gradient was requested
    std::vector<Matrix> hessians;    // one 3N x 3N matrix when a Hessian was requested
    std::optional<Tensor> coefficient_derivatives;   // (3N, n, n) with a response request
    std::optional<Matrix> orbital_energy_derivatives;  // 3N x n with a response request
};

// Checks the options, builds the System, iterates to convergence, prints (when `print` is set) and
// writes the requested files, then runs the requested derivative steps. Throws InvalidInput after the
// check message, OnlyClosedShellSupported for an odd electron count in a restricted run,
// ScfDidNotConverge, LapackError, and every error of the System set-up, the matrix files, the report
// writes and the derivative steps.
HartreeFockResult run_hartree_fock(Io& io, const HartreeFockOptions& options, bool print);

// The option checks, in order; the first failure writes its message and throws InvalidInput.
void check_hartree_fock_options(const HartreeFockOptions& options);

// The check messages on standard error.
void log_scf_iterations();             // "SCF ITERATIONS MUST BE GREATER THAN 0"
void log_scf_threshold();              // "SCF CONVERGENCE THRESHOLD MUST BE GREATER THAN 0"
void log_dft_analytic_gradient();      // "ANALYTIC GRADIENTS ARE NOT SUPPORTED FOR DFT CALCULATIONS"
void log_radial_grid_zero();           // "DFT RADIAL GRID POINTS MUST BE GREATER THAN 0"
void log_angular_grid_unsupported();   // "DFT ANGULAR GRID SIZE IS NOT SUPPORTED. USE 50, 74, 110, 302, 590, OR 974"
void log_functional_conflict();        // "CANNOT SPECIFY BOTH EXCHANGE_CORRELATION AND INDIVIDUAL FUNCTIONALS"
void log_functional_missing();         // "MUST SPECIFY EITHER EXCHANGE_CORRELATION OR EXCHANGE AND/OR CORRELATION FUNCTIONALS"
void log_cphf_iterations();            // "CPHF RESPONSE ITERATIONS MUST BE GREATER THAN 0"
void log_cphf_threshold();             // "CPHF RESPONSE THRESHOLD MUST BE GREATER THAN 0"

// Occupation of a run: nocc occupied (spin) orbitals of occupation `factor` each.
struct Occupation {
    std::size_t nocc = 0;
    double factor = 0.0;
};
// Generalized: N spin orbitals of 1. Restricted: N / 2 orbitals of 2; throws OnlyClosedShellSupported
// for an odd N.
Occupation scf_occupation(std::uint64_t nelectrons, bool generalized);

// Solves A C = S C e (symmetric A, symmetric positive-definite S) with LAPACK dsygvd on fresh copies:
// `coefficients` receives the eigenvectors as columns (C^T S C = 1), `energies` the eigenvalues in
// ascending order; `overlap_work` is scratch of the overlap's size. Throws LapackError.
void solve_generalized_eigenproblem(const Matrix& a, const Matrix& overlap, Matrix& coefficients,
                                    Vector& energies, Matrix& overlap_work);

// D = occ sum_{k < nocc} C(i, k) C(j, k), into `density` (n x n).
void density_from_orbitals(const Matrix& coefficients, const Occupation& occupation, Matrix& density);

}  // namespace vemo

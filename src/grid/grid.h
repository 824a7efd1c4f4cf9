#pragma once
// The records of one quantum_dynamics target: the regular grid, the point-wise operators of the model
// potential (diabatic matrices, adiabatic energies and states), the propagators of the split-operator
// method with the absorbing boundary, and the point-wise operations on a grid wavefunction.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/matrix.h"
#include "dynamics/potential.h"
#include "dynamics/symmetric_eigensolver.h"
#include "grid/wavefunction.h"
#include "input/options.h"

namespace vemo {

struct SpatialGrid {
    Matrix coordinates;   // N x ndim: row j = the coordinates of grid point j
    Matrix wave_numbers;  // N x ndim: row j = the wave-number vector of FFT index j
    double dv = 0.0;      // volume element
    double dk = 0.0;      // k-space weight dV / N
};

struct GridOperators {
    Matrix v;  // N x nstate^2: potential matrix of each point, row-major
    Matrix e;  // N x nstate: eigenvalues, ascending
    Matrix u;  // N x nstate^2: eigenvectors, column b = eigenvector b
    Vector t;  // N: kinetic energy of each wave number
    std::optional<SymmetricEigensolver> solver;  // made at the first diagonalisation, then reused
};

struct Propagators {
    ComplexMatrix half_step;  // N x nstate^2: m_j U diag(exp(-i dt E / 2)) U^T
    ComplexVector kinetic;    // N: exp(-i dt T), a full step
    Vector absorbed;          // N: fraction of the density that one half step removes
    Complex dt;               // (time_step, 0) in real time, (0, -time_step) in imaginary time
};

struct QuantumGrid {
    SpatialGrid grid;
    GridOperators operators;
    Potential potential;
    Wavefunction wavefunction;
    Propagators propagators;
    Vector absorbed_population;        // nstate: taken out by the boundary in the current propagation
    std::vector<Wavefunction> found;   // converged imaginary-time states, in the order found

    std::size_t ndim() const { return grid.coordinates.cols; }
    std::size_t points() const { return grid.coordinates.rows; }
    std::size_t nstate() const { return wavefunction.rows; }
};

// The product (ac - bd) + (ad + bc) i, as the compiler forms it, without the recovery of infinite
// results from NaN parts that makes the library product a call: equal to a * b for finite operands.
inline Complex multiply(Complex a, Complex b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The amplitude of adiabatic state s at point j: sum over a of U_j[a][s] psi_a(j).
inline Complex adiabatic_amplitude(const GridOperators& operators, const Wavefunction& psi, std::size_t s,
                                   std::size_t j) {
    const std::size_t nstate = psi.rows;
    const double* u = operators.u.row(j);
    Complex c = 0.0;
    for (std::size_t a = 0; a < nstate; ++a) c += u[a * nstate + s] * psi(a, j);
    return c;
}

// a * b, the element count of an array of `element`-byte values; throws Failure(OutOfMemory) when its
// byte size has no 64-bit representation.
std::size_t checked_count(std::size_t a, std::size_t b, std::size_t element);

// n^ndim, or nothing when it does not fit in 64 bits.
std::optional<std::size_t> grid_point_count(std::size_t n, std::size_t ndim);

// The coordinates, wave numbers, dV and dV/N of n points per dimension over the bounds; point j has
// the digits of j in base n as its indices, the last dimension fastest. x = min + (max - min) idx / n,
// k = (idx - s) 2 pi / (max - min) with s = n from idx >= n/2 on.
SpatialGrid make_spatial_grid(const std::vector<Bounds>& bounds, std::size_t n);

// FFTW planner flags of the effort.
unsigned planner_flags(PlannerEffort effort);

// T_k = sum_d k_d 0.5 k_d / mass.
Vector kinetic_energies(const Matrix& wave_numbers, double mass);

// K_k = exp(-i dt T_k).
ComplexVector kinetic_propagator(const Vector& kinetic, Complex dt);

// Fills V, E and U (shaped N x nstate^2, N x nstate) at time t. In one dimension each eigenvector is
// given the sign that keeps its overlap with the previous point non-negative. Throws
// Failure(LapackError) when the eigensolver fails.
void compute_adiabatic_states(GridOperators& operators, const Matrix& points, const Potential& potential,
                              double t);

// Replaces the amplitudes of every point by U times them (adiabatic to diabatic).
void transform_wavefunction_basis(Wavefunction& wavefunction, const GridOperators& operators);

// Replaces the amplitudes of every point by U^T times them (diabatic to adiabatic).
void transform_wavefunction_adiabatic(Wavefunction& wavefunction, const GridOperators& operators);

// Fills the half-step propagators and absorbed fractions (shaped N x nstate^2 and N) with the time step
// held in `propagators` and the absorbing boundary, when given.
void build_potential_propagator(Propagators& propagators, const SpatialGrid& grid, const GridOperators& operators,
                                const std::optional<AbsorbingPotentialOptions>& absorbing);

// Replaces the amplitudes of every point by the point's half-step propagator times them.
void apply_potential_propagator(const Propagators& propagators, Wavefunction& wavefunction);

// Adds to the absorbed population of each state (diabatic, or adiabatic with the flag) what the next
// potential half step removes.
void accumulate_absorbed_population(QuantumGrid& grid, bool adiabatic);

}  // namespace vemo

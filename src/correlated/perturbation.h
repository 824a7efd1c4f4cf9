#pragma once
// Rayleigh-Schroedinger perturbation theory in an explicit determinant space, with the partitioning
// H = H0 + V where H0 is diagonal with the sums of the occupied spin-orbital energies.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/matrix.h"
#include "correlated/determinants.h"
#include "correlated/hamiltonian_product.h"

namespace vemo {

// The one-electron matrix that makes the reference's Fock matrix exactly diagonal with the orbital
// energies: h[p][q] = eps[p] delta_pq - sum_{i < nocc} (<pi|qi> - <pi|iq>), with <..|..> from g_mo over
// spin-orbitals; real or dual.
template <class T>
BasicMatrix<T> moller_plesset_one_electron(const std::vector<T>& orbital_energies, const BasicTensor<T>& g_mo,
                                           std::size_t nocc) {
    const std::size_t nso = orbital_energies.size();
    BasicMatrix<T> h(nso, nso);
    for (std::size_t p = 0; p < nso; ++p) {
        for (std::size_t q = 0; q < nso; ++q) {
            T coulomb_exchange{};
            for (std::size_t i = 0; i < nocc; ++i) coulomb_exchange += g_mo(p, i, q, i) - g_mo(p, i, i, q);
            h(p, q) = (p == q ? orbital_energies[p] : T{}) - coulomb_exchange;
        }
    }
    return h;
}

// The same matrix over the reference's own orbitals, read from the integrals with an occupied first
// index only: h[p][q] = eps[p] delta_pq - sum_{i < occupied} (2 <ip|iq> - <ip|qi>) over the spatial
// orbitals of a restricted reference (each of its `occupied` orbitals holds two electrons), and with a
// Coulomb factor of 1 over the spin-orbitals of a generalized one. Linear in (eps, g), so the
// derivative matrix is this function of the derivatives.
Matrix moller_plesset_orbital_one_electron(const Vector& orbital_energies, const Tensor& g, std::size_t occupied,
                                           bool restricted);

// E0[J] = sum of the orbital energies of the spin-orbitals occupied in determinant J; real or dual.
template <class T>
std::vector<T> zeroth_order_energies(const DeterminantList& determinants, const std::vector<T>& orbital_energies) {
    std::vector<T> e0(determinants.size());
    for (std::size_t j = 0; j < determinants.size(); ++j) {
        T sum{};
        for (Orbital k : determinants[j]) sum += orbital_energies[k];
        e0[j] = sum;
    }
    return e0;
}

// E0 over the determinants of a space (DeterminantSpace::zeroth_order_energies), after require_memory
// of its one double per determinant ("THE ZEROTH-ORDER ENERGIES").
Vector series_zeroth_order_energies(const DeterminantSpace& space, const Vector& orbital_energies);

// Every excited determinant must differ from the reference (determinant 0) in its zeroth-order energy,
// or the recursion divides by zero: otherwise writes "MØLLER-PLESSET ENERGY DENOMINATOR IS ZERO: AN
// OCCUPIED AND A VIRTUAL ORBITAL ARE DEGENERATE" to standard error and throws InvalidInput.
void check_moller_plesset_denominators(const Vector& e0);

// E(0) ... E(order) of the series for determinant 0 as the reference (intermediate normalisation), from
// the Hamiltonian matrix H of the space and the zeroth-order energies E0. E(0) + E(1) = H[0][0].
// Each series counts its arrays with require_memory before it makes them: those that grow with the
// order alone and its first row ("THE MØLLER-PLESSET SERIES", for the dual series also E0 in duals and
// the arrays of its products), then the coefficients ("THE MØLLER-PLESSET COEFFICIENTS").
// A denominator E0[0] - E0[J] of zero is not tested here: it makes the higher orders non-finite.
Vector rayleigh_schrodinger_energies(const Matrix& hamiltonian, const Vector& e0, std::uint32_t order);

// The highest excitation level whose coefficients can reach E(2) ... E(order): E(k + 1) reads C(k) on
// the single and double excitations only, and C(k) there needs C(k - 1) up to two levels further, so
// C(k) counts up to level 2 (order - k), while it is nonzero only up to level 2k; the largest of the
// smaller of the two is order rounded down to even. Never above the occupied or virtual count.
std::uint32_t moller_plesset_highest_level(std::size_t nocc, std::size_t nvirt, std::uint32_t order);

// The integrals of one series: the one-electron matrix and the two-electron integrals that the products
// read (all of them, or for an order of 2 only those whose first index is occupied) and E0 over the
// determinants of the space.
struct SeriesIntegrals {
    const Matrix& h;
    const Tensor& g;
    const Vector& e0;
};

// The series in a determinant space that holds the levels up to moller_plesset_highest_level, without
// the Hamiltonian matrix: each product H C(k) is one product of the engine, from the determinants where
// C(k) can be nonzero (levels up to 2k) to those where C(k + 1) still reaches the energies (levels up
// to 2 (order - k - 1)), and C(k) is kept only on its levels. Memory: about (order + 2) values per
// determinant of the space at most.
Vector rayleigh_schrodinger_energies(const DeterminantSpace& space, const SeriesIntegrals& integrals,
                                     std::uint32_t order);

// The same series in dual arithmetic along one coordinate, from the integrals and E0 (`value`) and their
// derivatives: every product is {H c, H c' + H' c} with H' the Hamiltonian of the derivative integrals
// (the products are linear in the integrals), every other step the dual sum, product and quotient.
std::vector<Dual> rayleigh_schrodinger_energies(const DeterminantSpace& space, const SeriesIntegrals& value,
                                                const SeriesIntegrals& derivative, std::uint32_t order);

}  // namespace vemo

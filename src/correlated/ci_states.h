#pragma once
// The lowest states of the configuration-interaction Hamiltonian in a large space of excitation levels,
// found iteratively (Davidson) with the product engine, without the Hamiltonian matrix.
//
// The space is the spin-orbital determinant list of the levels as given (the reference, then each
// level in the order of the list, a level given twice twice). Its states are found from smaller
// problems with the same spectrum:
// - A level given m times repeats each of its determinants m times. With P the map from the list to the
//   distinct determinants, the list's matrix is P H P^T: its eigenvalues are those of M^1/2 H M^1/2 over
//   the distinct determinants (M the multiplicities, eigenvector P M^-1/2 w) and one zero for every
//   extra copy (the differences of copies).
// - The Hamiltonian of a restricted reference does not mix determinants of different numbers of alpha
//   electrons, so the distinct determinants split into sectors d = n_alpha - n_beta, and a level holds
//   every spin coupling of each of its spatial occupations. The spectrum of sector -d is that of sector
//   d (alpha and beta exchanged), and each eigenvalue of sector d + 1 is one of sector d (the spin
//   lowering operator maps the one onto the other), so the lowest states come from sector 0 and, for
//   higher states, from as many sectors d > 0 as can still reach below them. A generalized reference is
//   one space of spin-orbital strings.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/matrix.h"
#include "correlated/davidson.h"
#include "correlated/hamiltonian_product.h"

namespace vemo {

class CiStates {
public:
    // The space of `levels` (as the target's option lists them) for `electrons` electrons over the
    // reference's own orbitals: `orbitals` spatial orbitals of a restricted reference, or spin-orbitals
    // of a generalized one. Builds sector 0 (or the generalized space).
    CiStates(std::size_t orbitals, std::size_t electrons, bool restricted, std::span<const std::uint32_t> levels);
    ~CiStates();

    // The diagonal of the first space, before the iterations (the products build their string tables
    // when they first need them).
    void prepare(const Matrix& h, const Tensor& g);
    // The `count` lowest states (at most the list's size), each converged to a residual of `tolerance`.
    void solve(const Matrix& h, const Tensor& g, std::size_t count, double tolerance);

    // The electronic energies of the states found, ascending.
    const Vector& energies() const { return energies_; }
    // Their eigenvectors over the spin-orbital determinant list (`list_size` rows, one column per state).
    Matrix eigenvectors(std::size_t list_size) const;
    // <s|H'|s> for the Hamiltonian H' of the integrals (h, g) over the same orbitals, in state s.
    double expectation(std::size_t state, const Matrix& h, const Tensor& g) const;

private:
    struct Sector;
    struct State {
        double energy;
        std::size_t sector;  // npos for the zero of an extra copy
        bool mirrored;       // the state of sector -d, from that of sector d with alpha and beta exchanged
        Vector vector;       // over the sector's space, M^1/2-scaled as the iterations see it
        std::size_t zero;    // which zero, in the order of the copies
    };

    Sector& sector(std::size_t d);
    // y = M^1/2 H M^1/2 x over a sector.
    void product(const Sector& s, const Matrix& h, const Tensor& g, const double* x, double* y) const;
    std::size_t list_count(std::size_t level) const;
    // The Hamiltonian among the determinants of a sector's lowest diagonal elements, whose eigenvectors
    // start the iterations and which the preconditioner inverts exactly; empty for a small sector.
    ExactBlock exact_block(const Sector& s, const Matrix& h, const Tensor& g) const;

    std::size_t orbitals_, electrons_, occupied_;
    bool restricted_;
    std::vector<std::uint32_t> list_levels_;
    std::vector<std::size_t> multiplicity_;  // per level; 1 for the reference
    std::vector<std::unique_ptr<Sector>> sectors_;
    std::vector<State> states_;
    Vector energies_;
};

}  // namespace vemo

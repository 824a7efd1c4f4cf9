#pragma once
// The lowest states of the configuration-interaction Hamiltonian in a large space of excitation levels,
// found iteratively (Davidson) with the product engine, without the Hamiltonian matrix.
//
// The space is the spin-orbital determinant list of the levels (the reference, then each level in the
// order of the list; every level given once). Its states are those of smaller problems:
// - The Hamiltonian of a restricted reference does not mix determinants of different numbers of alpha
//   electrons, so the determinants split into sectors d = n_alpha - n_beta, and a level holds every
//   spin coupling of each of its spatial occupations. The spectrum of sector -d is that of sector d
//   (alpha and beta exchanged), and each eigenvalue of sector d + 1 is one of sector d (the spin
//   lowering operator maps the one onto the other), so the lowest states come from sector 0 and, for
//   higher states, from as many sectors d > 0 as can still reach below them. A generalized reference is
//   one space of spin-orbital strings.
// - Within a sector the symmetries of the orbitals (orbital_symmetry.h) split the determinants into
//   blocks that the Hamiltonian does not couple: electron counts of the components (the spins of a
//   generalized reference with pure alpha and beta orbitals), labels of the sign symmetries, and in
//   sector 0 of a restricted reference the exchange of the alpha and beta strings, which splits each
//   block into the combinations (|a b> + |b a>) / sqrt 2 and (|a b> - |b a>) / sqrt 2.
//
// Why no state can be missed: an iteration started from vectors of some blocks stays in those blocks
// when a symmetry keeps the Hamiltonian and the preconditioner from leaving them, so each block is
// iterated on its own, for its own lowest states (a small block is diagonalised completely), and the
// states of all blocks are sorted together. A block's pair is left out only when its Ritz value, an
// upper bound, lies above the count-th lowest value of all blocks by more than its residual. The blocks'
// vectors are added into one vector for each product of the sector and the product is split again by
// block, so that the blocks cost the products of the one that needs most. What the blocks cannot
// separate (a symmetry that exchanges orbitals of equal Fock energy, or one that holds only nearly) is
// caught by a closing check: in each block an iteration from random vectors, which no symmetry keeps
// away from any state, kept orthogonal to the states found, seeks the lowest state of the rest of the
// block and adds it when it lies below the highest state wanted, until none does. Every state is then
// verified with the product of the whole sector: a residual above its tolerance (a coupling between
// blocks that the integrals hid below their noise) repeats the sector as one block with the check.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/matrix.h"
#include "correlated/hamiltonian_product.h"
#include "correlated/orbital_symmetry.h"

namespace vemo {

class CiStates {
public:
    // The space of `levels` (distinct; a level given twice is InvalidInput) for `electrons` electrons
    // over the reference's own orbitals: `orbitals` spatial orbitals of a restricted reference, or
    // spin-orbitals of a generalized one. Builds sector 0 (or the generalized space).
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
    struct Block;
    struct State {
        double energy;
        std::size_t sector;
        bool mirrored;       // the state of sector -d, from that of sector d with alpha and beta exchanged
        std::size_t vector;  // index in vectors_, over the sector's space
    };

    Sector& sector(std::size_t d);
    // The blocks of a sector: by symmetry, or the whole sector (split only by the exchange of spins).
    std::vector<Block> blocks(const Sector& s, bool by_symmetry) const;
    // The converged states of the blocks of a sector below the cut that `found` and they set, appended
    // to `found`; false when one of them fails the verification with the product of the whole sector.
    bool solve_sector(Sector& s, const std::vector<Block>& blocks, bool check, const Matrix& h, const Tensor& g,
                      std::size_t count, double tolerance, std::vector<State>& found);
    // The Hamiltonian among the basis vectors `chosen` of a block.
    Matrix block_matrix(const Sector& s, const Block& b, const std::vector<std::size_t>& chosen, const Matrix& h,
                        const Tensor& g) const;
    void product(const Sector& s, const Matrix& h, const Tensor& g, const double* x, double* y) const;

    std::size_t orbitals_, electrons_, occupied_;
    bool restricted_;
    std::vector<std::uint32_t> list_levels_;
    std::vector<bool> levels_;  // levels_[L]: level L is in the space
    std::vector<std::unique_ptr<Sector>> sectors_;
    OrbitalSymmetry symmetry_;
    std::vector<Vector> vectors_;
    std::vector<State> states_;
    Vector energies_;
};

}  // namespace vemo

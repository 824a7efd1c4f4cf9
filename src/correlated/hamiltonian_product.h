#pragma once
// The product sigma = H c of the electronic Hamiltonian with a vector over a determinant space of chosen
// excitation levels: the one engine behind every product of the Moller-Plesset recursion and behind the
// CI eigensolver.
//
// A determinant is a pair of occupation strings (Knowles-Handy, Olsen): an alpha and a beta string over
// the spatial orbitals of a restricted reference, or one string over the spin-orbitals of a generalized
// reference (its beta string is empty). Strings are grouped by their number of electrons on virtual
// orbitals, so that a determinant's excitation level is the sum of its two groups, and the vector is
// stored as dense blocks, one per pair of groups (alpha group, beta group) whose level the space holds,
// ordered by level: the determinants up to any level are a leading part of the vector.
//
// With h the one-electron matrix and <pq|rs> the two-electron integrals over the same orbitals,
// H = sum_pq h_pq a+_p a_q over each spin + sum_{p>r, q>s} <pr||qs> a+_p a+_r a_s a_q over each spin
//   + sum_pqrs <pq|rs> E^alpha_pr E^beta_qs,
// and each part is a sequence of matrix products over string blocks, in which the electrons that do
// not move are an intermediate string with one or two electrons fewer:
// - one electron of one spin: for every intermediate K, the rows of the blocks that K + q reaches,
//   h[p][q] times them, added to the rows of K + p;
// - two electrons of one spin: the same over intermediates with two electrons fewer and the pairs of
//   orbitals, with the antisymmetrised integrals <pr|qs> - <pr|sq>;
// - one electron of each spin: for every alpha intermediate and every beta intermediate, the
//   coefficients of (K_alpha + r, K_beta + s) times <pq|rs> added to (K_alpha + p, K_beta + q), one
//   matrix product per alpha intermediate over all beta intermediates at once.
// The intermediates are only a bookkeeping of the common electrons, so the products are exact in any
// truncated space: nothing outside the space is ever formed. The orbital classes (occupied, virtual) of
// the moving electrons decide which blocks a product connects, so a product between levels touches only
// the blocks that couple.
//
// The signs are those of the string basis: |alpha string, beta string> = A+ B+ |0> with each string's
// creation operators in ascending order, alpha before beta. A determinant of the spin-orbital lists
// (determinants.h) differs from it by the sign of ordering the operators by spin-orbital index.

#include <cstddef>
#include <memory>
#include <vector>

#include "core/matrix.h"
#include "correlated/strings.h"

namespace vemo {

class DeterminantSpace {
public:
    struct Block {
        std::size_t alpha_group, beta_group, level;
        std::size_t offset;      // first element in the vector
        std::size_t rows, cols;  // alpha strings x beta strings, beta fastest
    };

    // The determinants of `alpha` and `beta` electrons over `orbitals` orbitals (the reference fills the
    // first alpha_occupied and beta_occupied of them) whose level is one of the set levels[L]. A
    // restricted reference with o occupied spatial orbitals: (n, o, o + d, o, o - d) for the sector of
    // d more alpha than beta electrons; a generalized one: (nso, nel, nel, 0, 0).
    DeterminantSpace(std::size_t orbitals, std::size_t alpha_occupied, std::size_t alpha, std::size_t beta_occupied,
                     std::size_t beta, const std::vector<bool>& levels);

    std::size_t size() const { return size_; }
    std::size_t orbitals() const { return alpha_.orbitals(); }
    const OrbitalStrings& alpha() const { return alpha_; }
    const OrbitalStrings& beta() const { return beta_; }
    const std::vector<Block>& blocks() const { return blocks_; }
    // The block of a pair of groups, or null; also null when its level is above `highest_level`.
    const Block* block(std::size_t alpha_group, std::size_t beta_group,
                       std::size_t highest_level = static_cast<std::size_t>(-1)) const;
    // The number of determinants of level <= `level`.
    std::size_t level_end(std::size_t level) const;
    std::size_t highest_level() const { return blocks_.empty() ? 0 : blocks_.back().level; }

    // Sum of eps over the occupied orbitals of each determinant (eps indexed by orbital, both spins).
    Vector zeroth_order_energies(const Vector& eps) const;
    // <I|H|I> of each determinant.
    Vector diagonal(const Matrix& h, const Tensor& g) const;
    // <0|H|J> for the determinants J of level <= 2, where 0 is the reference (each string filling its
    // occupied orbitals), which the space must hold. Reads only integrals <pq|rs> whose first index is
    // occupied, so `g` may hold only those (extents {occupied, n, n, n}).
    Vector reference_row(const Matrix& h, const Tensor& g) const;
    // out[J] = sum_L H[J][L] c[L] for the determinants J of level <= target_level, over the L of level
    // <= source_level (c is read there only); `g` must hold every integral.
    void multiply(const Matrix& h, const Tensor& g, const double* c, double* out, std::size_t source_level,
                  std::size_t target_level) const;

private:
    // The creation tables of the intermediates of one group with one or two electrons fewer than the
    // alpha or beta strings, built when a product first needs them.
    const SingleCreations& singles(bool beta, std::size_t group) const;
    const PairCreations& pairs(bool beta, std::size_t group) const;
    void same_spin(bool beta_side, const Matrix& h, const Tensor& g, const double* c, double* out,
                   std::size_t source_level, std::size_t target_level) const;
    // The same-spin terms when the other spin has no electron (a generalized reference): one product
    // per group of intermediates, over all of them at once.
    void single_string(const Matrix& h, const Tensor& g, const double* c, double* out, std::size_t source_level,
                       std::size_t target_level) const;
    void opposite_spin(const Tensor& g, const double* c, double* out, std::size_t source_level,
                       std::size_t target_level) const;

    OrbitalStrings alpha_, beta_;
    std::vector<Block> blocks_;
    std::vector<std::size_t> block_of_;  // [alpha group * (beta highest + 1) + beta group], or npos
    std::size_t size_ = 0;
    mutable std::vector<std::unique_ptr<SingleCreations>> singles_[2];
    mutable std::vector<std::unique_ptr<PairCreations>> pairs_[2];
};

}  // namespace vemo

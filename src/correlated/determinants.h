#pragma once
// Determinant spaces over molecular spin-orbitals and the Slater-Condon rules for the matrix elements
// of the Hamiltonian between two determinants.
//
// A determinant is a strictly ascending list of occupied spin-orbital indices, one per electron. With a
// restricted reference index 2p is spatial orbital p with alpha spin and 2p + 1 the same orbital with
// beta spin; with a generalized reference the indices are the generalized orbitals. Lower indices never
// belong to higher orbital energies, so the reference determinant 0 ... nel - 1 fills the lowest ones.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "core/matrix.h"

namespace vemo {

using Orbital = std::uint64_t;

// A view of one determinant: its ascending spin-orbital indices.
using Determinant = std::span<const Orbital>;

// A list of index lists, all of the same length.
using IndexLists = std::vector<std::vector<Orbital>>;

// The determinants of one space, all with the same number of electrons, stored one after another.
// Position 0 is the reference determinant.
class DeterminantList {
public:
    explicit DeterminantList(std::size_t electrons) : electrons_(electrons) {}

    std::size_t electrons() const { return electrons_; }
    std::size_t size() const { return count_; }
    Determinant operator[](std::size_t i) const { return {orbitals_.data() + i * electrons_, electrons_}; }

    void reserve(std::size_t count) { orbitals_.reserve(count * electrons_); }
    // Appends a determinant; `orbitals` must hold `electrons()` ascending indices.
    void push_back(Determinant orbitals);

private:
    std::size_t electrons_;
    std::size_t count_ = 0;
    std::vector<Orbital> orbitals_;
};

// The k-subsets of {0 ... n - 1}, each ascending and shifted by `offset`, in lexicographic order.
// Empty when n < k; one empty list when k = 0.
IndexLists combinations(std::uint64_t n, std::uint64_t k, std::uint64_t offset);

// The reference determinant 0 ... nel - 1 followed, level by level in the given order, by every
// determinant with L electrons moved from the occupied to the virtual spin-orbitals (hole sets outer,
// particle sets inner, both lexicographic). Levels that are 0, above nel or above nso - nel are skipped;
// a level given twice contributes its determinants twice. Throws OutOfMemory for impossible sizes, and
// like check_electron_count when nel exceeds nso.
DeterminantList excited_determinants(std::uint64_t nel, std::uint64_t nso, std::span<const std::uint32_t> levels);

// C(n, k) for the sizes of determinant and string sets; SIZE_MAX when it does not fit in 64 bits.
std::size_t binomial_count(std::size_t n, std::size_t k);

// No determinant exists when the electrons outnumber the spin-orbitals: writes "NUMBER OF ELECTRONS
// EXCEEDS THE NUMBER OF SPIN ORBITALS" to standard error and throws InvalidInput.
void check_electron_count(std::uint64_t nel, std::uint64_t nso);

// The number of determinants `excited_determinants` yields, without building them; throws OutOfMemory
// when the count does not fit in 64 bits.
std::uint64_t count_excited_determinants(std::uint64_t nel, std::uint64_t nso, std::span<const std::uint32_t> levels);

// The sign of bringing one or two orbitals of a determinant to its front: +1 for no orbital,
// (-1)^c for one orbital at position c, (-1)^(c + e - 1) for two at positions c and e. An orbital that
// does not occur counts as position 0; entries beyond the second are ignored.
std::int8_t excitation_phase(Determinant det, std::span<const Orbital> orbitals);

namespace detail {

// The differences between two determinants of equal length: up to two holes (in the bra, not in the
// ket) and as many particles (in the ket, not in the bra), both ascending. `count` is 3 when the two
// differ in more than two orbitals.
struct Excitation {
    std::size_t count = 0;
    Orbital holes[2] = {0, 0};
    Orbital particles[2] = {0, 0};
};

Excitation find_excitation(Determinant bra, Determinant ket);

// The Slater-Condon rules on any scalar with + and - (the real integrals of the energies, the dual
// numbers of the analytic derivatives), reading h(p, q) and eri(p, q, r, s) from the integral arrays or
// from views of them (SpinBlockedMatrix, SpinBlockedTensor).
template <class OneElectron, class TwoElectron>
auto slater_condon(Determinant bra, Determinant ket, const OneElectron& h, const TwoElectron& eri) {
    using T = std::decay_t<decltype(h(0, 0))>;
    const Excitation x = find_excitation(bra, ket);
    if (x.count > 2) return T{};
    if (x.count == 0) {
        // The one-electron terms first, then the pairs i before j, in one running sum.
        T energy{};
        for (Orbital i : bra) energy += h(i, i);
        for (std::size_t a = 0; a < bra.size(); ++a) {
            const Orbital i = bra[a];
            for (std::size_t b = a + 1; b < bra.size(); ++b) {
                const Orbital j = bra[b];
                energy += eri(i, j, i, j) - eri(i, j, j, i);
            }
        }
        return energy;
    }
    T energy{};
    if (x.count == 1) {
        // Hole m in the bra, particle p in the ket: h[m][p] + sum over the bra's other orbitals k,
        // ascending, of <mk|pk> - <mk|kp>.
        const Orbital m = x.holes[0], p = x.particles[0];
        energy = h(m, p);
        for (Orbital k : bra) {
            if (k != m) energy += eri(m, k, p, k) - eri(m, k, k, p);
        }
    } else {
        // Holes m < n in the bra, particles p < q in the ket.
        energy = eri(x.holes[0], x.holes[1], x.particles[0], x.particles[1]) -
                 eri(x.holes[0], x.holes[1], x.particles[1], x.particles[0]);
    }
    const int sign = excitation_phase(bra, {x.holes, x.count}) * excitation_phase(ket, {x.particles, x.count});
    return sign > 0 ? energy : -energy;
}

}  // namespace detail

// The spin-orbital integrals of a restricted reference read from its spatial ones, without the (2n)^4
// array: spin-orbital 2p + a is spatial orbital p with spin a, and an element in which an electron
// changes spin is zero (electron 1 carries the first and third index, electron 2 the second and fourth).
template <class T>
struct SpinBlockedMatrix {
    const BasicMatrix<T>& spatial;
    T operator()(std::size_t p, std::size_t q) const { return p % 2 == q % 2 ? spatial(p / 2, q / 2) : T{}; }
};
template <class T>
struct SpinBlockedTensor {
    const BasicTensor<T>& spatial;
    T operator()(std::size_t p, std::size_t q, std::size_t r, std::size_t s) const {
        return p % 2 == r % 2 && q % 2 == s % 2 ? spatial(p / 2, q / 2, r / 2, s / 2) : T{};
    }
};

// <bra|H|ket> from the one-electron matrix h (nso x nso) and the two-electron integrals eri (nso^4,
// physicists' order <pq|rs>) over molecular spin-orbitals. Allocates nothing.
double slater_condon(Determinant bra, Determinant ket, const Matrix& h, const Tensor& eri);

// The Hamiltonian matrix of a space: H[I][J] = H[J][I] = slater_condon(det I, det J) for J >= I, from
// spin-orbital integrals or, for a restricted reference, from the spatial ones.
Matrix hamiltonian_matrix(const DeterminantList& determinants, const Matrix& h, const Tensor& eri);
Matrix hamiltonian_matrix(const DeterminantList& determinants, const SpinBlockedMatrix<double>& h,
                          const SpinBlockedTensor<double>& eri);

}  // namespace vemo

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
// InvalidInput (after a message) when nel exceeds nso.
DeterminantList excited_determinants(std::uint64_t nel, std::uint64_t nso, std::span<const std::uint32_t> levels);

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

// The element of a single excitation, hole m in the bra and particle p in the ket, before its sign:
// h[m][p] + sum over the bra's other orbitals k, ascending, of <mk|pk> - <mk|kp>. `orbitals` without
// `skip` must be those other orbitals: the bra without m, or equally the ket without p.
template <class T>
T single_excitation(Determinant orbitals, Orbital skip, Orbital m, Orbital p, const BasicMatrix<T>& h,
                    const BasicTensor<T>& eri) {
    T energy = h(m, p);
    for (Orbital k : orbitals) {
        if (k != skip) energy += eri(m, k, p, k) - eri(m, k, k, p);
    }
    return energy;
}

// The element of a double excitation, holes m < n in the bra and particles p < q in the ket, before its
// sign.
template <class T>
T double_excitation(Orbital m, Orbital n, Orbital p, Orbital q, const BasicTensor<T>& eri) {
    return eri(m, n, p, q) - eri(m, n, q, p);
}

// The Slater-Condon rules on any scalar with + and -: the real integrals of the energies and the dual
// numbers of the analytic derivatives.
template <class T>
T slater_condon(Determinant bra, Determinant ket, const BasicMatrix<T>& h, const BasicTensor<T>& eri) {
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
    const T energy = x.count == 1 ? single_excitation(bra, x.holes[0], x.holes[0], x.particles[0], h, eri)
                                  : double_excitation(x.holes[0], x.holes[1], x.particles[0], x.particles[1], eri);
    const int sign = excitation_phase(bra, {x.holes, x.count}) * excitation_phase(ket, {x.particles, x.count});
    return sign > 0 ? energy : -energy;
}

}  // namespace detail

// <bra|H|ket> from the one-electron matrix h (nso x nso) and the two-electron integrals eri (nso^4,
// physicists' order <pq|rs>) over molecular spin-orbitals. Allocates nothing.
double slater_condon(Determinant bra, Determinant ket, const Matrix& h, const Tensor& eri);

// The Hamiltonian matrix of a space: H[I][J] = H[J][I] = slater_condon(det I, det J) for J >= I.
Matrix hamiltonian_matrix(const DeterminantList& determinants, const Matrix& h, const Tensor& eri);

// The space of every determinant up to a highest excitation level from the reference 0 ... nocc - 1
// over nso spin-orbitals, as excited_determinants builds it for the levels 1 ... highest: the levels
// follow one another, so the determinants up to any level are a leading part of the list, and the
// position of a determinant follows from its hole and particle sets (lexicographic ranks), so that the
// determinants connected to one by the Hamiltonian are found without a search.
class ExcitationSpace {
public:
    // Throws like excited_determinants (InvalidInput after a message when nocc exceeds nso).
    ExcitationSpace(std::size_t nocc, std::size_t nso, std::uint32_t highest_level);

    const DeterminantList& determinants() const { return determinants_; }
    std::size_t size() const { return determinants_.size(); }
    std::size_t occupied() const { return nocc_; }
    // The highest level present (levels above the occupied or the virtual count are empty).
    std::size_t highest_level() const { return ends_.size() - 1; }
    // The number of determinants of level <= `level`.
    std::size_t level_end(std::size_t level) const { return ends_[std::min(level, highest_level())]; }
    // The excitation level of a determinant: its number of spin-orbitals at or above nocc.
    std::size_t level(Determinant det) const;
    // The position of a determinant of the space in the list.
    std::size_t index(Determinant det) const;

    // Calls visit(J, element) once for every determinant J >= 1 of level <= `highest` that differs from
    // determinant `source` in at most two spin-orbitals, `source` itself included (in no particular
    // order), with the Hamiltonian element between the two exactly as slater_condon gives it with the
    // lower position as the bra (as in the dense matrix). Not thread-safe: it works in buffers of its own.
    template <class T, class Visit>
    void for_each_element(std::size_t source, std::size_t highest, const BasicMatrix<T>& h, const BasicTensor<T>& eri,
                          Visit&& visit) const;

private:
    // The lexicographic rank of an ascending k-subset of {offset ... offset + n - 1}.
    std::size_t rank(const Orbital* subset, std::size_t k, std::size_t n, Orbital offset) const;
    std::size_t binomial(std::size_t n, std::size_t k) const { return binomials_[n * (highest_level() + 1) + k]; }
    // The position of the determinant of level l with these holes (below nocc) and particles, ascending.
    std::size_t index_of(const Orbital* holes, const Orbital* particles, std::size_t l) const;
    // out = the ascending `set` without the entries of `removed` and with those of `added` (ascending,
    // up to two each); returns its length.
    static std::size_t edit(std::span<const Orbital> set, std::span<const Orbital> removed,
                            std::span<const Orbital> added, Orbital* out);

    std::size_t nocc_;
    std::size_t nso_;
    DeterminantList determinants_;
    std::vector<std::size_t> ends_;       // ends_[l]: determinants of level <= l
    std::vector<std::size_t> binomials_;  // C(n, k) for n <= max(nocc, nso - nocc), k <= highest level
    // Work buffers of for_each_element: the orbitals outside the source, its holes and particles, the
    // sets after the removal of one or two orbitals and those of a target (highest level + 2 each).
    mutable std::vector<Orbital> complement_, holes_, particles_, holes_left_, particles_left_, target_holes_,
        target_particles_;
    mutable std::vector<std::size_t> below_, above_;  // running sums of a particle rank
};

inline std::size_t ExcitationSpace::rank(const Orbital* subset, std::size_t k, std::size_t n, Orbital offset) const {
    // A subset after c in lexicographic order agrees with c before some position i and has a larger
    // entry there: C(n - 1 - c_i, k - i) subsets for each i.
    std::size_t after = 0;
    for (std::size_t i = 0; i < k; ++i) after += binomial(n - 1 - (subset[i] - offset), k - i);
    return binomial(n, k) - 1 - after;
}

inline std::size_t ExcitationSpace::index_of(const Orbital* holes, const Orbital* particles, std::size_t l) const {
    if (l == 0) return 0;
    const std::size_t nvirt = nso_ - nocc_;
    return ends_[l - 1] + rank(holes, l, nocc_, 0) * binomial(nvirt, l) + rank(particles, l, nvirt, nocc_);
}

inline std::size_t ExcitationSpace::edit(std::span<const Orbital> set, std::span<const Orbital> removed,
                                  std::span<const Orbital> added, Orbital* out) {
    std::size_t r = 0, a = 0, n = 0;
    for (Orbital p : set) {
        if (r < removed.size() && removed[r] == p) {
            ++r;
            continue;
        }
        while (a < added.size() && added[a] < p) out[n++] = added[a++];
        out[n++] = p;
    }
    while (a < added.size()) out[n++] = added[a++];
    return n;
}

template <class T, class Visit>
void ExcitationSpace::for_each_element(std::size_t source, std::size_t highest, const BasicMatrix<T>& h,
                                       const BasicTensor<T>& eri, Visit&& visit) const {
    highest = std::min(highest, highest_level());
    const Determinant det = determinants_[source];
    const std::size_t nel = det.size();
    const std::size_t level_of_source = level(det);
    // The orbitals outside the source, ascending: its holes below nocc, then the free virtuals.
    complement_.clear();
    std::size_t at = 0;
    for (Orbital p = 0; p < nso_; ++p) {
        if (at < nel && det[at] == p) {
            ++at;
        } else {
            complement_.push_back(p);
        }
    }
    const std::size_t holes = level_of_source;  // complement_[0 ... holes) lie below nocc
    const std::size_t outside = complement_.size();
    holes_.assign(complement_.begin(), complement_.begin() + static_cast<std::ptrdiff_t>(holes));
    particles_.assign(det.end() - static_cast<std::ptrdiff_t>(level_of_source), det.end());
    // A move of electrons out of v virtual orbitals into f free virtual ones changes the level by
    // f - v; `gain` is the most free virtual orbitals a target may take.
    const long long room = static_cast<long long>(highest) - static_cast<long long>(level_of_source);
    const auto is_virtual = [&](Orbital p) { return p >= nocc_ ? 1 : 0; };
    // The position in the target of complement orbital t, with the source orbitals `removed` gone and
    // `before` new orbitals below it: complement_[t] has t outside orbitals and so complement_[t] - t
    // source orbitals below it.
    const auto position = [&](std::size_t t, std::span<const Orbital> removed, std::size_t before) {
        std::size_t below = complement_[t] - t + before;
        for (Orbital a : removed) below -= a < complement_[t] ? 1 : 0;
        return below;
    };
    // The hole and particle sets left after the removal of the source orbitals `removed`.
    std::size_t holes_left = 0, particles_left = 0;
    const auto remove = [&](std::span<const Orbital> removed) {
        Orbital occupied_part[2], virtual_part[2];
        std::size_t no = 0, nv = 0;
        for (Orbital a : removed) (a < nocc_ ? occupied_part[no++] : virtual_part[nv++]) = a;
        holes_left = edit(holes_, {}, {occupied_part, no}, holes_left_.data());
        particles_left = edit(particles_, {virtual_part, nv}, {}, particles_left_.data());
    };
    // The target's position from the sets left by the removal and the orbitals added.
    const auto target_index = [&](std::span<const Orbital> added) {
        Orbital hole_part[2], particle_part[2];
        std::size_t nh = 0, np = 0;
        for (Orbital b : added) (b < nocc_ ? hole_part[nh++] : particle_part[np++]) = b;
        const std::size_t l = edit({holes_left_.data(), holes_left}, {hole_part, nh}, {}, target_holes_.data());
        edit({particles_left_.data(), particles_left}, {}, {particle_part, np}, target_particles_.data());
        return index_of(target_holes_.data(), target_particles_.data(), l);
    };

    if (room >= 0 && source != 0) visit(source, detail::slater_condon(det, det, h, eri));
    Orbital removed[2];
    Orbital added[2];
    for (std::size_t x = 0; x < nel; ++x) {
        const long long gain = room + is_virtual(det[x]);
        if (gain < 0) continue;
        removed[0] = det[x];
        remove({removed, 1});
        const std::size_t end = gain == 0 ? holes : outside;
        for (std::size_t t = 0; t < end; ++t) {
            added[0] = complement_[t];
            const std::size_t j = target_index({added, 1});
            if (j == 0) continue;
            const bool source_is_bra = source < j;
            const Orbital m = source_is_bra ? removed[0] : added[0];
            const Orbital p = source_is_bra ? added[0] : removed[0];
            const T energy = detail::single_excitation(det, removed[0], m, p, h, eri);
            const bool odd = (x + position(t, {removed, 1}, 0)) % 2 == 1;
            visit(j, odd ? -energy : energy);
        }
    }
    for (std::size_t x = 0; x < nel; ++x) {
        for (std::size_t y = x + 1; y < nel; ++y) {
            const long long gain = room + is_virtual(det[x]) + is_virtual(det[y]);
            if (gain < 0) continue;
            removed[0] = det[x];
            removed[1] = det[y];
            remove({removed, 2});
            // With no free virtual allowed both new orbitals are holes; with one the first is.
            const std::size_t first_end = gain <= 1 ? holes : outside;
            const std::size_t second_end = gain == 0 ? holes : outside;
            for (std::size_t t = 0; t < first_end; ++t) {
                added[0] = complement_[t];
                const std::size_t first = position(t, {removed, 2}, 0);
                const auto emit = [&](std::size_t u, std::size_t j) {
                    added[1] = complement_[u];
                    const bool source_is_bra = source < j;
                    const T energy = source_is_bra
                                         ? detail::double_excitation(removed[0], removed[1], added[0], added[1], eri)
                                         : detail::double_excitation(added[0], added[1], removed[0], removed[1], eri);
                    // The signs of the two pairs, (-1)^(c + e - 1) each, multiplied.
                    const bool odd = (x + y + first + position(u, {removed, 2}, 1)) % 2 == 1;
                    visit(j, odd ? -energy : energy);
                };
                // A second new orbital below nocc: the target's sets are built one by one.
                const std::size_t split = std::min(std::max(t + 1, holes), second_end);
                for (std::size_t u = t + 1; u < split; ++u) {
                    added[1] = complement_[u];
                    const std::size_t j = target_index({added, 2});
                    if (j != 0) emit(u, j);
                }
                if (split == second_end) continue;
                // A second new orbital among the free virtuals: the target's holes are the same for all of
                // them, and its particles are `base` with one more, so that its rank is the sums over
                // the entries of base below and above the new one, taken from running sums.
                const bool first_is_hole = added[0] < nocc_;
                const std::size_t l = edit({holes_left_.data(), holes_left}, {added, first_is_hole ? 1u : 0u}, {},
                                           target_holes_.data());
                const Orbital* base = target_particles_.data();
                edit({particles_left_.data(), particles_left}, {}, {added, first_is_hole ? 0u : 1u},
                     target_particles_.data());
                const std::size_t nvirt = nso_ - nocc_;
                const std::size_t last = ends_[l - 1] + rank(target_holes_.data(), l, nocc_, 0) * binomial(nvirt, l) +
                                         binomial(nvirt, l) - 1;
                // below_[i]: the terms of base[0 ... i) at their own positions; above_[i]: those of
                // base[i ...) one position further on.
                const auto term = [&](Orbital particle, std::size_t position) {
                    return binomial(nvirt - 1 - (particle - nocc_), l - position);
                };
                below_[0] = 0;
                for (std::size_t i = 0; i + 1 < l; ++i) below_[i + 1] = below_[i] + term(base[i], i);
                above_[l - 1] = 0;
                for (std::size_t i = l - 1; i-- > 0;) above_[i] = above_[i + 1] + term(base[i], i + 1);
                std::size_t at_base = 0;
                for (std::size_t u = split; u < second_end; ++u) {
                    const Orbital v = complement_[u];
                    while (at_base + 1 < l && base[at_base] < v) ++at_base;
                    emit(u, last - (below_[at_base] + term(v, at_base) + above_[at_base]));
                }
            }
        }
    }
}

}  // namespace vemo

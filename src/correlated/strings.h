#pragma once
// Occupation strings: the ascending lists of the orbitals that the electrons of one spin occupy (or, for a
// generalized reference, that all electrons occupy among the spin-orbitals), and the tables that connect
// strings with one and two electrons fewer to them. A determinant of a restricted reference is a pair of
// an alpha and a beta string; one of a generalized reference is a single string.
//
// The first `occupied` orbitals are the ones the reference fills. The strings are sorted into groups by
// their number of electrons on the other (virtual) orbitals; within a group a string's index follows
// from its holes (the occupied orbitals it leaves empty) and its particles (its virtual orbitals): hole
// sets outer and particle sets inner, both in lexicographic order, the order of the determinant lists.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "correlated/determinants.h"

namespace vemo {

// The groups a string of `electrons` over `orbitals` (the first `occupied` filled by the reference) can
// be in, lowest and highest; none ({1, 0}) when the electrons outnumber the orbitals.
std::pair<std::size_t, std::size_t> string_groups(std::size_t orbitals, std::size_t occupied, std::size_t electrons);

// The index that OrbitalStrings gives a string of `electrons` ascending orbitals among `orbitals` (the
// first `occupied` filled by the reference) in its group k, computed without the set from a table of
// the binomials it needs.
class StringIndexer {
public:
    StringIndexer(std::size_t orbitals, std::size_t occupied, std::size_t electrons);
    std::size_t operator()(const Orbital* string, std::size_t k) const;

private:
    std::size_t binomial(std::size_t n, std::size_t k) const { return k > n ? 0 : binomials_[n * (widest_ + 1) + k]; }
    // The lexicographic rank of an ascending k-subset of {offset ... offset + n - 1}.
    std::size_t rank(const Orbital* subset, std::size_t k, std::size_t n, Orbital offset) const;

    std::size_t orbitals_, occupied_, electrons_, widest_;
    std::vector<std::size_t> binomials_;  // C(n, k) for n, k <= widest_ (saturated at SIZE_MAX)
    mutable std::vector<Orbital> holes_;
};

class OrbitalStrings {
public:
    // The strings of `electrons` orbitals among `orbitals`, in the groups k for which wanted[k] is set
    // (a k beyond `wanted` is not wanted). Throws OutOfMemory (after the memory check's message) when the
    // strings do not fit.
    OrbitalStrings(std::size_t orbitals, std::size_t occupied, std::size_t electrons, const std::vector<bool>& wanted);

    std::size_t orbitals() const { return orbitals_; }
    std::size_t occupied() const { return occupied_; }
    std::size_t electrons() const { return electrons_; }
    // The groups a string of this many electrons can be in: lowest_group() ... highest_group(); none when
    // lowest_group() > highest_group().
    std::size_t lowest_group() const { return lowest_; }
    std::size_t highest_group() const { return highest_; }
    bool has(std::size_t k) const { return k < present_.size() && present_[k]; }
    // The number of strings of group k (0 when the group is absent).
    std::size_t count(std::size_t k) const { return has(k) ? counts_[k] : 0; }
    // String i of group k: electrons() ascending orbitals.
    const Orbital* string(std::size_t k, std::size_t i) const {
        return orbitals_of_.data() + (starts_[k] + i) * electrons_;
    }
    // The group of an ascending list of electrons() orbitals, and its index there.
    std::size_t group_of(const Orbital* string) const;
    std::size_t index_of(const Orbital* string, std::size_t k) const;

private:
    std::size_t orbitals_, occupied_, electrons_;
    StringIndexer indexer_;
    std::size_t lowest_ = 1, highest_ = 0;
    std::vector<bool> present_;
    std::vector<std::size_t> counts_;  // C(occupied, holes) C(virtual, k) per group
    std::vector<std::size_t> starts_;  // first string of each present group in orbitals_of_
    std::vector<Orbital> orbitals_of_;
};

// One entry of a creation table: a+_q on an intermediate string gives sign() times the string index()
// of its group; sign() is 0 when q is occupied already or the resulting group is not present. The sign
// is kept in the top bit of the index, and an empty creation is all ones.
struct Creation {
    std::uint32_t packed = kEmpty;

    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    std::uint32_t index() const { return packed & 0x7fffffffu; }
    int sign() const { return packed == kEmpty ? 0 : (packed >> 31) != 0 ? -1 : 1; }
};

// All groups of intermediates, for the creation tables.
inline constexpr std::size_t kAllGroups = static_cast<std::size_t>(-1);

// A creation that gives a present string, listed by orbital: intermediate `intermediate` of the group
// becomes `sign` times string `index`.
struct CreationEntry {
    std::uint32_t intermediate, index;
    double sign;
};

// The strings with one electron fewer than `strings` (in every group that reaches a present one, or in
// `group` only) and, for each of them and each orbital q, the string a+_q makes of it.
class SingleCreations {
public:
    explicit SingleCreations(const OrbitalStrings& strings, std::size_t group = kAllGroups);

    const OrbitalStrings& intermediates() const { return intermediates_; }
    // The entry for orbital q on intermediate i of group k; the string it names is in group k + 1 when
    // q is virtual, k otherwise.
    const Creation& at(std::size_t k, std::size_t q, std::size_t i) const {
        return table_[starts_[k] + q * intermediates_.count(k) + i];
    }
    // The creations of orbital q on the intermediates of group k that give a present string, in the
    // order of the intermediates.
    std::span<const CreationEntry> entries(std::size_t k, std::size_t q) const {
        if (entry_bounds_.empty()) list_entries();
        const std::size_t at = k * orbitals_ + q;
        return {entries_.data() + entry_bounds_[at], entry_bounds_[at + 1] - entry_bounds_[at]};
    }

private:
    OrbitalStrings intermediates_;
    std::size_t orbitals_;
    std::vector<std::size_t> starts_;
    std::vector<Creation> table_;            // per group, orbital-major: [q][i]
    // The lists by orbital, made on the first call of entries(): [k * orbitals + q] ... [k * orbitals + q + 1].
    void list_entries() const;
    mutable std::vector<std::size_t> entry_bounds_;
    mutable std::vector<CreationEntry> entries_;
};

// One entry of a pair table: a+_first a+_second (first > second) on an intermediate string gives
// sign() times string index() of the group `virtuals` higher, where virtuals counts the virtual orbitals
// of the pair; the sign is kept in the top bit of the index.
struct PairCreation {
    std::uint32_t packed;
    std::uint16_t first, second;

    std::uint32_t index() const { return packed & 0x7fffffffu; }
    int sign() const { return (packed >> 31) != 0 ? -1 : 1; }
};

// The strings with two electrons fewer than `strings` (every group, or `group` only) and, for each, the
// pairs of empty orbitals that make a present string of it, sorted by their number of virtual orbitals.
class PairCreations {
public:
    explicit PairCreations(const OrbitalStrings& strings, std::size_t group = kAllGroups);

    const OrbitalStrings& intermediates() const { return intermediates_; }
    // The pairs of intermediate i of group k with `virtuals` (0, 1 or 2) virtual orbitals.
    std::span<const PairCreation> pairs(std::size_t k, std::size_t i, std::size_t virtuals) const {
        const std::size_t* at = bounds_.data() + 4 * (starts_[k] + i) + virtuals;
        return {entries_.data() + at[0], at[1] - at[0]};
    }

private:
    OrbitalStrings intermediates_;
    std::vector<std::size_t> starts_;  // the number of intermediates in the groups before each group
    // bounds_[4 s + v] ... bounds_[4 s + v + 1]: the pairs of intermediate s with v virtual orbitals.
    std::vector<std::size_t> bounds_;
    std::vector<PairCreation> entries_;
};

}  // namespace vemo

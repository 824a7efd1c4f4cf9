/*
 * Enumerates occupation strings group by group and tabulates which string results, and with what
 * sign, when one or two electrons are added to a shorter string. OrbitalStrings writes the strings
 * out in a fixed order, and StringIndexer computes a string's place in that order by formula; the
 * two must agree, because the creation tables store computed indices that later select enumerated
 * strings. Each creation table first builds its own set of intermediates, limited to groups that
 * can lead to a present string, and then inserts empty orbitals into them. The string lists and
 * creation entries are checked against the memory budget before they are allocated.
 */
#include "correlated/strings.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "core/error.h"
#include "core/matrix.h"
#include "core/memory_budget.h"

namespace vemo {

namespace {

// Steps an ascending k-subset of {0 ... n - 1} to the next one in lexicographic order; false after the
// last.
bool next_subset(std::vector<std::size_t>& c, std::size_t n) {
    // Entry i can be at most n - k + i, or the entries after it would not fit. The scan passes
    // over the tail that is already at its limit, raises the entry before it and restarts the tail
    // right behind: for n = 5, {0, 3, 4} becomes {1, 2, 3}. An empty subset has no successor, so a
    // do-while loop visits it once.
    const std::size_t k = c.size();
    std::size_t i = k;
    while (i > 0 && c[i - 1] >= n - k + (i - 1)) --i;
    if (i == 0) return false;
    --i;
    ++c[i];
    for (std::size_t j = i + 1; j < k; ++j) c[j] = c[j - 1] + 1;
    return true;
}

std::vector<std::size_t> first_subset(std::size_t k) {
    std::vector<std::size_t> c(k);
    for (std::size_t i = 0; i < k; ++i) c[i] = i;
    return c;
}

// wanted[k] of the intermediates with `fewer` electrons less: a group that reaches a present group of
// `strings` by adding up to `fewer` virtual orbitals (only `group` itself when it is given).
std::vector<bool> reaching(const OrbitalStrings& strings, std::size_t fewer, std::size_t group) {
    // Adding a virtual orbital raises the group by one and adding an occupied one leaves it alone,
    // hence the range k to k + fewer. If group 2 alone is present and two electrons are missing,
    // groups 0, 1 and 2 are wanted; OrbitalStrings drops those that its electron count cannot
    // form.
    std::vector<bool> wanted(strings.highest_group() + 1, false);
    for (std::size_t k = 0; k < wanted.size(); ++k) {
        if (group != kAllGroups && k != group) continue;
        for (std::size_t v = 0; v <= fewer; ++v) wanted[k] = wanted[k] || strings.has(k + v);
    }
    return wanted;
}

// The electron count of the intermediates; more electrons than orbitals (no string at all) when the
// strings have fewer than `fewer` electrons.
std::size_t fewer_electrons(const OrbitalStrings& strings, std::size_t fewer) {
    // The plain difference would wrap around; one electron too many makes the OrbitalStrings
    // constructor return early with an empty set instead.
    return strings.electrons() >= fewer ? strings.electrons() - fewer : strings.orbitals() + 1;
}

// The creation tables keep string indices in 32 bits, so a larger index must fail here and not be
// cut short.
std::uint32_t checked_index(std::size_t index) {
    if (index > std::numeric_limits<std::uint32_t>::max()) throw Failure(Error::OutOfMemory);
    return static_cast<std::uint32_t>(index);
}

}  // namespace

std::pair<std::size_t, std::size_t> string_groups(std::size_t orbitals, std::size_t occupied, std::size_t electrons) {
    // Clamped first, so that orbitals - occupied below cannot wrap around.
    occupied = std::min(occupied, orbitals);
    if (electrons > orbitals) return {1, 0};
    // Electrons that do not fit into the occupied orbitals must be virtual, and there can be no
    // more virtual electrons than virtual orbitals: 6 orbitals, 2 occupied and 3 electrons give
    // groups 1 to 3.
    return {electrons > occupied ? electrons - occupied : 0, std::min(electrons, orbitals - occupied)};
}

StringIndexer::StringIndexer(std::size_t orbitals, std::size_t occupied, std::size_t electrons)
    : orbitals_(orbitals), occupied_(std::min(occupied, orbitals)), electrons_(electrons),
      widest_(std::max(occupied_, orbitals - occupied_)) {
    // Pascal's triangle in square storage. It reaches to the larger of the occupied and virtual
    // counts and no further, since holes and particles are ranked separately.
    binomials_.assign((widest_ + 1) * (widest_ + 1), 0);
    for (std::size_t n = 0; n <= widest_; ++n) {
        binomials_[n * (widest_ + 1)] = 1;
        for (std::size_t k = 1; k <= n; ++k) {
            const std::size_t left = binomials_[(n - 1) * (widest_ + 1) + k - 1];
            const std::size_t right = k < n ? binomials_[(n - 1) * (widest_ + 1) + k] : 0;
            std::size_t sum;
            // Saturates and does not throw, because the triangle is filled in full whatever groups
            // are wanted later.
            if (__builtin_add_overflow(left, right, &sum)) sum = std::numeric_limits<std::size_t>::max();
            binomials_[n * (widest_ + 1) + k] = sum;
        }
    }
    // Scratch space for operator(), allocated once to keep lookups cheap. As a const call writes
    // to it, threads must not share one indexer at the same time.
    holes_.resize(occupied_);
}

std::size_t StringIndexer::rank(const Orbital* subset, std::size_t k, std::size_t n, Orbital offset) const {
    // A subset after c in lexicographic order agrees with c before some position i and has a larger
    // entry there: C(n - 1 - c_i, k - i) subsets for each i.
    std::size_t after = 0;
    // Example: {1, 2} out of n = 4 has C(2, 2) + C(1, 1) = 2 subsets after it, so its rank is 6 -
    // 1 - 2 = 3, behind {0, 1}, {0, 2} and {0, 3}. The empty subset gets rank 0.
    for (std::size_t i = 0; i < k; ++i) after += binomial(n - 1 - (subset[i] - offset), k - i);
    return binomial(n, k) - 1 - after;
}

std::size_t StringIndexer::operator()(const Orbital* string, std::size_t k) const {
    // The first electrons_ - k entries are the occupied orbitals the string keeps. This relies on
    // an ascending string and on k being its true group.
    const std::size_t kept = electrons_ - k;
    const std::size_t holes = occupied_ - kept;
    std::size_t at = 0, h = 0;
    for (Orbital i = 0; i < occupied_; ++i) {
        if (at < kept && string[at] == i) {
            ++at;
        } else {
            holes_[h++] = i;
        }
    }
    const std::size_t virtuals = orbitals_ - occupied_;
    // Each hole set owns a block of C(virtuals, k) strings. With 4 orbitals, 2 occupied, {0, 3}
    // has hole 1 (rank 1) and particle 3 (rank 1 after the offset), which gives 1 * 2 + 1 = 3, the
    // last of {1, 2}, {1, 3}, {0, 2}, {0, 3}.
    return rank(holes_.data(), holes, occupied_, 0) * binomial(virtuals, k) + rank(string + kept, k, virtuals, occupied_);
}

OrbitalStrings::OrbitalStrings(std::size_t orbitals, std::size_t occupied, std::size_t electrons,
                               const std::vector<bool>& wanted)
    : orbitals_(orbitals), occupied_(std::min(occupied, orbitals)), electrons_(electrons),
      indexer_(orbitals, occupied, electrons) {
    const std::size_t virtuals = orbitals_ - occupied_;
    // The default bounds 1 and 0 stay in place, so loops over the groups do not run and has() is
    // false throughout.
    if (electrons_ > orbitals_) return;
    std::tie(lowest_, highest_) = string_groups(orbitals_, occupied_, electrons_);
    present_.assign(highest_ + 1, false);
    counts_.assign(highest_ + 1, 0);
    starts_.assign(highest_ + 1, 0);
    std::size_t total = 0;
    for (std::size_t k = lowest_; k <= highest_; ++k) {
        // An unwanted group keeps count 0 and takes no room in orbitals_of_.
        if (k >= wanted.size() || !wanted[k]) continue;
        const std::size_t holes = occupied_ - (electrons_ - k);
        const std::size_t count = checked_array_size({binomial_count(occupied_, holes), binomial_count(virtuals, k)});
        present_[k] = true;
        counts_[k] = count;
        starts_[k] = total;
        if (__builtin_add_overflow(total, count, &total)) throw Failure(Error::OutOfMemory);
    }
    require_memory(static_cast<double>(total) * static_cast<double>(electrons_) * sizeof(Orbital),
                   "THE OCCUPATION STRINGS");
    orbitals_of_.resize(checked_array_size({total, electrons_}, sizeof(Orbital)));

    for (std::size_t k = lowest_; k <= highest_; ++k) {
        if (!present_[k]) continue;
        const std::size_t holes = occupied_ - (electrons_ - k);
        Orbital* out = orbitals_of_.data() + starts_[k] * electrons_;
        std::vector<std::size_t> hole_set = first_subset(holes);
        // Holes outside, particles inside: swapping or reordering these loops would break the
        // formula in StringIndexer. The bodies run at least once because a group without holes or
        // without particles still has strings.
        do {
            std::vector<std::size_t> particle_set = first_subset(k);
            do {
                std::size_t h = 0;
                for (std::size_t i = 0; i < occupied_; ++i) {
                    if (h < holes && hole_set[h] == i) {
                        ++h;
                    } else {
                        *out++ = i;
                    }
                }
                // Written after the occupied orbitals, which keeps the string ascending.
                for (std::size_t a : particle_set) *out++ = occupied_ + a;
            } while (next_subset(particle_set, virtuals));
        } while (next_subset(hole_set, occupied_));
    }
}

std::size_t OrbitalStrings::group_of(const Orbital* string) const {
    // In an ascending string the occupied orbitals come first, so the first virtual entry ends the
    // count.
    std::size_t below = 0;
    while (below < electrons_ && string[below] < occupied_) ++below;
    return electrons_ - below;
}

std::size_t OrbitalStrings::index_of(const Orbital* string, std::size_t k) const {
    return indexer_(string, k);
}

// For each intermediate, every empty orbital q is inserted at its sorted place and the resulting
// string is looked up by index.
SingleCreations::SingleCreations(const OrbitalStrings& strings, std::size_t group)
    : intermediates_(strings.orbitals(), strings.occupied(), fewer_electrons(strings, 1), reaching(strings, 1, group)),
      orbitals_(strings.orbitals()) {
    const OrbitalStrings& k_strings = intermediates_;
    const std::size_t n = strings.orbitals();
    starts_.assign(k_strings.highest_group() + 1, 0);
    std::size_t total = 0;
    for (std::size_t k = k_strings.lowest_group(); k <= k_strings.highest_group(); ++k) {
        starts_[k] = total;
        total += checked_array_size({k_strings.count(k), n}, sizeof(Creation));
    }
    require_memory(static_cast<double>(total) * sizeof(Creation), "THE STRING CREATION TABLES");
    // Starts with every entry empty, so the orbitals skipped below keep sign 0.
    table_.assign(total, Creation{});
    const std::size_t m = k_strings.electrons();
    std::vector<Orbital> joined(m + 1);
    for (std::size_t k = k_strings.lowest_group(); k <= k_strings.highest_group(); ++k) {
        const std::size_t count = k_strings.count(k);
        for (std::size_t i = 0; i < count; ++i) {
            const Orbital* base = k_strings.string(k, i);
            std::size_t below = 0;  // entries of the string below q
            for (Orbital q = 0; q < n; ++q) {
                if (below < m && base[below] == q) {
                    ++below;
                    continue;
                }
                const std::size_t group = k + (q >= strings.occupied() ? 1 : 0);
                if (!strings.has(group)) continue;
                std::copy(base, base + below, joined.begin());
                joined[below] = q;
                std::copy(base + below, base + m, joined.begin() + static_cast<std::ptrdiff_t>(below) + 1);
                const std::uint32_t index = checked_index(strings.index_of(joined.data(), group));
                if (index >= 0x7fffffffu) throw Failure(Error::OutOfMemory);  // all ones marks an empty entry
                // a+_q has to pass the `below` operators in front of its place, each of which
                // flips the sign: q = 1 on {0, 2} gives -{0, 1, 2}. The intermediates of one
                // orbital lie next to each other.
                table_[starts_[k] + q * count + i] = Creation{index | (below % 2 == 0 ? 0u : 0x80000000u)};
            }
        }
    }
}

// Collects the nonempty entries of table_ for loops that want no test per entry. The first call of
// entries() triggers it through a const object, so that call must not run in parallel with another
// one on the same table.
void SingleCreations::list_entries() const {
    const OrbitalStrings& k_strings = intermediates_;
    const std::size_t n = orbitals_;
    const std::size_t groups = k_strings.highest_group() + 1;
    std::size_t kept = 0;
    for (const Creation& c : table_) kept += c.sign() != 0 ? 1 : 0;
    require_memory(static_cast<double>(kept) * sizeof(CreationEntry), "THE STRING CREATION TABLES");
    // The extra slot closes the last range. It also keeps the array nonempty when there are no
    // creations, which is how entries() knows that the lists exist.
    entry_bounds_.assign(groups * n + 1, 0);
    entries_.reserve(kept);
    for (std::size_t k = 0; k < groups; ++k) {
        for (std::size_t q = 0; q < n; ++q) {
            entry_bounds_[k * n + q] = entries_.size();
            for (std::size_t i = 0; i < k_strings.count(k); ++i) {
                const Creation& c = at(k, q, i);
                if (c.sign() != 0) {
                    entries_.push_back(
                        CreationEntry{static_cast<std::uint32_t>(i), c.index(), static_cast<double>(c.sign())});
                }
            }
        }
    }
    entry_bounds_[groups * n] = entries_.size();
}

// Works in two passes: the first counts the pairs per group to size the entries, the second fills
// them in the same order of groups and intermediates, so both must agree on which pairs exist.
PairCreations::PairCreations(const OrbitalStrings& strings, std::size_t group)
    : intermediates_(strings.orbitals(), strings.occupied(), fewer_electrons(strings, 2), reaching(strings, 2, group)) {
    const OrbitalStrings& k_strings = intermediates_;
    const std::size_t n = strings.orbitals();
    const std::size_t o = strings.occupied();
    const std::size_t m = k_strings.electrons();
    // Every intermediate of group k leaves the same numbers of occupied and virtual orbitals empty, so
    // that it has the same number of pairs of each class.
    const auto pair_count = [&](std::size_t k, std::size_t virtuals) -> std::size_t {
        // With n = 7, o = 3, m = 2 and k = 1, two occupied and three virtual orbitals are empty,
        // which makes 1, 6 and 3 pairs with 0, 1 and 2 virtual orbitals.
        if (!strings.has(k + virtuals)) return 0;
        const std::size_t empty_occupied = o - (m - k), empty_virtual = n - o - k;
        if (virtuals == 0) return empty_occupied * (empty_occupied - (empty_occupied > 0 ? 1 : 0)) / 2;
        if (virtuals == 1) return empty_occupied * empty_virtual;
        return empty_virtual * (empty_virtual - (empty_virtual > 0 ? 1 : 0)) / 2;
    };
    starts_.assign(k_strings.highest_group() + 1, 0);
    std::size_t intermediates = 0, total = 0;
    for (std::size_t k = k_strings.lowest_group(); k <= k_strings.highest_group(); ++k) {
        starts_[k] = intermediates;
        intermediates += k_strings.count(k);
        for (std::size_t v = 0; v <= 2; ++v) total += k_strings.count(k) * pair_count(k, v);
    }
    require_memory(static_cast<double>(total) * sizeof(PairCreation), "THE STRING PAIR TABLES");
    entries_.resize(total);
    // Four bounds per intermediate: the starts of its three classes and the end of the last.
    bounds_.assign(checked_array_size({intermediates, 4}), 0);
    std::vector<Orbital> joined(m + 2), empty;
    std::vector<std::size_t> below(n);  // the intermediate's orbitals below each empty orbital
    std::size_t at = 0;
    for (std::size_t k = k_strings.lowest_group(); k <= k_strings.highest_group(); ++k) {
        for (std::size_t i = 0; i < k_strings.count(k); ++i) {
            const Orbital* base = k_strings.string(k, i);
            empty.clear();
            // Sets below[q] for the empty orbitals alone; the other elements may be left from an
            // earlier intermediate and are not read.
            for (std::size_t r = 0, q = 0; q < n; ++q) {
                if (r < m && base[r] == q) {
                    ++r;
                } else {
                    below[q] = r;
                    empty.push_back(q);
                }
            }
            // a+_first a+_second: second goes in after below[second] entries, first after below[first]
            // entries and the second.
            const auto add = [&](Orbital first, Orbital second, std::size_t target_group) {
                // Merges both orbitals into the string in one sweep, which needs second < first.
                std::size_t w = 0, r = 0;
                for (; r < below[second]; ++r) joined[w++] = base[r];
                joined[w++] = second;
                for (; r < below[first]; ++r) joined[w++] = base[r];
                joined[w++] = first;
                for (; r < m; ++r) joined[w++] = base[r];
                // The second operator passes below[second] entries, the first passes below[first]
                // and the second orbital, hence the + 1. On {1}, the pair (2, 0) gives 0 + 1 + 1 =
                // 2, an even count and a plus sign.
                const bool odd = (below[second] + below[first] + 1) % 2 == 1;
                const std::uint32_t index = checked_index(strings.index_of(joined.data(), target_group));
                // All 31 index bits can be used, as this table has no marker for an empty entry.
                if (index >= 0x80000000u) throw Failure(Error::OutOfMemory);
                entries_[at++] = PairCreation{index | (odd ? 0x80000000u : 0u), static_cast<std::uint16_t>(first),
                                              static_cast<std::uint16_t>(second)};
            };
            const std::size_t s_index = starts_[k] + i;
            const auto split = std::lower_bound(empty.begin(), empty.end(), o);  // the empty virtual orbitals
            for (std::size_t virtuals = 0; virtuals <= 2; ++virtuals) {
                // Set even for a class without pairs, so that its range comes out empty.
                bounds_[4 * s_index + virtuals] = at;
                if (pair_count(k, virtuals) == 0) continue;
                const auto first_begin = virtuals == 0 ? empty.begin() : split;
                const auto first_end = virtuals == 0 ? split : empty.end();
                for (auto first = first_begin; first != first_end; ++first) {
                    const auto second_begin = virtuals == 2 ? split : empty.begin();
                    // Within one class second stops before first, so each pair appears once. In a
                    // mixed pair second is occupied and thus lower than any virtual first.
                    const auto second_end = virtuals == 1 ? split : first;
                    for (auto second = second_begin; second != second_end; ++second) add(*first, *second, k + virtuals);
                }
            }
            bounds_[4 * s_index + 3] = at;
        }
    }
}

}  // namespace vemo

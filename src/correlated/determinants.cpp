/*
 * Enumerates determinants as ascending lists of occupied orbitals and evaluates the Hamiltonian
 * between them. Excited determinants come from pairing each subset of occupied orbitals to empty
 * with each subset of virtual orbitals to fill, after the total has been counted so that storage
 * is reserved once. Matrix elements rest on a merge of two ascending lists that finds where they
 * differ, and on a sign from the positions of the differing orbitals. The ascending order is
 * therefore an invariant: the builder keeps it, and the merge gives wrong differences without it.
 */
#include "correlated/determinants.h"

#include <algorithm>
#include <limits>

#include "core/error.h"
#include "system/system.h"

namespace vemo {

namespace {

// Binomial coefficient C(n, k); throws OutOfMemory when it does not fit in 64 bits.
std::uint64_t binomial(std::uint64_t n, std::uint64_t k) {
    const std::size_t value = binomial_count(n, k);
    if (value == std::numeric_limits<std::size_t>::max()) throw Failure(Error::OutOfMemory);
    return value;
}

// The test nel <= nso comes before the subtraction, which would wrap around in unsigned
// arithmetic. With 4 electrons in 6 spin-orbitals, level 2 is used but level 3 is not, as only 2
// virtual orbitals exist.
bool level_used(std::uint32_t level, std::uint64_t nel, std::uint64_t nso) {
    return level != 0 && level <= nel && nel <= nso && level <= nso - nel;
}

}  // namespace

std::size_t binomial_count(std::size_t n, std::size_t k) {
    if (k > n) return 0;
    k = std::min(k, n - k);
    unsigned __int128 value = 1;
    for (std::size_t i = 1; i <= k; ++i) {
        // For C(5, 2) the value runs 1, 4, 10. It is below 2^64 before each step, so the product
        // with a 64-bit factor fits in 128 bits.
        value = value * (n - k + i) / i;  // exact: a product of i consecutive integers is divisible by i!
        // The intermediate values never decrease, so once the limit is reached the final result
        // cannot fit either.
        if (value >= std::numeric_limits<std::size_t>::max()) return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(value);
}

void DeterminantList::push_back(Determinant orbitals) {
    orbitals_.insert(orbitals_.end(), orbitals.begin(), orbitals.end());
    // The count is kept separately because it cannot be derived from the storage when determinants
    // have zero electrons: such a list holds one determinant and no indices.
    ++count_;
}

IndexLists combinations(std::uint64_t n, std::uint64_t k, std::uint64_t offset) {
    IndexLists lists;
    if (n < k) return lists;
    if (k == 0) {
        lists.emplace_back();
        return lists;
    }
    lists.reserve(binomial(n, k));
    std::vector<Orbital> c(k);
    for (std::uint64_t i = 0; i < k; ++i) c[i] = i;
    // Works like an odometer: the last position that can still rise goes up by one and everything
    // after it restarts directly above. For n = 4 and k = 2, {0, 3} has its last position at the
    // maximum, so the first rises to 1 and the second restarts at 2, giving {1, 2}.
    while (true) {
        std::vector<Orbital>& subset = lists.emplace_back(k);
        for (std::uint64_t i = 0; i < k; ++i) subset[i] = c[i] + offset;
        // The last position that can still move up; none left means the last subset was written.
        std::uint64_t i = k;
        while (i > 0 && c[i - 1] >= n - k + (i - 1)) --i;
        if (i == 0) break;
        --i;
        ++c[i];
        for (std::uint64_t j = i + 1; j < k; ++j) c[j] = c[j - 1] + 1;
    }
    return lists;
}

std::uint64_t count_excited_determinants(std::uint64_t nel, std::uint64_t nso, std::span<const std::uint32_t> levels) {
    std::uint64_t count = 1;
    for (std::uint32_t level : levels) {
        if (!level_used(level, nel, nso)) continue;
        const unsigned __int128 block =
            static_cast<unsigned __int128>(binomial(nel, level)) * binomial(nso - nel, level);
        // Compares with the room left instead of adding first, as the 64-bit sum could wrap around
        // unnoticed.
        if (block > std::numeric_limits<std::uint64_t>::max() - count) throw Failure(Error::OutOfMemory);
        count += static_cast<std::uint64_t>(block);
    }
    return count;
}

void check_electron_count(std::uint64_t nel, std::uint64_t nso) {
    if (nel > nso) {
        // No determinant exists; the reference would name spin-orbitals without integrals.
        log_error("NUMBER OF ELECTRONS EXCEEDS THE NUMBER OF SPIN ORBITALS");
        throw Failure(Error::InvalidInput);
    }
}

DeterminantList excited_determinants(std::uint64_t nel, std::uint64_t nso, std::span<const std::uint32_t> levels) {
    // 2^61 indices of eight bytes would take 2^64 bytes. This comes before the electron check, so
    // such a size is reported as OutOfMemory even when it also exceeds nso.
    if (nel >= (std::uint64_t{1} << 61)) throw Failure(Error::OutOfMemory);
    check_electron_count(nel, nso);
    const std::uint64_t count = count_excited_determinants(nel, nso, levels);
    checked_array_size({count, nel});

    DeterminantList determinants(nel);
    determinants.reserve(count);
    std::vector<Orbital> det(nel);
    for (std::uint64_t i = 0; i < nel; ++i) det[i] = i;
    determinants.push_back(det);

    // For 2 electrons in 4 spin-orbitals, levels 1 and 2 give {0, 1}, then {1, 2}, {1, 3}, {0, 2},
    // {0, 3}, and finally {2, 3}.
    for (std::uint32_t level : levels) {
        if (!level_used(level, nel, nso)) continue;
        const IndexLists holes = combinations(nel, level, 0);
        const IndexLists particles = combinations(nso - nel, level, nel);
        for (const std::vector<Orbital>& hole_set : holes) {
            // The occupied orbitals that stay: the reference without the holes, ascending.
            std::size_t kept = 0;
            std::size_t h = 0;
            for (Orbital i = 0; i < nel; ++i) {
                if (h < hole_set.size() && hole_set[h] == i) {
                    ++h;
                } else {
                    det[kept++] = i;
                }
            }
            // Every particle index is above every kept index, so appending keeps the list ascending.
            for (const std::vector<Orbital>& particle_set : particles) {
                // Exactly nel - level orbitals were kept, so the particles fill the tail
                // completely. The kept front is reused unchanged for the next particle set.
                std::copy(particle_set.begin(), particle_set.end(), det.begin() + static_cast<std::ptrdiff_t>(kept));
                determinants.push_back(det);
            }
        }
    }
    return determinants;
}

std::int8_t excitation_phase(Determinant det, std::span<const Orbital> orbitals) {
    auto position = [&](Orbital o) -> std::size_t {
        for (std::size_t c = 0; c < det.size(); ++c) {
            if (det[c] == o) return c;
        }
        return 0;
    };
    if (orbitals.empty()) return 1;
    if (orbitals.size() == 1) return (position(orbitals[0]) % 2 == 0) ? 1 : -1;
    const std::size_t c = position(orbitals[0]);
    const std::size_t e = position(orbitals[1]);
    // Bringing the first orbital to the front takes c swaps, and the second then needs e - 1 to
    // reach the place behind it. Positions 1 and 2 give two swaps and the sign +1.
    return ((c + e) % 2 == 1) ? 1 : -1;
}

namespace detail {

// Walks both lists like a merge: an index found only in the ket is a particle, one found only in
// the bra a hole. For {0, 1, 2, 3} and {0, 1, 2, 5} the loop records hole 3, and the leftover 5
// becomes the particle.
Excitation find_excitation(Determinant bra, Determinant ket) {
    Excitation x;
    std::size_t holes = 0;
    std::size_t particles = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < bra.size() && j < ket.size()) {
        if (ket[j] < bra[i]) {
            // Testing before the write keeps the two-element array in bounds and ends the walk
            // early. With a count of 3 the recorded orbitals are incomplete and must not be used.
            if (particles == 2) {
                x.count = 3;
                return x;
            }
            x.particles[particles++] = ket[j++];
        } else if (ket[j] == bra[i]) {
            ++i;
            ++j;
        } else {
            if (holes == 2) {
                x.count = 3;
                return x;
            }
            x.holes[holes++] = bra[i++];
        }
    }
    if (holes + (bra.size() - i) > 2 || particles + (ket.size() - j) > 2) {
        x.count = 3;
        return x;
    }
    while (i < bra.size()) x.holes[holes++] = bra[i++];
    while (j < ket.size()) x.particles[particles++] = ket[j++];
    // Equal lengths imply as many particles as holes, so one count describes both.
    x.count = holes;
    return x;
}

}  // namespace detail

double slater_condon(Determinant bra, Determinant ket, const Matrix& h, const Tensor& eri) {
    return detail::slater_condon(bra, ket, h, eri);
}

namespace {

template <class OneElectron, class TwoElectron>
Matrix dense_hamiltonian(const DeterminantList& determinants, const OneElectron& h, const TwoElectron& eri) {
    const std::size_t ndet = determinants.size();
    Matrix hamiltonian(ndet, ndet);
    for (std::size_t i = 0; i < ndet; ++i) {
        const Determinant bra = determinants[i];
        // Computes the upper triangle with the diagonal and mirrors it: 3 determinants need 6
        // evaluations instead of 9.
        for (std::size_t j = i; j < ndet; ++j) {
            const double element = detail::slater_condon(bra, determinants[j], h, eri);
            hamiltonian(i, j) = element;
            hamiltonian(j, i) = element;
        }
    }
    return hamiltonian;
}

}  // namespace

Matrix hamiltonian_matrix(const DeterminantList& determinants, const Matrix& h, const Tensor& eri) {
    return dense_hamiltonian(determinants, h, eri);
}

Matrix hamiltonian_matrix(const DeterminantList& determinants, const SpinBlockedMatrix<double>& h,
                          const SpinBlockedTensor<double>& eri) {
    return dense_hamiltonian(determinants, h, eri);
}

}  // namespace vemo

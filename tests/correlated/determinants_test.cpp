/*
 * Checks the listing of determinants, the sign rule for moving orbitals and the Hamiltonian
 * elements between determinants. Enumeration is compared with hand-written lists, whose order
 * matters, and with counts from binomial products. Matrix elements are compared with an
 * independent evaluation that applies creation and annihilation operators to bit strings, over
 * spaces that excited_determinants itself lists. Further cases fix individual signs, the order of
 * summation and the derivative part carried by dual numbers.
 */
#include "correlated/determinants.h"

#include <bit>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "core/error.h"
#include "integrals_fixture.h"

namespace vemo {
namespace {

using List = std::vector<std::vector<Orbital>>;

// Copies each determinant into a vector of its own, so that a whole list can be compared with
// nested braces in one EXPECT_EQ, order and duplicates included.
List as_lists(const DeterminantList& dets) {
    List lists;
    for (std::size_t i = 0; i < dets.size(); ++i) lists.emplace_back(dets[i].begin(), dets[i].end());
    return lists;
}

TEST(Combinations, LexicographicSubsetsShiftedByTheOffset) {
    struct Case {
        std::uint64_t n, k, offset;
        List expected;
    };
    // Too few items and an empty choice differ: 3 out of 2 gives no subset at all, {}, while 0 out
    // of 4 gives one subset that is empty, {{}}.
    const Case cases[] = {
        {3, 2, 5, {{5, 6}, {5, 7}, {6, 7}}},
        {2, 3, 0, {}},
        {4, 0, 9, {{}}},
        {4, 4, 0, {{0, 1, 2, 3}}},
        {4, 1, 2, {{2}, {3}, {4}, {5}}},
        {5, 3, 0, {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {0, 2, 3}, {0, 2, 4}, {0, 3, 4}, {1, 2, 3}, {1, 2, 4}, {1, 3, 4},
                   {2, 3, 4}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(combinations(c.n, c.k, c.offset), c.expected) << c.n << " choose " << c.k;
    }
}

TEST(ExcitedDeterminants, ReferenceThenLevelsInTheGivenOrder) {
    struct Case {
        std::uint64_t nel, nso;
        std::vector<std::uint32_t> levels;
        List expected;
    };
    // Within a level the holes form the outer loop and the particles the inner one, both
    // lexicographic. For 2 electrons in 4, hole 0 leaves orbital 1 and gives {1, 2}, {1, 3}; hole
    // 1 then gives {0, 2}, {0, 3}. A repeated level is listed again, while level 0 or one that
    // needs too many holes or particles adds nothing to the reference.
    const Case cases[] = {
        {2, 4, {1, 2}, {{0, 1}, {1, 2}, {1, 3}, {0, 2}, {0, 3}, {2, 3}}},
        {2, 4, {2, 1}, {{0, 1}, {2, 3}, {1, 2}, {1, 3}, {0, 2}, {0, 3}}},
        {2, 4, {1, 1}, {{0, 1}, {1, 2}, {1, 3}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {0, 2}, {0, 3}}},
        {2, 4, {3}, {{0, 1}}},
        {2, 4, {0}, {{0, 1}}},
        {3, 4, {2}, {{0, 1, 2}}},  // two holes but only one virtual spin-orbital
        {3, 5, {1}, {{0, 1, 2}, {1, 2, 3}, {1, 2, 4}, {0, 2, 3}, {0, 2, 4}, {0, 1, 3}, {0, 1, 4}}},
        {0, 3, {1}, {{}}},
    };
    for (const Case& c : cases) {
        const DeterminantList dets = excited_determinants(c.nel, c.nso, c.levels);
        EXPECT_EQ(as_lists(dets), c.expected) << c.nel << " electrons in " << c.nso;
        // The count has to follow the same rules as the list, repeated and empty levels included.
        EXPECT_EQ(count_excited_determinants(c.nel, c.nso, c.levels), dets.size());
    }
}

TEST(ExcitedDeterminants, CountsOfTheSpaces) {
    struct Case {
        std::uint64_t nel, nso;
        std::vector<std::uint32_t> levels;
        std::uint64_t count;
    };
    // Level k contributes C(nel, k) * C(nso - nel, k). With 10 electrons in 14 there are 4 virtual
    // spin-orbitals, so level 2 gives 45 * 6 = 270 and level 4 gives 210 * 1.
    const Case cases[] = {
        {2, 4, {1, 2}, 6},                     // H2, minimal basis: full CI
        {10, 14, {1, 2}, 1 + 40 + 45 * 6},     // water, STO-3G: CISD
        {10, 14, {1, 2, 3, 4}, 1 + 40 + 270 + 120 * 4 + 210 * 1},
        {10, 26, {1, 2}, 1 + 160 + 45 * 120},  // water, 6-31G: CISD
        {4, 22, {1, 2, 3, 4}, 1 + 72 + 918 + 3264 + 3060},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count_excited_determinants(c.nel, c.nso, c.levels), c.count);
        EXPECT_EQ(excited_determinants(c.nel, c.nso, c.levels).size(), c.count);
    }
    // A full space holds every nel-subset once.
    EXPECT_EQ(excited_determinants(10, 14, std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).size(), 1001u);
}

TEST(ExcitedDeterminants, ImpossibleSizesAreOutOfMemory) {
    const std::vector<std::uint32_t> levels{30};
    try {
        count_excited_determinants(60, 120, levels);  // C(60, 30)^2 does not fit in 64 bits
        // FAIL returns from the test, so the second size is tried only if the first one throws.
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::OutOfMemory);
    }
    try {
        // The reference alone would hold 2^61 orbitals. The error must arrive as a Failure, since
        // a std::bad_alloc would pass this handler by.
        excited_determinants(std::uint64_t{1} << 61, std::uint64_t{1} << 62, levels);
        FAIL() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::OutOfMemory);
    }
}

TEST(ExcitedDeterminants, MoreElectronsThanSpinOrbitalsIsRejected) {
    ::testing::internal::CaptureStderr();
    try {
        excited_determinants(5, 4, std::vector<std::uint32_t>{1});
        // ADD_FAILURE carries on where FAIL would return, so the stderr capture is still ended
        // below.
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::InvalidInput);
    }
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("NUMBER OF ELECTRONS EXCEEDS THE NUMBER OF SPIN ORBITALS"),
              std::string::npos);
}

TEST(ExcitationPhase, SignOfBringingOrbitalsToTheFront) {
    struct Case {
        std::vector<Orbital> det, orbitals;
        int sign;
    };
    // The sign is the parity of the neighbour swaps. For {1, 3} in {0, 1, 2, 3}, orbital 1 needs
    // one swap to reach the front and 3 then needs two to stand behind it: three swaps, hence -1.
    const Case cases[] = {
        {{0, 1, 2, 3}, {2}, 1},  {{0, 1, 2, 3}, {1}, -1},    {{0, 1, 2, 3}, {1, 3}, -1},
        {{0, 1, 2, 3}, {0, 1}, 1}, {{0, 1, 2, 3}, {0, 3}, 1},  {{0, 1, 2, 3}, {}, 1},
        {{}, {}, 1},             {{}, {4}, 1},               {{0, 1, 2, 3}, {7}, 1},  // absent: position 0
        {{0, 1, 2, 3}, {7, 2}, -1},                        // positions 0 and 2
        {{0, 1, 2, 3}, {1, 2, 3}, 1},                      // only the first two count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(excitation_phase(c.det, c.orbitals), c.sign) << c.det.size() << " " << c.orbitals.size();
    }
}

// <bra|H|ket> in second quantisation on occupation bit strings, H = sum h_pq a+_p a_q +
// 1/2 sum <pq|rs> a+_p a+_q a_s a_r, with |D> = a+_d0 a+_d1 ... |0> for ascending d.
struct FockState {
    // Bit q is set when spin-orbital q is occupied, so orbitals must stay below 64.
    std::uint64_t bits;
    int sign;
};

// Removes orbital q, or returns false and leaves the state untouched if q is empty. The operator
// anticommutes past each occupied orbital below q, so an odd number of them flips the sign: taking
// 1 out of {0, 1, 2} passes orbital 0 and gives -1 times {0, 2}.
bool annihilate(FockState& s, std::size_t q) {
    if (!(s.bits >> q & 1)) return false;
    if (std::popcount(s.bits & ((std::uint64_t{1} << q) - 1)) % 2) s.sign = -s.sign;
    s.bits &= ~(std::uint64_t{1} << q);
    return true;
}

// Counterpart of annihilate with the same parity rule; an orbital that is already occupied gives
// false, as the product is then zero.
bool create(FockState& s, std::size_t p) {
    if (s.bits >> p & 1) return false;
    if (std::popcount(s.bits & ((std::uint64_t{1} << p) - 1)) % 2) s.sign = -s.sign;
    s.bits |= std::uint64_t{1} << p;
    return true;
}

// Sums over all index combinations without using any symmetry of the integrals or any case
// distinction by number of differing orbitals, which keeps it independent of the rules under test.
// The cost grows as n^4 per element, so it suits small spaces only.
double brute_force_element(Determinant bra, Determinant ket, const Matrix& h, const Tensor& g) {
    std::uint64_t bra_bits = 0, ket_bits = 0;
    for (Orbital o : bra) bra_bits |= std::uint64_t{1} << o;
    for (Orbital o : ket) ket_bits |= std::uint64_t{1} << o;
    const std::size_t n = h.rows;
    double sum = 0.0;
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = 0; q < n; ++q) {
            FockState s{ket_bits, 1};
            if (annihilate(s, q) && create(s, p) && s.bits == bra_bits) sum += s.sign * h(p, q);
        }
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = 0; q < n; ++q)
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t t = 0; t < n; ++t) {
                    FockState s{ket_bits, 1};
                    // Operators act on the ket from right to left: a_r, a_s, a+_q, a+_p.
                    // Exchanging the two annihilations would flip the sign of each term. The index
                    // t is the s of the formula, because s names the state here.
                    if (annihilate(s, r) && annihilate(s, t) && create(s, q) && create(s, p) && s.bits == bra_bits)
                        sum += 0.5 * s.sign * g(p, q, r, t);
                }
    return sum;
}

TEST(SlaterCondon, AgreesWithSecondQuantisationOnWholeSpaces) {
    std::mt19937 rng(20261218);
    for (auto [nel, nso] : {std::pair<std::uint64_t, std::uint64_t>{2, 5}, {3, 6}, {4, 7}}) {
        const Matrix h = testing::random_symmetric(nso, rng);
        const Tensor g = testing::random_two_electron(nso, rng);
        std::vector<std::uint32_t> levels;
        // Levels 1 to nel give the full space: 10, 20 and 35 determinants. The last two contain
        // pairs that differ in three orbitals, where the element must vanish.
        for (std::uint32_t l = 1; l <= nel; ++l) levels.push_back(l);
        const DeterminantList dets = excited_determinants(nel, nso, levels);
        const Matrix hamiltonian = hamiltonian_matrix(dets, h, g);
        for (std::size_t i = 0; i < dets.size(); ++i)
            for (std::size_t j = 0; j < dets.size(); ++j) {
                const double expected = brute_force_element(dets[i], dets[j], h, g);
                EXPECT_NEAR(slater_condon(dets[i], dets[j], h, g), expected, 1e-12) << nel << "/" << nso << " " << i
                                                                                    << "," << j;
                EXPECT_NEAR(hamiltonian(i, j), expected, 1e-12);
            }
    }
}

TEST(SlaterCondon, ExamplesPinTheSigns) {
    std::mt19937 rng(7);
    const Matrix h = testing::random_symmetric(6, rng);
    const Tensor g = testing::random_two_electron(6, rng);
    using D = std::vector<Orbital>;
    // Orbital 0 already leads the bra, while 2 needs one swap to lead the ket, hence the minus.
    // Orbital 1 is common to both and supplies the Coulomb and exchange terms.
    EXPECT_DOUBLE_EQ(slater_condon(D{0, 1}, D{1, 2}, h, g), -(h(0, 2) + g(0, 1, 2, 1) - g(0, 1, 1, 2)));
    EXPECT_DOUBLE_EQ(slater_condon(D{0, 1}, D{2, 3}, h, g), g(0, 1, 2, 3) - g(0, 1, 3, 2));
    EXPECT_EQ(slater_condon(D{0, 1, 2}, D{3, 4, 5}, h, g), 0.0);
    EXPECT_DOUBLE_EQ(slater_condon(D{0, 1, 2}, D{0, 4, 5}, h, g), g(1, 2, 4, 5) - g(1, 2, 5, 4));
    // Around the common orbital 1, the bra needs one swap to bring 0 and 2 to the front and the
    // ket two for 3 and 4; three in total give the minus.
    EXPECT_DOUBLE_EQ(slater_condon(D{0, 1, 2}, D{1, 3, 4}, h, g), -(g(0, 2, 3, 4) - g(0, 2, 4, 3)));
    EXPECT_EQ(slater_condon(D{}, D{}, h, g), 0.0);
    const D d{0, 2, 5};
    double diagonal = 0.0;
    for (Orbital i : d) diagonal += h(i, i);
    // Each pair is taken once with a < b, which replaces the factor 1/2 of the full double sum.
    for (std::size_t a = 0; a < d.size(); ++a)
        for (std::size_t b = a + 1; b < d.size(); ++b)
            diagonal += g(d[a], d[b], d[a], d[b]) - g(d[a], d[b], d[b], d[a]);
    EXPECT_DOUBLE_EQ(slater_condon(d, d, h, g), diagonal);

    // The diagonal sums every h[i][i] before the pairs: 1e16 + 1 rounds to 1e16, and the pair term
    // -1e16 then leaves 0 (taking the pair of orbital 0 before h[1][1] would leave 1).
    Matrix h2(2, 2, 0.0);
    h2(0, 0) = 1e16;
    h2(1, 1) = 1.0;
    Tensor g2({2, 2, 2, 2});
    g2(0, 1, 0, 1) = -1e16;
    EXPECT_EQ(slater_condon(D{0, 1}, D{0, 1}, h2, g2), 0.0);
}

TEST(SlaterCondon, DualNumbersCarryTheDerivativeOfTheElement) {
    // The element is linear in the integrals, so the derivative part is the element of the derivative
    // integrals, with the same sign.
    std::mt19937 rng(11);
    const std::size_t n = 5;
    const Matrix h = testing::random_symmetric(n, rng), dh = testing::random_symmetric(n, rng);
    const Tensor g = testing::random_two_electron(n, rng), dg = testing::random_two_electron(n, rng);
    DualMatrix hd(n, n);
    DualTensor gd({n, n, n, n});
    // Value and derivative integrals are independent random sets, so a mix-up of the two parts
    // would show in the comparisons below.
    for (std::size_t i = 0; i < h.size(); ++i) hd.data[i] = {h.data[i], dh.data[i]};
    for (std::size_t i = 0; i < g.size(); ++i) gd.data[i] = {g.data[i], dg.data[i]};
    const DeterminantList dets = excited_determinants(2, n, std::vector<std::uint32_t>{1, 2});
    for (std::size_t i = 0; i < dets.size(); ++i)
        for (std::size_t j = 0; j < dets.size(); ++j) {
            const Dual e = detail::slater_condon(dets[i], dets[j], hd, gd);
            EXPECT_DOUBLE_EQ(e.value, slater_condon(dets[i], dets[j], h, g));
            EXPECT_DOUBLE_EQ(e.derivative, slater_condon(dets[i], dets[j], dh, dg));
        }
}

}  // namespace
}  // namespace vemo

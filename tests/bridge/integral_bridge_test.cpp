// Integral bridge: integrals against finite differences, symmetry and sum rules, the shell-to-atom
// rule, library failures, and the basis functions at points.

#include "bridge/integral_bridge.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bridge/basis_file.h"
#include "core/error.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::basis_file_path;
using testing::TempDir;
using testing::write_text;

// One row of an .xyz file, so the positions here are in Angstrom, while everything read back from
// the bridge is in bohr.
struct Atom {
    std::string symbol;
    double x, y, z;  // Angstrom
};

// No two atoms share a coordinate in either geometry, so no bond lies along an axis or in a
// coordinate plane, and a derivative array with swapped axes cannot agree by symmetry.
const std::vector<Atom> water_distorted = {{"O", 0.1, -0.2, 0.05},
                                           {"H", 0.9089568856, 0.2509636973, 0.3997434787},
                                           {"H", -0.5056132615, 0.5049311717, 0.0847076469}};
const std::vector<Atom> ammonia_distorted = {{"N", 0.01, -0.02, 0.03},
                                             {"H", 0.9373469257, 0.05, -0.3814770516},
                                             {"H", -0.4686734628, 0.8117662498, -0.40},
                                             {"H", -0.50, -0.8117662498, -0.3514770516}};

// Writes the atom count, a comment line and one row per atom. %.17g round-trips a double, so a
// coordinate moved by a small finite-difference step reaches the bridge's reader unrounded.
std::string xyz_text(const std::vector<Atom>& atoms) {
    std::string text = std::to_string(atoms.size()) + "\ncomment\n";
    // Each %.17g number takes at most 24 characters, so three of them with separators leave ample
    // room for a short symbol. A longer symbol would be cut by snprintf, not written past the
    // buffer.
    char line[160];
    for (const Atom& a : atoms) {
        std::snprintf(line, sizeof line, "%s %.17g %.17g %.17g\n", a.symbol.c_str(), a.x, a.y, a.z);
        text += line;
    }
    return text;
}

// Geometries go in as .xyz text, so each system built here also passes through the bridge's
// parsing and unit conversion.
MolecularSystemHandle make_system(const std::vector<Atom>& atoms, const std::string& basis) {
    return system_create(xyz_text(atoms), basis);
}

std::string basis_file(const std::string& name) { return basis_file_path(name + ".g94"); }

std::size_t basis_size(const MolecularSystemHandle& h) { return static_cast<std::size_t>(system_basis_size(h.get())); }

// Returns 3N values in bohr, with coordinate c of atom a at 3a + c, the same numbering that the
// leading index of the derivative arrays uses.
std::vector<double> coordinates(const MolecularSystemHandle& h) {
    std::vector<double> c(3 * system_atom_count(h.get()));
    system_coordinates(c, h.get());
    return c;
}

using Request = void (*)(std::span<double>, const MolecularSystem*);

// Pairs an integral request with its first nuclear derivative. All of them share one signature, so
// one loop can drive every operator, and the rank gives the size of the output.
struct Operator {
    const char* name;
    Request value;
    Request derivative;
    std::size_t rank;  // 2 for the one-electron operators, 4 for the electron repulsion
};

// The order matters: tests below pick entries by position, 0 for overlap, 1 for kinetic, 2 for
// nuclear and 3 for coulomb, and take the first three as the one-electron operators.
const Operator operators[] = {{"overlap", integral_overlap, integral_overlap_d1, 2},
                              {"kinetic", integral_kinetic, integral_kinetic_d1, 2},
                              {"nuclear", integral_nuclear, integral_nuclear_d1, 2},
                              {"coulomb", integral_coulomb, integral_coulomb_d1, 4}};

// Allocates n^rank values, times 3N for a derivative, and lets the bridge fill them. For H2 in
// STO-3G (n = 2, N = 2) the coulomb values take 16 doubles and their derivatives 6 * 16 = 96.
std::vector<double> compute(const Operator& op, const MolecularSystemHandle& h, bool derivative) {
    std::size_t size = 1;
    for (std::size_t r = 0; r < op.rank; ++r) size *= basis_size(h);
    if (derivative) size *= 3 * system_atom_count(h.get());
    std::vector<double> out(size, 0.0);
    (derivative ? op.derivative : op.value)(out, h.get());
    return out;
}

// The atoms are held by pointer, which is valid because the geometries above are objects of static
// lifetime.
struct Case {
    const char* molecule;
    const std::vector<Atom>* atoms;
    const char* basis;
    bool two_electron;  // also check the electron repulsion (skipped for large tensors)
};

// Water in cc-pVTZ has 58 functions, so its two-electron derivative would need 9 * 58^4, about
// 10^8 doubles or 800 MB; hence the false in that row.
const Case cases[] = {{"water", &water_distorted, "sto-3g", true},
                      {"water", &water_distorted, "cc-pvdz", true},
                      {"ammonia", &ammonia_distorted, "6-31gs", true},
                      {"water", &water_distorted, "cc-pvtz", false}};

// Every derivative array against central differences of the order-0 integrals at geometries displaced
// through the .xyz file; the step is the displacement in bohr the bridge actually sees.
TEST(IntegralBridge, DerivativesMatchCentralDifferences) {
    TempDir dir;
    for (const Case& c : cases) {
        const std::string basis = basis_file(c.basis);
        auto h = make_system(*c.atoms, basis);
        ASSERT_TRUE(h);
        const std::size_t natoms = c.atoms->size();
        for (const Operator& op : operators) {
            if (op.rank == 4 && !c.two_electron) continue;
            const std::vector<double> analytic = compute(op, h, true);
            // Number of integrals per nuclear coordinate, n^rank. Water in STO-3G has n = 7, so
            // the overlap derivative has 441 entries and a slice has 49.
            const std::size_t slice = analytic.size() / (3 * natoms);
            double worst = 0.0;
            for (std::size_t a = 0; a < natoms; ++a)
                for (std::size_t axis = 0; axis < 3; ++axis) {
                    // The step is in Angstrom because it is added to the .xyz coordinate. The
                    // error of a central difference grows with the square of the step, about 1e-8
                    // here, which leaves room under the 1e-7 bound below.
                    const double step = 1e-4 * 0.529177210903;  // about 1e-4 bohr
                    std::array<std::vector<double>, 2> values;
                    std::array<double, 2> position{};
                    for (int side = 0; side < 2; ++side) {
                        std::vector<Atom> moved = *c.atoms;
                        // The conditional chain yields an lvalue, so the reference is bound to the
                        // member of the copied atom and the addition below changes that copy.
                        double& coordinate = axis == 0 ? moved[a].x : axis == 1 ? moved[a].y : moved[a].z;
                        coordinate += side == 0 ? step : -step;
                        // A complete system is built for each side, so the basis functions and the
                        // point charge of the atom move together. The analytic derivative has to
                        // contain both contributions to agree.
                        auto displaced = make_system(moved, basis);
                        position[side] = coordinates(displaced)[3 * a + axis];
                        values[side] = compute(op, displaced, false);
                    }
                    // This is the whole distance between the two sides, about 2e-4 bohr, so the
                    // quotient below needs no further factor of 2. Taking it from the bridge also
                    // absorbs the rounding of the unit conversion.
                    const double h_bohr = position[0] - position[1];
                    for (std::size_t e = 0; e < slice; ++e) {
                        const double fd = (values[0][e] - values[1][e]) / h_bohr;
                        worst = std::max(worst, std::abs(fd - analytic[(3 * a + axis) * slice + e]));
                    }
                }
            // One check on the largest deviation over all atoms, axes and elements keeps a failure
            // to a single line per operator and case.
            EXPECT_LT(worst, 1e-7) << c.molecule << "/" << c.basis << " " << op.name;
        }
    }
}

// Shells of one primitive of every angular momentum the library computes, at the ends of the range of
// exponents the basis reader accepts and between them. On one helium atom: the overlap, kinetic energy
// and nuclear attraction of each function with itself against their analytic values, and the electron
// repulsion against the square root of the exponent times its values for an exponent of 1 (for s
// against 2 sqrt(a / pi)). On two atoms 1.4 / sqrt(a) bohr apart, every request (the derivatives up to
// their limit) against the values for an exponent of 1 at 1.4 bohr times the power of sqrt(a) that
// the units give: a length scales as 1 / sqrt(a), an energy of the kinetic kind as a, a Coulomb one as
// sqrt(a).
TEST(IntegralBridge, OnePrimitiveShellsAreExactAcrossTheExponentRange) {
    TempDir dir;
    const std::string g94 = dir.file("b.g94");
    const auto shell_of = [&](int l, double exponent) {
        char line[80];
        std::snprintf(line, sizeof line, " %.17g 1.0\n", exponent);
        write_text(g94, std::string("He 0\n") + "SPDFGH"[l] + " 1 1.00\n" + line + "****\n");
    };
    const auto pair_at = [&](double a) {
        return make_system({{"He", 0.0, 0.0, 0.0}, {"He", 0.0, 0.0, 1.4 / std::sqrt(a) * 0.529177210903}}, g94);
    };
    // The power of sqrt(a) of each request: overlap, kinetic, nuclear, coulomb, then their derivatives.
    const double value_power[] = {0.0, 2.0, 1.0, 1.0};
    const double derivative_power[] = {1.0, 3.0, 2.0, 2.0};
    const auto same_scaled = [](const std::vector<double>& got, const std::vector<double>& reference, double scale) {
        double largest = 0.0;
        for (double v : reference) largest = std::max(largest, std::abs(v * scale));
        double worst = 0.0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (!std::isfinite(got[i])) return std::numeric_limits<double>::infinity();
            worst = std::max(worst, std::abs(got[i] - reference[i] * scale));
        }
        return worst / largest;
    };
    for (int l = 0; l <= 5; ++l) {
        shell_of(l, 1.0);
        const auto one = make_system({{"He", 0.0, 0.0, 0.0}}, g94);
        const std::vector<double> repulsion = compute(operators[3], one, false);
        const auto two = pair_at(1.0);
        std::vector<std::vector<double>> values, derivatives;
        for (const Operator& op : operators) {
            values.push_back(compute(op, two, false));
            if (l <= 4) derivatives.push_back(compute(op, two, true));
        }
        for (double a : {kSmallestExponent, 1e-6, 1e-2, 1e3, 1e10, kLargestExponent}) {
            char trace[64];
            std::snprintf(trace, sizeof trace, "l = %d, exponent %g", l, a);
            SCOPED_TRACE(trace);
            shell_of(l, a);
            const auto atom = make_system({{"He", 0.0, 0.0, 0.0}}, g94);
            const std::size_t n = basis_size(atom);
            const std::vector<double> S = compute(operators[0], atom, false);
            const std::vector<double> T = compute(operators[1], atom, false);
            const std::vector<double> V = compute(operators[2], atom, false);
            const double kinetic = a * (2 * l + 3) / 2.0;
            const double nuclear = -2.0 * std::tgamma(l + 1.0) / std::tgamma(l + 1.5) * std::sqrt(2.0 * a);
            for (std::size_t mu = 0; mu < n; ++mu) {
                EXPECT_NEAR(S[mu * n + mu], 1.0, 1e-12);
                EXPECT_NEAR(T[mu * n + mu] / kinetic, 1.0, 1e-12);
                EXPECT_NEAR(V[mu * n + mu] / nuclear, 1.0, 1e-12);
            }
            const std::vector<double> E = compute(operators[3], atom, false);
            EXPECT_LT(same_scaled(E, repulsion, std::sqrt(a)), 1e-12);
            if (l == 0) {
                EXPECT_NEAR(E[0] / (2.0 * std::sqrt(a / M_PI)), 1.0, 1e-12);
            }

            const auto pair = pair_at(a);
            for (std::size_t k = 0; k < 4; ++k) {
                EXPECT_LT(same_scaled(compute(operators[k], pair, false), values[k], std::pow(std::sqrt(a), value_power[k])),
                          1e-10)
                    << operators[k].name;
                if (l > 4) continue;
                EXPECT_LT(same_scaled(compute(operators[k], pair, true), derivatives[k],
                                      std::pow(std::sqrt(a), derivative_power[k])),
                          1e-10)
                    << operators[k].name << " derivative";
            }
        }
    }
}

// Sum over the atoms of every derivative array vanishes per axis; one-electron arrays are symmetric.
TEST(IntegralBridge, DerivativesAreTranslationallyInvariant) {
    TempDir dir;
    for (const Case& c : cases) {
        auto h = make_system(*c.atoms, basis_file(c.basis));
        ASSERT_TRUE(h);
        const std::size_t natoms = c.atoms->size();
        for (const Operator& op : operators) {
            if (op.rank == 4 && !c.two_electron) continue;
            const std::vector<double> d = compute(op, h, true);
            const std::size_t slice = d.size() / (3 * natoms);
            double worst = 0.0, largest = 0.0;
            for (std::size_t axis = 0; axis < 3; ++axis)
                for (std::size_t e = 0; e < slice; ++e) {
                    // Moving all atoms by the same vector leaves the integrals unchanged, so for a
                    // fixed axis and element the derivatives with respect to the atoms have to
                    // cancel.
                    double sum = 0.0;
                    for (std::size_t a = 0; a < natoms; ++a) {
                        sum += d[(3 * a + axis) * slice + e];
                        largest = std::max(largest, std::abs(d[(3 * a + axis) * slice + e]));
                    }
                    worst = std::max(worst, std::abs(sum));
                }
            EXPECT_LT(worst, 1e-10) << c.molecule << "/" << c.basis << " " << op.name;
            // An array left at zero would pass the cancellation check, so this requires that real
            // derivatives were written.
            EXPECT_GT(largest, 1e-2) << c.molecule << "/" << c.basis << " " << op.name;
        }
    }
}

// The eightfold symmetry of the electron-repulsion tensor and of its derivatives, the symmetric fill of
// the one-electron matrices and the unit diagonal of the overlap.
TEST(IntegralBridge, SymmetricFillAndNormalisation) {
    TempDir dir;
    for (const char* name : {"sto-3g", "6-31gs", "cc-pvdz"}) {
        auto h = make_system(water_distorted, basis_file(name));
        const std::size_t n = basis_size(h);
        const std::vector<double> s = compute(operators[0], h, false);
        // The diagonal of the overlap is the norm of each contracted function, so this covers
        // every shell type in the three sets, including the d functions on oxygen.
        for (std::size_t mu = 0; mu < n; ++mu) EXPECT_NEAR(s[mu * n + mu], 1.0, 1e-12) << name << " function " << mu;
        for (std::size_t k = 0; k < 3; ++k)
            for (bool derivative : {false, true}) {
                const std::vector<double> m = compute(operators[k], h, derivative);
                // Steps over the n x n matrices: one for the order-0 values, nine for the
                // derivatives of water. The comparison inside is exact, so both triangles must
                // hold the same doubles, not just close ones.
                for (std::size_t slice = 0; slice < m.size(); slice += n * n)
                    for (std::size_t mu = 0; mu < n; ++mu)
                        for (std::size_t nu = 0; nu < n; ++nu)
                            ASSERT_EQ(m[slice + mu * n + nu], m[slice + nu * n + mu]) << operators[k].name;
            }
        const std::vector<double> t = compute(operators[3], h, false);
        const std::vector<double> td = compute(operators[3], h, true);
        const std::size_t n4 = n * n * n * n;
        // Row-major offset of element [p][q][r][u], the last index running fastest.
        auto at = [n](std::size_t p, std::size_t q, std::size_t r, std::size_t u) { return ((p * n + q) * n + r) * n + u; };
        // Mismatches are counted instead of checked one by one: with 24 functions in cc-pVDZ the
        // loops make about 10 million comparisons.
        std::size_t mismatches = 0;
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = 0; q < n; ++q)
                for (std::size_t r = 0; r < n; ++r)
                    for (std::size_t u = 0; u < n; ++u) {
                        const std::size_t i = at(p, q, r, u);
                        // In physicists' order <pq|ru> = (pr|qu). The three partners exchange p
                        // and r (electron 1), q and u (electron 2), and the two electrons with
                        // each other. These exchanges generate all eight permutations, and since
                        // the loops visit every index set, three comparisons per element are
                        // enough.
                        for (std::size_t partner : {at(r, q, p, u), at(p, u, r, q), at(q, p, u, r)}) {
                            mismatches += t[i] != t[partner];
                            // Nine is 3N for the three atoms of water; each derivative slice has
                            // to show the same symmetry as the integrals themselves.
                            for (std::size_t k = 0; k < 9; ++k) mismatches += td[k * n4 + i] != td[k * n4 + partner];
                        }
                    }
        EXPECT_EQ(mismatches, 0u) << name;
    }
}

// H2 in STO-3G at 1.4 bohr, the textbook values (Szabo and Ostlund, section 3.5.2, four decimals):
// they fix the units, the nuclear attraction of both charges and the physicists' order <ij|kl> = (ik|jl).
TEST(IntegralBridge, HydrogenMoleculeTextbookValues) {
    TempDir dir;
    // The textbook distance is in bohr and the .xyz text is in Angstrom, hence the conversion
    // factor.
    auto h = make_system({{"H", 0.0, 0.0, 0.0}, {"H", 0.0, 0.0, 1.4 * 0.529177210903}}, basis_file("sto-3g"));
    ASSERT_EQ(basis_size(h), 2u);
    // The two functions are one 1s contraction per hydrogen, so in each 2 x 2 matrix entry 0 is
    // the diagonal element and entry 1 the coupling between the atoms.
    const std::vector<double> s = compute(operators[0], h, false), t = compute(operators[1], h, false),
                              v = compute(operators[2], h, false), g = compute(operators[3], h, false);
    EXPECT_NEAR(s[1], 0.6593, 1e-4);
    EXPECT_NEAR(t[0], 0.7600, 1e-4);
    EXPECT_NEAR(t[1], 0.2365, 1e-4);
    // Kinetic energy plus nuclear attraction gives the core Hamiltonian. Its diagonal reaches the
    // textbook value only if the electron on one atom also feels the charge of the other.
    EXPECT_NEAR(t[0] + v[0], -1.1204, 1e-4);
    EXPECT_NEAR(t[1] + v[1], -0.9584, 1e-4);
    auto at = [](std::size_t i, std::size_t j, std::size_t k, std::size_t l) { return ((i * 2 + j) * 2 + k) * 2 + l; };
    EXPECT_NEAR(g[at(0, 0, 0, 0)], 0.7746, 1e-4);  // (11|11)
    // This element and the next tell the index orders apart. They sit at offsets 5 and 3; in a
    // tensor stored as (ij|kl) the values 0.5697 and 0.2970 would change places.
    EXPECT_NEAR(g[at(0, 1, 0, 1)], 0.5697, 1e-4);  // <12|12> = (11|22)
    EXPECT_NEAR(g[at(0, 0, 1, 1)], 0.2970, 1e-4);  // <11|22> = (12|12)
    EXPECT_NEAR(g[at(0, 0, 0, 1)], 0.4441, 1e-4);  // <11|12> = (11|12)
}

// A basis file with hydrogen only: helium carries no functions; two hydrogens at one position.
const char* hydrogen_only_basis =
    "H 0\nS    3   1.00\n      0.3425250914D+01       0.1543289673D+00\n"
    "      0.6239137298D+00       0.5353281423D+00\n      0.1688554040D+00       0.4446345422D+00\n****\n";

TEST(IntegralBridge, AtomsWithoutFunctionsAndSharedPositions) {
    TempDir dir;
    const std::string basis = dir.file("h.g94");
    write_text(basis, hydrogen_only_basis);

    // H He H H with the last hydrogen on top of the first one
    const std::vector<Atom> atoms = {{"H", 0.0, 0.0, 0.0}, {"He", 0.0, 0.0, 1.1}, {"H", 0.3, 0.8, -0.4}, {"H", 0.0, 0.0, 0.0}};
    auto h = make_system(atoms, basis);
    ASSERT_TRUE(h);
    ASSERT_EQ(system_atom_count(h.get()), 4u);
    ASSERT_EQ(system_basis_size(h.get()), 3);
    // Four atoms but three functions: helium has no entry in the basis file and so contributes
    // none to the map.
    std::vector<std::int32_t> z(4), map(3);
    system_atomic_numbers(z, h.get());
    system_basis_atom_map(map, h.get());
    EXPECT_EQ(z, (std::vector<std::int32_t>{1, 2, 1, 1}));
    EXPECT_EQ(map, (std::vector<std::int32_t>{0, 2, 0}));  // the shells at the shared position belong to atom 0
    const std::vector<double> xyz = coordinates(h);
    // Offset 5 is the z coordinate of helium. An atom without functions still keeps its place in
    // the coordinate array, here converted from Angstrom to bohr.
    EXPECT_DOUBLE_EQ(xyz[3 * 1 + 2], 1.1 * (1.0 / 0.529177210903));

    const std::size_t n = 3;
    for (const Operator& op : operators) {
        const std::vector<double> d = compute(op, h, true);
        // Twelve is 3N for four atoms, so each slice is one n^rank block.
        const std::size_t slice = d.size() / 12;
        double helium = 0.0, last = 0.0;
        // The loop runs over the three consecutive slices of one atom. Helium, atom 1, starts at
        // slice 3 and the last hydrogen, atom 3, at slice 9.
        for (std::size_t e = 0; e < 3 * slice; ++e) {
            helium = std::max(helium, std::abs(d[3 * slice + e]));
            last = std::max(last, std::abs(d[9 * slice + e]));
        }
        if (op.rank == 2 && op.derivative == integral_nuclear_d1) {
            EXPECT_GT(helium, 1e-3);  // the moving point charges
            EXPECT_GT(last, 1e-3);
        } else {
            // No function is assigned to either atom, so moving it changes none of these integrals
            // and the slices must be exactly zero. The last hydrogen's function counts for atom 0,
            // whose slices carry its derivative.
            EXPECT_EQ(helium, 0.0) << op.name;
            EXPECT_EQ(last, 0.0) << op.name;
        }
    }
    // The nuclear attraction counts all four charges, helium's included: against a system without helium
    // the difference is the helium potential, negative on the diagonal.
    const std::vector<double> v = compute(operators[2], h, false);
    // Leaving out helium removes no function, so both systems have the same three functions in the
    // same order and their matrices can be compared element by element.
    auto without = make_system({atoms[0], atoms[2], atoms[3]}, basis);
    const std::vector<double> v_without = compute(operators[2], without, false);
    for (std::size_t mu = 0; mu < n; ++mu) EXPECT_LT(v[mu * n + mu] - v_without[mu * n + mu], -1e-3);

    // No functions at all: n = 0, the requests write nothing.
    auto helium_only = make_system({{"He", 0.0, 0.0, 0.0}}, basis);
    ASSERT_TRUE(helium_only);
    EXPECT_EQ(system_basis_size(helium_only.get()), 0);
    for (const Operator& op : operators) {
        // With n = 0 every array has zero elements, so an empty span is the correct size and must
        // not be rejected as too short.
        EXPECT_NO_THROW(op.value({}, helium_only.get()));
        EXPECT_NO_THROW(op.derivative({}, helium_only.get()));
    }
    std::vector<std::int32_t> empty_map;
    EXPECT_NO_THROW(system_basis_atom_map(empty_map, helium_only.get()));
    EXPECT_NO_THROW(basis_values({}, helium_only.get(), 0.0, 0.0, 0.0));
}

// The arrays start with the marker 7, so anything written through a null handle shows up in the
// comparisons at the end. The two counts have to come back as 0.
TEST(IntegralBridge, NullHandleWritesNothing) {
    std::vector<double> out(16, 7.0);
    std::vector<std::int32_t> ints(4, 7);
    EXPECT_EQ(system_atom_count(nullptr), 0u);
    EXPECT_EQ(system_basis_size(nullptr), 0);
    system_atomic_numbers(ints, nullptr);
    system_basis_atom_map(ints, nullptr);
    system_coordinates(out, nullptr);
    for (const Operator& op : operators) {
        op.value(out, nullptr);
        op.derivative(out, nullptr);
    }
    // The same array can stand in for all five outputs because nothing may be written to it.
    basis_values_laplacian(out, out, out, out, out, nullptr, 0.0, 0.0, 0.0);
    EXPECT_EQ(out, std::vector<double>(16, 7.0));
    EXPECT_EQ(ints, std::vector<std::int32_t>(4, 7));
    system_destroy(nullptr);
}

// Failures inside the library arrive as LibraryFailure with the library's message.
TEST(IntegralBridge, LibraryFailures) {
    TempDir dir;
    const std::string g94 = dir.file("b.g94");
    struct Failing {
        const char* what;
        const char* xyz;
        const char* message_part;
    };
    const Failing failing[] = {
        {"unknown element", "1\n\nXx 0 0 0\n", "\"Xx\" is not recognized"},
        {"short xyz", "3\n\nH 0 0 0\nH 0 0 1\n", "read_dotxyz"},
    };
    for (const Failing& f : failing) {
        try {
            auto h = system_create(f.xyz, basis_file("sto-3g"));
            ADD_FAILURE() << f.what << ": no failure";
        } catch (const LibraryFailure& failure) {
            EXPECT_NE(failure.message.find(f.message_part), std::string::npos) << f.what << ": " << failure.message;
            EXPECT_FALSE(failure.message.ends_with("\n")) << f.what;
        }
    }

    // One h shell (l = 5) on one atom: the order-0 integrals work, every derivative exceeds the library's
    // limit (4 at order 1), and a too short array is refused before the library is asked.
    write_text(g94, "H 0\nH 1 1.00\n 1.0 1.0\n****\n");
    const char* const xyz = "1\n\nH 0 0 0\n";
    auto h = system_create(xyz, g94);
    ASSERT_TRUE(h);
    ASSERT_EQ(basis_size(h), 11u);
    for (const Operator& op : operators) {
        const std::vector<double> values = compute(op, h, false);
        if (op.rank == 2) {
            for (std::size_t mu = 0; mu < 11; ++mu) EXPECT_GT(std::abs(values[mu * 11 + mu]), 0.1) << op.name;
        }
        try {
            compute(op, h, true);
            ADD_FAILURE() << op.name << ": no failure for l = 5 derivatives";
        } catch (const LibraryFailure& failure) {
            EXPECT_NE(failure.message.find("angular momentum limit exceeded"), std::string::npos) << failure.message;
        }
    }
    std::vector<double> short_array(100);
    EXPECT_THROW(integral_coulomb_d1(short_array, h.get()), std::invalid_argument);

    // The limit each kind of request reports is the library's: a shell of that l is computed, one of
    // l + 1 is not.
    const std::pair<IntegralRequest, std::vector<const Operator*>> kinds[] = {
        {IntegralRequest::one_electron, {&operators[0], &operators[1], &operators[2]}},
        {IntegralRequest::coulomb, {&operators[3]}},
        {IntegralRequest::one_electron_d1, {&operators[0], &operators[1], &operators[2]}},
        {IntegralRequest::coulomb_d1, {&operators[3]}},
    };
    for (const auto& [kind, ops] : kinds) {
        const int limit = integral_max_angular_momentum(kind);
        const bool derivative = kind == IntegralRequest::one_electron_d1 || kind == IntegralRequest::coulomb_d1;
        for (int l : {limit, limit + 1}) {
            write_text(g94, std::string("H 0\n") + "SPDFGHIK"[l] + " 1 1.00\n 1.0 1.0\n****\n");
            auto one = system_create("2\n\nH 0 0 0\nH 0 0 1\n", g94);
            for (const Operator* op : ops) {
                SCOPED_TRACE(std::string(op->name) + (derivative ? " d1" : "") + ", l = " + std::to_string(l));
                bool computed = true;
                try {
                    compute(*op, one, derivative);
                } catch (const LibraryFailure&) {
                    computed = false;
                }
                EXPECT_EQ(computed, l <= limit);
            }
        }
    }

    // Solid harmonics stop at l = 10 in the library: basis values of an l = 11 shell fail in order.
    write_text(g94, "H 0\nQ 1 1.00\n 1.0 1.0\n****\n");
    auto q = system_create(xyz, g94);
    ASSERT_EQ(basis_size(q), 23u);
    std::vector<double> phi(23);
    EXPECT_THROW(basis_values(phi, q.get(), 0.1, 0.2, 0.3), LibraryFailure);
}

// Basis files the bridge cannot make shells of end with their message and error, never with the
// library's text: a file that cannot be read as the other files do, and the faults the library's reader
// would report, stop the process on (l above 15, a label of several letters, a short shell) or turn
// into integrals of no value (coefficients that leave no norm).
TEST(IntegralBridge, BasisFilesItCannotMakeShellsOfEndWithTheirMessage) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder.g94");
    struct Failing {
        const char* name;   // a file in the folder; the text below is written to it unless null
        const char* basis;
        Error error;
        std::string err;  // after "error: "
    };
    const std::string b = "BASIS FILE '" + dir.file("b.g94") + "' LINE ";
    const Failing failing[] = {
        {"absent.g94", nullptr, Error::FileNotFound, "CANNOT READ '" + dir.file("absent.g94") + "'"},
        {"folder.g94", nullptr, Error::IsDir, "CANNOT READ '" + dir.file("folder.g94") + "'"},
        {"b.g94", "", Error::InvalidFormat, "BASIS FILE '" + dir.file("b.g94") + "' HAS NO ELEMENT BLOCK"},
        {"b.g94", "! only a comment\n****\n", Error::InvalidFormat,
         "BASIS FILE '" + dir.file("b.g94") + "' HAS NO ELEMENT BLOCK"},
        {"b.g94", "Qq 0\nS 1 1.00\n 1.0 1.0\n****\n", Error::InvalidFormat,
         b + "1: ELEMENT SYMBOL 'Qq' IS NOT IN THE PERIODIC TABLE"},
        {"b.g94", "H 0\nW 1 1.00\n 1.0 1.0\n****\n", Error::InvalidFormat,
         b + "2: SHELL LABEL 'W' OF ELEMENT H IS NOT ONE OF S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U, V"},
        {"b.g94", "H 0\nSPD 1 1.00\n 1.0 1.0 1.0 1.0\n****\n", Error::InvalidFormat,
         b + "2: SHELL LABEL 'SPD' OF ELEMENT H IS NOT ONE OF S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U, V"},
        {"b.g94", "H 0\n   \n 1.0 1.0\n****\n", Error::InvalidFormat,
         b + "2: PRIMITIVE COUNT OF ELEMENT H IS MISSING OR NOT A WHOLE NUMBER"},
        {"b.g94", "H 0\nS 3 1.00\n 1.0 0.5\n! comment\n", Error::InvalidFormat,
         b + "2: SHELL OF ELEMENT H HAS 3 PRIMITIVES, THE FILE ENDS AFTER 1"},
        // Primitives that cancel, and a coefficient whose square is beyond the largest double.
        {"b.g94", "H 0\nS 2 1.00\n 1.0 0.5\n 1.0 -0.5\n****\n", Error::InvalidFormat,
         b + "2: SHELL OF ELEMENT H CANNOT BE NORMALIZED: ITS CONTRACTION HAS NO FINITE NORM OTHER THAN 0"},
        {"b.g94", "H 0\nS 1 1.00\n 1.0 1e300\n****\n", Error::InvalidFormat,
         b + "2: SHELL OF ELEMENT H CANNOT BE NORMALIZED: ITS CONTRACTION HAS NO FINITE NORM OTHER THAN 0"},
        {"b.g94", "C 0\nSP 1 1.00\n 1.0 1.0 1e200\n****\n", Error::InvalidFormat,
         b + "2: SHELL OF ELEMENT C CANNOT BE NORMALIZED: ITS CONTRACTION HAS NO FINITE NORM OTHER THAN 0"},
        // Primitives that nearly cancel: a norm of rounding noise (H2 energies of +9 Eh and -2e9 Eh, or a
        // bare LapackError), in an s shell and in the p part of an SP shell.
        {"b.g94", "H 0\nS 2 1.00\n 1.0 1.0\n 1.0001 -1.0\n****\n", Error::InvalidFormat,
         b + "2: SHELL OF ELEMENT H CANNOT BE NORMALIZED: ITS PRIMITIVES CANCEL TO LESS THAN 1E-5 OF THEIR SIZE"},
        {"b.g94", "H 0\nS 2 1.00\n 1.0 1.0\n 1.000000001 -1.0\n****\n", Error::InvalidFormat,
         b + "2: SHELL OF ELEMENT H CANNOT BE NORMALIZED: ITS PRIMITIVES CANCEL TO LESS THAN 1E-5 OF THEIR SIZE"},
        {"b.g94", "C 0\nSP 2 1.00\n 1.0 1.0 1.0\n 1.000001 1.0 -1.0\n****\n", Error::InvalidFormat,
         b + "2: SHELL OF ELEMENT C CANNOT BE NORMALIZED: ITS PRIMITIVES CANCEL TO LESS THAN 1E-5 OF THEIR SIZE"},
    };
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.err);
        const std::string path = dir.file(f.name);
        if (f.basis != nullptr) write_text(path, f.basis);
        testing::StderrCapture capture;
        EXPECT_EQ(testing::error_of([&] { system_create("2\n\nH 0 0 0\nC 0 0 1\n", path); }), f.error);
        EXPECT_EQ(capture.text(), "error: " + f.err + "\n");
    }
}

// The shell of the largest angular momentum on the atoms, as the file gives it: only elements of the
// molecule count, and the first such shell in the order of the atoms and of the file.
TEST(IntegralBridge, HighestShellIsTheFirstOfTheLargestLOnTheAtoms) {
    TempDir dir;
    const std::string g94 = dir.file("b.g94");
    write_text(g94,
               "! a set\nO 0\nS 1 1.00\n 1.0 1.0\nh 1 1.00\n 1.0 1.0\n****\n"
               "h 0\nS 1 1.00\n 1.0 1.0\nd 1 1.00\n 1.0 1.0\nP 1 1.00\n 1.0 1.0\nD 1 1.00\n 2.0 1.0\n****\n");
    const HighestShell hydrogen = system_highest_shell(system_create("1\n\nH 0 0 0\n", g94).get());
    EXPECT_EQ(hydrogen.l, 2);
    EXPECT_EQ(hydrogen.label, 'd');
    EXPECT_EQ(hydrogen.line, 11u);
    EXPECT_EQ(hydrogen.symbol, "h");
    const HighestShell water = system_highest_shell(system_create("2\n\nH 0 0 0\nO 0 0 1\n", g94).get());
    EXPECT_EQ(water.l, 5);
    EXPECT_EQ(water.label, 'h');
    EXPECT_EQ(water.line, 5u);
    EXPECT_EQ(water.symbol, "O");
    EXPECT_EQ(system_highest_shell(system_create("1\n\nHe 0 0 0\n", g94).get()).l, -1);
    EXPECT_EQ(system_highest_shell(nullptr).l, -1);
}

// The virtual memory of this process now, from /proc/self/status.
rlim_t address_space_in_use() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            rlim_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// An integral request whose engine cannot be allocated (one s shell of 60 primitives: a record for
// each of the 60^4 primitive combinations of the electron repulsion, 11.7 GB, under an address-space
// limit of 256 MiB more than the process holds) ends with the memory message and OutOfMemory, not
// with the library's std::bad_alloc text.
TEST(IntegralBridgeDeathTest, AnEngineThatCannotBeAllocatedEndsWithTheMemoryMessage) {
    if (testing::kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under an address-space limit";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    std::string g94 = "He 0\nS 60 1.00\n";
    double exponent = 0.1;
    for (int k = 0; k < 60; ++k, exponent *= 1.3) g94 += " " + std::to_string(exponent) + " 0.01\n";
    write_text(dir.file("b.g94"), g94 + "****\n");
    auto h = system_create("1\n\nHe 0 0 0\n", dir.file("b.g94"));
    ASSERT_EQ(basis_size(h), 1u);
    std::vector<double> out(1);
    const auto limited_request = [&] {
        const rlim_t limit = address_space_in_use() + (rlim_t{256} << 20);
        const struct rlimit lowered = {limit, limit};
        if (setrlimit(RLIMIT_AS, &lowered) != 0) std::_Exit(3);
        const Error error = testing::error_of([&] { integral_coulomb(out, h.get()); });
        std::_Exit(error == Error::OutOfMemory ? 0 : 1);
    };
    EXPECT_EXIT(limited_request(), ::testing::ExitedWithCode(0),
        "^error: NOT ENOUGH MEMORY FOR THE INTEGRAL ENGINE: [0-9]+ BYTES NEEDED, [0-9]+ AVAILABLE\n$");
}

// ---- basis functions at points ----

struct Evaluation {
    // Results at one point, each array with one entry per basis function. They are sized up front
    // because the bridge writes into spans and cannot enlarge them.
    std::vector<double> value, dx, dy, dz, laplacian;
    explicit Evaluation(std::size_t n) : value(n), dx(n), dy(n), dz(n), laplacian(n) {}
};

Evaluation evaluate(const MolecularSystemHandle& h, double x, double y, double z) {
    Evaluation e(basis_size(h));
    basis_values_laplacian(e.value, e.dx, e.dy, e.dz, e.laplacian, h.get(), x, y, z);
    return e;
}

TEST(BasisValues, GradientAndLaplacianMatchFiniteDifferences) {
    TempDir dir;
    auto h = make_system(water_distorted, basis_file("cc-pvtz"));  // s, p, d, f functions
    const std::size_t n = basis_size(h);
    const double step = 1e-4;
    const std::array<std::array<double, 3>, 4> points = {
        {{0.3, -0.1, 0.4}, {1.2, 0.9, 0.5}, {-1.5, 0.2, -0.7}, {0.05, 0.02, -0.03}}};
    for (const auto& p : points) {
        const Evaluation centre = evaluate(h, p[0], p[1], p[2]);
        std::vector<double> only_values(n), gv(n), gx(n), gy(n), gz(n);
        basis_values(only_values, h.get(), p[0], p[1], p[2]);
        basis_values_gradient(gv, gx, gy, gz, h.get(), p[0], p[1], p[2]);
        // The variants with fewer outputs are compared exactly with the full evaluation, so they
        // may not differ even in rounding.
        EXPECT_EQ(only_values, centre.value);
        EXPECT_EQ(gv, centre.value);
        EXPECT_EQ(gx, centre.dx);
        EXPECT_EQ(gz, centre.dz);
        // Collects the second derivatives along the three axes from differences of the analytic
        // gradient. Differencing the values twice would divide rounding errors by the step
        // squared, 1e-8, instead of by 1e-4.
        std::vector<double> laplacian(n, 0.0);
        for (int axis = 0; axis < 3; ++axis) {
            std::array<double, 3> plus = p, minus = p;
            plus[axis] += step;
            minus[axis] -= step;
            const Evaluation ep = evaluate(h, plus[0], plus[1], plus[2]);
            const Evaluation em = evaluate(h, minus[0], minus[1], minus[2]);
            const std::vector<double>& analytic = axis == 0 ? centre.dx : axis == 1 ? centre.dy : centre.dz;
            const std::vector<double>& dp = axis == 0 ? ep.dx : axis == 1 ? ep.dy : ep.dz;
            const std::vector<double>& dm = axis == 0 ? em.dx : axis == 1 ? em.dy : em.dz;
            for (std::size_t mu = 0; mu < n; ++mu) {
                const double fd = (ep.value[mu] - em.value[mu]) / (2 * step);
                // The tolerance is absolute for slopes up to 1 and relative above that: a slope of
                // 50 may be off by 5e-5.
                EXPECT_NEAR(analytic[mu], fd, 1e-6 * std::max(1.0, std::abs(fd))) << "function " << mu << " axis " << axis;
                laplacian[mu] += (dp[mu] - dm[mu]) / (2 * step);
            }
        }
        for (std::size_t mu = 0; mu < n; ++mu)
            EXPECT_NEAR(centre.laplacian[mu], laplacian[mu], 1e-6 * std::max(1.0, std::abs(laplacian[mu]))) << mu;
    }
}

TEST(BasisValues, AtANucleusAndFarAway) {
    TempDir dir;
    auto h = make_system({{"O", 0.0, 0.0, 0.0}}, basis_file("6-31g"));  // 1s, 2sp, 3sp
    ASSERT_EQ(basis_size(h), 9u);
    const Evaluation at = evaluate(h, 0.0, 0.0, 0.0);
    // functions: s, s, px, py, pz, s, px, py, pz; at the nucleus p values vanish and d(px)/dx = R0 = phi_s-like sum
    for (std::size_t mu : {2u, 3u, 4u, 6u, 7u, 8u}) EXPECT_EQ(at.value[mu], 0.0);
    // Near the nucleus px behaves as x times a radial factor, so its x slope there is that factor,
    // though px itself is zero. By the same argument py along y and pz along z must give the
    // identical number, and px along y must give zero.
    EXPECT_GT(at.dx[2], 0.0);
    EXPECT_EQ(at.dx[2], at.dy[3]);
    EXPECT_EQ(at.dx[2], at.dz[4]);
    EXPECT_EQ(at.dy[2], 0.0);
    // At r = 0 an expression that divides by the distance would give NaN or infinity, which this
    // loop would catch.
    for (double v : at.dx) EXPECT_TRUE(std::isfinite(v));
    // The point is about 374 bohr away, r squared being 140000. Even an exponent of 0.01 would
    // give exp(-1400), which underflows to zero in double precision, so the comparison can be
    // exact.
    const Evaluation far = evaluate(h, 300.0, -200.0, 100.0);
    for (const auto* out : {&far.value, &far.dx, &far.dy, &far.dz, &far.laplacian})
        for (double v : *out) EXPECT_EQ(v, 0.0);
}

// Gauss-Legendre nodes and weights on [-1, 1] by Newton's method on P_count.
void gauss_legendre(int count, std::vector<double>& x, std::vector<double>& w) {
    x.resize(count);
    w.resize(count);
    // P_count(t) and its derivative from the three-term recurrence
    auto legendre = [count](double t) {
        double p0 = 1.0, p1 = t;
        for (int k = 2; k <= count; ++k) {
            // For k = 2 this gives (3 t^2 - 1) / 2. For count = 1 the loop is skipped and p1 = t
            // is already the result.
            const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
            p0 = p1;
            p1 = p2;
        }
        return std::pair<double, double>{p1, count * (t * p1 - p0) / (t * t - 1.0)};
    };
    for (int i = 0; i < count; ++i) {
        // Starting value close to the i-th root, counted down from +1, so that each Newton
        // iteration settles on a different root. For count = 12 and i = 0 it is 0.9823, against
        // the root 0.9816.
        double t = std::cos(M_PI * (i + 0.75) / (count + 0.5));
        for (int iteration = 0; iteration < 100; ++iteration) {
            const auto [p, dp] = legendre(t);
            const double next = t - p / dp;
            const bool converged = std::abs(next - t) < 1e-15;
            t = next;
            if (converged) break;
        }
        // The derivative is evaluated again because t changed in the last Newton step and the
        // weight depends on its square.
        const double dp = legendre(t).second;
        x[i] = t;
        w[i] = 2.0 / ((1.0 - t * t) * dp * dp);
    }
}

// Products of basis values integrated over a one-centre grid (logarithmic radial trapezoid, Gauss-Legendre
// in cos(theta), uniform in phi) reproduce the overlap matrix of the engine.
TEST(BasisValues, QuadratureReproducesOverlap) {
    TempDir dir;
    // The atom sits at the origin, which is also the centre of the grid below, so the angular and
    // radial parts of the integrals separate.
    auto h = make_system({{"O", 0.0, 0.0, 0.0}}, basis_file("cc-pvtz"));  // s, p, d, f on one centre
    const std::size_t n = basis_size(h);
    std::vector<double> s(n * n, 0.0);
    integral_overlap(s, h.get());

    std::vector<double> ct, wt;
    // Twelve nodes integrate polynomials in cos(theta) exactly up to degree 23; a product of two f
    // functions reaches degree 6. The 24 angles in phi are equally sufficient, so the error that
    // remains is radial.
    gauss_legendre(12, ct, wt);
    const int nphi = 24, nradial = 1100;
    // Radii run from exp(-12), about 6e-6 bohr, to exp(3.5), about 33 bohr. The end points keep
    // full trapezoid weight: r cubed is about 2e-16 at the inner one and the Gaussians have died
    // out at the outer one.
    const double u0 = -12.0, u1 = 3.5, du = (u1 - u0) / (nradial - 1);
    std::vector<double> q(n * n, 0.0), phi(n);
    for (int ir = 0; ir < nradial; ++ir) {
        const double r = std::exp(u0 + ir * du);
        // The volume element contributes r squared and the logarithmic spacing one more factor r.
        const double radial_weight = du * r * r * r;  // dr = r du
        for (std::size_t it = 0; it < ct.size(); ++it) {
            const double sin_theta = std::sqrt(1.0 - ct[it] * ct[it]);
            for (int ip = 0; ip < nphi; ++ip) {
                const double angle = 2.0 * M_PI * ip / nphi;
                const double weight = radial_weight * wt[it] * (2.0 * M_PI / nphi);
                basis_values(phi, h.get(), r * sin_theta * std::cos(angle), r * sin_theta * std::sin(angle), r * ct[it]);
                for (std::size_t mu = 0; mu < n; ++mu)
                    for (std::size_t nu = 0; nu < n; ++nu) q[mu * n + nu] += weight * phi[mu] * phi[nu];
            }
        }
    }
    // Agreement also means that the point evaluation uses the same function order, signs and
    // normalisation as the integral engine, since a difference in any of these would change
    // elements of the matrix.
    for (std::size_t mu = 0; mu < n; ++mu)
        for (std::size_t nu = 0; nu < n; ++nu) EXPECT_NEAR(q[mu * n + nu], s[mu * n + nu], 1e-9) << mu << "," << nu;
}

// Alternates between 7 and 58 functions on one thread, so working storage left over from one
// handle must not affect the results of the other, in either direction.
TEST(BasisValues, HandlesOfDifferentSizesAlternate) {
    TempDir dir;
    auto small = make_system(water_distorted, basis_file("sto-3g"));
    auto large = make_system(water_distorted, basis_file("cc-pvtz"));
    const Evaluation small_alone = evaluate(small, 0.2, 0.1, -0.3);
    const Evaluation large_alone = evaluate(large, 0.2, 0.1, -0.3);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(evaluate(small, 0.2, 0.1, -0.3).laplacian, small_alone.laplacian);
        EXPECT_EQ(evaluate(large, 0.2, 0.1, -0.3).laplacian, large_alone.laplacian);
    }
}

// Several threads evaluate one handle at once, each with its own scratch, and agree with one thread.
TEST(BasisValues, ThreadsShareOneHandle) {
    TempDir dir;
    auto h = make_system(water_distorted, basis_file("cc-pvtz"));
    const std::size_t n = basis_size(h);
    // Sums over 2000 points on a line, with output arrays local to each call. The handle is the
    // one object the threads share, and they use it just for evaluation.
    auto sweep = [&](std::vector<double>& sums) {
        Evaluation e(n);
        for (int i = 0; i < 2000; ++i) {
            const double x = -2.0 + 0.002 * i, y = 0.5 - 0.001 * i, z = 0.3;
            basis_values_laplacian(e.value, e.dx, e.dy, e.dz, e.laplacian, h.get(), x, y, z);
            for (std::size_t mu = 0; mu < n; ++mu) sums[mu] += e.value[mu] + e.dx[mu] + e.laplacian[mu];
        }
    };
    std::vector<double> alone(n, 0.0);
    sweep(alone);
    // All result vectors exist before the first thread starts and the outer vector is not resized
    // afterwards, so the references handed to the threads stay valid.
    std::vector<std::vector<double>> results(4, std::vector<double>(n, 0.0));
    std::vector<std::thread> threads;
    // std::thread copies its arguments; std::ref passes the caller's vector, which sweep needs as
    // a non-const reference.
    for (auto& r : results) threads.emplace_back(sweep, std::ref(r));
    // The threads use h, n and the results by reference, so all must have finished before the sums
    // are read and these objects go out of scope.
    for (auto& t : threads) t.join();
    // Each thread adds the same terms in the same order as the single run, so the sums must agree
    // to the last bit.
    for (const auto& r : results) EXPECT_EQ(r, alone);
}

}  // namespace
}  // namespace vemo

// Arrays larger than the process can have are refused before they are allocated, with both numbers,
// instead of the out-of-memory killer ending the run (or a bare OutOfMemory). The runs have an address
// space of 512 MiB (RLIMIT_AS), which vemo counts with the memory available and the cgroup limits.

#include <cstdint>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vemo::testing {
namespace {

constexpr rlim_t kAddressSpace = rlim_t{512} << 20;

const char* const kWater = "3\nwater\nO 0.0 0.0 0.117\nH 0.0 0.757 -0.467\nH 0.0 -0.757 -0.467\n";
const char* const kHelium = "1\nhelium\nHe 0.0 0.0 0.0\n";

// Helium with one s shell of `primitives` primitives: the engine of the electron repulsion holds a
// record for each of the primitives^4 combinations, 11.7 GB for 60.
std::string long_contraction(int primitives) {
    std::string text = "He 0\nS " + std::to_string(primitives) + " 1.00\n";
    double exponent = 0.1;
    for (int k = 0; k < primitives; ++k, exponent *= 1.3) text += " " + std::to_string(exponent) + " 0.01\n";
    return text + "****\n";
}

// Eight waters 3 Angstrom apart: 192 functions in cc-pVDZ, a two-electron tensor of 10.9 GB.
std::string eight_waters() {
    std::string text = "24\neight waters\n";
    for (int w = 0; w < 8; ++w) {
        const std::string x = std::to_string(3 * w);
        text += "O " + x + " 0.0 0.117\nH " + x + " 0.757 -0.467\nH " + x + " -0.757 -0.467\n";
    }
    return text;
}

// A classical_dynamics target on Tully's first model with the options `more`.
std::string classical(const std::string& more) {
    return R"({"classical_dynamics": {"initial_conditions": {"position": [-5], "momentum": [10], "gamma": [1]},
        "potential": {"tully_1": {}}, "time_step": 1, "mass": 2000, )" + more + "}}";
}

TEST(MemoryLimit, ArraysLargerThanTheProcessCanHaveEndTheRunWithBothNumbers) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the limit of "
                     << (kAddressSpace >> 20) << " MiB: vemo cannot start under it";
    }
    struct Case {
        std::string target;
        std::string what;
        double needed;  // bytes, 0 where the count is the grid set-up's sum over many arrays
    };
    const double n192 = 192.0 * 192.0;
    const double n58 = 58.0 * 58.0;
    const Case cases[] = {
        // The overlap, kinetic, nuclear and core matrices and the two-electron tensor (8 n^4 bytes).
        {R"({"hartree_fock": {"system": "waters.xyz", "basis": "builtin:cc-pvdz"}})", "THE INTEGRALS",
         8 * (4 * n192 + n192 * n192)},
        // The two-electron derivatives alone: 9 x 58^4 values of water in cc-pVTZ.
        {R"({"molecular_integrals": {"system": "water.xyz", "basis": "builtin:cc-pvtz", "calculate": {"overlap": false,
            "kinetic": false, "nuclear": false, "coulomb": false, "hmatrix": false, "coulomb_d1": true}}})",
         "THE INTEGRALS", 8 * 9 * n58 * n58},
        // The integral engine of a contraction of 60 primitives, after the one-electron integrals.
        {R"({"molecular_integrals": {"system": "he.xyz", "basis": "p60.g94"}})", "THE INTEGRAL ENGINE", 0},
        // 10^7 radial times 302 angular points of a helium atom, three coordinates and a weight each.
        {R"({"hartree_fock": {"system": "he.xyz", "basis": "builtin:sto-3g",
            "dft": {"exchange": "lda_x", "grid": {"radial": 10000000, "angular": 302}}}})",
         "THE DFT GRID", 32 * 3.02e9},
        // A 512^3 grid, and a wavefunction history of 100001 rows on 1024 points.
        {R"({"quantum_dynamics": {"initial_conditions": {"position": [0, 0, 0], "momentum": [0, 0, 0],
            "gamma": [1, 1, 1]}, "potential": {"harmonic": {"k": [1, 1, 1]}},
            "grid": {"bounds": [[-5, 5], [-5, 5], [-5, 5]], "npoint": 512}, "time_step": 0.1, "mass": 1,
            "iterations": 10}})",
         "THE GRID", 0},
        {R"({"quantum_dynamics": {"initial_conditions": {"position": [0], "momentum": [0], "gamma": [1]},
            "potential": {"harmonic": {"k": [1]}}, "grid": {"bounds": [[-5, 5]], "npoint": 1024},
            "time_step": 0.1, "mass": 1, "iterations": 100000, "log_interval": 100000,
            "write": {"wavefunction": "wf.txt"}}})",
         "THE GRID", 0},
        // Classical ensembles on Tully's first model: 4e8 trajectories; one trajectory whose 4e8 steps record
        // the positions; 1e8 trajectories with fewest switches.
        {classical("\"trajectories\": 400000000, \"iterations\": 2"), "THE TRAJECTORIES", 0},
        {classical("\"trajectories\": 1, \"iterations\": 400000000, \"log_interval\": 100000000, "
                   "\"write\": {\"position\": \"wf.txt\"}"),
         "THE TRAJECTORIES", 0},
        {classical("\"trajectories\": 100000000, \"iterations\": 2, \"surface_hopping\": {\"fewest_switches\": {}}"),
         "THE TRAJECTORIES", 0},
        // Full CI of water in cc-pVDZ: the 42504^2 determinants of equal alpha and beta counts, 6 values
        // and 2 indices of each (the diagonal, the blocks of the sector, the vectors of a product) and the
        // smallest subspace of the iterations (24 vectors).
        {R"({"configuration_interaction": {"hartree_fock": {"system": "water.xyz", "basis": "builtin:cc-pvdz"},
            "excitations": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}})",
         "THE CI VECTORS", 8 * 32 * 42504.0 * 42504.0},
        // Order 200000 on the 196 determinants of helium in cc-pVTZ with equal alpha and beta counts: the
        // reference coefficient, 199999 corrections and one product.
        {R"({"moller_plesset": {"hartree_fock": {"system": "he.xyz", "basis": "builtin:cc-pvtz"},
            "order": 200000}})",
         "THE MØLLER-PLESSET COEFFICIENTS", 8 * (1 + 200000.0 * 196.0)},
    };
    const std::regex message("error: NOT ENOUGH MEMORY FOR ([^:]+): ([0-9]+) BYTES NEEDED, ([0-9]+) AVAILABLE\n"
                             "error: OutOfMemory\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        TempDir dir;
        write_text(dir.file("water.xyz"), kWater);
        write_text(dir.file("waters.xyz"), eight_waters());
        write_text(dir.file("he.xyz"), kHelium);
        write_text(dir.file("p60.g94"), long_contraction(60));
        write_text(dir.file("in.json"), R"({"vemo": [)" + c.target + "]}");
        const RunResult r = run_vemo_limited(dir, {"in.json"}, RLIMIT_AS, kAddressSpace);
        EXPECT_EQ(r.status, 1);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.err, m, message)) << r.err;
        EXPECT_EQ(m[1].str(), c.what);
        const double needed = std::stod(m[2].str());
        const double available = std::stod(m[3].str());
        if (c.needed > 0) {
            EXPECT_EQ(needed, c.needed);
        }
        EXPECT_GT(needed, available);
        EXPECT_LT(available, static_cast<double>(kAddressSpace));
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "wf.txt"));
    }
}

}  // namespace
}  // namespace vemo::testing

// Arrays larger than the process can have are refused before they are allocated, with both numbers,
// instead of the out-of-memory killer ending the run (or a bare OutOfMemory). The runs have an address
// space of 512 MiB (RLIMIT_AS), which vemo counts with the memory available and the cgroup limits.

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vemo::testing {
namespace {

constexpr rlim_t kAddressSpace = rlim_t{512} << 20;

const char* const kWater = "3\nwater\nO 0.0 0.0 0.117\nH 0.0 0.757 -0.467\nH 0.0 -0.757 -0.467\n";
const char* const kHelium = "1\nhelium\nHe 0.0 0.0 0.0\n";
const char* const kHydrogen = "2\nhydrogen\nH 0.0 0.0 -0.37\nH 0.0 0.0 0.37\n";
constexpr std::uintmax_t kHugeFile = std::uintmax_t{64} << 30;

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
        // E0, a double per determinant, made before the coefficients were counted: the 324844686
        // determinants of water in cc-pVTZ up to quadruples (MP4), the 1806590016 of its full space in
        // cc-pVDZ (MP30, levels up to 10).
        {R"({"moller_plesset": {"hartree_fock": {"system": "water.xyz", "basis": "builtin:cc-pvtz"}, "order": 4}})",
         "THE ZEROTH-ORDER ENERGIES", 8 * 324844686.0},
        {R"({"moller_plesset": {"hartree_fock": {"system": "water.xyz", "basis": "builtin:cc-pvdz"}, "order": 30}})",
         "THE ZEROTH-ORDER ENERGIES", 8 * 1806590016.0},
        // The dual series of an analytic MP4 gradient (5160876 determinants up to quadruples of water in
        // cc-pVDZ, 12636 up to doubles): per order a dual energy, an end and a list entry; the first row
        // as values, derivatives and duals; E0 in duals; five arrays of the products. Its coefficients were
        // counted, the rest (636 MB at the peak) was not.
        {R"({"moller_plesset": {"hartree_fock": {"system": "water.xyz", "basis": "builtin:cc-pvdz"}, "order": 4,
            "gradient": {"analytic": {}}}})",
         "THE MØLLER-PLESSET SERIES", 5 * 48.0 + 12636 * 32.0 + 5160876 * (16.0 + 5 * 8.0)},
        // Order 500000000 on the 4 determinants of H2 in STO-3G: 5e8 + 1 energies, ends and list entries
        // before anything was counted, and the first row.
        {R"({"moller_plesset": {"hartree_fock": {"system": "h2.xyz", "basis": "builtin:sto-3g"},
            "order": 500000000}})",
         "THE MØLLER-PLESSET SERIES", 500000001 * 40.0 + 4 * 8.0},
        // The text of a file grows with it: a basis file that never ends, a molecule file of 64 GiB (sparse).
        {R"({"molecular_integrals": {"system": "h2.xyz", "basis": "/dev/zero"}})", "THE TEXT OF '/dev/zero'", 0},
        {R"({"molecular_integrals": {"system": "huge.xyz", "basis": "builtin:sto-3g"}})", "THE TEXT OF 'huge.xyz'",
         static_cast<double>(kHugeFile)},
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
        write_text(dir.file("h2.xyz"), kHydrogen);
        write_text(dir.file("huge.xyz"), kHydrogen);
        std::filesystem::resize_file(dir.path() / "huge.xyz", kHugeFile);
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

// The linear-algebra library maps a buffer of 128 MiB per thread (a worker's as it starts, the calling
// thread's at its first call) and, when it cannot, asks again without end at full load. Each of these
// runs spun so until it was killed: HF water/cc-pVTZ in 300000 KiB (the integrals fitted, the buffer of
// the first eigenproblem did not), its analytic gradient in 1 GiB (the same with the derivative
// integrals), and water/STO-3G with four threads in 470000 KiB, where the third worker found no room
// for its buffer as it started (and the first eigenproblem none either). Now each ends with the memory
// message, and a run still going after a minute fails. The last limit lies between the start-up with
// every worker's stack and two buffers (about 404000 KiB: the workers may map their buffers before the
// last of them is created, and below that the library's own thread creation fails before vemo runs,
// now and then) and with all three buffers (about 535000 KiB).
TEST(MemoryLimit, NoRunWaitsForeverForTheLinearAlgebraBuffers) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under the limits";
    struct Case {
        std::string target;
        rlim_t limit;
        int threads;
        std::string what;
    };
    const std::string energy = R"({"hartree_fock": {"system": "water.xyz", "basis": "builtin:cc-pvtz"}})";
    const Case cases[] = {
        {energy, rlim_t{300000} << 10, 1, "THE INTEGRALS"},
        {R"({"hartree_fock": {"system": "water.xyz", "basis": "builtin:cc-pvtz", "gradient": {"analytic": {}}}})",
         rlim_t{1} << 30, 1, "THE INTEGRALS"},
        {R"({"hartree_fock": {"system": "water.xyz", "basis": "builtin:sto-3g"}})", rlim_t{470000} << 10, 4,
         "THE LINEAR-ALGEBRA BUFFERS"},
    };
    const std::regex message("error: NOT ENOUGH MEMORY FOR ([^:]+): ([0-9]+) BYTES NEEDED, ([0-9]+) AVAILABLE\n"
                             "error: OutOfMemory\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.target << " in " << (c.limit >> 10) << " KiB, " << c.threads
                                          << " threads");
        TempDir dir;
        write_text(dir.file("water.xyz"), kWater);
        write_text(dir.file("in.json"), R"({"vemo": [)" + c.target + "]}");
        const RunResult r = run_vemo_limited(dir, {"in.json"}, RLIMIT_AS, c.limit, SIG_IGN, 60, c.threads);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        std::smatch m;
        if (!std::regex_match(r.err, m, message)) {
            ADD_FAILURE() << "no memory message: " << r.err;
            continue;
        }
        EXPECT_EQ(m[1].str(), c.what);
        EXPECT_GT(std::stod(m[2].str()), std::stod(m[3].str()));
        EXPECT_EQ(r.out.find("FINAL"), std::string::npos);
    }
}

}  // namespace
}  // namespace vemo::testing

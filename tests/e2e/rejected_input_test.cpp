// Input that vemo cannot compute as written ends the run with exit status 1 and its error lines, before
// any result for it is printed: grid sizes too large to hold, functionals the Fock build cannot
// represent, functional names libxc does not know, finite-difference steps no displaced geometry can
// carry, elements the basis set does not cover, dynamics options that are not finite, model potentials
// that cannot be built or are NaN on the grid, dynamics runs that overflow, more imaginary-time states
// than the grid holds. The functionals and steps that can be computed still run.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vemo::testing {
namespace {

const char* const kHelium = "1\nhelium\nHe 0.0 0.0 0.0\n";
const char* const kWater = "3\nwater\nO 0.0 0.0 0.117\nH 0.0 0.757 -0.467\nH 0.0 -0.757 -0.467\n";

// The hartree_fock options of a target on `molecule` in STO-3G, followed by `more`.
std::string reference(const char* molecule, const std::string& more = "") {
    return std::string(R"({"system": ")") + molecule + R"(", "basis": "builtin:sto-3g")" + more + "}";
}

std::string hartree_fock(const char* molecule, const std::string& more) {
    return R"({"hartree_fock": )" + reference(molecule, ", " + more) + "}";
}

// A correlated target of `kind` on helium with the target's own options `own`.
std::string correlated(const char* kind, const std::string& own) {
    return std::string(R"({")") + kind + R"(": {"hartree_fock": )" + reference("he.xyz") + ", " + own + "}}";
}

std::string dft(const std::string& functionals, const char* molecule = "he.xyz") {
    return hartree_fock(molecule, R"("dft": {)" + functionals + "}");
}

// A one-dimensional classical ensemble of three trajectories with the options `options` (overriding
// nothing: every key is given once).
std::string classical(const std::string& options) {
    return R"({"classical_dynamics": {"trajectories": 3, "mass": 1.0, )" + options + "}}";
}
std::string classical_harmonic(const std::string& step, const std::string& gamma) {
    return classical(R"("initial_conditions": {"position": [1.0], "momentum": [0.0], "gamma": [)" + gamma +
                     R"(]}, "potential": {"harmonic": {}}, "time_step": )" + step + R"(, "iterations": 10)");
}
// A wave packet on a one-dimensional grid with the options `options`.
std::string quantum(const std::string& options) {
    return R"({"quantum_dynamics": {"initial_conditions": {"position": [0.0], "momentum": [0.0], "gamma": [1.0]}, )" +
           options + "}}";
}

RunResult run_target(const std::string& target) {
    TempDir dir;
    write_text(dir.file("he.xyz"), kHelium);
    write_text(dir.file("water.xyz"), kWater);
    write_text(dir.file("kh.xyz"), "2\npotassium hydride\nK 0 0 0\nH 0 0 2.24\n");
    write_text(dir.file("og.xyz"), "1\noganesson\nOg 0 0 0\n");
    // Potential tables: two states written as V11 V12 V22, and two states with a NaN coupling.
    write_text(dir.file("v3.dat"), "3 4\n-8 1 0.1 2\n0 1 0.1 2\n8 1 0.1 2\n");
    write_text(dir.file("nan.dat"), "2 5\n-8 1 0 0 1\n8 1 nan nan 1\n");
    write_text(dir.file("in.json"), R"({"vemo": [)" + target + "]}");
    return run_vemo(dir, "in.json");
}

// The progress line of a finite-difference derivative, printed after each rerun pair.
const char* const kProgress = "DERIVATIVE OF ATOM";
const std::string kRangeSeparated = "' IS A RANGE-SEPARATED HYBRID, WHICH IS NOT SUPPORTED\nerror: InvalidInput\n";
const std::string kZeroStep =
    "error: FINITE-DIFFERENCE STEP MUST BE A FINITE NUMBER OTHER THAN 0\nerror: InvalidInput\n";
const std::string kRunaway = "error: ENERGY OF TRAJECTORY 0 IS NOT FINITE AT STEP 369\nerror: InvalidInput\n";
const std::string kGamma = "error: INITIAL GAMMA VECTOR ELEMENTS MUST BE FINITE AND GREATER THAN 0\nerror: InvalidInput\n";
const std::string kRoundedStep =
    "error: FINITE-DIFFERENCE STEP IS TOO SMALL: A DISPLACED GEOMETRY ROUNDS TO THE UNDISPLACED ONE IN ITS .XYZ "
    "FILE\nerror: InvalidInput\n";

TEST(RejectedInput, EndsWithItsErrorBeforeAnyResult) {
    struct Case {
        std::string target;
        std::string err;
        const char* absent;  // a report line the run must not reach
    };
    const Case cases[] = {
        // Grid point counts whose product wraps around 2^64.
        {dft(R"("exchange": "lda_x", "grid": {"radial": 368934881474191033, "angular": 50})"),
         "error: OutOfMemory\n", "FINAL"},
        {dft(R"("exchange": "lda_x", "grid": {"radial": 6148914691236517206, "angular": 50})", "water.xyz"),
         "error: OutOfMemory\n", "FINAL"},
        // Range separation and VV10 non-local correlation.
        {dft(R"("exchange_correlation": "hyb_gga_xc_wb97x")"),
         "error: FUNCTIONAL 'hyb_gga_xc_wb97x" + kRangeSeparated, "FINAL"},
        {dft(R"("exchange_correlation": "HYB_GGA_XC_WB97X_V")"),
         "error: FUNCTIONAL 'HYB_GGA_XC_WB97X_V' IS A RANGE-SEPARATED HYBRID AND HAS A VV10 NON-LOCAL CORRELATION "
         "PART, WHICH IS NOT SUPPORTED\nerror: InvalidInput\n",
         "FINAL"},
        {dft(R"("exchange_correlation": "hyb_gga_xc_cam_b3lyp")"),
         "error: FUNCTIONAL 'hyb_gga_xc_cam_b3lyp" + kRangeSeparated, "FINAL"},
        {dft(R"("exchange_correlation": "xc_hyb_gga_xc_hse06")"),
         "error: FUNCTIONAL 'xc_hyb_gga_xc_hse06" + kRangeSeparated, "FINAL"},
        {dft(R"("exchange": "hyb_gga_x_n12_sx", "correlation": "gga_c_n12_sx")"),
         "error: FUNCTIONAL 'hyb_gga_x_n12_sx" + kRangeSeparated, "FINAL"},
        {dft(R"("exchange_correlation": "gga_xc_vv10")"),
         "error: FUNCTIONAL 'gga_xc_vv10' HAS A VV10 NON-LOCAL CORRELATION PART, WHICH IS NOT SUPPORTED\n"
         "error: InvalidInput\n",
         "FINAL"},
        // A zero byte is never part of a libxc name: the name is not cut short there.
        {dft(R"("exchange": "lda_x\u0000junk")"), "error: ExchFuncNotFound\n", "FINAL"},
        {dft(R"("exchange": "lda_x", "correlation": "lda_c_vwn\u0000")"), "error: CorrFuncNotFound\n", "FINAL"},
        {dft(R"("exchange_correlation": "hyb_gga_xc_b3lyp\u0000x")"), "error: XcFuncNotFound\n", "FINAL"},
        // Steps that no displaced geometry carries, for every target with finite differences.
        {hartree_fock("he.xyz", R"("gradient": {"numeric": {"step": 0}})"), kZeroStep, kProgress},
        {hartree_fock("he.xyz", R"("gradient": {"numeric": {"step": -0.0}})"), kZeroStep, kProgress},
        {hartree_fock("he.xyz", R"("hessian": {"numeric": {"step": 0}})"), kZeroStep, kProgress},
        {hartree_fock("he.xyz", R"("gradient": {"numeric": {"step": 1e400}})"), kZeroStep, kProgress},
        // 4e-9 bohr is 2.1e-9 Angstrom: 0.00000000 again with 8 decimals.
        {hartree_fock("he.xyz", R"("gradient": {"numeric": {"step": 4e-9}})"), kRoundedStep, kProgress},
        {hartree_fock("water.xyz", R"("hessian": {"numeric": {"step": -1e-9}})"), kRoundedStep, kProgress},
        {correlated("moller_plesset", R"("order": 2, "gradient": {"numeric": {"step": 0}})"), kZeroStep, kProgress},
        {correlated("moller_plesset", R"("order": 2, "hessian": {"numeric": {"step": 1e-10}})"), kRoundedStep,
         kProgress},
        {correlated("configuration_interaction", R"("excitations": [1, 2], "gradient": {"numeric": {"step": 0}})"),
         kZeroStep, kProgress},
        {correlated("configuration_interaction", R"("excitations": [1, 2], "hessian": {"numeric": {"step": 0}})"),
         kZeroStep, kProgress},
        // An element the basis set does not cover, for every method that places its electrons.
        {R"({"hartree_fock": {"system": "kh.xyz", "basis": "builtin:cc-pvqz"}})",
         "error: BASIS SET 'builtin:cc-pvqz' HAS NO FUNCTIONS FOR ELEMENT K (ATOM 00)\nerror: InvalidInput\n", "FINAL"},
        {dft(R"("exchange": "lda_x")", "og.xyz"),
         "error: BASIS SET 'builtin:sto-3g' HAS NO FUNCTIONS FOR ELEMENT Og (ATOM 00)\nerror: InvalidInput\n", "FINAL"},
        {R"({"moller_plesset": {"hartree_fock": {"system": "kh.xyz", "basis": "builtin:cc-pvdz"}, "order": 2}})",
         "error: BASIS SET 'builtin:cc-pvdz' HAS NO FUNCTIONS FOR ELEMENT K (ATOM 00)\nerror: InvalidInput\n", "FINAL"},
        {R"({"configuration_interaction": {"hartree_fock": {"system": "og.xyz", "basis": "builtin:def2-svp"}, )"
         R"("excitations": [1]}})",
         "error: BASIS SET 'builtin:def2-svp' HAS NO FUNCTIONS FOR ELEMENT Og (ATOM 00)\nerror: InvalidInput\n", "FINAL"},
        // Dynamics options that must be finite and positive.
        {classical_harmonic(R"("nan")", "1.0"), "error: TIME STEP MUST BE GREATER THAN 0\nerror: InvalidInput\n", "FINAL"},
        {classical_harmonic(R"("inf")", "1.0"), "error: TIME STEP MUST BE FINITE\nerror: InvalidInput\n", "FINAL"},
        {classical_harmonic("0.1", "-1.0"), kGamma, "FINAL"},
        {quantum(R"("potential": {"harmonic": {}}, "grid": {"bounds": [[-8, "inf"]], "npoint": 16}, )"
                 R"("time_step": 0.1, "mass": 1.0, "iterations": 10)"),
         "error: GRID BOUNDS MUST BE FINITE\nerror: InvalidInput\n", "FINAL"},
        // Potentials that cannot be built: a table whose columns are no square matrix, a formula that
        // does not compile; and potentials that are NaN on the grid, from a formula or a table.
        {classical(R"("initial_conditions": {"position": [1.0], "momentum": [0.0], "gamma": [1.0]}, )"
                   R"("potential": {"file": {"path": "v3.dat", "ndim": 1}}, "time_step": 1.0, "iterations": 10)"),
         "error: POTENTIAL FILE 'v3.dat' LINE 1: COLUMN COUNT 4 IS NOT NDIM + NSTATE^2 FOR NDIM 1 AND A WHOLE NSTATE >= 1\n"
         "error: InvalidFormat\n",
         "FINAL"},
        {classical(R"("initial_conditions": {"position": [1.0], "momentum": [0.0], "gamma": [1.0]}, )"
                   R"("potential": {"custom": {"matrix": [["r1^2", "0"], ["0", "r1 +* 2"]], "ndim": 1}}, )"
                   R"("time_step": 1.0, "iterations": 10)"),
         "error: FORMULA OF THE CUSTOM POTENTIAL AT ROW 1, COLUMN 1 DOES NOT COMPILE: 'r1 +* 2'\n"
         "error: InitializationFailed\n",
         "FINAL"},
        {quantum(R"j("potential": {"custom": {"matrix": [["r1^2 + sqrt(r1)"]], "ndim": 1}}, )j"
                 R"("grid": {"bounds": [[-8, 8]], "npoint": 32}, "time_step": 0.1, "mass": 1.0, "iterations": 10)"),
         "error: POTENTIAL OF VIBRONIC STATE 00 IS NOT FINITE AT STEP 0\nerror: InvalidInput\n", "FINAL"},
        {quantum(R"j("potential": {"file": {"path": "nan.dat", "ndim": 1}}, "imaginary": {}, )j"
                 R"("grid": {"bounds": [[-8, 8]], "npoint": 32}, "time_step": 0.1, "mass": 1.0, "iterations": 10)"),
         "error: POTENTIAL OF VIBRONIC STATE 00 IS NOT FINITE AT STEP 0\nerror: InvalidInput\n", "FINAL"},
        // Runs that overflow: an inverted oscillator, a potential growing with time, one that turns NaN
        // at t > 5, one that is infinite on the grid's edge in imaginary time.
        {classical(R"("initial_conditions": {"position": [1.0], "momentum": [0.0], "gamma": [1.0]}, )"
                   R"("potential": {"harmonic": {"k": [-1.0]}}, "time_step": 1.0, "iterations": 1000, "log_interval": 100)"),
         kRunaway, "FINAL"},
        {classical(R"("initial_conditions": {"position": [1.0], "momentum": [0.0], "gamma": [1.0]}, "adiabatic": false, )"
                   R"("potential": {"harmonic": {"k": [-1.0]}}, "time_step": 1.0, "iterations": 1000, "log_interval": 100)"),
         kRunaway, "FINAL"},
        {quantum(R"j("potential": {"custom": {"matrix": [["0.5*r1^2*exp(t)"]], "ndim": 1, "time_dependent": true}}, )j"
                 R"("grid": {"bounds": [[-8, 8]], "npoint": 32}, "fft": {"plan": "estimate"}, "time_step": 1.0, )"
                 R"("mass": 1.0, "iterations": 1000, "log_interval": 100)"),
         "error: WAVEFUNCTION OF VIBRONIC STATE 00 IS NOT FINITE AT STEP 707\nerror: InvalidInput\n", "FINAL"},
        {quantum(R"j("potential": {"custom": {"matrix": [["0.5*r1^2 + sqrt(5 - t)"]], "ndim": 1, "time_dependent": true}}, )j"
                 R"("grid": {"bounds": [[-8, 8]], "npoint": 32}, "fft": {"plan": "estimate"}, "time_step": 1.0, )"
                 R"("mass": 1.0, "iterations": 10)"),
         "error: POTENTIAL OF VIBRONIC STATE 00 IS NOT FINITE AT STEP 6\nerror: InvalidInput\n", "FINAL"},
        {quantum(R"j("potential": {"custom": {"matrix": [["exp(r1^2)"]], "ndim": 1}}, "imaginary": {}, )j"
                 R"("grid": {"bounds": [[-30, 30]], "npoint": 64}, "time_step": 0.1, "mass": 1.0, "iterations": 10)"),
         "error: ENERGY OF VIBRONIC STATE 00 IS NOT FINITE AT STEP 0\nerror: InvalidInput\n", "FINAL"},
        // Four grid points of one electronic state hold four orthogonal states, not six.
        {quantum(R"("potential": {"harmonic": {}}, "grid": {"bounds": [[-8, 8]], "npoint": 4}, )"
                 R"("imaginary": {"nstate": 6}, "time_step": 0.1, "mass": 1.0, "iterations": 10)"),
         "error: ITP TARGET STATE COUNT MUST NOT EXCEED THE NUMBER OF GRID POINTS TIMES THE NUMBER OF ELECTRONIC "
         "STATES\nerror: InvalidInput\n",
         "FINAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const RunResult run = run_target(c.target);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out.find(c.absent), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
    }
}

TEST(RejectedInput, GlobalHybridsAndNegativeStepsStillRun) {
    for (const char* functional : {"hyb_gga_xc_b3lyp", "hyb_gga_xc_pbeh"}) {
        SCOPED_TRACE(functional);
        const RunResult run = run_target(dft(std::string(R"("exchange_correlation": ")") + functional + "\""));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("FINAL DFT ENERGY ("), std::string::npos);
    }
    // A negative step is the same central difference, term for term (0 may come out as -0).
    auto gradient = [](const char* step) {
        const RunResult run = run_target(hartree_fock("water.xyz", std::string(R"("gradient": {"numeric": {"step": )") +
                                                                      step + "}}"));
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<double> values;
        const std::size_t title = run.out.find("NUMERICAL NUCLEAR ENERGY GRADIENT\n");
        if (title == std::string::npos) return values;
        std::istringstream rows(run.out.substr(run.out.find('\n', title)));
        for (double value; rows >> value;) values.push_back(value);
        return values;
    };
    const std::vector<double> plus = gradient("1e-3");
    EXPECT_EQ(plus.size(), 9u);
    EXPECT_EQ(gradient("-1e-3"), plus);
}

}  // namespace
}  // namespace vemo::testing

// The hartree_fock target run through the vemo executable: the report of a converged run with its
// gradient, the failures, and a numeric gradient next to a user's molecule.xyz.

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace vemo::testing {
namespace {

// H2 at 1.4 bohr (0.740848095264 Angstrom with the integral bridge's conversion).
const char* const kHydrogen = "2\nH2 at 1.4 bohr\nH 0.0 0.0 0.0\nH 0.0 0.0 0.740848095264\n";

std::string after_banner(const std::string& out) {
    const std::size_t first = out.find("\nRUNNING TARGET");
    return first == std::string::npos ? "<no target>" + out : out.substr(first);
}

TEST(HartreeFockEndToEnd, ConvergedRunWithAnalyticGradient) {
    TempDir dir;
    write_text(dir.file("h2.xyz"), kHydrogen);
    write_text(dir.file("in.json"), R"({"vemo": [{"hartree_fock": {"system": "h2.xyz", "basis": "builtin:sto-3g",
        "threshold": 1e-10, "gradient": {"analytic": {}}}}]})");
    const RunResult run = run_vemo(dir, "in.json");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The textbook value of H2 in STO-3G at 1.4 bohr is -1.11671 Eh. The second iteration is not
    // extrapolated: its error matrices vanish to rounding, the DIIS system is singular and the
    // history starts again.
    // The TIME column pads its duration to 9 characters: the masked field keeps one blank.
    // The first row's RMS(DP) is rounding noise, whose digits depend on the processor's kernels: any
    // value below 1e-14, zero included, is masked as "~0".
    const auto mask_noise = [](const std::string& text) {
        return std::regex_replace(text, std::regex(" +([0-9]\\.[0-9]{3}e-(1[5-9]|[2-9][0-9]+)|0\\.000e0)"), " ~0");
    };
    const std::string masked =
        mask_noise(std::regex_replace(mask_durations(after_banner(run.out)), std::regex(" +<T>"), " <T>"));
    EXPECT_EQ(masked, mask_noise(
              "\nRUNNING TARGET: in.json/#1\n"
              "\nSYSTEM INITIALIZATION: <T>\n"
              "\nOVERLAP INTEGRALS: <T>\nKINETIC INTEGRALS: <T>\nNUCLEAR INTEGRALS: <T>\nCOULOMB INTEGRALS: <T>\n"
              "\nOVERLAP INTEGRALS DERIVATIVE: <T>\nKINETIC INTEGRALS DERIVATIVE: <T>\n"
              "NUCLEAR INTEGRALS DERIVATIVE: <T>\nCOULOMB INTEGRALS DERIVATIVE: <T>\n"
              "\nNUMBER OF BASIS FUNCTIONS: 2, NUMBER OF OCCUPIED ORBITALS: 1\n"
              "\nSELF CONSISTENT FIELD\n"
              "ITER         TOTAL ENERGY      |DE|   RMS(DP)      TIME\n"
              "   1    -1.11671432517578   0.000e0 1.570e-16 <T> \n"
              "   2    -1.11671432517578   0.000e0   0.000e0 <T> \n"
              "\nNUCLEAR REPULSION ENERGY: 0.71428571428591 Eh\n"
              "\nFINAL HARTREE-FOCK ENERGY: -1.11671432517578 Eh\n"
              "\nHARTREE-FOCK ANALYTICAL NUCLEAR ENERGY GRADIENT\n"
              "    0.00000000000000     0.00000000000000    -0.02845405716234\n"
              "    0.00000000000000     0.00000000000000     0.02845405716234\n"
              "\nTOTAL EXECUTION TIME: <T>\n"));
}

TEST(HartreeFockEndToEnd, FailuresEndTheRunWithTheirNames) {
    struct Case {
        const char* options;
        const char* err;
    };
    const Case cases[] = {
        {R"("iterations": 1)", "error: ScfDidNotConverge\n"},
        {R"("threshold": 0)", "error: SCF CONVERGENCE THRESHOLD MUST BE GREATER THAN 0\nerror: InvalidInput\n"},
        {R"("dft": {"exchange_correlation": "LDA_XC_TETER93", "grid": {"angular": 51}})",
         "error: DFT ANGULAR GRID SIZE IS NOT SUPPORTED. USE 50, 74, 110, 302, 590, OR 974\nerror: InvalidInput\n"},
        {R"("response": {"iterations": 0})", "error: CPHF RESPONSE ITERATIONS MUST BE GREATER THAN 0\nerror: InvalidInput\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TempDir dir;
        write_text(dir.file("h2.xyz"), kHydrogen);
        write_text(dir.file("in.json"), std::string(R"({"vemo": [{"hartree_fock": {"system": "h2.xyz", )") +
                                            R"("basis": "builtin:sto-3g", )" + c.options + "}}]}");
        const RunResult run = run_vemo(dir, "in.json");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
    }
    // An odd electron count: the System's lines, then the error, without the basis-size line.
    TempDir dir;
    write_text(dir.file("h.xyz"), "1\nhydrogen atom\nH 0.0 0.0 0.0\n");
    write_text(dir.file("in.json"), R"({"vemo": [{"hartree_fock": {"system": "h.xyz", "basis": "builtin:sto-3g"}}]})");
    const RunResult run = run_vemo(dir, "in.json");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: OnlyClosedShellSupported\n");
    EXPECT_NE(run.out.find("COULOMB INTEGRALS: "), std::string::npos);
    EXPECT_EQ(run.out.find("NUMBER OF BASIS FUNCTIONS"), std::string::npos);
}

TEST(HartreeFockEndToEnd, NumericDerivativesLeaveTheUsersFilesAlone) {
    TempDir dir;
    TempDir tmp;
    write_text(dir.file("molecule.xyz"), kHydrogen);
    write_text(dir.file("in.json"), R"({"vemo": [{"hartree_fock": {"system": "molecule.xyz",
        "basis": "builtin:sto-3g", "threshold": 1e-10, "gradient": {"numeric": {"step": 1e-3}},
        "hessian": {"numeric": {"step": 1e-3}}}}]})");
    const RunResult run = run_vemo(dir, "in.json", "TMPDIR='" + tmp.path().string() + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(dir.file("molecule.xyz")), kHydrogen);
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "molecule.xyz" || name == "in.json" || name == ".stdout" || name == ".stderr") << name;
        ++entries;
    }
    EXPECT_EQ(entries, 4u);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    EXPECT_NE(run.out.find("\nHARTREE-FOCK NUMERICAL NUCLEAR ENERGY GRADIENT\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nHARTREE-FOCK NUMERICAL HARMONIC VIBRATIONAL FREQUENCIES\nMODE   1: "), std::string::npos);
    EXPECT_NE(run.out.find("MODE   6: "), std::string::npos);
    EXPECT_EQ(run.out.find("MODE   7: "), std::string::npos);
}

}  // namespace
}  // namespace vemo::testing

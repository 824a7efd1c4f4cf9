// The correlated and grid targets through the executable: one input file with several targets, the
// energies the program prints against independent values, and the closing lines of the grid dynamics.

#include <regex>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"
#include "scf/reference_json.h"

namespace vemo::testing {
namespace {

// The number printed after `label` on each line that carries it, in order.
std::vector<double> printed_values(const std::string& out, const std::string& label) {
    std::vector<double> values;
    // The pattern is framed by line feeds, so the label has to open its line and the number, with
    // or without " Eh", has to close it. The label goes in as regex text, unescaped.
    const std::regex line("\n" + label + " *(-?[0-9]+\\.[0-9]+)( Eh)?\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        values.push_back(std::stod((*it)[1].str()));
    return values;
}

// Takes the first entry that agrees in molecule, method and basis. Without one it records a
// failure and returns 0.0, so the caller's comparison still runs.
double reference_energy(const std::string& molecule, const std::string& method, const std::string& basis) {
    const JsonValue doc = read_reference("psi4-correlated.json");
    for (const JsonValue& e : doc["entries"].items)
        if (e["molecule"].text == molecule && e["method"].text == method && e["basis"].text == basis)
            return e["energy"].number;
    ADD_FAILURE() << "no reference " << molecule << " " << method << " " << basis;
    return 0.0;
}

TEST(Targets, CorrelatedEnergiesOfOneFileMatchTheIndependentValues) {
    TempDir dir;
    const std::string water = reference_path("molecules/H2O.xyz");
    // The threshold lies two orders of magnitude below the 1e-8 tolerance of the comparisons.
    const std::string hf = R"({"system": ")" + water + R"(", "basis": "builtin:sto-3g", "threshold": 1e-10})";
    // Water has ten electrons, so excitation ranks 1 to 10 amount to full CI; the first target
    // names no ranks and is held to the CISD value.
    write_text(dir.file("in.json"), R"({"vemo": [
        {"configuration_interaction": {"hartree_fock": )" + hf + R"(}},
        {"configuration_interaction": {"hartree_fock": )" + hf + R"(, "excitations": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]}},
        {"moller_plesset": {"hartree_fock": )" + hf + R"(, "order": 4}}]})");
    RunResult r = run_vemo(dir, "in.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<double> ci = printed_values(r.out, "FINAL CI ENERGY:");
    // The indexing below needs both values, which come in the order of the targets.
    ASSERT_EQ(ci.size(), 2u) << r.out;
    EXPECT_NEAR(ci[0], reference_energy("H2O", "CISD", "sto-3g"), 1e-8);
    EXPECT_NEAR(ci[1], reference_energy("H2O", "FCI", "sto-3g"), 1e-8);
    // The single order-4 target has to print the lower orders too, once for each order.
    for (int order = 2; order <= 4; ++order) {
        const std::vector<double> mp = printed_values(r.out, "MP" + std::to_string(order) + " TOTAL ENERGY:");
        ASSERT_EQ(mp.size(), 1u) << "order " << order << "\n" << r.out;
        EXPECT_NEAR(mp[0], reference_energy("H2O", "MP" + std::to_string(order), "sto-3g"), 1e-8);
    }
    // Ten electrons in the 14 spin orbitals of STO-3G water give C(14, 10) = 1001 determinants;
    // singles and doubles alone would give 1 + 40 + 270 = 311.
    EXPECT_NE(r.out.find("\nNUMBER OF DETERMINANTS: 1001\n"), std::string::npos);
}

TEST(Targets, ImaginaryTimeFindsTheHarmonicLevels) {
    TempDir dir;
    // The packet starts at 0.5 because one centred at 0 would be even and hold nothing of the odd
    // level 1. The run covers 2500 * 0.01 = 25 units of imaginary time.
    write_text(dir.file("in.json"), R"({"vemo": [{"quantum_dynamics": {
        "initial_conditions": {"position": [0.5], "momentum": [0.0], "gamma": [1.0]},
        "potential": {"harmonic": {}}, "grid": {"bounds": [[-10.0, 10.0]], "npoint": 128},
        "time_step": 0.01, "mass": 1.0, "iterations": 2500, "log_interval": 500,
        "imaginary": {"nstate": 3}, "fft": {"plan": "estimate"},
        "write": {"total_energy": "energy.txt"}}}]})");
    RunResult r = run_vemo(dir, "in.json");
    ASSERT_EQ(r.status, 0) << r.err;
    // Closing lines: fixed 8 decimals in width 13, the state index filled to two digits.
    EXPECT_NE(r.out.find("\nFINAL ENERGY OF VIBRONIC STATE 00:    0.50000000 Eh\n"
                         "FINAL ENERGY OF VIBRONIC STATE 01:    1.50000000 Eh\n"
                         "FINAL ENERGY OF VIBRONIC STATE 02:    2.50000000 Eh\n"),
              std::string::npos)
        << r.out;
    const MatrixText energy = read_matrix_text(dir.file("energy.txt"));
    EXPECT_EQ(energy.cols, 2u);
    EXPECT_EQ(energy.rows * energy.cols, energy.values.size());
}

}  // namespace
}  // namespace vemo::testing

// Kohn-Sham runs of the hartree_fock target: total energies of water against an independent program
// near its grid limit, the electron count of the converged density on the default grid, restricted
// against generalized runs, the final energy line and a functional error through the target.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/integral_bridge.h"
#include "core/error.h"
#include "scf/functional.h"
#include "scf/hartree_fock.h"
#include "reference_json.h"
#include "scf_support.h"
#include "test_support.h"

namespace vemo {
namespace {

// Two names are taken as exchange, then correlation. A single name goes to the combined field if
// it contains "_XC_", as HYB_GGA_XC_B3LYP does, and otherwise to exchange alone. The list must
// hold at least one name, because the first is read without a check.
HartreeFockOptions dft_options(const std::string& basis, const std::vector<std::string>& functionals,
                               std::uint64_t radial, std::uint64_t angular, double threshold = 1e-10) {
    HartreeFockOptions options = testing::scf_options("H2O", basis, threshold);
    DftOptions dft;
    if (functionals.size() == 2) {
        dft.exchange = functionals[0];
        dft.correlation = functionals[1];
    } else if (functionals[0].find("_XC_") != std::string::npos) {
        dft.exchange_correlation = functionals[0];
    } else {
        dft.exchange = functionals[0];
    }
    dft.grid.radial = radial;
    dft.grid.angular = angular;
    options.dft = dft;
    return options;
}

// Takes the first entry whose method and basis both match exactly, so a new ReferenceCase must use
// the spelling of the JSON file. A missing entry records a failure without stopping the test; the
// 0.0 returned then fails the caller's comparison too, since water lies near -76 Eh.
double reference_energy(const std::string& method, const std::string& basis) {
    const testing::JsonValue reference = testing::read_reference("psi4-dft.json");
    for (const testing::JsonValue& entry : reference["entries"].items) {
        if (entry["method"].text == method && entry["basis"].text == basis) return entry["energy"].number;
    }
    ADD_FAILURE() << "no reference for " << method << " " << basis;
    return 0.0;
}

// One functional of each family (LDA, GGA, hybrid GGA, meta-GGA) on the 200 x 974 grid, each case its
// own test so that they can run side by side; scripts/bench-dft runs the whole reference list.
struct ReferenceCase {
    // Method and basis together are the key into the reference file and also form the test name,
    // so no two cases may share the pair.
    const char* method;
    const char* basis;
    std::vector<std::string> functionals;
};

// GoogleTest finds this function by argument-dependent look-up, so it has to stay in the namespace
// of ReferenceCase.
void PrintTo(const ReferenceCase& c, std::ostream* out) { *out << c.method << " " << c.basis; }

class DftReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(DftReferenceTest, TotalEnergyMatchesTheIndependentProgram) {
    const ReferenceCase& c = GetParam();
    testing::StringIo io;
    // The convergence threshold of 1e-9 is looser than the helper's default but still far below
    // the 2e-6 allowed on the energy, so what remains is mostly grid and program difference.
    HartreeFockResult result = run_hartree_fock(io, dft_options(c.basis, c.functionals, 200, 974, 1e-9), false);
    EXPECT_TRUE(io.out.empty());
    EXPECT_NEAR(result.energy[0], reference_energy(c.method, c.basis), 2e-6);
}

INSTANTIATE_TEST_SUITE_P(Water, DftReferenceTest,
                         ::testing::Values(ReferenceCase{"SVWN", "6-31g", {"LDA_X", "LDA_C_VWN"}},
                                           ReferenceCase{"PBE", "cc-pvdz", {"GGA_X_PBE", "GGA_C_PBE"}},
                                           ReferenceCase{"B3LYP", "cc-pvdz", {"HYB_GGA_XC_B3LYP"}},
                                           ReferenceCase{"TPSS", "6-31g", {"MGGA_X_TPSS", "MGGA_C_TPSS"}}),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) {
                             // GoogleTest accepts letters, digits and underscores in a parameter
                             // name, so the hyphens of the basis are replaced: SVWN with 6-31g
                             // becomes SVWN_6_31g.
                             std::string name = std::string(info.param.method) + "_" + info.param.basis;
                             for (char& ch : name) {
                                 if (ch == '-') ch = '_';
                             }
                             return name;
                         });

// The weights of the default grid integrate the converged density to the electron count.
TEST(DftEnergyTest, DefaultGridIntegratesTheConvergedDensity) {
    testing::StringIo io;
    HartreeFockResult result = run_hartree_fock(io, dft_options("cc-pvdz", {"HYB_GGA_XC_B3LYP"}, 50, 302), false);
    const std::size_t nbf = result.system.nbf;
    // Oxygen brings 14 functions (three s, two p shells, one d shell of five) and each hydrogen 5
    // (two s, one p shell), so 14 + 2 * 5 = 24. Cartesian d functions would make it 25.
    ASSERT_EQ(nbf, 24u);
    DftOptions grid_only;
    // A context cannot be created without a functional, so one is named here although just the
    // points and weights are used below.
    grid_only.exchange = "LDA_X";
    // the same grid as the run: the atoms of the System, the default 50 x 302 points
    std::vector<double> phi(nbf);
    // Borrowed from the result, which must therefore outlive the loop over the points.
    const MolecularSystem* handle = result.system.handle.get();
    DftContext context = create_dft_context(result.system, false, grid_only);
    double electrons = 0.0;
    for (std::size_t p = 0; p < context.grid_weights.size(); ++p) {
        const double* r = context.grid_points.row(p);
        basis_values(phi, handle, r[0], r[1], r[2]);
        double rho = 0.0;
        // The density matrix of a restricted run already counts both electrons of an occupied
        // orbital, so no factor of two is applied to rho.
        for (std::size_t i = 0; i < nbf; ++i) {
            for (std::size_t j = 0; j < nbf; ++j) rho += result.density(i, j) * phi[i] * phi[j];
        }
        electrons += context.grid_weights[p] * rho;
    }
    // Eight electrons from oxygen and one from each hydrogen.
    EXPECT_NEAR(electrons, 10.0, 1e-5);
}

TEST(DftEnergyTest, RestrictedAndGeneralizedRunsAgree) {
    for (const std::vector<std::string>& functionals :
         {std::vector<std::string>{"HYB_GGA_XC_B3LYP"}, std::vector<std::string>{"MGGA_X_TPSS", "MGGA_C_TPSS"}}) {
        SCOPED_TRACE(functionals[0]);
        HartreeFockOptions options = dft_options("6-31g", functionals, 50, 302);
        testing::StringIo io;
        HartreeFockResult restricted = run_hartree_fock(io, options, false);
        // Nothing else changes between the two runs, so a difference in the results comes from the
        // spin treatment.
        options.generalized = true;
        HartreeFockResult generalized = run_hartree_fock(io, options, false);
        EXPECT_NEAR(generalized.energy[0], restricted.energy[0], 1e-8);
        const std::size_t nbf = restricted.system.nbf;
        // Fatal on purpose: the loops below index up to 2 * nbf - 1 and would run past a smaller
        // matrix.
        ASSERT_EQ(generalized.fock.rows, 2 * nbf);
        // the Kohn-Sham matrix has two equal spin blocks, each the restricted one, and no spin coupling
        for (std::size_t i = 0; i < nbf; ++i) {
            for (std::size_t j = 0; j < nbf; ++j) {
                // The matrix gets a wider tolerance than the energy, because near convergence an
                // error in the density enters the energy to second order but the matrix to first
                // order.
                EXPECT_NEAR(generalized.fock(i, j), restricted.fock(i, j), 1e-6);
                EXPECT_NEAR(generalized.fock(nbf + i, nbf + j), generalized.fock(i, j), 1e-6);
                EXPECT_EQ(generalized.fock(i, nbf + j), 0.0);
            }
        }
    }
}

TEST(DftEnergyTest, FinalLineNamesTheFunctionals) {
    testing::StringIo io;
    HartreeFockResult result = run_hartree_fock(io, dft_options("6-31g", {"LDA_X", "LDA_C_VWN"}, 50, 110), true);
    const std::string prefix = "\nFINAL DFT ENERGY (Slater exchange + Vosko, Wilk & Nusair (VWN5)): ";
    const std::size_t at = io.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << io.out;
    const std::string rest = io.out.substr(at + prefix.size());
    // The prefix ends with a space, so the number must start right after it and the first space
    // found is the one before the unit. Comparing the whole remainder also proves that nothing is
    // printed after this line.
    EXPECT_EQ(rest.substr(rest.find(' ')), " Eh\n");
    // Doubles near -76 are about 1.4e-14 apart, so a tolerance of 1e-14 asks for enough printed
    // digits to recover the very same value.
    EXPECT_NEAR(std::stod(rest), result.energy[0], 1e-14);
    EXPECT_EQ(io.out.find("HARTREE-FOCK ENERGY"), std::string::npos);
}

TEST(DftEnergyTest, FunctionalErrorsEndTheTarget) {
    struct Case { std::vector<std::string> functionals; Error error; };
    const Case cases[] = {
        {{"GGA_X_NOPE", "GGA_C_PBE"}, Error::ExchFuncNotFound},
        {{"GGA_X_PBE", "GGA_X_B88"}, Error::InvalidCorrelationFunctional},
        {{"HYB_GGA_XC_NOPE"}, Error::XcFuncNotFound},
    };
    for (const Case& c : cases) {
        testing::StringIo io;
        // The grid of 10 x 50 is small but valid, so the error comes from the functionals. The
        // third case reaches the combined look-up because its single name contains "_XC_".
        EXPECT_EQ(testing::error_of([&] { run_hartree_fock(io, dft_options("6-31g", c.functionals, 10, 50), false); }),
                  c.error);
    }
}

}  // namespace
}  // namespace vemo

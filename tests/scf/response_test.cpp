// The coupled-perturbed response against finite differences of converged SCF runs, and the rules of
// its iteration table.

#include <cmath>
#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "core/error.h"
#include "scf/hartree_fock.h"
#include "scf/response.h"
#include "scf/scf_support.h"
#include "system/molecule.h"

namespace vemo::testing {
namespace {

constexpr double kAngstromPerBohr = 0.529177210903;  // the integral library's .xyz conversion

// Writes `molecule` with coordinate k moved by `shift` bohr, converted with the integral library's
// own factor so that the library reads back the intended geometry.
std::string displaced_xyz(const TempDir& dir, const std::vector<std::string>& symbols, const Matrix& bohr,
                          std::size_t k, double shift) {
    std::string text = std::to_string(symbols.size()) + "\ndisplaced\n";
    char line[256];
    for (std::size_t a = 0; a < symbols.size(); ++a) {
        double xyz[3];
        for (std::size_t c = 0; c < 3; ++c) xyz[c] = bohr(a, c) + (3 * a + c == k ? shift : 0.0);
        std::snprintf(line, sizeof line, "%s %.17g %.17g %.17g\n", symbols[a].c_str(), xyz[0] * kAngstromPerBohr,
                      xyz[1] * kAngstromPerBohr, xyz[2] * kAngstromPerBohr);
        text += line;
    }
    std::string path = dir.file("displaced.xyz");
    write_text(path, text);
    return path;
}

// Coordinates in bohr exactly as the integral library places the atoms.
Matrix library_coordinates(const System& system) {
    Matrix out(system.atom_count(), 3);
    for (std::size_t i = 0; i < out.size(); ++i) out.data[i] = system.coordinates[i];
    return out;
}

struct ResponseCase {
    const char* molecule;
    const char* basis;
    bool generalized;
};

class ResponseFiniteDifferences : public ::testing::TestWithParam<ResponseCase> {};

// Orbital-energy derivatives and the density derivative built from the coefficient derivatives,
// D' = occ (C' C_occ^T + C_occ C'^T), against central differences with a step of 1e-4 bohr. Orbital
// energies within a degenerate group are compared by the group's sum, the only quantity that is
// differentiable there; their differences are extrapolated from the steps h and 2h, (4 D(h) - D(2h)) / 3,
// because levels a few hundredths of a hartree apart (the virtual a1 and e levels of ammonia) give
// central differences a truncation error far above 1e-6 at h = 1e-4.
TEST_P(ResponseFiniteDifferences, MatchCentralDifferences) {
    const ResponseCase& c = GetParam();
    HartreeFockOptions options = scf_options(c.molecule, c.basis, 1e-11);
    options.generalized = c.generalized;
    options.iterations = 200;
    options.response = ResponseOptions{};
    options.response->threshold = 1e-10;
    StringIo io;
    HartreeFockResult reference = run_hartree_fock(io, options, false);
    ASSERT_TRUE(reference.coefficient_derivatives.has_value());
    const Tensor& dC = *reference.coefficient_derivatives;
    const Matrix& de = *reference.orbital_energy_derivatives;
    const std::size_t n = reference.coefficients.rows;
    const Occupation occupation = scf_occupation(reference.system.nelectrons, c.generalized);
    const std::size_t ncoord = 3 * reference.system.atom_count();
    ASSERT_EQ(dC.shape, (std::vector<std::size_t>{ncoord, n, n}));
    // Orbitals that are degenerate by symmetry (ammonia's e pairs, the spin pairs of a generalized run)
    // differ in energy only by rounding; they must not be mixed with the inverse of that difference.
    for (double value : dC.data) ASSERT_LT(std::fabs(value), 1e3);

    Molecule molecule = read_xyz(io, options.system);
    const Matrix bohr = library_coordinates(reference.system);
    TempDir dir;
    HartreeFockOptions displaced = options;
    displaced.response.reset();
    const double h = 1e-4;
    for (std::size_t k = 0; k < ncoord; ++k) {
        auto run_at = [&](double shift) {
            displaced.system = displaced_xyz(dir, molecule.symbols, bohr, k, shift);
            return run_hartree_fock(io, displaced, false);
        };
        HartreeFockResult plus = run_at(h);
        HartreeFockResult minus = run_at(-h);
        HartreeFockResult plus2 = run_at(2 * h);
        HartreeFockResult minus2 = run_at(-2 * h);

        for (std::size_t p = 0; p < n;) {
            std::size_t q = p + 1;
            while (q < n && reference.orbital_energies[q] - reference.orbital_energies[q - 1] < 1e-3) ++q;
            double analytic = 0.0, numeric = 0.0;
            for (std::size_t r = p; r < q; ++r) {
                analytic += de(k, r);
                double step_h = (plus.orbital_energies[r] - minus.orbital_energies[r]) / (2 * h);
                double step_2h = (plus2.orbital_energies[r] - minus2.orbital_energies[r]) / (4 * h);
                numeric += (4 * step_h - step_2h) / 3;
            }
            EXPECT_NEAR(analytic, numeric, 1e-6) << "coordinate " << k << ", orbitals " << p << ".." << q - 1;
            p = q;
        }

        const Matrix& C = reference.coefficients;
        const double* dCk = dC.data.data() + k * n * n;
        double worst = 0.0;
        for (std::size_t mu = 0; mu < n; ++mu)
            for (std::size_t nu = 0; nu < n; ++nu) {
                double sum = 0.0;
                for (std::size_t i = 0; i < occupation.nocc; ++i)
                    sum += dCk[mu * n + i] * C(nu, i) + C(mu, i) * dCk[nu * n + i];
                double analytic = occupation.factor * sum;
                double numeric = (plus.density(mu, nu) - minus.density(mu, nu)) / (2 * h);
                worst = std::max(worst, std::fabs(analytic - numeric));
            }
        EXPECT_LT(worst, 1e-6) << "density derivative, coordinate " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(WaterAndAmmonia, ResponseFiniteDifferences,
                         ::testing::Values(ResponseCase{"H2O", "sto-3g", false}, ResponseCase{"H2O", "sto-3g", true},
                                           ResponseCase{"H2O", "6-31gs", false}, ResponseCase{"H2O", "6-31gs", true},
                                           ResponseCase{"NH3", "sto-3g", false}, ResponseCase{"NH3", "sto-3g", true},
                                           ResponseCase{"NH3", "6-31gs", false},
                                           ResponseCase{"NH3", "6-31gs", true}),
                         [](const auto& info) {
                             return std::string(info.param.molecule) + "_" +
                                    (std::string(info.param.basis) == "sto-3g" ? "sto3g" : "631gs") +
                                    (info.param.generalized ? "_generalized" : "_restricted");
                         });

// The rows of the first coordinate's table, with their DIIS markers. The molecule has no symmetry:
// the response of a symmetric one can lie in so small a space that its DIIS history turns singular
// after a few rows, at a row that rounding decides.
std::vector<std::string> first_table_markers(const std::optional<std::uint32_t>& diis) {
    HartreeFockOptions options = scf_options("H2O_distorted", "sto-3g", 1e-10);
    options.response = ResponseOptions{};
    options.response->diis = diis;
    options.response->threshold = 1e-10;
    StringIo io;
    run_hartree_fock(io, options, true);
    std::size_t start = io.out.find("\nSOLVING CPHF FOR COORDINATE 1\n");
    std::size_t end = io.out.find("\nSOLVING CPHF FOR COORDINATE 2\n");
    EXPECT_NE(start, std::string::npos);
    std::string table = io.out.substr(start, end - start);
    static const std::regex header("\nSOLVING CPHF FOR COORDINATE 1\nITER   RMS\\(DU\\)   RMS\\(DP\\)      TIME\n");
    EXPECT_TRUE(std::regex_search(table, header)) << table;
    static const std::regex row("\n( {3}[0-9]| {2}[0-9]{2}) [ 0-9.e-]{9} [ 0-9.e-]{9} [ 0-9a-z.]{9} (DIIS)?(?=\n)");
    std::vector<std::string> markers;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it)
        markers.push_back((*it)[2].str());
    return markers;
}

TEST(ResponseTable, DiisMarkerFromTheSecondRowOnlyWithAHistoryOfTwoOrMore) {
    for (std::optional<std::uint32_t> diis : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0},
                                              std::optional<std::uint32_t>{1}}) {
        std::vector<std::string> markers = first_table_markers(diis);
        ASSERT_GE(markers.size(), 2u);
        for (const std::string& m : markers) EXPECT_EQ(m, "");
    }
    for (std::uint32_t size : {2u, 8u}) {
        std::vector<std::string> markers = first_table_markers(size);
        ASSERT_GE(markers.size(), 2u);
        EXPECT_EQ(markers[0], "");
        for (std::size_t i = 1; i < markers.size(); ++i) EXPECT_EQ(markers[i], "DIIS") << "row " << i + 1;
    }
}

TEST(ResponseFailures, NoVirtualOrbitalsConvergeAtTheFirstRow) {
    // Helium in STO-3G, generalized: two spin orbitals, both occupied. Nothing is iterated: every
    // coordinate's table has one row, RMS(DU) is 0, and the orbital energies do not move.
    TempDir dir;
    write_text(dir.file("he.xyz"), "1\n\nHe 0 0 0\n");
    HartreeFockOptions options = scf_options("H2O", "sto-3g", 1e-10);
    options.system = dir.file("he.xyz");
    options.generalized = true;
    options.response = ResponseOptions{};
    options.response->iterations = 3;
    StringIo io;
    const HartreeFockResult result = run_hartree_fock(io, options, true);
    const std::size_t response = io.out.find("\nSOLVING CPHF FOR COORDINATE 1\n");
    ASSERT_NE(response, std::string::npos) << io.out;
    EXPECT_EQ(io.out.find("nan"), std::string::npos) << io.out;
    const std::regex row("\n   1   0\\.000e0 ");
    EXPECT_EQ(std::distance(std::sregex_iterator(io.out.begin() + response, io.out.end(), row), std::sregex_iterator()), 3)
        << io.out;
    EXPECT_EQ(io.out.find("\n   2 ", response), std::string::npos) << io.out;
    ASSERT_TRUE(result.orbital_energy_derivatives.has_value());
    for (double value : result.orbital_energy_derivatives->data) EXPECT_NEAR(value, 0.0, 1e-12);
}

}  // namespace
}  // namespace vemo::testing

/*
 * Checks which observables are computed for a given request, their values for a state with known
 * expectation values, and the text of the progress row and the time series file. The fixture
 * builds a quantum grid and overwrites its wavefunction with an analytic packet, so no propagation
 * is needed. The tests then vary the write options, the reference wavefunction and the last flag,
 * and look at which optional results are set.
 */
#include "grid/observables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "grid/quantum.h"
#include "grid_support.h"

namespace vemo {
namespace {

struct GridFixture : ::testing::Test {
    testing::StringIo io;
    // Zero iterations suffice because the tests never propagate. On [-8, 8] the packet centred at
    // 1 has decayed to a negligible size at the edges, so grid sums match the analytic integrals
    // to 1e-12.
    QuantumDynamicsOptions options = testing::one_dimensional_options(
        HarmonicPotentialOptions{{1.0}}, {-8.0, 8.0}, 64, {1.0, 0.5, 1.0}, 0.01, 1.0, 0);
    QuantumGrid grid = make_quantum_grid(io, options);

    // The coherent state of the well centred at 1 with momentum 0.5.
    void SetUp() override {
        for (std::size_t j = 0; j < grid.points(); ++j) {
            const double x = grid.grid.coordinates(j, 0) - 1.0;
            // The factor pi^(-1/4) gives norm 1, and the phase 0.5 x gives the mean momentum 0.5.
            grid.wavefunction(0, j) = std::polar(std::exp(-0.5 * x * x) / std::pow(std::acos(-1.0), 0.25), 0.5 * x);
        }
    }
};

TEST_F(GridFixture, NothingRequestedComputesNothingAndLeavesTheWavefunctionUntouched) {
    const std::vector<Complex> before(grid.wavefunction.values.data(),
                                      grid.wavefunction.values.data() + grid.wavefunction.values.size());
    const QuantumObservables obs = wavefunction_observables(grid, nullptr, QuantumWriteOptions{}, false, false);
    EXPECT_FALSE(obs.position || obs.momentum || obs.population || obs.autocorrelation || obs.potential_energy ||
                 obs.kinetic_energy || obs.norm);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(grid.wavefunction.values[i], before[i]);
}

TEST_F(GridFixture, EachPathComputesWhatItNeeds) {
    QuantumWriteOptions write;
    // The total energy needs both of its parts, so this one request sets the potential and the
    // kinetic energy and nothing else checked here.
    write.total_energy = "e";
    const QuantumObservables energies = wavefunction_observables(grid, nullptr, write, false, false);
    EXPECT_TRUE(energies.potential_energy && energies.kinetic_energy);
    EXPECT_FALSE(energies.position || energies.momentum || energies.population || energies.norm);
    // Zero-point motion adds 1/4 to each part: p^2 / 2 = 0.125 here and x^2 / 2 = 0.5 for the
    // potential.
    EXPECT_NEAR(*energies.kinetic_energy, 0.25 + 0.125, 1e-12);
    EXPECT_NEAR(*energies.potential_energy, 0.25 + 0.5, 1e-12);

    // The state is its own reference, so the autocorrelation equals the norm. This second call on
    // the same grid also relies on the first one having left the state in place.
    const QuantumObservables all = wavefunction_observables(grid, &grid.wavefunction, QuantumWriteOptions{}, false, true);
    EXPECT_NEAR(all.autocorrelation->real(), 1.0, 1e-12);
    EXPECT_NEAR(all.autocorrelation->imag(), 0.0, 1e-15);
    EXPECT_NEAR((*all.position)[0], 1.0, 1e-12);
    EXPECT_NEAR((*all.momentum)[0], 0.5, 1e-12);
    EXPECT_NEAR(*all.norm, 1.0, 1e-12);
}

// Absorbed density leaves the expectation values scaled by the norm, not divided by it; the
// populations carry the absorbed parts.
TEST_F(GridFixture, AbsorbedNormScalesExpectationValuesAndAddsToPopulations) {
    // Halving the amplitude leaves a norm of 0.25, so the position 1 reads 0.25 and the momentum
    // 0.5 reads 0.125.
    for (std::size_t i = 0; i < grid.wavefunction.values.size(); ++i) grid.wavefunction.values[i] *= std::sqrt(0.25);
    // Booked by hand as if absorbed earlier; the population becomes 0.25 + 0.75 = 1.
    grid.absorbed_population[0] = 0.75;
    const QuantumObservables obs = wavefunction_observables(grid, nullptr, QuantumWriteOptions{}, false, true);
    EXPECT_NEAR(*obs.norm, 0.25, 1e-12);
    EXPECT_NEAR((*obs.position)[0], 0.25, 1e-12);
    EXPECT_NEAR((*obs.momentum)[0], 0.125, 1e-12);
    EXPECT_NEAR((*obs.population)[0], 1.0, 1e-12);
}

TEST(QuantumRow, AbsentEnergiesPrintNan) {
    testing::StringIo io;
    QuantumObservables obs;
    obs.norm = 0.5;
    Nanoseconds clock = io.now();
    print_quantum_row(io, obs, 12, clock);
    // The first 59 characters are 8 for the iteration, 13 for each of three energies, 11 for the
    // norm and a space. The rest of the row is not compared, apart from its closing newline.
    EXPECT_EQ(io.out.substr(0, 59), "      12          nan          nan          nan   5.000e-1 ");
    EXPECT_EQ(io.out.back(), '\n');
}

TEST(ComplexSeries, TimesRunFromZeroToTheEndTime) {
    testing::TempDir dir;
    testing::StringIo io;
    const std::vector<Complex> values = {{1.0, -1.0}, {0.5, 0.25}, {-0.0, 2.0}};
    write_complex_time_series(io, dir.file("a"), values.data(), 3, 1, 1.0);
    EXPECT_EQ(testing::read_text(dir.file("a")),
              "3 3\n"
              "    0.00000000000000     1.00000000000000    -1.00000000000000\n"
              "    0.50000000000000     0.50000000000000     0.25000000000000\n"
              "    1.00000000000000    -0.00000000000000     2.00000000000000\n");
    // With a single value there is no interval to divide the end time by; the row gets time 0 and
    // the 7.0 does not appear.
    write_complex_time_series(io, dir.file("b"), values.data(), 1, 1, 7.0);
    EXPECT_EQ(testing::read_text(dir.file("b")), "1 3\n    0.00000000000000     1.00000000000000    -1.00000000000000\n");
}

}  // namespace
}  // namespace vemo

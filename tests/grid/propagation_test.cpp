#include "grid/propagation.h"
#include "grid/quantum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "grid_support.h"

namespace vemo {
namespace {

using testing::read_table;
using testing::Table;

// A one-dimensional packet on the harmonic well k = 1, mass 1 (levels n + 1/2).
QuantumDynamicsOptions harmonic_options() {
    return testing::one_dimensional_options(HarmonicPotentialOptions{{1.0}}, {-10.0, 10.0}, 128, {0.5, 0.0, 1.0},
                                            0.01, 1.0, 1000);
}

std::vector<double> final_energies(const std::string& out) {
    std::vector<double> energies;
    const std::string label = "FINAL ENERGY OF VIBRONIC STATE ";
    for (std::size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1))
        energies.push_back(std::stod(out.substr(out.find(": ", at) + 2)));
    return energies;
}

TEST(ImaginaryTime, HarmonicWellLevelsAndOrthonormalStates) {
    QuantumDynamicsOptions o = harmonic_options();
    o.imaginary = ImaginaryTimeOptions{3};
    o.iterations = 2500;  // t = 25: the next level is damped by e^-25 relative to the one sought
    testing::StringIo io;
    QuantumGrid grid = make_quantum_grid(io, o);
    std::vector<double> energies;
    for (std::size_t i = 0; i < 3; ++i) {
        const QuantumObservables r = propagate_wavefunction(io, QuantumRun{o, grid, i, false});
        energies.push_back(*r.kinetic_energy + *r.potential_energy);
        EXPECT_NEAR(*r.norm, 1.0, 1e-14);
        grid.found.push_back(wavefunction_clone(grid.wavefunction));
    }
    EXPECT_TRUE(io.out.empty());
    // The grid (spacing 0.16, edges at 10 bohr) resolves these states to far below 1e-12. The converged
    // state of the split-operator step differs from the eigenstate by O(dt^2), so its energy, an
    // expectation value, by O(dt^4): about 4e-11 (2n + 1) at dt = 0.01.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(energies[i], 0.5 + static_cast<double>(i), 1e-9) << i;
    for (std::size_t a = 0; a < 3; ++a)
        for (std::size_t b = 0; b < 3; ++b) {
            Complex s = 0.0;
            for (std::size_t k = 0; k < grid.found[a].values.size(); ++k)
                s += std::conj(grid.found[a].values[k]) * grid.found[b].values[k];
            EXPECT_NEAR(std::abs(grid.grid.dv * s - (a == b ? 1.0 : 0.0)), 0.0, 1e-12) << a << ", " << b;
        }
    EXPECT_EQ(grid.wavefunction.forward.use_count(), 4);
}

TEST(ImaginaryTime, TargetReportsOneBlockPerStateAndTheEnergies) {
    QuantumDynamicsOptions o = harmonic_options();
    o.imaginary = ImaginaryTimeOptions{2};
    o.iterations = 2500;
    testing::StringIo io;
    run_quantum_dynamics(io, o);
    EXPECT_EQ(io.out.rfind("\nQUANTUM DYNAMICS INIT: ", 0), 0u);
    EXPECT_NE(io.out.find("\nITP OF STATE 1/2\n"), std::string::npos);
    EXPECT_NE(io.out.find("\nITP OF STATE 2/2\n"), std::string::npos);
    EXPECT_NE(io.out.find("\n\nFINAL POPULATION OF ELECTRONIC STATE 00: 1.00000000\n"), std::string::npos);
    EXPECT_NE(io.out.find("\n\nFINAL ENERGY OF VIBRONIC STATE 00:    0.50000000 Eh\n"
                          "FINAL ENERGY OF VIBRONIC STATE 01:    1.50000000 Eh\n"),
              std::string::npos);
    EXPECT_EQ(final_energies(io.out).size(), 2u);
}

// A coherent state of the harmonic well: its centre follows 2 cos t, norm and energy stay.
TEST(RealTime, HarmonicPacketConservesNormAndEnergy) {
    testing::TempDir dir(true);
    QuantumDynamicsOptions o = harmonic_options();
    o.initial_conditions.position = {2.0};
    o.write.norm = "norm.dat";
    o.write.total_energy = "energy.dat";
    o.write.position = "position.dat";
    o.write.momentum = "momentum.dat";
    testing::StringIo io;
    run_quantum_dynamics(io, o);

    const Table norm = read_table("norm.dat");
    const Table energy = read_table("energy.dat");
    const Table position = read_table("position.dat");
    const Table momentum = read_table("momentum.dat");
    ASSERT_EQ(norm.values.size(), 1001u);
    ASSERT_EQ(energy.values.size(), 1001u);
    for (std::size_t k = 0; k <= 1000; ++k) {
        const double t = 0.01 * static_cast<double>(k);
        EXPECT_NEAR(norm.values[k][0], t, 1e-12);
        EXPECT_NEAR(norm.values[k][1], 1.0, 1e-12);
        // E = 1/2 + x0^2 / 2. The split-operator step conserves a Hamiltonian that differs from H by
        // O(dt^2): the energy oscillates below E by up to dt^2 x0^2 / 8 = 5e-5 and does not drift.
        EXPECT_NEAR(energy.values[k][1], 2.5, 6e-5);
        EXPECT_NEAR(position.values[k][1], 2.0 * std::cos(t), 1e-4);
        EXPECT_NEAR(momentum.values[k][1], -2.0 * std::sin(t), 1e-4);
    }
    EXPECT_NE(io.out.find("\nREAL-TIME PROPAGATION\n"), std::string::npos);
    EXPECT_EQ(final_energies(io.out).size(), 1u);
}

// Without a potential the split-operator step is exact: the centre moves with p / m.
TEST(RealTime, FreePacketMovesWithVelocityPOverM) {
    testing::TempDir dir(true);
    QuantumDynamicsOptions o = testing::one_dimensional_options(HarmonicPotentialOptions{{0.0}}, {-30.0, 30.0},
                                                                512, {-5.0, 1.5, 1.0}, 0.02, 2.0, 500);
    o.write.position = "position.dat";
    o.write.momentum = "momentum.dat";
    testing::StringIo io;
    run_quantum_dynamics(io, o);
    const Table position = read_table("position.dat");
    const Table momentum = read_table("momentum.dat");
    ASSERT_EQ(position.values.size(), 501u);
    for (std::size_t k = 0; k <= 500; k += 50) {
        const double t = position.values[k][0];
        EXPECT_NEAR(position.values[k][1], -5.0 + 1.5 / 2.0 * t, 1e-10) << t;
        EXPECT_NEAR(momentum.values[k][1], 1.5, 1e-10) << t;
    }
}

// C(t) = sum_n |c_n|^2 exp(-i (n + 1/2) t): the spectrum peaks at the levels, spaced by the frequency 1.
TEST(Spectrum, DisplacedHarmonicPacketPeaksAtTheLevels) {
    testing::TempDir dir(true);
    QuantumDynamicsOptions o = harmonic_options();
    o.initial_conditions.position = {1.0};
    o.time_step = 0.05;
    o.iterations = 2000;
    SpectrumOptions spectrum;
    spectrum.padding = 2000;
    spectrum.write.spectrum = "spectrum.dat";
    spectrum.write.acf = "windowed.dat";
    o.spectrum = spectrum;
    o.write.acf = "acf.dat";
    testing::StringIo io;
    run_quantum_dynamics(io, o);

    const Table s = read_table("spectrum.dat");
    const std::size_t n = 2 * (2001 + 2000) - 2;
    ASSERT_EQ(s.rows, n);
    ASSERT_EQ(s.cols, 2u);
    ASSERT_EQ(s.values.size(), n);
    const double pi = std::acos(-1.0);
    EXPECT_NEAR(s.values[0][0], -pi / 0.05, 1e-12);
    EXPECT_NEAR(s.values[n - 1][0], (n - 2.0) * (pi / 0.05) / n, 1e-12);
    double largest = 0.0;
    for (const auto& row : s.values) largest = std::max(largest, row[1]);
    std::vector<double> peaks;
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (s.values[i][1] > 0.01 * largest && s.values[i][1] > s.values[i - 1][1] && s.values[i][1] >= s.values[i + 1][1])
            peaks.push_back(s.values[i][0]);
    // Poisson weights of a packet displaced by 1: 0.61, 0.30, 0.076, 0.013 for n = 0 ... 3.
    ASSERT_EQ(peaks.size(), 4u);
    const double spacing = 2.0 * pi / (static_cast<double>(n) * 0.05);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(peaks[i], 0.5 + static_cast<double>(i), spacing) << i;

    // The windowed series is the recorded one times the window, then zeros.
    const Table acf = read_table("acf.dat");
    const Table windowed = read_table("windowed.dat");
    ASSERT_EQ(acf.values.size(), 2001u);
    ASSERT_EQ(windowed.values.size(), 4001u);
    EXPECT_EQ(windowed.cols, 3u);
    for (std::size_t k = 0; k < 4001; k += 97) {
        EXPECT_NEAR(windowed.values[k][0], 0.05 * static_cast<double>(k), 1e-9);
        const double u = static_cast<double>(k) / 2001.0;
        const double w = k < 2001 ? std::pow(1e-6, u * u) : 0.0;
        const double re = k < 2001 ? acf.values[k][1] : 0.0;
        EXPECT_NEAR(windowed.values[k][1], w * re, 2e-14);
    }
}

// On a single grid point the time-linear model is a driven two-level system and one split-operator step
// is the exact exponential of H at the middle of the step (times the constant kinetic phase), while the
// energy of row s belongs to H at s dt.
TEST(TimeDependent, PropagatorsAtMidStepAndObservablesAtTheStep) {
    testing::TempDir dir(true);
    QuantumDynamicsOptions o = testing::one_dimensional_options(TimeLinearPotentialOptions{1.0, 0.5}, {0.0, 2.0}, 1,
                                                                {0.0, 0.0, 1.0}, 0.05, 1.0, 40);
    o.write.wavefunction = "wavefunction.dat";
    o.write.potential_energy = "potential.dat";
    testing::StringIo io;
    run_quantum_dynamics(io, o);

    const Table w = read_table("wavefunction.dat");
    const Table v = read_table("potential.dat");
    ASSERT_EQ(w.values.size(), 1u);
    ASSERT_EQ(w.values[0].size(), 1u + 4u * 41u);
    const double a = 1.0, g = 0.5, dt = 0.05, dv = 2.0;
    const double pi = std::acos(-1.0);
    const double t_kin = (2.0 * pi / 2.0) * 0.5 * (2.0 * pi / 2.0);  // the single wave number is -2 pi / L
    const Complex kinetic = std::polar(1.0, -dt * t_kin);
    Complex c0 = 1.0 / std::sqrt(dv), c1 = 0.0;
    for (std::size_t s = 0; s <= 40; ++s) {
        if (s > 0) {
            const double h = a * ((static_cast<double>(s) - 0.5) * dt - a);
            const double omega = std::sqrt(h * h + g * g);
            const Complex cs = std::cos(dt * omega), sn = Complex(0.0, -std::sin(dt * omega) / omega);
            const Complex n0 = cs * c0 + sn * (h * c0 + g * c1);
            const Complex n1 = cs * c1 + sn * (g * c0 - h * c1);
            c0 = n0 * kinetic;
            c1 = n1 * kinetic;
        }
        const double* row = &w.values[0][1 + 4 * s];
        EXPECT_NEAR(std::abs(Complex(row[0], row[1]) - c0), 0.0, 1e-12) << s;
        EXPECT_NEAR(std::abs(Complex(row[2], row[3]) - c1), 0.0, 1e-12) << s;
        const double h = a * (static_cast<double>(s) * dt - a);
        const double energy = dv * (h * (std::norm(c0) - std::norm(c1)) + 2.0 * g * (std::conj(c0) * c1).real());
        EXPECT_NEAR(v.values[s][1], energy, 1e-12) << s;
    }
}

// Tully's avoided crossing with a light particle, so that the packet reaches the absorber quickly,
// and an absorber outside [-15, 15].
QuantumDynamicsOptions absorbed_tully_options(bool track, std::optional<double> stop_norm) {
    QuantumDynamicsOptions o = testing::one_dimensional_options(Tully1PotentialOptions{}, {-30.0, 30.0}, 512,
                                                                {-5.0, 10.0, 1.0}, 0.5, 100.0, 800);
    o.log_interval = 100;
    AbsorbingPotentialOptions absorbing;
    absorbing.bounds = {{-15.0, 15.0}};
    absorbing.exponent = 0.2;
    absorbing.track_population = track;
    absorbing.stop_norm = stop_norm;
    o.absorbing_potential = absorbing;
    o.write.norm = "norm.dat";
    o.write.population = "population.dat";
    return o;
}

// With population tracking the damped density is booked per state: the populations, absorbed parts
// included, add up to 1 (to rounding: the damping of each half step removes exactly what is booked).
TEST(Absorbing, TrackedPopulationsAddUpAndStopNormEndsThePropagation) {
    for (const bool adiabatic : {false, true}) {
        testing::TempDir dir(true);
        QuantumDynamicsOptions o = absorbed_tully_options(true, 0.05);
        o.adiabatic = adiabatic;
        testing::StringIo io;
        run_quantum_dynamics(io, o);

        const Table norm = read_table("norm.dat");
        const Table population = read_table("population.dat");
        const std::size_t k = norm.values.size();
        ASSERT_GT(k, 2u);
        ASSERT_LT(k, 801u) << "the stop norm was never reached";
        EXPECT_EQ(norm.rows, k);
        EXPECT_EQ(population.values.size(), k);
        EXPECT_LT(norm.values[k - 1][1], 0.05);
        EXPECT_GE(norm.values[k - 2][1], 0.05);
        EXPECT_NEAR(norm.values[k - 1][0], 0.5 * static_cast<double>(k - 1), 1e-12);
        for (std::size_t r = 0; r < k; ++r)
            EXPECT_NEAR(population.values[r][1] + population.values[r][2], 1.0, 1e-10) << "row " << r;
        // The stop row is printed once, whether or not it falls on the log interval.
        const std::string stop = "\n" + pad(std::to_string(k - 1), 8) + " ";
        EXPECT_NE(io.out.find(stop), std::string::npos);
        EXPECT_EQ(io.out.find(stop), io.out.rfind(stop));
        // The packet starts on the lower adiabatic state; this fast it crosses diabatically and ends,
        // absorbed parts included, mostly on the upper one.
        if (adiabatic) {
            EXPECT_GT(population.values[0][1], 0.99);
            EXPECT_GT(population.values[k - 1][2], 0.9);
        }
    }
}

TEST(Absorbing, NormFallsWithoutTrackingAndPopulationsFollowIt) {
    testing::TempDir dir(true);
    const QuantumDynamicsOptions o = absorbed_tully_options(false, std::nullopt);
    testing::StringIo io;
    run_quantum_dynamics(io, o);
    const Table norm = read_table("norm.dat");
    const Table population = read_table("population.dat");
    ASSERT_EQ(norm.values.size(), 801u);
    EXPECT_LT(norm.values[800][1], 0.05);
    for (std::size_t r = 0; r <= 800; r += 40)
        EXPECT_NEAR(population.values[r][1] + population.values[r][2], norm.values[r][1], 1e-13);
}

}  // namespace
}  // namespace vemo

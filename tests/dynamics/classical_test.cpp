/*
 * Tests the classical trajectory ensemble, its surface hopping and the printed run against closed
 * formulas, conserved quantities and exact text. The lower tests build a state with
 * make_trajectory_state, often move it to chosen phase points with place, and then call
 * propagate_trajectories or accept_hops directly. The last group calls run_classical_dynamics and
 * reads back its table, its files and its errors. Statistical results are compared within a few
 * standard errors, and the seeds are fixed in the options.
 */
#include "dynamics/classical.h"

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "dynamics/surface_hopping.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::StringIo;
using testing::TempDir;
using testing::read_text;

// One particle coordinate at rest at the origin with unit mass. The tests replace whatever they
// need, often all initial conditions at once.
ClassicalDynamicsOptions base_options(PotentialOptions potential, std::uint32_t trajectories) {
    ClassicalDynamicsOptions o;
    o.initial_conditions.position = {0.0};
    o.initial_conditions.momentum = {0.0};
    o.initial_conditions.gamma = {1.0};
    o.potential = std::move(potential);
    o.time_step = 0.1;
    o.mass = 1.0;
    o.iterations = 10;
    o.trajectories = trajectories;
    return o;
}

// The numbers of a time-series file after its header, row by row.
std::vector<std::vector<double>> read_series(const std::string& path) {
    // The header holds the number of rows and columns, for example "8 2", and the values follow.
    // In each row the first column is the time.
    std::istringstream in(read_text(path));
    std::size_t rows = 0, cols = 0;
    in >> rows >> cols;
    std::vector<std::vector<double>> out(rows, std::vector<double>(cols));
    for (auto& row : out) {
        for (double& v : row) in >> v;
    }
    return out;
}

// Kinetic energy over all dimensions plus the potential energy of the state the trajectory is on.
// It reads the stored potential data, so these must belong to the current positions.
double trajectory_energy(const TrajectoryState& s, std::size_t j) {
    const TrajectoryKinematics& k = s.kinematics;
    double kinetic = 0.0;
    for (std::size_t l = 0; l < k.momenta.cols; ++l) kinetic += k.momenta(j, l) * k.momenta(j, l) / (2.0 * k.mass);
    const std::size_t n = potential_nstate(s.potential);
    const std::size_t st = k.states[j];
    // In the diabatic case the energy is the diagonal element of an n by n matrix stored in row j:
    // for n = 2 and state 1 that is column 1 * 2 + 1 = 3.
    return kinetic + (s.electronic.adiabatic ? s.electronic.eigenvalues(j, st) : s.electronic.potential(j, st * n + st));
}

// Puts trajectory j at (x, p) and refreshes the potential data and the accelerations.
void place(TrajectoryState& s, const std::vector<std::pair<double, double>>& phase_points) {
    // Sets only the first dimension, so it serves one-dimensional models. There may be no more
    // points than trajectories; those beyond the list keep their sampled values.
    for (std::size_t j = 0; j < phase_points.size(); ++j) {
        s.kinematics.positions(j, 0) = phase_points[j].first;
        s.kinematics.momenta(j, 0) = phase_points[j].second;
    }
    // Has to run before the accelerations, which are computed from the potential data refreshed
    // here.
    evaluate_trajectory_potentials(s.electronic, s.kinematics.positions, s.potential, 0.0);
    trajectory_accelerations(s.electronic, s.kinematics, s.potential);
}

TEST(ClassicalDynamics, HarmonicTrajectoryConservesEnergyAndReturnsAfterOnePeriod) {
    TempDir dir(true);
    StringIo io;
    double error[2] = {0.0, 0.0};
    const std::uint32_t steps[2] = {500, 1000};
    for (int run = 0; run < 2; ++run) {
        ClassicalDynamicsOptions o = base_options(HarmonicPotentialOptions{{1.0}}, 1);
        // The frequency is 1, so the steps add up to exactly one period of 2 pi.
        o.time_step = 2.0 * M_PI / steps[run];
        o.iterations = steps[run];
        o.write.total_energy = "etot.dat";
        TrajectoryState s = make_trajectory_state(io, o);
        // Replaces the sampled start by x = 1, p = 0, for which the energy is 0.5.
        place(s, {{1.0, 0.0}});
        propagate_trajectories(io, o, s, false);
        const double dt = o.time_step;
        EXPECT_NEAR(s.kinematics.positions(0, 0), 1.0, 1e-6);
        // After one period a phase error of order dt^2 remains. It enters the momentum linearly,
        // hence this bound, but the position only squared because x = 1 is a turning point, hence
        // the fixed small tolerance above.
        EXPECT_NEAR(s.kinematics.momenta(0, 0), 0.0, dt * dt);
        const auto series = read_series("etot.dat");
        // One row for the start and one for each step. The test must stop on a mismatch because
        // the last row is read next.
        ASSERT_EQ(series.size(), steps[run] + 1u);
        EXPECT_NEAR(series.back()[0], 2.0 * M_PI, 1e-12);
        // Takes the largest deviation over the run and not the last one: the error oscillates and
        // nearly vanishes again after a full period. For this oscillator its peak is about dt^2 /
        // 8.
        for (const auto& row : series) error[run] = std::max(error[run], std::fabs(row[1] - 0.5));
        EXPECT_LT(error[run], dt * dt);
        // An error of exactly zero would mean that nothing was measured and would spoil the ratio
        // below.
        EXPECT_GT(error[run], 0.0);
    }
    // Velocity Verlet: the energy error falls with the square of the step.
    EXPECT_NEAR(error[0] / error[1], 4.0, 0.2);
    EXPECT_EQ(io.out, "");
}

TEST(ClassicalDynamics, SampledEnsembleHasTheHarmonicGroundStateWidths) {
    StringIo io;
    ClassicalDynamicsOptions o = base_options(HarmonicPotentialOptions{{1.0, 1.0}}, 20000);
    // Two dimensions with different centres and gammas, so that mixed-up dimensions or swapped
    // positions and momenta show up in the moments.
    o.initial_conditions = {{1.5, -2.0}, {-0.5, 3.0}, {2.0, 8.0}, 0, 17};
    o.surface_hopping = FewestSwitchesOptions{5, 10, Integrator::rk4};
    const TrajectoryState s = make_trajectory_state(io, o);
    const double n = o.trajectories;
    // Mean and spread of one column, with the spread divided by n and not n - 1, which makes no
    // difference for 20000 samples.
    auto moments = [&](const Matrix& m, std::size_t d) {
        double sum = 0.0, square = 0.0;
        for (std::size_t j = 0; j < m.rows; ++j) sum += m(j, d);
        const double mean = sum / n;
        for (std::size_t j = 0; j < m.rows; ++j) square += (m(j, d) - mean) * (m(j, d) - mean);
        return std::pair<double, double>{mean, std::sqrt(square / n)};
    };
    // For gamma = 2 the spreads are 1 / sqrt(4) = 0.5 and sqrt(1) = 1; for gamma = 8 they are 1 /
    // sqrt(16) = 0.25 and sqrt(4) = 2.
    struct Expected {
        const Matrix* m;
        std::size_t d;
        double mean, spread;
    };
    // Position spread 1/sqrt(2 gamma), momentum spread sqrt(gamma / 2).
    const Expected expected[] = {{&s.kinematics.positions, 0, 1.5, 0.5},
                                 {&s.kinematics.positions, 1, -2.0, 0.25},
                                 {&s.kinematics.momenta, 0, -0.5, 1.0},
                                 {&s.kinematics.momenta, 1, 3.0, 2.0}};
    for (const Expected& e : expected) {
        const auto [mean, spread] = moments(*e.m, e.d);
        // Five standard errors: spread / sqrt(n) for the mean and spread / sqrt(2n) for the
        // spread. For a spread of 0.5 that allows about 0.018 and 0.0125.
        EXPECT_NEAR(mean, e.mean, 5.0 * e.spread / std::sqrt(n));
        EXPECT_NEAR(spread, e.spread, 5.0 * e.spread / std::sqrt(2.0 * n));
    }
    // The hopping seed does not touch the sampling.
    ClassicalDynamicsOptions other = o;
    other.surface_hopping = FewestSwitchesOptions{6, 10, Integrator::rk4};
    const TrajectoryState t = make_trajectory_state(io, other);
    EXPECT_EQ(t.kinematics.positions.data, s.kinematics.positions.data);
    EXPECT_EQ(t.kinematics.momenta.data, s.kinematics.momenta.data);
}

TEST(ClassicalDynamics, AdiabaticForceIsMinusTheSlopeOfTheStateEnergy) {
    StringIo io;
    ClassicalDynamicsOptions o = base_options(Tully1PotentialOptions{}, 2);
    // Not 1, so that a missing division by the mass would be noticed.
    o.mass = 3.0;
    TrajectoryState s = make_trajectory_state(io, o);
    const double x = 0.4, h = 1e-5;
    // Must be set before place, because the acceleration depends on the state the trajectory is
    // on. Both trajectories sit at the same point, one on each state.
    s.kinematics.states = {0, 1};
    place(s, {{x, 0.0}, {x, 0.0}});
    auto energy = [&](double at, std::size_t state) {
        double v[4];
        potential_evaluate(s.potential, v, &at, 1, 0.0);
        // Eigenvalues of the symmetric 2 by 2 matrix in closed form. The elements {3, 4, 4, -3}
        // give mean 0 and half 3, so r = 5 and the energies are -5 and 5.
        const double mean = 0.5 * (v[0] + v[3]), half = 0.5 * (v[0] - v[3]);
        const double r = std::sqrt(half * half + v[1] * v[1]);
        return state == 0 ? mean - r : mean + r;
    };
    for (std::size_t j = 0; j < 2; ++j) {
        // The central difference has an error of order h^2, which keeps it within the tolerance of
        // the next line.
        const double slope = (energy(x + h, j) - energy(x - h, j)) / (2 * h);
        EXPECT_NEAR(s.kinematics.accelerations(j, 0), -slope / o.mass, 1e-9) << "state " << j;
    }
    // Diabatic: at x = 0 the diagonal element has no slope, so the trajectory feels no force.
    o.adiabatic = false;
    TrajectoryState d = make_trajectory_state(io, o);
    place(d, {{0.0, 1.0}, {0.0, 1.0}});
    EXPECT_EQ(d.kinematics.accelerations(0, 0), 0.0);
}

TEST(SurfaceHopping, AcceptedHopConservesEnergyAndFrustratedHopKeepsMomenta) {
    StringIo io;
    ClassicalDynamicsOptions o = base_options(Tully1PotentialOptions{}, 3);
    o.mass = 2000.0;
    o.surface_hopping = FewestSwitchesOptions{};
    TrajectoryState s = make_trajectory_state(io, o);
    // With mass 2000 the kinetic energies are 0.1, 0.00025 and 0.00225. The first can pay for the
    // gap between the states, the second cannot.
    place(s, {{0.5, 20.0}, {0.5, -1.0}, {0.5, 3.0}});
    const double before[3] = {trajectory_energy(s, 0), trajectory_energy(s, 1), trajectory_energy(s, 2)};
    // The requested states are written by hand, which tests the acceptance without any random
    // draw. A target equal to the current state means that no hop is wanted.
    s.hopping.targets = {1, 1, 0};
    accept_hops(s);
    EXPECT_EQ(s.kinematics.states, (std::vector<std::uint64_t>{1, 0, 0}));
    EXPECT_NEAR(trajectory_energy(s, 0), before[0], 1e-15);  // K + E_0 - E_1 on the upper state
    // The gap is taken from the kinetic energy: the momentum shrinks but keeps its direction.
    EXPECT_GT(s.kinematics.momenta(0, 0), 0.0);
    EXPECT_LT(s.kinematics.momenta(0, 0), 20.0);
    EXPECT_EQ(s.kinematics.momenta(1, 0), -1.0);  // too little kinetic energy: frustrated
    EXPECT_EQ(s.kinematics.momenta(2, 0), 3.0);   // no hop requested
    EXPECT_EQ(trajectory_energy(s, 1), before[1]);

    // Diabatic hops change the state and nothing else.
    o.adiabatic = false;
    TrajectoryState d = make_trajectory_state(io, o);
    place(d, {{0.5, 20.0}, {0.5, -1.0}, {0.5, 3.0}});
    d.hopping.targets = {1, 1, 0};
    accept_hops(d);
    // Trajectory 1 was frustrated in the adiabatic case and now changes state, since no energy is
    // asked for here.
    EXPECT_EQ(d.kinematics.states, (std::vector<std::uint64_t>{1, 1, 0}));
    EXPECT_EQ(d.kinematics.momenta(1, 0), -1.0);
}

TEST(SurfaceHopping, OneStateNeverHopsButDrawsOncePerTrajectoryAndSubstep) {
    StringIo io;
    for (const SurfaceHoppingOptions& method : {SurfaceHoppingOptions{FewestSwitchesOptions{9, 3, Integrator::rk1}},
                                                SurfaceHoppingOptions{LandauZenerOptions{9}}}) {
        ClassicalDynamicsOptions o = base_options(HarmonicPotentialOptions{{1.0}}, 5);
        o.iterations = 4;
        o.surface_hopping = method;
        TrajectoryState s = make_trajectory_state(io, o);
        propagate_trajectories(io, o, s, false);
        EXPECT_EQ(s.kinematics.states, std::vector<std::uint64_t>(5, 0));
        // The first alternative of the variant is fewest switches, set up with 3 substeps;
        // Landau-Zener draws once in each step.
        const std::size_t substeps = method.index() == 0 ? 3 : 1;
        Xoshiro256 expected = seed_generator(9);
        // Replays the draws on a separate generator with the same seed: 5 * 3 * 4 = 60 for fewest
        // switches and 5 * 1 * 4 = 20 for Landau-Zener.
        for (std::size_t i = 0; i < 5 * substeps * 4; ++i) generator_uniform(expected);
        // Comparing the four state words catches a single draw too many or too few, which the
        // states, all 0 here, could not show.
        for (int w = 0; w < 4; ++w) EXPECT_EQ(s.hopping.generator.s[w], expected.s[w]) << "method " << method.index();
    }
}

// The time-linear model crosses its diabatic energies at t = a with coupling g: the Landau-Zener
// probability to stay on the diabatic state, that is to change the adiabatic one, is exp(-pi g^2 / a).
TEST(SurfaceHopping, TimeLinearCrossingFollowsTheLandauZenerFormula) {
    StringIo io;
    const double a = 10.0, g = 1.0;
    // exp(-pi / 10) is about 0.73. Trajectories start on state 0, so this is the final share of
    // state 1 in the adiabatic picture, and the remaining 0.27 is its share in the diabatic one.
    const double adiabatic_change = std::exp(-M_PI * g * g / a);
    struct Case {
        SurfaceHoppingOptions method;
        bool adiabatic;
        double expected;  // final population of state 1
        double time_step;
    };
    const Case cases[] = {
        {LandauZenerOptions{3}, true, adiabatic_change, 0.05},
        {LandauZenerOptions{3}, false, 1.0 - adiabatic_change, 0.05},
        {FewestSwitchesOptions{3, 10, Integrator::rk4}, true, adiabatic_change, 0.04},
        {FewestSwitchesOptions{3, 10, Integrator::rk4}, false, 1.0 - adiabatic_change, 0.04},
    };
    for (const Case& c : cases) {
        ClassicalDynamicsOptions o = base_options(TimeLinearPotentialOptions{a, g}, 2000);
        o.initial_conditions.momentum = {10.0};  // enough kinetic energy for every adiabatic hop
        o.surface_hopping = c.method;
        o.adiabatic = c.adiabatic;
        o.time_step = c.time_step;
        // Runs to t = 2a = 20, as far beyond the crossing at t = 10 as the start lies before it:
        // 400 steps of 0.05 or 500 of 0.04. Rounding matters because a quotient just below the
        // whole number would lose a step in a plain cast.
        o.iterations = static_cast<std::uint32_t>(std::lround(2.0 * a / c.time_step));
        TrajectoryState s = make_trajectory_state(io, o);
        const ClassicalObservables r = propagate_trajectories(io, o, s, false);
        // Standard error of a share counted over 2000 trajectories, here about 0.01. The extra
        // 0.01 in the next line allows for deviations that more trajectories would not reduce.
        const double sigma = std::sqrt(c.expected * (1.0 - c.expected) / o.trajectories);
        EXPECT_NEAR((*r.population)[1], c.expected, 4.0 * sigma + 0.01)
            << "method " << c.method.index() << " adiabatic " << c.adiabatic;
    }
}

// Tully's simple avoided crossing with fewest switches: below the threshold momentum (about 8.9) the
// upper state stays empty; above it the transmitted upper population grows with the momentum; every
// trajectory keeps its total energy.
TEST(SurfaceHopping, TullyModelOnePopulationsAreSensible) {
    StringIo io;
    double upper[3] = {0.0, 0.0, 0.0};
    // With gamma = 0.5 the sampled momenta have a spread of 0.5, so the mean of 7 lies almost four
    // spreads below the threshold.
    const double momenta[3] = {7.0, 12.0, 25.0};
    for (int i = 0; i < 3; ++i) {
        ClassicalDynamicsOptions o = base_options(Tully1PotentialOptions{}, 300);
        o.mass = 2000.0;
        o.initial_conditions = {{-10.0}, {momenta[i]}, {0.5}, 0, 11};
        o.surface_hopping = FewestSwitchesOptions{};
        o.time_step = 2.0;
        // Enough steps to travel a length of 25 at the starting speed, from -10 to about 15. For
        // momentum 25 the speed is 0.0125, which takes a time of 2000, or 1000 steps.
        o.iterations = static_cast<std::uint32_t>(25.0 / (momenta[i] / o.mass) / o.time_step);
        TrajectoryState s = make_trajectory_state(io, o);
        std::vector<double> start(o.trajectories);
        // Recorded one by one before the propagation, since an ensemble average could hide errors
        // that cancel.
        for (std::size_t j = 0; j < start.size(); ++j) start[j] = trajectory_energy(s, j);
        const ClassicalObservables r = propagate_trajectories(io, o, s, false);
        for (std::size_t j = 0; j < start.size(); ++j) {
            ASSERT_NEAR(trajectory_energy(s, j), start[j], 1e-5) << "trajectory " << j << " k " << momenta[i];
            if (s.kinematics.states[j] == 1) {
                EXPECT_GT(s.kinematics.positions(j, 0), 5.0);  // left the coupling region
            }
        }
        upper[i] = (*r.population)[1];
    }
    // Exact zero: a single trajectory left on the upper state would already give 1/300.
    EXPECT_EQ(upper[0], 0.0);
    EXPECT_GT(upper[1], 0.05);
    EXPECT_GT(upper[2], upper[1] + 0.2);
    EXPECT_LT(upper[2], 0.8);
}

// ------------------------------------------------------------------------------------------------ the target

std::string mask_durations(const std::string& out) {
    // Durations change from run to run, so the text after "INIT: " or after the closing bracket of
    // a row is replaced by T. The first group keeps the prefix: "INIT: 12ms" becomes "INIT: T".
    return std::regex_replace(out, std::regex("(INIT: |\\] )[0-9a-z.]+\n"), "$1T\n");
}

TEST(ClassicalTarget, TableRowsFilesAndPopulations) {
    TempDir dir(true);
    ClassicalDynamicsOptions o = base_options(Tully1PotentialOptions{}, 20);
    o.mass = 2000.0;
    o.initial_conditions = {{-1.0}, {20.0}, {0.5}, 0, 1};
    o.time_step = 5.0;
    o.iterations = 7;
    // Does not divide the 7 iterations, so the final row has to be printed although it is not on
    // the interval: the rows are 0, 3, 6 and 7.
    o.log_interval = 3;
    o.surface_hopping = FewestSwitchesOptions{};
    o.write = {"ekin.dat", "mom.dat", "pop.dat", "pos.dat", "epot.dat", "etot.dat"};
    StringIo io;
    run_classical_dynamics(io, o);
    const std::string out = mask_durations(io.out);
    const std::string head =
        "\nCLASSICAL DYNAMICS INIT: T\n"
        "\nREAL-TIME PROPAGATION\n"
        "    ITER    EKIN (Eh)    EPOT (Eh)    ETOT (Eh)     POS (a0)  MOM (hb/a0)                POP (-) TIME\n";
    ASSERT_EQ(out.substr(0, head.size()), head);
    const std::regex row(
        "( {7}[0367]) ( *-?[0-9]+\\.[0-9]{6}) ( *-?[0-9]+\\.[0-9]{6}) ( *-?[0-9]+\\.[0-9]{6}) "
        "\\[ *-?[0-9]+\\.[0-9]{4}\\] \\[ *-?[0-9]+\\.[0-9]{4}\\] \\[ *[01]\\.[0-9]{4},  *[01]\\.[0-9]{4}\\] T\n");
    std::string rest = out.substr(head.size());
    std::vector<std::string> steps;
    std::smatch m;
    // Each row must start exactly where the last one ended. Unexpected text between rows ends the
    // loop, stays in rest, and then fails the match of the closing lines.
    while (std::regex_search(rest, m, row, std::regex_constants::match_continuous)) {
        // The pattern tolerates any number of blanks, so this fixes the column widths: 99
        // characters in all, with the masked duration and the line end counted as 2.
        EXPECT_EQ(m[0].str().size(), 8 + 3 * 13 + 1 + 13 + 13 + 23 + 2);
        // Must be copied before rest is replaced, because the match results point into that
        // string.
        steps.push_back(m[1]);
        rest = m.suffix();
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"       0", "       3", "       6", "       7"}));
    const std::regex tail("\nFINAL POPULATION OF ELECTRONIC STATE 00: ([01]\\.[0-9]{8})\n"
                          "FINAL POPULATION OF ELECTRONIC STATE 01: ([01]\\.[0-9]{8})\n");
    ASSERT_TRUE(std::regex_match(rest, m, tail)) << rest;
    // Both numbers are printed with eight decimals, so their sum can be off by rounding in the
    // last place.
    EXPECT_NEAR(std::stod(m[1]) + std::stod(m[2]), 1.0, 1e-8);

    for (const char* name : {"pos.dat", "mom.dat", "epot.dat", "ekin.dat", "etot.dat", "pop.dat"}) {
        const std::string text = read_text(name);
        const std::string header = text.substr(0, text.find('\n'));
        // Eight rows are the start and 7 steps: the files record each step, whatever the log
        // interval is. The columns are the time and one value, or the time and two state
        // populations.
        EXPECT_EQ(header, std::string(name) == "pop.dat" ? "8 3" : "8 2") << name;
        const auto series = read_series(name);
        // 7 steps of 5.0.
        EXPECT_EQ(series.back()[0], 35.0);
    }
    const auto etot = read_series("etot.dat"), epot = read_series("epot.dat"), ekin = read_series("ekin.dat");
    for (std::size_t i = 0; i < etot.size(); ++i) EXPECT_NEAR(etot[i][1], epot[i][1] + ekin[i][1], 1e-13);
}

TEST(ClassicalTarget, RunsAreReproducible) {
    // Takes the options by value, so the file names set inside do not reach the caller. Each run
    // has its own directory, so files of the first run cannot stand in for those of the second.
    auto run = [](ClassicalDynamicsOptions o) {
        TempDir dir(true);
        o.write = {"ekin.dat", "mom.dat", "pop.dat", "pos.dat", "epot.dat", "etot.dat"};
        StringIo io;
        run_classical_dynamics(io, o);
        std::string files;
        for (const char* name : {"pos.dat", "mom.dat", "pop.dat", "epot.dat", "ekin.dat", "etot.dat"}) files += read_text(name);
        return std::pair<std::string, std::string>{mask_durations(io.out), files};
    };
    ClassicalDynamicsOptions o = base_options(Tully1PotentialOptions{}, 50);
    o.mass = 2000.0;
    o.initial_conditions = {{-3.0}, {15.0}, {0.5}, 0, 4};
    o.time_step = 4.0;
    o.iterations = 200;
    o.log_interval = 50;
    for (const SurfaceHoppingOptions& method : {SurfaceHoppingOptions{FewestSwitchesOptions{2, 5, Integrator::rk1}},
                                                SurfaceHoppingOptions{LandauZenerOptions{2}}}) {
        o.surface_hopping = method;
        const auto first = run(o);
        const auto second = run(o);
        // The table is compared with its durations masked, the files byte for byte.
        EXPECT_EQ(first.first, second.first);
        EXPECT_EQ(first.second, second.second);
    }
}

TEST(ClassicalTarget, ZeroIterationsAndNoHopping) {
    TempDir dir(true);
    ClassicalDynamicsOptions o = base_options(Tully1PotentialOptions{}, 4);
    // Starts on the upper state, so that a population wrongly assigned to state 0 would be seen.
    o.initial_conditions.state = 1;
    o.iterations = 0;
    o.write.population = "pop.dat";
    StringIo io;
    run_classical_dynamics(io, o);
    // A row has one bracket each for position, momentum and population, so three brackets mean
    // that the start is printed even without a step.
    EXPECT_EQ(std::count(io.out.begin(), io.out.end(), '['), 3);  // one table row
    EXPECT_NE(io.out.find("\n\nFINAL POPULATION OF ELECTRONIC STATE 00: 0.00000000\n"
                          "FINAL POPULATION OF ELECTRONIC STATE 01: 1.00000000\n"),
              std::string::npos);
    // One row with time 0, nothing on state 0 and everything on state 1.
    EXPECT_EQ(read_text("pop.dat"), "1 3\n    0.00000000000000     0.00000000000000     1.00000000000000\n");
}

TEST(ClassicalTarget, InputTheEnsembleCannotUseIsRejected) {
    TempDir dir(true);
    struct Case {
        ClassicalDynamicsOptions options;
        Error error;
        const char* message;
    };
    // The expression uses two coordinates, while the base options supply a position with one
    // element.
    ClassicalDynamicsOptions short_position = base_options(CustomPotentialOptions{{{"r1*r2"}}, 2, false}, 3);
    ClassicalDynamicsOptions high_state = base_options(Tully1PotentialOptions{}, 3);
    // The model has states 0 and 1, so 2 is the smallest index that must be refused.
    high_state.initial_conditions.state = 2;
    ClassicalDynamicsOptions missing_table = base_options(FilePotentialOptions{"missing.dat", 1}, 3);
    const Case cases[] = {
        {short_position, Error::InvalidInput,
         "error: INITIAL POSITION VECTOR MUST HAVE AT LEAST AS MANY ELEMENTS AS THE POTENTIAL HAS DIMENSIONS\n"},
        {high_state, Error::InvalidInput,
         "error: INITIAL STATE MUST BE LESS THAN THE NUMBER OF ELECTRONIC STATES OF THE POTENTIAL\n"},
        {missing_table, Error::FileNotFound, "error: CANNOT READ 'missing.dat'\n"},
    };
    for (const Case& c : cases) {
        StringIo io;
        ::testing::internal::CaptureStderr();
        const Error error = testing::error_of([&] { run_classical_dynamics(io, c.options); });
        // Ends the capture begun for this case and compares the whole text, so exactly one message
        // may appear.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(error, c.error);
        // The line stops before its duration, which shows that the input is refused during the
        // setup, before any table is printed.
        EXPECT_EQ(io.out, "\nCLASSICAL DYNAMICS INIT: ");
    }
}

}  // namespace
}  // namespace vemo

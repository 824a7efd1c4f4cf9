// Reports and files of the quantum_dynamics target: table layout, closing lines, file formats, input
// that the grid cannot use, and the spectrum's edge cases.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "grid/quantum.h"
#include "grid/autocorrelation.h"
#include "grid_support.h"

namespace vemo {
namespace {

using testing::read_table;
using testing::Table;

// Without a line feed, find gives npos and the whole text comes back.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Blank lines stay as empty strings, and a last line without a line feed is still returned.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The step of a table row (a right-aligned integer in the first 8 columns, then a blank), or -1.
long table_step(const std::string& line) {
    // Column 8 has to be the blank after the step, which also rules out shorter lines and numbers
    // that run past the column.
    if (line.size() < 9 || line[8] != ' ') return -1;
    const std::size_t first = line.find_first_not_of(' ');
    // The digits must run from the first non-blank up to column 8. "       7 " gives first = 7 and
    // the next non-digit at 8, so the step is 7; the header's "    ITER" stops at 4 and gives -1.
    if (first >= 8 || line.find_first_not_of("0123456789", first) != 8) return -1;
    return std::stol(line.substr(first, 8 - first));
}

// Standard output with the durations of the INIT line and of the table rows replaced by <T>.
std::string mask_durations(const std::string& text) {
    std::string masked;
    for (std::string line : lines_of(text)) {
        // Keeps the line through "INIT: ", which is 6 characters long. The duration differs from
        // run to run and would break an exact comparison. For a table row the cut comes after the
        // last blank instead, so the duration has to be the last word there.
        if (const std::size_t at = line.find("INIT: "); at != std::string::npos)
            line = line.substr(0, at + 6) + "<T>";
        else if (table_step(line) >= 0)
            line = line.substr(0, line.rfind(' ') + 1) + "<T>";
        masked += line + "\n";
    }
    return masked;
}

// Two states on a grid of four points (dV = 1), two steps, every row printed.
QuantumDynamicsOptions tully_options() {
    // The braces hold position, momentum and gamma; the time step 0.1, the mass and the step count
    // follow. Step 0 is stored as well, so the files get three rows, at times 0, 0.1 and 0.2.
    QuantumDynamicsOptions o = testing::one_dimensional_options(Tully1PotentialOptions{}, {-2.0, 2.0}, 4,
                                                                {-0.5, 1.0, 2.0}, 0.1, 1.0, 2);
    o.log_interval = 1;
    return o;
}

TEST(Report, TableLayoutAndClosingLines) {
    // With zero iterations the table shows just the starting packet, whose values follow by hand:
    // kinetic 0.5^2 / 2 + 1/4 = 0.375, potential (1^2 + 1/2) / 2 = 0.75, total 1.125.
    const QuantumDynamicsOptions o = testing::one_dimensional_options(
        HarmonicPotentialOptions{{1.0}}, {-10.0, 10.0}, 128, {1.0, 0.5, 1.0}, 0.01, 1.0, 0);
    testing::StringIo io;
    run_quantum_dynamics(io, o);
    EXPECT_EQ(mask_durations(io.out),
              "\nQUANTUM DYNAMICS INIT: <T>\n"
              "\nREAL-TIME PROPAGATION"
              "\n    ITER    EKIN (Eh)    EPOT (Eh)    ETOT (Eh)     POS (a0)  MOM (hb/a0)     POP (-)   NORM (-) TIME\n"
              "       0     0.375000     0.750000     1.125000 [    1.0000] [    0.5000] [   1.0000]    1.000e0 <T>\n"
              "\nFINAL POPULATION OF ELECTRONIC STATE 00: 1.00000000\n"
              "\nFINAL ENERGY OF VIBRONIC STATE 00:    1.12500000 Eh\n");
}

TEST(Report, LogIntervalPrintsEveryIntervalAndTheLastStep) {
    QuantumDynamicsOptions o = tully_options();
    // Seven is not a multiple of three, so the last step has to be printed on its own account,
    // after 0, 3 and 6.
    o.iterations = 7;
    o.log_interval = 3;
    testing::StringIo io;
    run_quantum_dynamics(io, o);
    std::vector<long> steps;
    for (const std::string& line : lines_of(io.out))
        if (table_step(line) >= 0) steps.push_back(table_step(line));
    EXPECT_EQ(steps, (std::vector<long>{0, 3, 6, 7}));
    EXPECT_NE(io.out.find("   POP (-)"), std::string::npos);
    EXPECT_NE(io.out.find("FINAL POPULATION OF ELECTRONIC STATE 01: "), std::string::npos);
}

TEST(Report, ThreeStatesGetThreePopulationColumnsAndLines) {
    QuantumDynamicsOptions o = testing::one_dimensional_options(
        CustomPotentialOptions{{{"0.5*r1^2", "0.01", "0"}, {"0.01", "0.5*r1^2 + 0.1", "0.01"}, {"0", "0.01", "0.2"}}, 1,
                               false},
        {-6.0, 6.0}, 32, {0.0, 0.0, 1.0}, 0.05, 1.0, 4);
    // States count from 0, so this is the highest of the three.
    o.initial_conditions.state = 2;
    testing::StringIo io;
    run_quantum_dynamics(io, o);
    // The population title takes 11 characters per state: 11 in the one-state table above, 33
    // here.
    EXPECT_NE(io.out.find(" MOM (hb/a0) " + pad("POP (-)", 33) + "   NORM (-) TIME\n"), std::string::npos);
    for (const char* state : {"00", "01", "02"})
        EXPECT_NE(io.out.find(std::string("FINAL POPULATION OF ELECTRONIC STATE ") + state + ": "), std::string::npos);
    EXPECT_EQ(io.out.find("FINAL POPULATION OF ELECTRONIC STATE 03"), std::string::npos);
}

TEST(Files, EveryWritePathHasItsHeaderRowsAndTimes) {
    testing::TempDir dir(true);
    QuantumDynamicsOptions o = tully_options();
    // The paths fill the struct by position, so this list has to follow the order of its members.
    o.write = {"acf.dat", "kinetic.dat", "momentum.dat", "norm.dat", "population.dat",
               "position.dat", "potential.dat", "total.dat", "wavefunction.dat"};
    testing::StringIo io;
    run_quantum_dynamics(io, o);

    struct Expected {
        const char* path;
        const char* header;
    };
    // A header gives rows and columns. The first column is the time; population adds one column
    // for each of the two states, and the autocorrelation adds a real and an imaginary part, hence
    // "3 3".
    for (const Expected& e : {Expected{"kinetic.dat", "3 2"}, Expected{"momentum.dat", "3 2"},
                              Expected{"norm.dat", "3 2"}, Expected{"population.dat", "3 3"},
                              Expected{"position.dat", "3 2"}, Expected{"potential.dat", "3 2"},
                              Expected{"total.dat", "3 2"}, Expected{"acf.dat", "3 3"}}) {
        EXPECT_EQ(first_line(testing::read_text(e.path)), e.header) << e.path;
        const Table table = read_table(e.path);
        // Fatal, because the loop below indexes three rows.
        ASSERT_EQ(table.values.size(), 3u) << e.path;
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(table.values[k][0], 0.1 * static_cast<double>(k), 1e-14);
    }
    const Table kinetic = read_table("kinetic.dat");
    const Table potential = read_table("potential.dat");
    const Table total = read_table("total.dat");
    // The files hold 14 decimals, so a number is off by up to 5e-15 from rounding; three of them
    // can add up to 1.5e-14, just inside the tolerance.
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(total.values[k][1], kinetic.values[k][1] + potential.values[k][1], 2e-14);
    const Table acf = read_table("acf.dat");
    // At time 0 the packet overlaps with itself, which gives its norm, 1.
    EXPECT_NEAR(acf.values[0][1], 1.0, 1e-14);
    EXPECT_NEAR(acf.values[0][2], 0.0, 1e-14);
    // Skips the 4 characters of "3 3\n" and takes two columns of width 20 with the blank after
    // each. The cut ends before the imaginary part, which is compared as a number above.
    EXPECT_EQ(testing::read_text("acf.dat").substr(4, 42), "    0.00000000000000     1.00000000000000 ");

    // Two states, one dimension, 4 points, 3 stored rows: 4 lines of 1 + 4 * 3 numbers.
    EXPECT_EQ(first_line(testing::read_text("wavefunction.dat")), "4 13");
    const Table wavefunction = read_table("wavefunction.dat");
    ASSERT_EQ(wavefunction.values.size(), 4u);
    const Table norm = read_table("norm.dat");
    for (std::size_t j = 0; j < 4; ++j) {
        ASSERT_EQ(wavefunction.values[j].size(), 13u);
        // The points are -2, -1, 0 and 1: the upper bound 2 is not itself a grid point.
        EXPECT_DOUBLE_EQ(wavefunction.values[j][0], -2.0 + static_cast<double>(j));
    }
    for (std::size_t k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (const auto& point : wavefunction.values)
            for (std::size_t c = 0; c < 4; ++c) sum += point[1 + 4 * k + c] * point[1 + 4 * k + c];
        EXPECT_NEAR(sum, norm.values[k][1], 1e-12) << "row " << k;  // dV = 1
    }
}

// The packet names adiabatic state 1; with the adiabatic flag the file and the populations are adiabatic.
TEST(Files, AdiabaticPacketAndAdiabaticWavefunctionFile) {
    testing::TempDir dir(true);
    QuantumDynamicsOptions o = tully_options();
    o.grid.npoint = 16;
    // With no steps taken, the files show the starting packet, before the coupling can move
    // population between the states.
    o.iterations = 0;
    o.initial_conditions.state = 1;
    o.initial_conditions.adiabatic = true;
    o.adiabatic = true;
    o.write.wavefunction = "wavefunction.dat";
    o.write.population = "population.dat";
    testing::StringIo io;
    run_quantum_dynamics(io, o);
    const Table population = read_table("population.dat");
    EXPECT_NEAR(population.values[0][1], 0.0, 1e-15);
    EXPECT_NEAR(population.values[0][2], 1.0, 1e-14);
    const Table wavefunction = read_table("wavefunction.dat");
    ASSERT_EQ(wavefunction.values.size(), 16u);
    double upper = 0.0;
    for (const auto& point : wavefunction.values) {
        // Columns 1 and 2 are the amplitude of the lower adiabatic state, which must vanish at
        // each point and not just in the sum.
        EXPECT_NEAR(std::hypot(point[1], point[2]), 0.0, 1e-15);
        upper += point[3] * point[3] + point[4] * point[4];
    }
    EXPECT_NEAR(upper * 0.25, 1.0, 1e-14);  // dV = 4 / 16
}

// Standard error of `f` and the error it fails with.
std::pair<std::string, Error> run_capturing_stderr(auto&& f) {
    testing::TempDir dir;
    const std::string path = dir.file("stderr");
    // Keeps the real standard error on a spare descriptor so that it can be put back. The
    // redirection works on descriptor 2 itself, so it does not matter which stream the code under
    // test writes through.
    const int saved = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    // Stays None when f returns normally, which the caller's comparison then reports.
    Error error = Error::None;
    try {
        f();
    } catch (const Failure& failure) {
        error = failure.error;
    }
    ::dup2(saved, 2);
    ::close(saved);
    // The file is read while the return value is built, before dir is destroyed.
    return {testing::read_text(path), error};
}

TEST(Input, GridThePotentialCannotUseIsRejected) {
    struct Case {
        const char* name;
        QuantumDynamicsOptions options;
        const char* message;
    };
    std::vector<Case> cases;
    {
        QuantumDynamicsOptions o = tully_options();
        // Grid and packet both get two dimensions and agree with each other, so the mismatch lies
        // with the potential alone.
        o.grid.bounds = {{-2.0, 2.0}, {-2.0, 2.0}};
        o.initial_conditions.position = {0.0, 0.0};
        o.initial_conditions.momentum = {0.0, 0.0};
        o.initial_conditions.gamma = {1.0, 1.0};
        cases.push_back({"2-D grid, 1-D potential", o, "GRID DIMENSION DOES NOT MATCH POTENTIAL DIMENSION"});
    }
    {
        QuantumDynamicsOptions o = tully_options();
        // Two states allow the indices 0 and 1, so 2 is the smallest one out of range.
        o.initial_conditions.state = 2;
        cases.push_back({"state 2 of 2", o, "INITIAL STATE MUST BE LESS THAN THE NUMBER OF ELECTRONIC STATES"});
    }
    {
        QuantumDynamicsOptions o = tully_options();
        o.potential = HarmonicPotentialOptions{{1.0, 1.0, 1.0}};
        o.grid.bounds = {{-2.0, 2.0}, {-2.0, 2.0}, {-2.0, 2.0}};
        // 4000000^3 is 6.4e19, above 2^64 at about 1.8e19, while the product of two axes, 1.6e13,
        // would still fit.
        o.grid.npoint = 4000000;
        o.initial_conditions.position = {0.0, 0.0, 0.0};
        o.initial_conditions.momentum = {0.0, 0.0, 0.0};
        o.initial_conditions.gamma = {1.0, 1.0, 1.0};
        cases.push_back({"4e6^3 points", o, "TOTAL GRID POINT COUNT DOES NOT FIT IN 64 BITS"});
    }
    for (const Case& c : cases) {
        testing::StringIo io;
        const auto [err, error] = run_capturing_stderr([&] { run_quantum_dynamics(io, c.options); });
        EXPECT_EQ(error, Error::InvalidInput) << c.name;
        EXPECT_NE(err.find(std::string("error: ") + c.message + "\n"), std::string::npos) << c.name << ": " << err;
        // The output stops before the duration, so the rejection must come during the setup, with
        // no table started.
        EXPECT_EQ(io.out, "\nQUANTUM DYNAMICS INIT: ") << c.name;
    }
}

TEST(SpectrumEdges, ConstantSeriesPeaksAtZeroFrequency) {
    const std::vector<Complex> series(64, Complex(1.0, 0.0));
    SpectrumOptions options;
    options.threshold = 0.999999;
    options.padding = 16;
    const Spectrum s = compute_spectrum(series.data(), series.size(), options, 0.5);
    // The 64 samples and 16 zeros make 80, and mirroring them without repeating the two end points
    // gives 2 * 80 - 2 = 158 values. Zero frequency sits in the middle, at index 79.
    const std::size_t n = 2 * 80 - 2;
    ASSERT_EQ(s.values.rows, n);
    std::size_t peak = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (s.values.data[i] > s.values.data[peak]) peak = i;
    EXPECT_EQ(peak, n / 2);
    // At omega = 0 the transform is X_0 + 2 Re sum X_k + X_{n/2} = 2 (sum of the windowed series) - 1,
    // times dt.
    double sum = 0.0;
    // The first windowed sample is 1 and the sample at n/2 = 79 is padding, so 1 + 2 (sum - 1) + 0
    // gives the 2 sum - 1 compared below.
    for (const Complex& c : s.windowed) sum += c.real();
    EXPECT_NEAR(s.values.data[n / 2], 0.5 * (2.0 * sum - 1.0), 1e-12);
    // The padding has to be exactly zero, hence no tolerance.
    for (std::size_t k = 64; k < 80; ++k) EXPECT_EQ(s.windowed[k], Complex(0.0, 0.0));
}

TEST(SpectrumEdges, SingleSampleWritesTheWindowedSeriesAndAnEmptySpectrum) {
    testing::TempDir dir(true);
    const Complex c(0.5, -0.25);
    SpectrumOptions options;
    options.write.acf = "windowed.dat";
    options.write.spectrum = "spectrum.dat";
    testing::StringIo io;
    // One sample without padding gives 2 * 1 - 2 = 0 spectrum values, so that file is a header
    // alone. The sample itself comes through the window unchanged.
    write_spectrum(io, &c, 1, options, 0.1);
    EXPECT_EQ(testing::read_text("spectrum.dat"), "0 2\n");
    EXPECT_EQ(testing::read_text("windowed.dat"),
              "1 3\n    0.00000000000000     0.50000000000000    -0.25000000000000\n");
}

}  // namespace
}  // namespace vemo

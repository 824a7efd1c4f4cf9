// The classical_dynamics target run through the vemo executable.

#include <string>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace vemo {
namespace {

using testing::TempDir;
using testing::mask_durations;
using testing::read_text;
using testing::run_vemo;
using testing::write_text;

// The fixed seed makes the ensemble repeatable. With 400 iterations and a log interval of 100, the
// report has rows from 0 to 400, while the two written files let the test compare results beyond
// the printed digits.
const char* kTully = R"({"vemo": [{"classical_dynamics": {
  "initial_conditions": {"position": [-4.0], "momentum": [20.0], "gamma": [0.5], "seed": 3},
  "potential": {"tully_1": {}},
  "surface_hopping": {"fewest_switches": {"nstep": 4, "integrator": "rk1"}},
  "time_step": 2.0, "mass": 2000.0, "iterations": 400, "trajectories": 100, "log_interval": 100,
  "write": {"population": "pop.dat", "total_energy": "etot.dat"}}}]})";

TEST(ClassicalDynamicsProgram, TullyRunIsReproducibleAndEndsWithPopulations) {
    std::string outputs[2], files[2];
    for (int run = 0; run < 2; ++run) {
        // Each run gets its own directory, so the second cannot pick up files of the first.
        TempDir dir;
        write_text(dir.file("input.json"), kTully);
        const auto result = run_vemo(dir, "input.json");
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // Durations differ from run to run and must be masked before the reports are compared.
        outputs[run] = mask_durations(result.out);
        files[run] = read_text(dir.file("pop.dat")) + read_text(dir.file("etot.dat"));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(files[0], files[1]);
    const std::string& out = outputs[0];
    // Searching for the whole block at once also fixes the order of the lines and that nothing
    // stands between them.
    EXPECT_NE(out.find("\nRUNNING TARGET: input.json/#1\n\nCLASSICAL DYNAMICS INIT: <T>\n\nREAL-TIME PROPAGATION\n"
                       "    ITER    EKIN (Eh)    EPOT (Eh)    ETOT (Eh)     POS (a0)  MOM (hb/a0)                POP (-) TIME\n"
                       "       0 "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n     400 "), std::string::npos);
    EXPECT_NE(out.find("] <T>\n\nFINAL POPULATION OF ELECTRONIC STATE 00: "), std::string::npos);
    EXPECT_NE(out.find("\nFINAL POPULATION OF ELECTRONIC STATE 01: "), std::string::npos);
    // The header counts 401 rows, iterations 0 to 400, so the log interval thins the printed
    // report but not the file.
    EXPECT_EQ(files[0].substr(0, files[0].find('\n')), "401 3");
}

// States count from zero and the harmonic potential has only one, so state 1 is out of range.
TEST(ClassicalDynamicsProgram, InputTheEnsembleCannotUseEndsTheRun) {
    TempDir dir;
    write_text(dir.file("input.json"), R"({"vemo": [{"classical_dynamics": {
      "initial_conditions": {"position": [0.0], "momentum": [0.0], "gamma": [1.0], "state": 1},
      "potential": {"harmonic": {}}, "time_step": 0.1, "mass": 1.0, "iterations": 3, "trajectories": 2}}]})");
    const auto result = run_vemo(dir, "input.json");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "error: INITIAL STATE MUST BE LESS THAN THE NUMBER OF ELECTRONIC STATES OF THE POTENTIAL\n"
              "error: InvalidInput\n");
    // The init line is printed but the propagation heading is not: the state is refused after
    // initialization is announced and before any step is reported.
    EXPECT_NE(result.out.find("\nCLASSICAL DYNAMICS INIT: "), std::string::npos);
    EXPECT_EQ(result.out.find("REAL-TIME PROPAGATION"), std::string::npos);
}

}  // namespace
}  // namespace vemo

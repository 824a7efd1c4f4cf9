/*
 * Runs the option checks of the classical and the quantum dynamics over tables of cases. Each case
 * alters a fresh set of valid options, the check runs with standard error redirected to a file,
 * and the captured text and the rejection are compared with the message in the table. Several
 * cases break two rules at once, and the expected message then fixes which check comes first.
 * Reordering the checks can therefore fail these tests even when the same inputs are still
 * rejected.
 */
#include "driver/dynamics_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "test_support.h"

namespace vemo {
namespace {

// What a check wrote to standard error (colour codes removed) and whether it threw InvalidInput.
struct Outcome {
    std::string stderr_text;
    bool rejected = false;
};

// Drops everything from an escape character up to and including the next 'm', so "\x1b[1merror"
// becomes "error". The expected messages can then be written as plain text.
std::string without_colour(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            while (i < text.size() && text[i] != 'm') ++i;
            // Here i stands on the 'm', and the increment of the loop steps over it. If no 'm'
            // follows, i has reached the end and the rest of the text is dropped.
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// Runs `check` with standard error (descriptor 2) sent to a temporary file.
Outcome capture(const std::function<void()>& check) {
    // Declared first and so destroyed last, after the text has been read back from the file inside
    // it.
    testing::TempDir dir;
    const std::string path = dir.file("stderr");
    // The redirection works on the descriptor and not on a stream object, so it catches the text
    // whichever way the check writes to standard error.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Keeps a second descriptor for the real standard error. It must be taken before descriptor 2
    // is replaced, since restoring it at the end depends on it.
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
    Outcome outcome;
    try {
        check();
    } catch (const Failure& failure) {
        // The exception stops here, so that the descriptor is restored and the remaining cases
        // still run. A failure with another error code also counts as rejected but is reported by
        // the expectation on the next line.
        outcome.rejected = true;
        EXPECT_EQ(failure.error, Error::InvalidInput);
    }
    ::dup2(saved, 2);
    ::close(saved);
    // Read only after descriptor 2 points to its old target again, when nothing more can be added
    // to the file.
    outcome.stderr_text = without_colour(testing::read_text(path));
    return outcome;
}

// A set that passes all classical checks. It has two dimensions, so a case can make a vector too
// short without making it empty. Members not set here keep their defaults, and those have to pass
// as well.
ClassicalDynamicsOptions valid_classical() {
    ClassicalDynamicsOptions o;
    o.initial_conditions.position = {1.0, 2.0};
    o.initial_conditions.momentum = {0.0, 0.0};
    o.initial_conditions.gamma = {1.0, 1.0};
    o.time_step = 0.5;
    o.mass = 2000.0;
    o.iterations = 10;
    o.trajectories = 100;
    return o;
}

// A set that passes all quantum checks, in one dimension. A case that adds a dimension to the grid
// has to extend the initial conditions too, unless the mismatch is what it tests.
QuantumDynamicsOptions valid_quantum() {
    QuantumDynamicsOptions o;
    o.initial_conditions.position = {0.0};
    o.initial_conditions.momentum = {1.0};
    o.initial_conditions.gamma = {2.0};
    o.time_step = 0.1;
    o.mass = 1.0;
    o.iterations = 10;
    o.grid.bounds = {{-10.0, 10.0}};
    o.grid.npoint = 64;
    return o;
}

// Sets the bounds alone. The exponent and the stop norm keep their defaults, which must be valid
// because the case "cap inside" expects no message.
AbsorbingPotentialOptions cap(std::vector<Bounds> bounds) {
    AbsorbingPotentialOptions c;
    c.bounds = std::move(bounds);
    return c;
}

// An absorbing potential inside the one-dimensional grid, for the checks after the bounds.
AbsorbingPotentialOptions& inner_cap(QuantumDynamicsOptions& o) {
    // The reference returned below points into the optional of o, so it holds only as long as that
    // optional is not reset. The cases use it at once to spoil a single member.
    o.absorbing_potential = cap({{-5.0, 5.0}});
    return *o.absorbing_potential;
}

// One row of a table: the change is applied to valid options, and the message is the expected text
// without the "error: " prefix and the line end, which expect_cases adds.
template <class Options>
struct CheckCase {
    // Appears only in the output of a failed expectation, to tell the rows apart.
    const char* name;
    std::function<void(Options&)> change;
    const char* message;  // nullptr: the options pass
};

template <class Options>
void expect_cases(const std::vector<CheckCase<Options>>& cases, Options (*valid)(),
                  void (*check)(const Options&)) {
    for (const auto& c : cases) {
        // Built anew for each case, so a change cannot leak into the next one.
        Options options = valid();
        c.change(options);
        const Outcome outcome = capture([&] { check(options); });
        if (c.message == nullptr) {
            EXPECT_FALSE(outcome.rejected) << c.name;
            // Accepted options must also be silent; a mere warning would fail here.
            EXPECT_EQ(outcome.stderr_text, "") << c.name;
        } else {
            EXPECT_TRUE(outcome.rejected) << c.name;
            // The whole text is compared, so a check that went on and reported a second broken
            // rule would fail as well.
            EXPECT_EQ(outcome.stderr_text, "error: " + std::string(c.message) + "\n") << c.name;
        }
    }
}

// A comparison with NaN is false. A NaN step is expected to be reported as not greater than 0,
// which holds for a test written as !(x > 0) but not for one written as x <= 0.
const double nan = std::numeric_limits<double>::quiet_NaN();
// Positive infinity is greater than 0 and passes that test, hence the separate messages about
// finiteness. Negative infinity already fails the first one.
const double inf = std::numeric_limits<double>::infinity();
// Shared by both tables: zero, negative, infinite and NaN elements all lead to this one message.
const char* const kGammaValue = "INITIAL GAMMA VECTOR ELEMENTS MUST BE FINITE AND GREATER THAN 0";

// The double faults fix the step before the mass, the number of trajectories before the log
// interval, the momentum length before gamma, and the length of gamma before its values.
TEST(DynamicsChecks, ClassicalInOrder) {
    using C = ClassicalDynamicsOptions;
    const std::vector<CheckCase<C>> cases = {
        {"valid", [](C&) {}, nullptr},
        {"nan step", [](C& o) { o.time_step = nan; }, "TIME STEP MUST BE GREATER THAN 0"},
        {"infinite step", [](C& o) { o.time_step = inf; }, "TIME STEP MUST BE FINITE"},
        {"infinite step before mass", [](C& o) { o.time_step = inf; o.mass = 0.0; }, "TIME STEP MUST BE FINITE"},
        {"nan mass", [](C& o) { o.mass = nan; }, "MASS MUST BE GREATER THAN 0"},
        {"infinite mass", [](C& o) { o.mass = inf; }, "MASS MUST BE FINITE"},
        {"one dimension", [](C& o) { o.initial_conditions = {{1.0}, {1.0}, {1.0}, 0, 1}; }, nullptr},
        {"zero step", [](C& o) { o.time_step = 0.0; }, "TIME STEP MUST BE GREATER THAN 0"},
        {"negative step", [](C& o) { o.time_step = -inf; }, "TIME STEP MUST BE GREATER THAN 0"},
        {"step before mass", [](C& o) { o.time_step = -1.0; o.mass = 0.0; }, "TIME STEP MUST BE GREATER THAN 0"},
        {"zero mass", [](C& o) { o.mass = -0.0; }, "MASS MUST BE GREATER THAN 0"},
        {"no trajectories before log interval",
         [](C& o) {
             // Both counts are zero, and only the trajectories may be reported.
             o.trajectories = 0;
             o.log_interval = 0;
         },
         "NUMBER OF TRAJECTORIES MUST BE GREATER THAN 0"},
        {"zero log interval", [](C& o) { o.log_interval = 0; }, "LOG INTERVAL MUST BE GREATER THAN 0"},
        {"empty position",
         [](C& o) {
             // Momentum is cleared too, so its length agrees with the position. Gamma still has
             // two elements, so the case also shows that emptiness is reported before the length
             // of gamma.
             o.initial_conditions.position.clear();
             o.initial_conditions.momentum.clear();
         },
         "INITIAL POSITION VECTOR MUST NOT BE EMPTY"},
        {"short momentum", [](C& o) { o.initial_conditions.momentum = {0.0}; },
         "INITIAL MOMENTUM AND POSITION VECTORS MUST HAVE THE SAME LENGTH"},
        {"momentum before gamma",
         [](C& o) {
             // Three momenta and no gamma against two positions break both length rules.
             o.initial_conditions.momentum = {0.0, 0.0, 0.0};
             o.initial_conditions.gamma.clear();
         },
         "INITIAL MOMENTUM AND POSITION VECTORS MUST HAVE THE SAME LENGTH"},
        {"empty gamma", [](C& o) { o.initial_conditions.gamma.clear(); },
         "INITIAL GAMMA VECTOR MUST HAVE THE SAME LENGTH AS POSITION VECTOR"},
        {"negative gamma", [](C& o) { o.initial_conditions.gamma = {1.0, -1.0}; }, kGammaValue},
        {"zero gamma", [](C& o) { o.initial_conditions.gamma = {0.0, 1.0}; }, kGammaValue},
        {"nan gamma", [](C& o) { o.initial_conditions.gamma = {1.0, nan}; }, kGammaValue},
        {"infinite gamma", [](C& o) { o.initial_conditions.gamma = {inf, 1.0}; }, kGammaValue},
        {"gamma length before its values", [](C& o) { o.initial_conditions.gamma = {-1.0}; },
         "INITIAL GAMMA VECTOR MUST HAVE THE SAME LENGTH AS POSITION VECTOR"},
    };
    expect_cases<C>(cases, valid_classical, check_classical_options);
}

// The order fixed here runs from the step over the grid bounds and the packet to the absorbing
// potential, and the state count comes before the spectrum. The stop norm range is open at both
// ends: 0 and 1 are rejected and 0.5 passes.
TEST(DynamicsChecks, QuantumInOrder) {
    using Q = QuantumDynamicsOptions;
    // Extends grid and packet together, because a packet whose dimension differs from that of the
    // grid is rejected.
    auto two_dimensional = [](Q& o) {
        o.grid.bounds = {{-10.0, 10.0}, {-5.0, 5.0}};
        o.initial_conditions = {{0.0, 0.0}, {0.0, 0.0}, {1.0, 1.0}, 0, false};
    };
    // Two of the bounds cases rest on floating-point rules. A NaN bound is expected to be reported
    // as not finite, so the test of the order must let NaN through. Bounds of -1e308 and 1e308 are
    // finite themselves, but their width of 2e308 overflows to infinity.
    const std::vector<CheckCase<Q>> cases = {
        {"valid", [](Q&) {}, nullptr},
        {"nan step before nan mass",
         [](Q& o) {
             o.time_step = nan;
             o.mass = nan;
         },
         "TIME STEP MUST BE GREATER THAN 0"},
        {"infinite step", [](Q& o) { o.time_step = inf; }, "TIME STEP MUST BE FINITE"},
        {"nan mass", [](Q& o) { o.mass = nan; }, "MASS MUST BE GREATER THAN 0"},
        {"infinite mass", [](Q& o) { o.mass = inf; }, "MASS MUST BE FINITE"},
        {"step before empty bounds",
         [](Q& o) {
             o.time_step = 0.0;
             o.grid.bounds.clear();
         },
         "TIME STEP MUST BE GREATER THAN 0"},
        {"negative mass", [](Q& o) { o.mass = -1.0; }, "MASS MUST BE GREATER THAN 0"},
        {"zero log interval", [](Q& o) { o.log_interval = 0; }, "LOG INTERVAL MUST BE GREATER THAN 0"},
        {"no points before empty bounds",
         [](Q& o) {
             o.grid.npoint = 0;
             o.grid.bounds.clear();
         },
         "GRID POINT COUNT MUST BE GREATER THAN 0"},
        {"empty bounds", [](Q& o) { o.grid.bounds.clear(); }, "GRID BOUNDS MUST NOT BE EMPTY"},
        {"second dimension empty",
         [](Q& o) {
             // The first dimension is in order and the second has zero width, so a check that
             // looked at the first one alone would pass this. The packet gets two dimensions to
             // leave the bounds as the only fault.
             o.grid.bounds = {{0.0, 1.0}, {2.0, 2.0}};
             o.initial_conditions = {{0.5, 2.0}, {0.0, 0.0}, {1.0, 1.0}, 0, false};
         },
         "GRID BOUNDS MIN MUST BE LESS THAN MAX"},
        {"reversed bounds before the position", [](Q& o) {
             o.grid.bounds = {{1.0, -1.0}};
             o.initial_conditions.position.clear();
         },
         "GRID BOUNDS MIN MUST BE LESS THAN MAX"},
        {"nan bound", [](Q& o) { o.grid.bounds = {{nan, 10.0}}; }, "GRID BOUNDS MUST BE FINITE"},
        {"infinite bound", [](Q& o) { o.grid.bounds = {{-10.0, inf}}; }, "GRID BOUNDS MUST BE FINITE"},
        {"width beyond the largest double", [](Q& o) { o.grid.bounds = {{-1e308, 1e308}}; },
         "GRID BOUNDS MUST BE FINITE"},
        {"order of every dimension before finiteness", [](Q& o) {
             // The first dimension is infinite but in order, the second finite but empty.
             // Reporting the order means that all dimensions are tested for order before any is
             // tested for finiteness.
             o.grid.bounds = {{-inf, 1.0}, {2.0, 2.0}};
             o.initial_conditions = {{0.5, 2.0}, {0.0, 0.0}, {1.0, 1.0}, 0, false};
         },
         "GRID BOUNDS MIN MUST BE LESS THAN MAX"},
        {"finite bounds before the position", [](Q& o) {
             o.grid.bounds = {{-10.0, inf}};
             o.initial_conditions.position.clear();
         },
         "GRID BOUNDS MUST BE FINITE"},
        {"empty position", [](Q& o) { o.initial_conditions.position.clear(); },
         "INITIAL POSITION VECTOR MUST NOT BE EMPTY"},
        {"long momentum", [](Q& o) { o.initial_conditions.momentum = {1.0, 2.0}; },
         "INITIAL MOMENTUM AND POSITION VECTORS MUST HAVE THE SAME LENGTH"},
        {"long gamma", [](Q& o) { o.initial_conditions.gamma = {1.0, 2.0}; },
         "INITIAL GAMMA VECTOR MUST HAVE THE SAME LENGTH AS POSITION VECTOR"},
        {"negative gamma", [](Q& o) { o.initial_conditions.gamma = {-2.0}; }, kGammaValue},
        {"nan gamma", [](Q& o) { o.initial_conditions.gamma = {nan}; }, kGammaValue},
        {"gamma before the dimension check",
         [](Q& o) {
             // The one-dimensional packet also fails to match this grid, yet the zero in gamma has
             // to be reported first.
             o.grid.bounds = {{-10.0, 10.0}, {-5.0, 5.0}};
             o.initial_conditions.gamma = {0.0};
         },
         kGammaValue},
        {"one-dimensional packet on a two-dimensional grid",
         [](Q& o) { o.grid.bounds = {{-10.0, 10.0}, {-5.0, 5.0}}; },
         "INITIAL CONDITIONS DIMENSION DOES NOT MATCH GRID DIMENSION"},
        {"two dimensions", two_dimensional, nullptr},
        {"cap inside", [](Q& o) { o.absorbing_potential = cap({{-5.0, 5.0}}); }, nullptr},
        {"cap equal to the grid", [](Q& o) { o.absorbing_potential = cap({{-10.0, 10.0}}); }, nullptr},
        {"cap with two dimensions on one",
         [](Q& o) { o.absorbing_potential = cap({{-5.0, 5.0}, {-5.0, 5.0}}); },
         "ABSORBING POTENTIAL BOUNDS DIMENSION DOES NOT MATCH GRID DIMENSION"},
        {"cap below the grid", [](Q& o) { o.absorbing_potential = cap({{-11.0, 5.0}}); },
         "ABSORBING POTENTIAL BOUNDS MUST LIE WITHIN GRID BOUNDS AND CB[0] < CB[1]"},
        {"cap above the grid", [](Q& o) { o.absorbing_potential = cap({{-5.0, 10.5}}); },
         "ABSORBING POTENTIAL BOUNDS MUST LIE WITHIN GRID BOUNDS AND CB[0] < CB[1]"},
        {"empty cap interval", [](Q& o) { o.absorbing_potential = cap({{5.0, 5.0}}); },
         "ABSORBING POTENTIAL BOUNDS MUST LIE WITHIN GRID BOUNDS AND CB[0] < CB[1]"},
        {"cap second dimension outside",
         [&](Q& o) {
             // Needs the helper from above, which is why this lambda captures by reference. The
             // lower bound -6 lies outside the second dimension, which starts at -5, while the
             // first is fine.
             two_dimensional(o);
             o.absorbing_potential = cap({{-5.0, 5.0}, {-6.0, 5.0}});
         },
         "ABSORBING POTENTIAL BOUNDS MUST LIE WITHIN GRID BOUNDS AND CB[0] < CB[1]"},
        {"cap range before exponent",
         [](Q& o) {
             o.absorbing_potential = cap({{5.0, 5.0}});
             o.absorbing_potential->exponent = 0.0;
         },
         "ABSORBING POTENTIAL BOUNDS MUST LIE WITHIN GRID BOUNDS AND CB[0] < CB[1]"},
        {"zero exponent",
         [](Q& o) { inner_cap(o).exponent = 0.0; },
         "ABSORBING POTENTIAL EXPONENT MUST BE GREATER THAN 0"},
        {"nan exponent",
         [](Q& o) { inner_cap(o).exponent = nan; },
         "ABSORBING POTENTIAL EXPONENT MUST BE GREATER THAN 0"},
        {"nan stop norm",
         [](Q& o) { inner_cap(o).stop_norm = nan; },
         "ABSORBING POTENTIAL STOP_NORM MUST BE BETWEEN 0 AND 1"},
        {"stop norm one",
         [](Q& o) { inner_cap(o).stop_norm = 1.0; },
         "ABSORBING POTENTIAL STOP_NORM MUST BE BETWEEN 0 AND 1"},
        {"stop norm infinite",
         [](Q& o) { inner_cap(o).stop_norm = inf; },
         "ABSORBING POTENTIAL STOP_NORM MUST BE BETWEEN 0 AND 1"},
        {"stop norm zero",
         [](Q& o) { inner_cap(o).stop_norm = 0.0; },
         "ABSORBING POTENTIAL STOP_NORM MUST BE BETWEEN 0 AND 1"},
        {"stop norm half",
         [](Q& o) { inner_cap(o).stop_norm = 0.5; },
         nullptr},
        {"imaginary time with one state", [](Q& o) { o.imaginary = ImaginaryTimeOptions{}; }, nullptr},
        {"imaginary time with no state", [](Q& o) { o.imaginary = ImaginaryTimeOptions{0}; },
         "ITP TARGET STATE COUNT MUST BE GREATER THAN 0"},
        {"state count before spectrum",
         [](Q& o) {
             // A state count of 0 and a threshold of 1 are both invalid; the state count is
             // reported.
             o.imaginary = ImaginaryTimeOptions{0};
             o.spectrum = SpectrumOptions{1.0, {}, 0};
         },
         "ITP TARGET STATE COUNT MUST BE GREATER THAN 0"},
        {"default spectrum", [](Q& o) { o.spectrum = SpectrumOptions{}; }, nullptr},
        {"spectrum threshold one", [](Q& o) { o.spectrum = SpectrumOptions{1.0, {}, 0}; },
         "SPECTRUM THRESHOLD MUST BE BETWEEN 0 AND 1"},
        {"spectrum threshold nan", [](Q& o) { o.spectrum = SpectrumOptions{nan, {}, 0}; },
         "SPECTRUM THRESHOLD MUST BE BETWEEN 0 AND 1"},
        {"spectrum threshold negative", [](Q& o) { o.spectrum = SpectrumOptions{-1e-6, {}, 0}; },
         "SPECTRUM THRESHOLD MUST BE BETWEEN 0 AND 1"},
    };
    expect_cases<Q>(cases, valid_quantum, check_quantum_options);
}

}  // namespace
}  // namespace vemo

// The bundled quantum_dynamics examples parse, and the imaginary-time one finds the harmonic levels.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "grid/quantum.h"
#include "input/parse.h"
#include "test_support.h"

namespace vemo {
namespace {

// Goes through the same parser as a user's input. An empty list makes at(0) throw and another kind
// of target makes std::get throw, so either one fails the calling test.
QuantumDynamicsOptions example(const char* name) {
    const std::string text = testing::read_text(std::string(VEMO_SOURCE_DIR) + "/examples/" + name);
    std::vector<Target> targets = parse_targets(text);
    EXPECT_EQ(targets.size(), 1u);
    return std::get<QuantumDynamicsOptions>(targets.at(0));
}

TEST(Examples, HarmonicImaginaryTimeFindsTheThreeLowestLevels) {
    const QuantumDynamicsOptions options = example("harmonic_itp.json");
    testing::TempDir dir(true);
    testing::StringIo io;
    run_quantum_dynamics(io, options);
    // Matching the printed text asks that the energies agree with n + 1/2 to within about 5e-9,
    // half of the last decimal.
    EXPECT_NE(io.out.find("FINAL ENERGY OF VIBRONIC STATE 00:    0.50000000 Eh\n"
                          "FINAL ENERGY OF VIBRONIC STATE 01:    1.50000000 Eh\n"
                          "FINAL ENERGY OF VIBRONIC STATE 02:    2.50000000 Eh\n"),
              std::string::npos)
        << io.out;
}

TEST(Examples, TullyScatteringHasAbsorberSpectrumAndAdiabaticStart) {
    const QuantumDynamicsOptions options = example("tully_scattering.json");
    // Fatal on failure, since the next line dereferences the optional.
    ASSERT_TRUE(options.absorbing_potential.has_value());
    EXPECT_TRUE(options.absorbing_potential->track_population);
    ASSERT_TRUE(options.spectrum.has_value());
    EXPECT_TRUE(options.initial_conditions.adiabatic);
    // The index is the position of the alternative in the potential variant, so adding or moving
    // an alternative before it changes this number.
    EXPECT_EQ(options.potential.index(), 3u);
}

}  // namespace
}  // namespace vemo

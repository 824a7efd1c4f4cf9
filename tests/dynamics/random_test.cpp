/*
 * Compares the generator's seeded state, raw outputs, uniforms and normals with stored sequences,
 * then checks the deviates statistically. The generator is a plain value that each draw advances,
 * so assigning the seeded copy back restarts the stream. The expected numbers are cut out of
 * generators.json by text search, without a JSON parser.
 */
#include "dynamics/random.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace vemo {
namespace {

// The quoted strings of the list that follows `"key": [` inside the block of `"seed": {`.
std::vector<std::string> reference_list(const std::string& json, const std::string& seed, const std::string& key) {
    std::size_t block = json.find("\"" + seed + "\": {");
    EXPECT_NE(block, std::string::npos) << seed;
    // The search starts at the seed's block, because the same key occurs under other seeds too.
    std::size_t start = json.find("\"" + key + "\": [", block);
    std::size_t end = json.find(']', start);
    std::vector<std::string> out;
    // q stands on an opening quote. The body moves it to the closing one, so the next search finds
    // the following string; the first ']' ends the list, which therefore cannot be nested.
    for (std::size_t q = json.find('"', json.find('[', start)); q < end; q = json.find('"', q + 1)) {
        std::size_t close = json.find('"', q + 1);
        out.push_back(json.substr(q + 1, close - q - 1));
        q = close;
    }
    return out;
}

TEST(Generators, ReproduceTheReferenceSequences) {
    const std::string json = testing::read_text(testing::reference_path("generators.json"));
    ASSERT_FALSE(json.empty());
    for (std::uint32_t seed : {0u, 1u, 42u, 4294967295u}) {
        SCOPED_TRACE(seed);
        const std::string key = std::to_string(seed);
        const Xoshiro256 seeded = seed_generator(seed);
        const auto state = reference_list(json, key, "state");
        ASSERT_EQ(state.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(seeded.s[i], std::strtoull(state[i].c_str(), nullptr, 16)) << i;

        Xoshiro256 g = seeded;
        for (const std::string& v : reference_list(json, key, "next")) {
            EXPECT_EQ(generator_next(g), std::strtoull(v.c_str(), nullptr, 16));
        }
        // Restart from the seed: the stored uniforms begin at the first draw, not where the raw
        // outputs stopped.
        g = seeded;
        for (const std::string& v : reference_list(json, key, "uniform")) {
            EXPECT_EQ(generator_uniform(g), std::strtod(v.c_str(), nullptr));
        }
        g = seeded;
        const auto normals = reference_list(json, key, "normal");
        ASSERT_EQ(normals.size(), 8u);
        for (const std::string& v : normals) EXPECT_EQ(generator_normal(g), std::strtod(v.c_str(), nullptr));
    }
}

TEST(Generators, NormalMomentsMatchTheReferenceRun) {
    // The reference gives the sample mean and variance of 200,000 deviates for seed 7.
    const std::string json = testing::read_text(testing::reference_path("generators.json"));
    auto number_after = [&](const std::string& key) {
        std::size_t block = json.find("\"moments_seed7_200000\"");
        std::size_t at = json.find("\"" + key + "\":", block);
        // Skips the key, its two quotes and the colon, 4 + 3 = 7 characters for mean; strtod
        // passes over blanks itself.
        return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
    };
    Xoshiro256 g = seed_generator(7);
    double sum = 0.0, square = 0.0;
    const int n = 200000;
    std::vector<double> values(n);
    for (double& v : values) {
        v = generator_normal(g);
        sum += v;
    }
    const double mean = sum / n;
    for (double v : values) square += (v - mean) * (v - mean);
    EXPECT_NEAR(mean, number_after("mean"), 1e-12);
    EXPECT_NEAR(square / n, number_after("variance"), 1e-12);  // the population variance
    // And the deviates are standard normal within the statistical error of 200,000 draws.
    EXPECT_NEAR(mean, 0.0, 5.0 / std::sqrt(n));
    // The sample variance of n normal deviates has a standard error of about sqrt(2 / n), so five
    // of them allow 0.0158 here.
    EXPECT_NEAR(square / n, 1.0, 5.0 * std::sqrt(2.0 / n));
}

TEST(Generators, UniformsStayInTheUnitInterval) {
    Xoshiro256 g = seed_generator(3);
    // The extremes start at the opposite ends, so that the draws themselves must move them.
    double lowest = 1.0, highest = 0.0;
    for (int i = 0; i < 100000; ++i) {
        double u = generator_uniform(g);
        lowest = std::min(lowest, u);
        highest = std::max(highest, u);
    }
    EXPECT_GE(lowest, 0.0);
    EXPECT_LT(highest, 1.0);
    // With 100,000 draws, missing the lowest thousandth has a chance near exp(-100), so a failure
    // means a poor spread.
    EXPECT_LT(lowest, 1e-3);
    EXPECT_GT(highest, 1.0 - 1e-3);
}

}  // namespace
}  // namespace vemo

#include "core/format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vemo {
namespace {

struct FloatCase {
    double value;
    int precision;
    std::size_t width;
    const char* expected;
};

TEST(FixedFormat, RoundsTheShortestDigitsHalfUp) {
    const FloatCase cases[] = {
        {2.675, 2, 0, "2.68"},
        {0.125, 2, 0, "0.13"},
        {5e-15, 14, 0, "0.00000000000001"},
        {-0.0, 14, 0, "-0.00000000000000"},
        {-1e-20, 14, 0, "-0.00000000000000"},
        {-0.0123, 14, 20, "   -0.01230000000000"},
        {0.5, 14, 20, "    0.50000000000000"},
        {1e21, 14, 0, "1000000000000000000000.00000000000000"},
        {9.9999, 2, 0, "10.00"},
        {0.0, 8, 12, "  0.00000000"},
        {123.456, 0, 0, "123"},
        {0.96, 1, 0, "1.0"},
        {-76.02663273509, 14, 0, "-76.02663273509000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fixed(c.value, c.precision, c.width), c.expected) << c.value;
    }
}

TEST(FixedFormat, SpecialValues) {
    EXPECT_EQ(format_fixed(std::numeric_limits<double>::infinity(), 14, 0), "inf");
    EXPECT_EQ(format_fixed(-std::numeric_limits<double>::infinity(), 4, 6), "  -inf");
    EXPECT_EQ(format_fixed(std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0), 14), "-nan");
    EXPECT_EQ(format_fixed(std::numeric_limits<double>::quiet_NaN(), 14), "nan");
    EXPECT_EQ(format_fixed(std::numeric_limits<double>::denorm_min(), 3), "0.000");
}

TEST(ScientificFormat, RoundsAndCarriesIntoTheExponent) {
    const FloatCase cases[] = {
        {0.00012345, 3, 0, "1.235e-4"}, {9.9996e-5, 3, 0, "1.000e-4"}, {12345.0, 3, 0, "1.235e4"},
        {1e-10, 3, 0, "1.000e-10"},     {0.0, 3, 0, "0.000e0"},         {-2.5, 3, 0, "-2.500e0"},
        {1.234e-5, 3, 9, " 1.234e-5"},  {1e-10, 3, 9, "1.000e-10"},     {0.5, 3, 10, "  5.000e-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_scientific(c.value, c.precision, c.width), c.expected) << c.value;
    }
}

TEST(IntegerFormat, FillsToWidth) {
    EXPECT_EQ(format_integer(7, 2, '0'), "07");
    EXPECT_EQ(format_integer(123, 2, '0'), "123");
    EXPECT_EQ(format_integer(0), "0");
    EXPECT_EQ(pad("ab", 5, Align::Center), " ab  ");
    EXPECT_EQ(pad("ab", 5, Align::Left, '*'), "ab***");
}

TEST(DurationFormat, LargestUnitsFirstAndCutFractions) {
    constexpr Nanoseconds s = 1'000'000'000;
    const struct {
        Nanoseconds value;
        const char* expected;
    } cases[] = {
        {s * 3 / 2, "1.5s"},
        {1'234'567'800, "1.234s"},
        {59'999'900'000, "59.999s"},
        {2'000'000, "2ms"},
        {1500, "1.5us"},
        {999, "999ns"},
        {0, "0ns"},
        {90 * s, "1m30s"},
        {60 * s + s / 2, "1m500ms"},
        {120 * s + 50'000'000, "2m50ms"},
        {3600 * s, "1h"},
        {3661 * s + s / 2, "1h1m1.5s"},
        {86400 * s, "1d"},
        {8 * 86400 * s, "1w1d"},
        {60 * s, "1m"},
        {61 * s + 400'000, "1m1s"},
        {-(s * 3 / 2), "-1.5s"},
        {90 * s + s / 4, "1m30.25s"},
        {365 * 86400 * s, "1y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_duration(c.value), c.expected) << static_cast<long long>(c.value);
    }
}

}  // namespace
}  // namespace vemo

/*
 * Tests the number formatters by two routes: hand-written cases with literal expected text, and a
 * comparison over many doubles with a slow string-based reference. In the reference, a double is
 * split into its shortest digits and a decimal exponent, rounded as text, given its point or
 * exponent, then signed and padded. The two sweep tests share one list of stress values, so fixed
 * and scientific output meet the same inputs. Integer filling, padding and durations have literal
 * cases only.
 */
#include "core/format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vemo {
namespace {

// One row of a literal table. The width is a minimum, so 0 leaves the text unpadded and a longer
// text is not cut.
struct FloatCase {
    double value;
    int precision;
    std::size_t width;
    const char* expected;
};

// Rounding starts from the shortest decimal that reads back as the double, not from its exact
// binary value. The double 2.675 lies slightly below that decimal, so exact rounding would give
// 2.67 where 2.68 is expected. 0.125 is an exact tie and goes up, not to the even 0.12. A negative
// value that rounds to zero keeps its sign.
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

// The precision has no effect on infinities and NaNs, but the width does: "-inf" in 6 columns gets
// two leading spaces. copysign sets the NaN's sign bit, which must show in the text.
TEST(FixedFormat, SpecialValues) {
    EXPECT_EQ(format_fixed(std::numeric_limits<double>::infinity(), 14, 0), "inf");
    EXPECT_EQ(format_fixed(-std::numeric_limits<double>::infinity(), 4, 6), "  -inf");
    EXPECT_EQ(format_fixed(std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0), 14), "-nan");
    EXPECT_EQ(format_fixed(std::numeric_limits<double>::quiet_NaN(), 14), "nan");
    EXPECT_EQ(format_fixed(std::numeric_limits<double>::denorm_min(), 3), "0.000");
}

// The exponent is written without a plus sign or leading zeros. With precision 3, 9.9996e-5 keeps
// 9.999, the dropped 6 carries through all the nines, and the result is 1.000e-4, not 10.000e-5.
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

// The formats written the plain way, one string operation at a time: the shortest digits padded with
// zeros on both sides, cut after the last kept digit and rounded half up on the first dropped one.
// The fast formatters of the files must give the same bytes for every double.
std::string reference_digits(double magnitude, int& exponent) {
    // The shortest form has at most 17 digits plus a point and an exponent, so it fits the buffer
    // and the error code can be ignored.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific).ptr;
    const std::string text(buffer, end);
    const std::size_t e = text.find('e');
    // The digits are kept without the point, which belongs after the first one: 0.00012345 arrives
    // as 1.2345e-04 and leaves as "12345" with exponent -4. Zero gives "0" with exponent 0.
    std::string digits;
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.') digits.push_back(text[i]);
    }
    exponent = std::stoi(text.substr(e + 1));
    return digits;
}

// Rounds `digits` to its first `keep` digits; returns true when a new leading "1" was needed.
bool reference_round(std::string& digits, std::size_t keep) {
    // Padding makes the size equal to `keep`, so nothing is dropped and the next test cannot round
    // up.
    if (digits.size() < keep) digits.append(keep - digits.size(), '0');
    const bool up = digits.size() > keep && digits[keep] >= '5';
    digits.resize(keep);
    if (!up) return false;
    // Carries leftwards: a nine becomes zero and passes the carry on, any other digit absorbs it.
    // The decrement inside the condition lets the unsigned index stop after 0.
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    // Reached only when every kept digit was a nine: "9996" with `keep` 3 becomes "1000". The
    // string is now `keep` + 1 long, and the caller has to make up for that.
    digits.insert(digits.begin(), '1');
    return true;
}

// Sign, then "nan", "inf" or the text that `finite` makes of the shortest digits of |value|; padded.
template <class FiniteText>
std::string reference_format(double value, std::size_t width, FiniteText finite) {
    // signbit also sees the sign of -0.0 and of a NaN, which a comparison with zero would miss.
    std::string text = std::signbit(value) ? "-" : "";
    if (std::isnan(value)) {
        text += "nan";
    } else if (std::isinf(value)) {
        text += "inf";
    } else {
        int exponent = 0;
        // The sign is already in the text, so the digits must come from the magnitude. `finite`
        // may change them in place.
        std::string digits = reference_digits(std::fabs(value), exponent);
        text += finite(digits, exponent);
    }
    return pad(text, width);
}

std::string reference_fixed(double value, int precision, std::size_t width) {
    return reference_format(value, width, [precision](std::string& digits, int exponent) {
        // Values below one still need one digit before the point, hence the lower bound of 1.
        std::size_t integer_digits = static_cast<std::size_t>(std::max(exponent + 1, 1));
        // 0.0123 has digits "123" and exponent -2; two zeros in front give "00123", which reads
        // 0.0123 with the point after the first digit.
        if (exponent < 0) digits.insert(0, static_cast<std::size_t>(-exponent), '0');
        // A carry adds a digit before the point. 9.9999 with precision 2 keeps "999", which
        // becomes "1000", and two integer digits then give 10.00.
        if (reference_round(digits, integer_digits + static_cast<std::size_t>(precision))) ++integer_digits;
        std::string text = digits.substr(0, integer_digits);
        if (precision > 0) text += "." + digits.substr(integer_digits);
        return text;
    });
}

std::string reference_scientific(double value, int precision, std::size_t width) {
    return reference_format(value, width, [precision](std::string& digits, int exponent) {
        // After a carry the digits are a one followed by zeros, so dropping the last zero restores
        // the length and the exponent takes up the factor of ten.
        if (reference_round(digits, static_cast<std::size_t>(precision) + 1)) {
            digits.pop_back();
            ++exponent;
        }
        std::string text = digits.substr(0, 1);
        if (precision > 0) text += "." + digits.substr(1);
        return text + "e" + std::to_string(exponent);
    });
}

// Doubles that stress the formats: every binade from subnormal to the largest, decimal halves and runs
// of nines at the rounding digit of each precision, powers of ten, signed zeros and non-finite values.
std::vector<double> stress_values() {
    std::vector<double> values = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::epsilon(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  0.999999999999995,
                                  9.999999999999995,
                                  99999.999999999995,
                                  0.000000000000005,
                                  0.0000000000000049999,
                                  123456.5,
                                  1e21,
                                  1e300,
                                  2.675,
                                  0.125};
    for (int e = -30; e <= 30; ++e) {
        const double p = std::pow(10.0, e);
        for (double scale : {1.0, 5.0, 9.5, 9.95, 9.995, 9.9999999, 4.9999999}) values.push_back(scale * p);
    }
    // The fixed seed makes a failure repeatable with the same standard library; the distributions'
    // algorithms may differ between libraries.
    std::mt19937_64 random(20261218);
    std::normal_distribution<double> normal(0.0, 0.3);
    // The upper bound stays below 2^53, so the conversion to double further down is exact.
    std::uniform_int_distribution<std::int64_t> integer(0, 999'999'999'999'999);
    for (int i = 0; i < 30'000; ++i) {
        std::uint64_t bits = random();
        double raw = 0;
        std::memcpy(&raw, &bits, sizeof raw);
        values.push_back(raw);                                  // any bit pattern
        values.push_back(normal(random));                       // typical integral values
        values.push_back(normal(random) * 1e-9);                // tiny ones
        const double decimal = static_cast<double>(integer(random));
        values.push_back((decimal * 10 + 5) / 1e16);           // a 5 at the 16th decimal
        values.push_back((decimal * 10 + 5) / 1e9);            // a 5 at the 9th decimal
        values.push_back(decimal / 1e15 + 0.999999999999995);  // nines at the last kept decimal
    }
    return values;
}

TEST(FixedFormat, EqualsThePlainRoundingOfTheShortestDigitsForEveryDouble) {
    const std::vector<double> values = stress_values();
    const struct {
        int precision;
        std::size_t width;
    } formats[] = {{14, 20}, {14, 0}, {8, 12}, {8, 13}, {8, 0}, {6, 12}, {4, 12}, {4, 10}, {4, 9}, {0, 0}, {1, 3}, {20, 0}};
    std::string buffer;
    for (const auto& f : formats) {
        for (double v : values) {
            // The leading "x" shows that append_fixed keeps what the buffer holds and counts the
            // width from the appended text alone.
            buffer.assign("x");
            append_fixed(buffer, v, f.precision, f.width);
            ASSERT_EQ(buffer, "x" + reference_fixed(v, f.precision, f.width))
                << std::hexfloat << v << " P=" << f.precision << " W=" << f.width;
        }
    }
}

TEST(ScientificFormat, EqualsThePlainRoundingOfTheShortestDigitsForEveryDouble) {
    const std::vector<double> values = stress_values();
    // The first pair is spelled out because the element type is deduced from it. Precision 16
    // keeps 17 digits, the most a shortest form can have, and 20 forces zeros to be added.
    for (const auto& [precision, width] : {std::pair{3, std::size_t{9}}, {3, 10}, {0, 0}, {1, 0}, {16, 0}, {20, 30}}) {
        for (double v : values) {
            ASSERT_EQ(format_scientific(v, precision, width), reference_scientific(v, precision, width))
                << std::hexfloat << v << " P=" << precision << " W=" << width;
        }
    }
}

// A number wider than the field is kept whole. Centering an odd remainder puts the extra space on
// the right: three spaces split into one and two.
TEST(IntegerFormat, FillsToWidth) {
    EXPECT_EQ(format_integer(7, 2, '0'), "07");
    EXPECT_EQ(format_integer(123, 2, '0'), "123");
    EXPECT_EQ(format_integer(0), "0");
    EXPECT_EQ(pad("ab", 5, Align::Center), " ab  ");
    EXPECT_EQ(pad("ab", 5, Align::Left, '*'), "ab***");
}

// Fractions are cut, never rounded, so 59.9999 s stays 59.999s and does not turn into a minute.
// After a minute, a remainder below one second is given in milliseconds (1m500ms), and the 400
// microseconds after 1m1s vanish.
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

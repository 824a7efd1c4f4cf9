#include "core/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vemo {

void append_padded(std::string& out, std::string_view text, std::size_t width, Align align, char fill) {
    std::size_t padding = text.size() < width ? width - text.size() : 0;
    std::size_t before = 0;
    switch (align) {
        case Align::Right: before = padding; break;
        case Align::Left: before = 0; break;
        case Align::Center: before = padding / 2; break;
    }
    out.append(before, fill);
    out.append(text);
    out.append(padding - before, fill);
}

std::string pad(std::string_view text, std::size_t width, Align align, char fill) {
    std::string out;
    append_padded(out, text, width, align, fill);
    return out;
}

namespace {

// The shortest round-trip digits of a finite |value| (no leading zeros, "0" for zero; at most 17) and
// the decimal exponent of the first digit, kept on the stack: the matrix and time-series files format
// millions of values through here.
struct ShortestDigits {
    char digits[24];
    std::size_t count = 0;
    int exponent = 0;

    // Digit i of the string, '0' past either end.
    char at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < count ? digits[i] : '0';
    }
};

ShortestDigits shortest_digits(double magnitude) {
    char buffer[40];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const char* p = buffer;
    ShortestDigits out;
    for (; *p != 'e'; ++p) {
        if (*p != '.') out.digits[out.count++] = *p;
    }
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int exponent = 0;
    for (; p < result.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    out.exponent = negative ? -exponent : exponent;
    return out;
}

// "nan" or "inf" with the sign bit's "-", padded; false for a finite value.
bool append_special(std::string& out, double value, std::size_t width) {
    if (!std::isnan(value) && !std::isinf(value)) return false;
    const bool negative = std::signbit(value);
    const std::size_t length = negative ? 4 : 3;
    if (length < width) out.append(width - length, ' ');
    if (negative) out.push_back('-');
    out.append(std::isnan(value) ? "nan" : "inf");
    return true;
}

// Adds one to the decimal digits in [first, last), stepping over a '.'; the caller has made sure that
// the carry stops inside the range.
void increment_digits(char* first, char* last) {
    for (char* p = last; p-- > first;) {
        if (*p == '.') continue;
        if (*p != '9') {
            ++*p;
            return;
        }
        *p = '0';
    }
}

}  // namespace

// The digits are written straight into `out` at their final size: integer digits ("0" when there are
// none) and `precision` fraction digits taken from the shortest string, rounded half up on the first
// dropped digit. Only a value whose kept digits are all nines gains a digit, a leading "1".
void append_fixed(std::string& out, double value, int precision, std::size_t width) {
    if (append_special(out, value, width)) return;
    const ShortestDigits sd = shortest_digits(std::fabs(value));
    const std::size_t fraction = static_cast<std::size_t>(precision);
    const std::size_t integer_digits = sd.exponent >= 0 ? static_cast<std::size_t>(sd.exponent) + 1 : 1;
    // Kept position k holds string digit k - leading, where `leading` counts the zeros that stand
    // between the point and the first digit of a value below 1.
    const std::ptrdiff_t leading = sd.exponent >= 0 ? 0 : -static_cast<std::ptrdiff_t>(sd.exponent);
    const std::size_t kept = integer_digits + fraction;
    const bool round_up = sd.at(static_cast<std::ptrdiff_t>(kept) - leading) >= '5';
    bool carry_out = false;
    if (round_up && leading == 0 && kept <= sd.count) {
        carry_out = std::all_of(sd.digits, sd.digits + kept, [](char c) { return c == '9'; });
    }
    const bool negative = std::signbit(value);
    const std::size_t length = (negative ? 1 : 0) + (carry_out ? 1 : 0) + kept + (fraction > 0 ? 1 : 0);
    const std::size_t start = out.size();
    out.resize(start + std::max(length, width));
    char* p = std::fill_n(out.data() + start, out.size() - start - length, ' ');
    if (negative) *p++ = '-';
    if (carry_out) *p++ = '1';
    char* const first = p;
    for (std::size_t k = 0; k < kept; ++k) {
        if (k == integer_digits) *p++ = '.';
        *p++ = carry_out ? '0' : sd.at(static_cast<std::ptrdiff_t>(k) - leading);
    }
    if (round_up && !carry_out) increment_digits(first, p);
}

std::string format_fixed(double value, int precision, std::size_t width) {
    std::string out;
    append_fixed(out, value, precision, width);
    return out;
}

// P + 1 significant digits of the shortest string, rounded like the fixed format; a carry out of the
// leading digit (9.99... to 10) moves the exponent up by one.
void append_scientific(std::string& out, double value, int precision, std::size_t width) {
    if (append_special(out, value, width)) return;
    const ShortestDigits sd = shortest_digits(std::fabs(value));
    const std::size_t significant = static_cast<std::size_t>(precision) + 1;
    const bool round_up = sd.at(static_cast<std::ptrdiff_t>(significant)) >= '5';
    int exponent = sd.exponent;
    bool carry_out = false;
    if (round_up && significant <= sd.count) {
        carry_out = std::all_of(sd.digits, sd.digits + significant, [](char c) { return c == '9'; });
    }
    if (carry_out) ++exponent;
    char exponent_text[8];
    const auto exponent_end = std::to_chars(exponent_text, exponent_text + sizeof exponent_text, exponent).ptr;
    const auto exponent_length = static_cast<std::size_t>(exponent_end - exponent_text);
    const bool negative = std::signbit(value);
    const std::size_t length = (negative ? 1 : 0) + significant + (precision > 0 ? 1 : 0) + 1 + exponent_length;
    if (length < width) out.append(width - length, ' ');
    if (negative) out.push_back('-');
    const std::size_t first = out.size();
    out.resize(first + significant + (precision > 0 ? 1 : 0));
    char* p = out.data() + first;
    for (std::size_t k = 0; k < significant; ++k) {
        if (k == 1) *p++ = '.';
        // After a carry out the digits are 1 and zeros.
        *p++ = carry_out ? (k == 0 ? '1' : '0') : sd.at(static_cast<std::ptrdiff_t>(k));
    }
    if (round_up && !carry_out) increment_digits(out.data() + first, p);
    out.push_back('e');
    out.append(exponent_text, exponent_length);
}

std::string format_scientific(double value, int precision, std::size_t width) {
    std::string out;
    append_scientific(out, value, precision, width);
    return out;
}

std::string format_integer(std::uint64_t value, std::size_t width, char fill) {
    return pad(std::to_string(value), width, Align::Right, fill);
}

namespace {

std::string int128_text(Nanoseconds v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

// "." and the three-digit fraction without its trailing zeros, or nothing for a zero fraction.
void append_fraction(std::string& out, Nanoseconds fraction) {
    if (fraction == 0) return;
    std::string f = std::to_string(static_cast<int>(fraction));
    f.insert(0, 3 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out.push_back('.');
    out.append(f);
}

}  // namespace

std::string format_duration(Nanoseconds t) {
    std::string out;
    Nanoseconds r = t;
    if (t < 0) {
        out.push_back('-');
        r = -t;
    }
    constexpr Nanoseconds second = 1'000'000'000;
    constexpr Nanoseconds minute = 60 * second;
    constexpr Nanoseconds hour = 60 * minute;
    constexpr Nanoseconds day = 24 * hour;
    constexpr Nanoseconds week = 7 * day;
    constexpr Nanoseconds year = 365 * day;
    const struct {
        Nanoseconds size;
        char letter;
    } units[] = {{year, 'y'}, {week, 'w'}, {day, 'd'}, {hour, 'h'}, {minute, 'm'}};
    for (const auto& unit : units) {
        if (r >= unit.size) {
            out.append(int128_text(r / unit.size));
            out.push_back(unit.letter);
            r %= unit.size;
            if (r == 0) return out;
        }
    }
    if (r >= second) {
        out.append(int128_text(r / second));
        append_fraction(out, (r / 1'000'000) % 1000);
        out.push_back('s');
    } else if (r >= 1'000'000) {
        out.append(int128_text(r / 1'000'000));
        append_fraction(out, (r / 1000) % 1000);
        out.append("ms");
    } else if (r >= 1000) {
        out.append(int128_text(r / 1000));
        append_fraction(out, r % 1000);
        out.append("us");
    } else {
        out.append(int128_text(r));
        out.append("ns");
    }
    return out;
}

}  // namespace vemo

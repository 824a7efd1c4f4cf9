#include "core/format.h"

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

// The shortest round-trip digits of |value| (no leading zeros, "0" for zero) and the decimal
// exponent of the first digit.
struct ShortestDigits {
    std::string digits;
    int exponent = 0;
};

ShortestDigits shortest_digits(double magnitude) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    ShortestDigits out;
    std::size_t e = text.find('e');
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.') out.digits.push_back(text[i]);
    }
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.exponent);
    return out;
}

// Adds one to the decimal digit string; returns true when the carry ran out of the front.
bool increment_digits(std::string& digits) {
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            ++digits[i];
            return false;
        }
    }
    return true;
}

bool special_value(std::string& text, double value) {
    if (std::isnan(value) || std::isinf(value)) {
        if (std::signbit(value)) text.push_back('-');
        text.append(std::isnan(value) ? "nan" : "inf");
        return true;
    }
    return false;
}

}  // namespace

void append_fixed(std::string& out, double value, int precision, std::size_t width) {
    std::string text;
    if (!special_value(text, value)) {
        ShortestDigits sd = shortest_digits(std::fabs(value));
        std::string digits = sd.digits;
        long integer_digits = static_cast<long>(sd.exponent) + 1;
        if (integer_digits <= 0) {
            digits.insert(0, static_cast<std::size_t>(1 - integer_digits), '0');
            integer_digits = 1;
        }
        std::size_t split = static_cast<std::size_t>(integer_digits);
        if (digits.size() < split) digits.append(split - digits.size(), '0');
        std::size_t keep = split + static_cast<std::size_t>(precision);
        if (digits.size() > keep) {
            char rounding = digits[keep];
            digits.resize(keep);
            if (rounding >= '5' && increment_digits(digits)) {
                digits.insert(digits.begin(), '1');
                ++split;
                ++keep;
            }
        }
        if (digits.size() < keep) digits.append(keep - digits.size(), '0');
        if (std::signbit(value)) text.push_back('-');
        std::size_t first = 0;
        while (first + 1 < split && digits[first] == '0') ++first;
        text.append(digits, first, split - first);
        if (precision > 0) {
            text.push_back('.');
            text.append(digits, split, std::string::npos);
        }
    }
    append_padded(out, text, width);
}

std::string format_fixed(double value, int precision, std::size_t width) {
    std::string out;
    append_fixed(out, value, precision, width);
    return out;
}

void append_scientific(std::string& out, double value, int precision, std::size_t width) {
    std::string text;
    if (!special_value(text, value)) {
        ShortestDigits sd = shortest_digits(std::fabs(value));
        std::string digits = sd.digits;
        int exponent = sd.exponent;
        std::size_t significant = static_cast<std::size_t>(precision) + 1;
        if (digits.size() > significant) {
            char rounding = digits[significant];
            digits.resize(significant);
            if (rounding >= '5' && increment_digits(digits)) {
                digits.insert(digits.begin(), '1');
                digits.resize(significant);
                ++exponent;
            }
        }
        digits.append(significant - digits.size(), '0');
        if (std::signbit(value)) text.push_back('-');
        text.push_back(digits[0]);
        if (precision > 0) {
            text.push_back('.');
            text.append(digits, 1, std::string::npos);
        }
        text.push_back('e');
        text.append(std::to_string(exponent));
    }
    append_padded(out, text, width);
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

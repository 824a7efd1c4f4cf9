/*
 * Turns number text into integers and doubles, reporting bad input by throwing Failure with an
 * error code. Integers are accumulated directly, digit by digit. Floats take two stages: a grammar
 * check copies the text without its underscores, then strtod converts the copy and must consume it
 * entirely. The functions keep no state between calls.
 */
#include "core/number_text.h"

#include <cstdlib>
#include <string>

#include "core/error.h"

namespace vemo {

namespace {

[[noreturn]] void fail(Error error) { throw Failure(error); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only `text` is folded, so `lower` must already be lower case. The folding covers ASCII letters
// alone and does not depend on the locale.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Copies one run of digits from text[i...] to `out`, dropping underscores that stand between two
// digits; an underscore at either end of the run is not a number. Returns the number of digits.
std::size_t copy_digit_run(std::string_view text, std::size_t& i, bool hex, std::string& out) {
    std::size_t count = 0;
    auto digit = [hex](char c) { return hex ? is_hex_digit(c) : is_digit(c); };
    while (i < text.size()) {
        if (digit(text[i])) {
            out.push_back(text[i++]);
            ++count;
        } else if (text[i] == '_') {
            // No digit has been copied yet, so the underscore leads its run: "1._5" fails here
            // even though digits came before the point.
            if (count == 0) fail(Error::InvalidCharacter);
            while (i < text.size() && text[i] == '_') ++i;
            // A group of underscores needs a digit after it: "1__2" passes as 12, while "1_" and
            // "1_e5" fail.
            if (i == text.size() || !digit(text[i])) fail(Error::InvalidCharacter);
        } else {
            break;
        }
    }
    return count;
}

}  // namespace

std::uint64_t parse_decimal_unsigned(std::string_view text, std::uint64_t max) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '_' || text.back() == '_') fail(Error::InvalidCharacter);
    std::uint64_t value = 0;
    for (char c : text) {
        if (c == '_') continue;
        if (!is_digit(c)) fail(Error::InvalidCharacter);
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // After a minus the value stays 0. The first non-zero digit ends the scan, so "-5x"
        // reports Overflow before the x is seen.
        if (negative) {
            if (digit != 0) fail(Error::Overflow);
            continue;
        }
        // Tested before multiplying so that the product cannot wrap. With max 255 and value 25,
        // digit 5 passes (250 / 10 = 25), but digit 6 fails (249 / 10 = 24).
        if (value > (max - digit) / 10) fail(Error::Overflow);
        value = value * 10 + digit;
    }
    return value;
}

std::string checked_float_text(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean.push_back(text[i++]);
    const std::string_view rest = text.substr(i);
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
        equals_ignoring_case(rest, "nan")) {
        clean.append(rest);
    } else {
        const bool hex = rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X');
        if (hex) {
            clean.append(rest.substr(0, 2));
            i += 2;
        }
        std::size_t digits = copy_digit_run(text, i, hex, clean);
        if (i < text.size() && text[i] == '.') {
            clean.push_back(text[i++]);
            digits += copy_digit_run(text, i, hex, clean);
        }
        // Digits on either side of the point suffice: "5." and ".5" pass, while "." and "0x" fail.
        if (digits == 0) fail(Error::InvalidCharacter);
        const char exponent = hex ? 'p' : 'e';
        // In hexadecimal text 'e' is a digit already consumed by the run, so the exponent letter
        // is 'p'. The exponent's own digits are decimal in both forms.
        if (i < text.size() && (text[i] == exponent || text[i] == exponent - 'a' + 'A')) {
            clean.push_back(text[i++]);
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean.push_back(text[i++]);
            if (copy_digit_run(text, i, false, clean) == 0) fail(Error::InvalidCharacter);
        }
        if (i != text.size()) fail(Error::InvalidCharacter);
    }
    return clean;
}

double parse_float_text(std::string_view text) {
    // The text is checked and handed without underscores to the C library, whose conversion is
    // correctly rounded for decimal and hexadecimal forms alike.
    const std::string clean = checked_float_text(text);
    char* end = nullptr;
    const double value = std::strtod(clean.c_str(), &end);
    // strtod stops at the first character it cannot use, so a partial conversion is rejected
    // rather than returned.
    if (end != clean.c_str() + clean.size()) fail(Error::InvalidCharacter);
    return value;
}

}  // namespace vemo

#pragma once
// Number texts in the forms that strings may hold (input values given as strings, .xyz files):
// decimal unsigned integers and floats, with underscores between digits.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vemo {

// Optional sign, then decimal digits; underscores among the digits are skipped but may not come first,
// last or right after the sign. Throws InvalidCharacter for empty text, a lone sign or any other
// character, Overflow above `max` or for a minus sign before a non-zero digit (a minus followed only
// by zeros gives 0). Errors are found from left to right.
std::uint64_t parse_decimal_unsigned(std::string_view text,
                                     std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// Optional sign; decimal digits with an optional fraction and exponent, or "0x"/"0X" and hexadecimal
// digits with an optional fraction and binary exponent after "p"/"P"; underscores between digits; or
// inf, infinity or nan in any letter case. The nearest double; magnitudes out of range give an
// infinity, a subnormal value or zero without error. Throws InvalidCharacter for any other text.
double parse_float_text(std::string_view text);

// The check of parse_float_text alone: the text without its underscores, ready for the C library's
// conversions (strtod, strtof128), or InvalidCharacter.
std::string checked_float_text(std::string_view text);

}  // namespace vemo

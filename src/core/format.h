#pragma once
// Number, integer and duration formats of every report line and text file.
//
// Fixed and scientific formats start from the shortest decimal string that converts back to the
// same double and round that string (not the binary value) half up on the first dropped digit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemo {

// Signed nanoseconds: wall-clock readings and their differences.
using Nanoseconds = __int128;

enum class Align { Right, Left, Center };

// Pads `text` with `fill` to `width` bytes; a text as long as the width or longer is kept whole.
void append_padded(std::string& out, std::string_view text, std::size_t width, Align align = Align::Right,
                   char fill = ' ');
std::string pad(std::string_view text, std::size_t width, Align align = Align::Right, char fill = ' ');

// Fixed decimal format with `precision` digits after the point, right-aligned in `width` (0: none).
void append_fixed(std::string& out, double value, int precision, std::size_t width = 0);
std::string format_fixed(double value, int precision, std::size_t width = 0);

// Scientific format: one digit, `precision` decimals, "e", the exponent without sign for >= 0 and
// without leading zeros ("1.235e-4", "0.000e0").
void append_scientific(std::string& out, double value, int precision, std::size_t width = 0);
std::string format_scientific(double value, int precision, std::size_t width = 0);

// Unsigned decimal integer, padded to `width` with `fill` on the left.
std::string format_integer(std::uint64_t value, std::size_t width = 0, char fill = ' ');

// Duration notation: y, w, d, h, m, then seconds with up to three cut fraction digits, or ms, us,
// ns below one second ("1m30.25s", "1m500ms", "999ns", "0ns").
std::string format_duration(Nanoseconds duration);

}  // namespace vemo

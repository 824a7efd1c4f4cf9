#include "system/molecule.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/error.h"
#include "core/format.h"

namespace vemo {

namespace {

[[noreturn]] void fail(Error error) { throw Failure(error); }

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
    return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_separator(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
    return text;
}

// The next line of `text` from `pos` (without its line feed); advances `pos` past the line feed.
std::string_view next_line(std::string_view text, std::size_t& pos) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end < text.size() ? end + 1 : text.size();
    return line;
}

// Up to `N` tokens of `line` separated by runs of blanks, tabs and carriage returns; returns the count.
template <std::size_t N>
std::size_t split_tokens(std::string_view line, std::array<std::string_view, N>& tokens) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < N) {
        while (i < line.size() && is_separator(line[i])) ++i;
        if (i == line.size()) break;
        std::size_t start = i;
        while (i < line.size() && !is_separator(line[i])) ++i;
        tokens[count++] = line.substr(start, i - start);
    }
    return count;
}

}  // namespace

std::uint64_t parse_unsigned_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '_' || text.back() == '_') fail(Error::InvalidCharacter);
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c == '_') continue;
        if (!is_decimal_digit(c)) fail(Error::InvalidCharacter);
        auto digit = static_cast<std::uint64_t>(c - '0');
        // An unsigned value cannot go below zero: a minus sign allows only zeros.
        if (negative) {
            if (digit != 0) fail(Error::Overflow);
            continue;
        }
        if (value > (max - digit) / 10) fail(Error::Overflow);
        value = value * 10 + digit;
    }
    return value;
}

double parse_float(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) fail(Error::InvalidCharacter);
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // Validate the form and collect it without underscores for the C library's correctly rounded
    // conversion (decimal and hexadecimal alike).
    std::string clean;
    clean.reserve(text.size() + 1);
    if (negative) clean.push_back('-');
    const bool hex = body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
    std::size_t pos = 0;
    if (hex) {
        clean.append("0x");
        pos = 2;
    }
    // A run of digits; an underscore is skipped when a digit comes before and after it.
    auto digits = [&](bool (*is_digit)(char)) {
        std::size_t count = 0;
        while (pos < body.size()) {
            char c = body[pos];
            if (is_digit(c)) {
                clean.push_back(c);
                ++count;
                ++pos;
            } else if (c == '_' && count > 0 && pos + 1 < body.size() && is_digit(body[pos + 1])) {
                ++pos;
            } else {
                break;
            }
        }
        return count;
    };
    bool (*significand_digit)(char) = hex ? is_hex_digit : is_decimal_digit;
    std::size_t count = digits(significand_digit);
    if (pos < body.size() && body[pos] == '.') {
        clean.push_back('.');
        ++pos;
        count += digits(significand_digit);
    }
    if (count == 0) fail(Error::InvalidCharacter);
    if (pos < body.size() && (hex ? (body[pos] == 'p' || body[pos] == 'P') : (body[pos] == 'e' || body[pos] == 'E'))) {
        clean.push_back(body[pos++]);
        if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) clean.push_back(body[pos++]);
        if (digits(is_decimal_digit) == 0) fail(Error::InvalidCharacter);
    }
    if (pos != body.size()) fail(Error::InvalidCharacter);

    // Out-of-range magnitudes come back as an infinity or rounded towards zero (ERANGE is no error).
    char* end = nullptr;
    double value = std::strtod(clean.c_str(), &end);
    if (end != clean.c_str() + clean.size()) fail(Error::InvalidCharacter);
    return value;
}

Molecule read_xyz(Io& io, const std::string& path) {
    const std::string text = io.read_file(path);
    const std::string_view all = text;

    const std::size_t first_line_end = all.find('\n');
    const std::uint64_t count = parse_unsigned_decimal(trim(all.substr(0, first_line_end)));
    if (first_line_end == std::string_view::npos) fail(Error::InvalidFormat);  // no comment line

    std::size_t pos = first_line_end + 1;
    next_line(all, pos);  // the comment

    Molecule molecule;
    try {
        if (count > std::numeric_limits<std::size_t>::max() / (3 * sizeof(double))) throw std::bad_alloc();
        molecule.symbols.reserve(count);
        molecule.coordinates.data.reserve(3 * count);
    } catch (const std::bad_alloc&) {
        fail(Error::OutOfMemory);
    } catch (const std::length_error&) {
        fail(Error::OutOfMemory);
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        if (pos >= all.size()) fail(Error::InvalidFormat);
        std::array<std::string_view, 4> tokens;
        if (split_tokens(next_line(all, pos), tokens) < 4) fail(Error::InvalidFormat);
        molecule.symbols.emplace_back(tokens[0]);
        for (std::size_t c = 1; c < 4; ++c) {
            molecule.coordinates.data.push_back(parse_float(tokens[c]) * kBohrPerAngstrom);
        }
    }
    molecule.coordinates.rows = count;
    molecule.coordinates.cols = 3;
    return molecule;
}

void write_xyz(Io& /*io*/, std::span<const std::string> symbols, const Matrix& coordinates) {
    OutputFile file(kMoleculeXyzPath);
    std::string& buffer = file.buffer();
    buffer.append(format_integer(symbols.size()));
    buffer.append("\n\n");
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        buffer.append(symbols[i]);
        for (std::size_t c = 0; c < 3; ++c) {
            buffer.push_back(' ');
            append_fixed(buffer, coordinates(i, c) / kBohrPerAngstrom, 8, 12);
        }
        buffer.push_back('\n');
        file.maybe_flush();
    }
    file.close();
}

}  // namespace vemo

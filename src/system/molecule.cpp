#include "system/molecule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/error.h"
#include "core/format.h"
#include "core/number_text.h"

namespace vemo {

namespace {

[[noreturn]] void fail(Error error) { throw Failure(error); }

// Blanks, tabs and carriage returns, and the vertical tab and form feed that the integral library's
// reader also splits at: both readers see the same tokens.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The integral library reads the count and the coordinates of the same file as plain decimal numbers
// and stops silently at the first byte that does not fit, so a number is taken only in the form both
// readers read alike: no digit separators, no hexadecimal form, no inf or nan, nothing that overflows.
std::uint64_t parse_count(std::string_view text) {
    if (text.find('_') != std::string_view::npos) fail(Error::InvalidCharacter);
    return parse_decimal_unsigned(text);
}

// A coordinate in bohr.
double parse_coordinate(std::string_view token) {
    if (token.find_first_not_of("+-.0123456789eE") != std::string_view::npos) fail(Error::InvalidCharacter);
    const double bohr = parse_float_text(token) * kBohrPerAngstrom;
    if (!std::isfinite(bohr)) fail(Error::Overflow);
    return bohr;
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

// Up to `N` tokens of `line` separated by runs of separators; returns the count.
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

// The faults of one file: "XYZ FILE 'path' LINE n: ..." on standard error, then the error.
class XyzFaults {
public:
    explicit XyzFaults(std::string_view path) : path_(path) {}
    [[noreturn]] void fail(Error error, std::size_t line, std::string_view what) const {
        log_error("XYZ FILE '" + std::string(path_) + "' LINE " + std::to_string(line) + ": " + std::string(what));
        throw Failure(error);
    }

private:
    std::string_view path_;
};

}  // namespace

Molecule read_xyz(Io& io, const std::string& path) { return parse_xyz(io.read_file(path), path); }

Molecule parse_xyz(std::string_view all, std::string_view path) {
    const XyzFaults faults(path);
    const std::size_t first_line_end = all.find('\n');
    std::uint64_t count = 0;
    try {
        count = parse_count(trim(all.substr(0, first_line_end)));
    } catch (const Failure& failure) {
        faults.fail(failure.error, 1,
                    failure.error == Error::Overflow ? "ATOM COUNT IS OUT OF RANGE" : "ATOM COUNT IS NOT A WHOLE NUMBER");
    }
    if (first_line_end == std::string_view::npos) faults.fail(Error::InvalidFormat, 2, "COMMENT LINE IS MISSING");

    std::size_t pos = first_line_end + 1;
    next_line(all, pos);  // the comment

    Molecule molecule;
    if (count > std::numeric_limits<std::size_t>::max() / (3 * sizeof(double))) {
        faults.fail(Error::OutOfMemory, 1, "ATOM COUNT " + std::to_string(count) + " IS MORE THAN AN ARRAY CAN HOLD");
    }
    try {
        // Room for the atoms the rest of the text can hold (a line has at least 8 bytes with its line
        // feed), not for a count that the file does not back.
        const std::size_t room = std::min<std::uint64_t>(count, (all.size() - pos) / 8 + 1);
        molecule.symbols.reserve(room);
        molecule.coordinates.data.reserve(3 * room);
    } catch (const std::bad_alloc&) {
        fail(Error::OutOfMemory);
    } catch (const std::length_error&) {
        fail(Error::OutOfMemory);
    }
    static constexpr const char* kAxes[] = {"X", "Y", "Z"};
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t line = static_cast<std::size_t>(i) + 3;
        if (pos >= all.size()) {
            faults.fail(Error::InvalidFormat, line, "THE FILE ENDS BEFORE ATOM " + std::to_string(i + 1) + " OF " +
                                                        std::to_string(count));
        }
        std::array<std::string_view, 4> tokens;
        if (split_tokens(next_line(all, pos), tokens) < 4) {
            faults.fail(Error::InvalidFormat, line, "ATOM LINE HAS FEWER THAN 4 FIELDS (SYMBOL X Y Z)");
        }
        molecule.symbols.emplace_back(tokens[0]);
        for (std::size_t c = 1; c < 4; ++c) {
            try {
                molecule.coordinates.data.push_back(parse_coordinate(tokens[c]));
            } catch (const Failure& failure) {
                faults.fail(failure.error, line,
                            std::string(kAxes[c - 1]) + (failure.error == Error::Overflow
                                                             ? " COORDINATE IS TOO LARGE"
                                                             : " COORDINATE IS NOT A DECIMAL NUMBER"));
            }
        }
    }
    molecule.coordinates.rows = count;
    molecule.coordinates.cols = 3;
    return molecule;
}

double xyz_read_back(double bohr) {
    std::string text;
    append_fixed(text, bohr / kBohrPerAngstrom, 8);
    return parse_float_text(text) * kBohrPerAngstrom;
}

void write_xyz(Io& io, std::span<const std::string> symbols, const Matrix& coordinates) {
    write_xyz(io, kMoleculeXyzPath, symbols, coordinates);
}

void write_xyz(Io& /*io*/, const std::string& path, std::span<const std::string> symbols, const Matrix& coordinates) {
    OutputFile file(path);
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

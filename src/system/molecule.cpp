#include "system/molecule.h"

#include <array>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/error.h"
#include "core/format.h"
#include "core/number_text.h"

namespace vemo {

namespace {

[[noreturn]] void fail(Error error) { throw Failure(error); }

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r'; }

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

Molecule read_xyz(Io& io, const std::string& path) {
    const std::string text = io.read_file(path);
    const std::string_view all = text;

    const std::size_t first_line_end = all.find('\n');
    const std::uint64_t count = parse_decimal_unsigned(trim(all.substr(0, first_line_end)));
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
            molecule.coordinates.data.push_back(parse_float_text(tokens[c]) * kBohrPerAngstrom);
        }
    }
    molecule.coordinates.rows = count;
    molecule.coordinates.cols = 3;
    return molecule;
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

/*
 * Checks the XYZ molecule reader and writer and the parser of floating-point text against tables
 * of literal inputs. The reader tests write a text into a temporary directory, call read_xyz on
 * it, and compare either the molecule or the error carried by the Failure it throws. The writer
 * tests run inside a temporary working directory, because write_xyz is given no path and its
 * result is looked up as molecule.xyz there. What it wrote is compared as text and then read back,
 * so both directions have to agree on units and layout.
 */
#include "system/molecule.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/number_text.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::read_text;
using testing::StringIo;
using testing::TempDir;
using testing::write_text;

// Turns the outcome of a read into a value that a table can compare. A text that is wrongly
// accepted yields Error::None and so shows up as a mismatch, while an exception other than Failure
// passes through to the test framework.
Error read_error_of(const std::string& path) {
    StringIo io;
    try {
        read_xyz(io, path);
    } catch (const Failure& f) {
        return f.error;
    }
    return Error::None;
}

TEST(ReadXyz, WaterInBohr) {
    TempDir dir;
    StringIo io;
    const std::string path = dir.file("w.xyz");
    // Lower-case "h", the tab and the doubled space are deliberate: symbols must come back as
    // spelled, and runs of mixed blanks count as one separator.
    write_text(path, "3\nwater\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nh\t0.0  -0.7572 -0.4692\n");
    const Molecule m = read_xyz(io, path);
    ASSERT_EQ(m.symbols, (std::vector<std::string>{"O", "H", "h"}));
    ASSERT_EQ(m.coordinates.rows, 3u);
    ASSERT_EQ(m.coordinates.cols, 3u);
    // Exact equality, not a tolerance: the reader has to give the same double as multiplying the
    // parsed number by kBohrPerAngstrom, so another order of rounding could fail here.
    EXPECT_EQ(m.coordinates(0, 2), 0.1173 * kBohrPerAngstrom);
    EXPECT_EQ(m.coordinates(1, 1), 0.7572 * kBohrPerAngstrom);
    EXPECT_EQ(m.coordinates(2, 1), -0.7572 * kBohrPerAngstrom);
    EXPECT_EQ(m.coordinates(2, 2), -0.4692 * kBohrPerAngstrom);
    EXPECT_TRUE(io.out.empty());
}

TEST(ReadXyz, AcceptedForms) {
    struct Case {
        const char* text;
        std::size_t atoms;
        double last_z_angstrom;
    };
    // The count line needs its line feed even for zero atoms, but the comment line may end with
    // the file. "-0" passes as a count because its value is still zero.
    const Case cases[] = {
        {"0\n", 0, 0.0},
        {"-0\n", 0, 0.0},
        {"000\ncomment without line feed", 0, 0.0},
        {" \t1\r\ncomment\r\nHe 0 0 2.5\r\n", 1, 2.5},
        {"+1\n\nHe 0 0 2.5", 1, 2.5},                      // last line without a line feed
        {"1\n\nHe 0 0 2.5 -1 label\n", 1, 2.5},           // further columns ignored
        {"2\n\nH 0 0 0\n  H 0 0 1\nH 0 0 9\n", 2, 1.0},   // further lines ignored
        {"1\n\nC 10.5 2 -1e-400\n", 1, -0.0},             // underflow: the nearest double
        {"1\n\nC +.5 5. -2.5E+1\n", 1, -25.0},
        {"1\n\nH\v0 0 0 7\f\n", 1, 0.0},                  // vertical tab and form feed separate
    };
    TempDir dir;
    StringIo io;
    for (const Case& c : cases) {
        const std::string path = dir.file("m.xyz");
        write_text(path, c.text);
        const Molecule m = read_xyz(io, path);
        ASSERT_EQ(m.symbols.size(), c.atoms) << c.text;
        EXPECT_EQ(m.coordinates.rows, c.atoms) << c.text;
        EXPECT_EQ(m.coordinates.cols, 3u) << c.text;
        // With zero atoms, c.atoms - 1 would wrap around to the largest std::size_t and index far
        // outside the matrix.
        if (c.atoms > 0) {
            EXPECT_EQ(m.coordinates(c.atoms - 1, 2), c.last_z_angstrom * kBohrPerAngstrom) << c.text;
        }
    }
}

TEST(ReadXyz, FailuresByName) {
    struct Case {
        const char* text;
        Error error;
    };
    // The counts probe the unsigned 64-bit range: 18446744073709551616 is 2^64 and overflows,
    // while one less parses and fails as OutOfMemory. A count of 1000000000000 with one atom line
    // must instead end as InvalidFormat.
    const Case cases[] = {
        {"0", Error::InvalidFormat},  // no comment line
        {"x", Error::InvalidCharacter},  // a bad count is reported before the missing comment line
        {"", Error::InvalidCharacter},
        {"\n\n", Error::InvalidCharacter},
        {"+\n\n", Error::InvalidCharacter},
        {"_1\n\n", Error::InvalidCharacter},
        {"1_\n\n", Error::InvalidCharacter},
        {"-_0\n\n", Error::InvalidCharacter},
        {"1.0\n\n", Error::InvalidCharacter},
        {"1 2\n\n", Error::InvalidCharacter},
        {"-1\n\n", Error::Overflow},
        {"18446744073709551616\n\n", Error::Overflow},
        {"18446744073709551615\n\n", Error::OutOfMemory},
        {"3\n\nH 0 0 0\nH 0 0 1\n", Error::InvalidFormat},
        {"1\n\n", Error::InvalidFormat},
        {"1\ncomment", Error::InvalidFormat},
        {"1\n\n\n", Error::InvalidFormat},
        {"1\n\nH 0 0\n", Error::InvalidFormat},
        {"1\n\nH 1.0D0 0 0\n", Error::InvalidCharacter},
        {"1\n\nH 1,5 0 0\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 1e\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 _1\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 1__\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 --1\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 0x\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 .\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 infinit\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 nan(1)\n", Error::InvalidCharacter},
        // Forms of the input reader that the integral library would read as something else.
        {"0_1\n\n", Error::InvalidCharacter},
        {"2_0\n\nH 0 0 0\nH 0 0 1\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 0.7_4\n", Error::InvalidCharacter},
        {"1\n\nH 0x1p1 0 0\n", Error::InvalidCharacter},
        {"1\n\nH 0 inf 0\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 -Infinity\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 NaN\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 0.74abc\n", Error::InvalidCharacter},
        {"1\n\nH 0 0 abc\n", Error::InvalidCharacter},
        {"1\n\nH 0 1e400 0\n", Error::Overflow},
        {"1\n\nH 0 0 -1e309\n", Error::Overflow},
        {"1\n\nH 0 0 1e308\n", Error::Overflow},  // finite in Angstrom, not in bohr
        {"1000000000000\n\nH 0 0 0\n", Error::InvalidFormat},  // a count the text does not back
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.file("m.xyz");
        write_text(path, c.text);
        EXPECT_EQ(read_error_of(path), c.error) << '"' << c.text << '"';
    }
    // Nothing has written this name, so the path does not exist; the next check passes the
    // directory itself.
    EXPECT_EQ(read_error_of(dir.file("missing.xyz")), Error::FileNotFound);
    EXPECT_EQ(read_error_of(dir.path().string()), Error::IsDir);
}

TEST(NumberReading, Floats) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
    };
    // This parser takes forms that read_xyz rejects: underscores between digits, hexadecimal,
    // infinities and NaN. Hexadecimal exponents are powers of two, so "0x1.8p1" is 1.5 * 2 = 3 and
    // "0XAp-1" is 10 / 2 = 5. Out-of-range text gives an infinity here, where read_xyz reports
    // Overflow.
    const Case cases[] = {
        {"1", 1.0},         {"-2.5", -2.5},   {"+.5", 0.5},         {"5.", 5.0},
        {"1_000.2__5", 1000.25}, {"1e3", 1000.0}, {"1E+3", 1000.0},  {"2.5e-1_0", 2.5e-10},
        {"0x1.8p1", 3.0},   {"0XAp-1", 5.0},  {"-0x1_0", -16.0},    {"inf", inf},
        {"-Infinity", -inf}, {"INF", inf},    {"1e400", inf},       {"-1e400", -inf},
        {"4.9e-324", 4.9e-324}, {"1e-400", 0.0}, {"0.1", 0.1},      {"-0", -0.0},
    };
    for (const Case& c : cases) {
        const double v = parse_float_text(c.text);
        EXPECT_EQ(v, c.value) << c.text;
        // Since -0.0 == 0.0, the equality above cannot tell "-0" from "0"; the sign bit can.
        EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
    }
    // NaN compares unequal even to itself, so these inputs cannot go in the table.
    EXPECT_TRUE(std::isnan(parse_float_text("nan")));
    EXPECT_TRUE(std::isnan(parse_float_text("NaN")));
}

TEST(WriteXyz, LayoutAndRoundTrip) {
    TempDir dir(/*enter=*/true);
    StringIo io;
    Matrix one(1, 3);
    // In bohr; the file holds Angstrom, hence 0.74084809 in the expected text.
    one(0, 2) = 1.4;
    write_xyz(io, std::vector<std::string>{"H"}, one);
    EXPECT_EQ(read_text("molecule.xyz"), "1\n\nH   0.00000000   0.00000000   0.74084809\n");

    Matrix geometry(3, 3);
    const double values[9] = {0.0, 0.0, 0.2216, 0.0, 1.4309, -0.8863, -1234.56789012, -1.4309, -0.8863};
    // Fills row by row, so values[6], the -1234.56789012, is the x of the third atom, "Xx".
    for (std::size_t i = 0; i < 9; ++i) geometry.data[i] = values[i];
    const std::vector<std::string> symbols{"O", "h", "Xx"};
    write_xyz(io, symbols, geometry);
    const std::string text = read_text("molecule.xyz");
    // The number takes 13 characters, one more than the 12 that the shorter values are padded to
    // after their separating space. That space must survive, or the symbol and x would merge into
    // one column on reading.
    EXPECT_NE(text.find("\nXx -653.30519232"), std::string::npos) << text;  // the field widens

    const Molecule back = read_xyz(io, "molecule.xyz");
    // "h" and "Xx" must survive unchanged, so neither direction may normalise case or insist on a
    // known element.
    EXPECT_EQ(back.symbols, symbols);
    ASSERT_EQ(back.coordinates.rows, 3u);
    for (std::size_t i = 0; i < 9; ++i) {
        // 8 decimals of Angstrom: half a unit of the last digit, in bohr.
        EXPECT_NEAR(back.coordinates.data[i], geometry.data[i], 0.5e-8 * kBohrPerAngstrom * (1 + 1e-12)) << i;
    }
    EXPECT_TRUE(io.out.empty());
}

TEST(WriteXyz, EmptyMolecule) {
    TempDir dir(/*enter=*/true);
    StringIo io;
    write_xyz(io, std::vector<std::string>{}, Matrix(0, 3));
    // The empty comment line is still written; "0" without its line feed would be refused by
    // read_xyz.
    EXPECT_EQ(read_text("molecule.xyz"), "0\n\n");
    const Molecule back = read_xyz(io, "molecule.xyz");
    EXPECT_TRUE(back.symbols.empty());
}

}  // namespace
}  // namespace vemo

/*
 * Compares text output byte for byte, so widths, separators and trailing blanks all count. The
 * print functions append to a StringIo that is checked directly, while the time series is written
 * into a TempDir and read back.
 */
#include "dynamics/output.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/error.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::StringIo;
using testing::TempDir;
using testing::read_text;

// The integer fills 8 columns and each energy 13, so a NaN keeps the row aligned.
TEST(DynamicsOutput, RowHeadHasFixedWidths) {
    StringIo io;
    print_row_energies(io, {12, 0.5, -1.25, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(io.out, "      12     0.500000    -1.250000          nan ");
}

TEST(DynamicsOutput, VectorElementsAndBrackets) {
    StringIo io;
    print_vector_element(io, -1.23456, ", ");
    // The default width is 10; with 9 the padding is three blanks, and the fourth comes from the
    // separator before it.
    print_vector_element(io, 0.5, "", 9);
    EXPECT_EQ(io.out, "   -1.2346,    0.5000");
    io.out.clear();
    print_bracketed_vector(io, {1.0, -2.0});
    print_bracketed_vector(io, {0.25}, 9);
    EXPECT_EQ(io.out, "[    1.0000,    -2.0000] [   0.2500] ");
}

TEST(DynamicsOutput, FinalPopulationLine) {
    StringIo io;
    print_final_population(io, 3, 0.25);
    print_final_population(io, 12, 1.0);
    EXPECT_EQ(io.out,
              "FINAL POPULATION OF ELECTRONIC STATE 03: 0.25000000\n"
              "FINAL POPULATION OF ELECTRONIC STATE 12: 1.00000000\n");
}

TEST(DynamicsOutput, TimeSeriesFile) {
    TempDir dir;
    StringIo io;
    Matrix one(2, 1);
    one(0, 0) = 2.0;
    one(1, 0) = -1.25;
    // The header counts the time column too: 2 rows and 1 + 1 columns.
    write_time_series(io, dir.file("a.dat"), one, 0.0, 0.5);
    EXPECT_EQ(read_text(dir.file("a.dat")),
              "2 2\n"
              "    0.00000000000000     2.00000000000000\n"
              "    0.50000000000000    -1.25000000000000\n");

    Matrix single(1, 2, 3.0);
    write_time_series(io, dir.file("b.dat"), single, 0.75, 100.0);  // one row: the time is t0
    EXPECT_EQ(read_text(dir.file("b.dat")), "1 3\n    0.75000000000000     3.00000000000000     3.00000000000000\n");

    // 101 rows from 0 to 10 are 10/100 = 0.1 apart, and the last row lands on the end time.
    Matrix big(101, 2, 0.0);
    write_time_series(io, dir.file("c.dat"), big, 0.0, 10.0);
    const std::string text = read_text(dir.file("c.dat"));
    EXPECT_EQ(text.substr(0, text.find('\n')), "101 3");
    EXPECT_NE(text.find("\n    0.10000000000000 "), std::string::npos);
    EXPECT_NE(text.find("\n   10.00000000000000 "), std::string::npos);

    try {
        // Nothing here creates the subdirectory, so the file cannot be opened.
        write_time_series(io, dir.file("missing/d.dat"), one, 0.0, 1.0);
        FAIL() << "expected FileNotFound";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::FileNotFound);
    }
}

}  // namespace
}  // namespace vemo

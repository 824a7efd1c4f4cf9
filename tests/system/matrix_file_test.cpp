/*
 * Pins down the text format of matrix files: a line with the row and column counts, then one line
 * per row, each value in fixed notation with 14 decimals, right-aligned in 20 characters. The
 * tests write into a temporary directory and compare the bytes read back. They cover a whole
 * Matrix, a plain vector with separate counts and a header written alone into an open file, and
 * then the error codes for paths that cannot be written.
 */
#include "system/matrix_file.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::read_text;
using testing::StringIo;
using testing::TempDir;

// Values are given row by row. They replace the buffer as a whole while the counts stay, so the
// caller must pass rows * cols of them.
Matrix make_matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
    Matrix m(rows, cols);
    m.data = std::move(values);
    return m;
}

TEST(MatrixFile, WorkedExampleByteForByte) {
    TempDir dir;
    StringIo io;
    const std::string path = dir.file("m.txt");
    // "-0.50000000000000" has 17 characters, so three blanks fill the field to 20.
    write_matrix(io, path, make_matrix(2, 2, {1.0, -0.5, -0.5, 1.0}));
    EXPECT_EQ(read_text(path),
              "2 2\n"
              "    1.00000000000000    -0.50000000000000\n"
              "   -0.50000000000000     1.00000000000000\n");
    EXPECT_TRUE(io.out.empty());
}

TEST(MatrixFile, FieldsAndShapes) {
    struct Case {
        Matrix matrix;
        std::string expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Without rows or columns nothing follows the header; a 3 by 0 matrix does not give three
    // blank lines. Negative zero keeps its sign, and inf and nan are padded like numbers.
    const Case cases[] = {
        {Matrix(0, 0), "0 0\n"},
        {Matrix(3, 0), "3 0\n"},
        {Matrix(0, 4), "0 4\n"},
        {make_matrix(1, 1, {0.0}), "1 1\n    0.00000000000000\n"},
        {make_matrix(1, 1, {-0.0}), "1 1\n   -0.00000000000000\n"},
        // A text longer than the field widens it; nothing is cut.
        {make_matrix(1, 2, {123456.5, 2.0}), "1 2\n123456.50000000000000     2.00000000000000\n"},
        {make_matrix(1, 3, {inf, -inf, std::numeric_limits<double>::quiet_NaN()}),
         "1 3\n                 inf                 -inf                  nan\n"},
        {make_matrix(3, 1, {1.0, 2.0, 3.0}),
         "3 1\n    1.00000000000000\n    2.00000000000000\n    3.00000000000000\n"},
    };
    TempDir dir;
    StringIo io;
    for (const Case& c : cases) {
        const std::string path = dir.file("m.txt");
        write_matrix(io, path, c.matrix);
        EXPECT_EQ(read_text(path), c.expected);
    }
}

TEST(MatrixFile, HugeValueInFixedNotation) {
    TempDir dir;
    StringIo io;
    const std::string path = dir.file("m.txt");
    write_matrix(io, path, make_matrix(1, 1, {1e300}));
    const std::string text = read_text(path);
    // The double nearest to 1e300 is not exactly that power of ten, and printf would show its full
    // binary value. The expected text has the shortest digits that identify the double, filled up
    // with zeros.
    const std::string expected = "1 1\n1" + std::string(300, '0') + "." + std::string(14, '0') + "\n";
    EXPECT_EQ(text, expected);
}

TEST(MatrixFile, DataWrittenInPlaceWithOtherCounts) {
    TempDir dir;
    StringIo io;
    const std::string path = dir.file("m.txt");
    const std::vector<double> data{1, 2, 3, 4, 5, 6};
    // The shape comes from the arguments, rows first: six values become three lines of two.
    write_matrix(io, path, data, 3, 2);
    EXPECT_EQ(read_text(path),
              "3 2\n"
              "    1.00000000000000     2.00000000000000\n"
              "    3.00000000000000     4.00000000000000\n"
              "    5.00000000000000     6.00000000000000\n");
}

TEST(MatrixFile, LargeFileCrossesTheBufferAndStaysExact) {
    TempDir dir;
    StringIo io;
    const std::string path = dir.file("m.txt");
    const std::size_t n = 300;  // 90,000 fields, many buffer drains
    Matrix m(n, n);
    // Multiples of 0.25 are exact in binary. The largest value, 22492.75, takes 5 + 1 + 14 = 20
    // characters, so no field widens and the fixed step of 21 used below holds.
    for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] = static_cast<double>(i) * 0.25 - 7.0;
    write_matrix(io, path, m);
    const std::string text = read_text(path);
    ASSERT_EQ(text.size(), 8 + n * n * 21);  // "300 300\n", 20 characters and a separator per field
    std::size_t pos = 8;
    // The step samples 12 fields, each in a different column, since 7919 leaves 119 on division by
    // 300 and the two share no factor.
    for (std::size_t i = 0; i < m.data.size(); i += 7919) {
        EXPECT_EQ(text.substr(pos + i * 21, 20), format_fixed(m.data[i], 14, 20)) << i;
    }
    EXPECT_EQ(text.back(), '\n');
}

TEST(MatrixFile, HeaderAloneIntoAnOpenFile) {
    TempDir dir;
    const std::string path = dir.file("h.txt");
    {
        OutputFile file(path);
        // The second count is 2^64 - 1, which a detour through a signed type would spoil. The file
        // stays open for the caller's own data.
        write_matrix_header(file, 12, 18446744073709551615ull);
        file.write("rest");
        file.close();
    }
    EXPECT_EQ(read_text(path), "12 18446744073709551615\nrest");
}

TEST(MatrixFile, FileErrorsAndOverwrite) {
    TempDir dir;
    StringIo io;
    const std::string missing_dir = dir.file("no/such/dir/m.txt");
    try {
        write_matrix(io, missing_dir, make_matrix(1, 1, {1.0}));
        FAIL() << "no error";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::FileNotFound);
    }
    // Parent directories are not created on the way.
    EXPECT_FALSE(std::filesystem::exists(missing_dir));

    try {
        write_matrix(io, dir.path().string(), make_matrix(1, 1, {1.0}));
        FAIL() << "no error";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::IsDir);
    }

    // A zero byte inside the path: no file is named, and the part before it is left alone.
    const std::string cut = dir.file("m.txt");
    try {
        // The explicit length 5 is needed, as a plain C string would end at the zero byte and
        // append nothing. A system call would likewise see only the part up to "m.txt", so the
        // path has to be refused before the file is opened.
        write_matrix(io, cut + std::string("\0.bak", 5), make_matrix(1, 1, {1.0}));
        FAIL() << "no error";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::BadPathName);
    }
    EXPECT_FALSE(std::filesystem::exists(cut));

    const std::string path = dir.file("twice.txt");
    write_matrix(io, path, make_matrix(2, 2, {1, 2, 3, 4}));
    // The second matrix is smaller, so rows of the first would show up behind it if the file were
    // not truncated.
    write_matrix(io, path, make_matrix(1, 1, {5}));
    EXPECT_EQ(read_text(path), "1 1\n    5.00000000000000\n");
}

}  // namespace
}  // namespace vemo

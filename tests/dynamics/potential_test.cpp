/*
 * Builds potentials from options and checks their values, derivatives, counts and failures. The
 * tests call potential_init and pass the result to the evaluation and derivative functions, mostly
 * through two small helpers that size the output buffers. Expected numbers come from closed
 * formulas, from central differences, or from a bilinear function that is written out as a table
 * file and read back. Tests that use a table create a TempDir first, then write the file, then
 * initialise from the same relative name, so that order matters. Failures are checked twice, by
 * the error code and by the exact text on standard error.
 */
#include "dynamics/potential.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::StringIo;
using testing::TempDir;
using testing::write_text;

// For options that the potential does not view (every kind but harmonic), a temporary will do.
Potential init(Io& io, const PotentialOptions& options) { return potential_init(io, options); }

// Sizes the result from the potential, nstate * nstate elements, but passes on the point's own
// length. Points with too few or too many coordinates therefore reach potential_evaluate
// unchanged, which the short-point test relies on.
std::vector<double> evaluate(const Potential& p, const std::vector<double>& x, double t) {
    std::vector<double> v(potential_nstate(p) * potential_nstate(p));
    potential_evaluate(p, v.data(), x.data(), x.size(), t);
    return v;
}

// The buffer has one block of n * n elements per dimension of the potential, not per coordinate of
// x. A one-coordinate point in a two-dimensional table with two states still gives 2 * 4 = 8
// numbers, the last four for the coordinate that was not given.
std::vector<double> derivatives(const Potential& p, const std::vector<double>& x, double t) {
    const std::size_t n = potential_nstate(p);
    std::vector<double> d(potential_ndim(p) * n * n);
    // Starts empty on each call, so a result here cannot depend on what an earlier call left in
    // the scratch space.
    std::vector<Dual> scratch;
    potential_derivatives(p, d.data(), x.data(), x.size(), t, scratch);
    return d;
}

// The bilinear function sampled by the table below; interpolation reproduces it everywhere, and the
// linear extension of the edge cells continues it outside the grid.
double bilinear(double x, double y, int e) { return 1.0 + e + (2.0 - e) * x - 3.0 * y + (0.5 + e) * x * y; }
double bilinear_dx(double, double y, int e) { return (2.0 - e) + (0.5 + e) * y; }
// Likewise independent of y: for e = 0 and x = 0.8 it is -3 + 0.5 * 0.8 = -2.6.
double bilinear_dy(double x, double, int e) { return -3.0 + (0.5 + e) * x; }

// Writes the counts line and then one line per grid point, with x in the outer loop, so the last
// coordinate varies fastest. The reader expects that order: it checks that dimension 1 increases
// from one row to the next while dimension 0 stays the same.
std::string bilinear_table() {
    const double xs[3] = {-1.0, 0.5, 2.0};
    // The spacing is uneven, 0.25 and then 1.25, so an interpolation that assumed equal cells
    // would miss the expected values.
    const double ys[3] = {0.0, 0.25, 1.5};
    // 9 rows are the 3 * 3 grid points; 6 columns are 2 coordinates plus the 2 * 2 matrix
    // elements. A change to the grid or to the number of elements must change these counts too.
    std::string text = "9 6\n";
    for (double x : xs) {
        for (double y : ys) {
            text += std::to_string(x) + " " + std::to_string(y);
            // std::to_string keeps six decimals, and these grid values need at most four: x = 0.5,
            // y = 0.25, e = 0 gives 1 + 1 - 0.75 + 0.0625 = 1.3125. Finer grid values could be
            // rounded in the text and break the 1e-12 tolerances.
            for (int e = 0; e < 4; ++e) text += " " + std::to_string(bilinear(x, y, e));
            text += "\n";
        }
    }
    return text;
}

// One potential at one point and time with its expected results. The value holds nstate^2 numbers
// and the derivative ndim * nstate^2; a tolerance of 0.0 demands exact equality.
struct KindCase {
    const char* name;
    PotentialOptions options;
    std::vector<double> point;
    double t;
    std::vector<double> value;       // the potential matrix
    std::vector<double> derivative;  // dV_e/dx_l at l * nstate^2 + e
    double tolerance;
};

TEST(Potential, ValuesAndDerivativesOfEveryKind) {
    TempDir dir(true);
    write_text("table.dat", bilinear_table());
    // The tully rows below build their options with empty braces, so these constants have to agree
    // with the defaults of Tully1PotentialOptions.
    const double A = 0.01, B = 1.6, C = 0.005, D = 1.0;
    // Returns the expected matrix and its derivative as a pair. The second diagonal element is the
    // negative of the first, and both off-diagonal elements are the same coupling.
    auto tully = [&](double x) {
        // The diagonal is odd in x, so each sign has its own branch and the exponent stays
        // negative in both. At x = 0.3 the value is 0.01 * (1 - exp(-0.48)), about 0.0038.
        double v11 = x > 0 ? A * (1 - std::exp(-B * x)) : (x < 0 ? -A * (1 - std::exp(B * x)) : 0.0);
        double v12 = C * std::exp(-D * x * x);
        // Away from zero the derivative is even in x, hence fabs. The point x == 0 is a case of
        // its own with the value 0, which the x=0 row checks with no tolerance.
        double d11 = x == 0 ? 0.0 : A * B * std::exp(-B * std::fabs(x));
        double d12 = -2 * D * x * C * std::exp(-D * x * x);
        return std::pair<std::vector<double>, std::vector<double>>{{v11, v12, v12, -v11}, {d11, d12, d12, -d11}};
    };
    // The bilinear table at (x, y): values and both derivatives of the four elements.
    auto table_case = [](const char* name, double x, double y) {
        // The value vector starts empty and grows by push_back, while the derivative is sized to 2
        // * 4 = 8 at once, because the loop fills its two blocks side by side.
        KindCase c{name, FilePotentialOptions{"table.dat", 2}, {x, y}, 0.0, {}, std::vector<double>(8), 1e-12};
        for (int e = 0; e < 4; ++e) {
            c.value.push_back(bilinear(x, y, e));
            c.derivative[e] = bilinear_dx(x, y, e);
            // The y block starts at index 4, that is l * nstate^2 with l = 1 and two states.
            c.derivative[4 + e] = bilinear_dy(x, y, e);
        }
        return c;
    };
    // The outside point leaves the grid in both dimensions at once: 3.5 is above the largest x of
    // 2.0 and -0.75 is below the smallest y of 0.0.
    const double fx = 0.8, fy = 1.1, ox = 3.5, oy = -0.75;  // inside and outside the grid
    // The harmonic rows follow k * x^2 / 2 summed over the dimensions: 0.5 * 1 * 0.25 + 0.5 * 3 *
    // 4 = 6.125, with slopes k * x of 0.5 and -6. In the custom row r1^2*R2 is 0.25 * 2 = 0.5; the
    // capitals in R2 and T show that variable names ignore case. Its derivative lists the four
    // elements by r1 first and then the four by r2, so 2.0 stands at index 0 and 0.25 at index 4.
    const std::vector<KindCase> cases = {
        {"harmonic k=1 at 2", HarmonicPotentialOptions{{1.0}}, {2.0}, 0.0, {2.0}, {2.0}, 0.0},
        {"harmonic 2d", HarmonicPotentialOptions{{1.0, 3.0}}, {0.5, -2.0}, 0.0, {0.125 + 6.0}, {0.5, -6.0}, 1e-15},
        {"time_linear t=0", TimeLinearPotentialOptions{}, {4.0}, 0.0, {-100.0, 2.0, 2.0, 100.0}, {0, 0, 0, 0}, 0.0},
        {"time_linear t=a", TimeLinearPotentialOptions{}, {4.0}, 10.0, {0.0, 2.0, 2.0, 0.0}, {0, 0, 0, 0}, 0.0},
        {"tully_1 x=0", Tully1PotentialOptions{}, {0.0}, 0.0, tully(0.0).first, tully(0.0).second, 0.0},
        {"tully_1 x=0.3", Tully1PotentialOptions{}, {0.3}, 0.0, tully(0.3).first, tully(0.3).second, 1e-17},
        {"tully_1 x=-1.2", Tully1PotentialOptions{}, {-1.2}, 0.0, tully(-1.2).first, tully(-1.2).second, 1e-17},
        {"custom 2x2 with r1 r2 t",
         CustomPotentialOptions{{{"r1^2*R2", "sin(r1)*t"}, {"sin(r1)*t", "exp(-r2)+T"}}, 2, true},
         {0.5, 2.0},
         3.0,
         {0.5, std::sin(0.5) * 3.0, std::sin(0.5) * 3.0, std::exp(-2.0) + 3.0},
         {2.0, std::cos(0.5) * 3.0, std::cos(0.5) * 3.0, 0.0, 0.25, 0.0, 0.0, -std::exp(-2.0)},
         1e-7},
        table_case("file inside", fx, fy),
        table_case("file outside", ox, oy),
    };
    StringIo io;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The options stay in the cases vector longer than the potential lives, which the harmonic
        // kind needs because it views them.
        Potential p = potential_init(io, c.options);
        const std::vector<double> v = evaluate(p, c.point, c.t);
        // An ASSERT, because the loop after it indexes both vectors by the same e and a shorter
        // expected vector would be read past its end.
        ASSERT_EQ(v.size(), c.value.size());
        for (std::size_t e = 0; e < v.size(); ++e) EXPECT_NEAR(v[e], c.value[e], c.tolerance) << "element " << e;
        const std::vector<double> d = derivatives(p, c.point, c.t);
        ASSERT_EQ(d.size(), c.derivative.size());
        for (std::size_t e = 0; e < d.size(); ++e) EXPECT_NEAR(d[e], c.derivative[e], c.tolerance) << "derivative " << e;
    }
    // One StringIo serves all the cases, so output from initialising any of these kinds would show
    // here.
    EXPECT_EQ(io.out, "");
}

// Checks the derivatives against the values themselves, with no hand-written formula. The points
// keep clear of kinks: the tully points are far from x = 0, and (0.2, 0.9) lies inside one table
// cell, so both shifted points stay on the same smooth piece.
TEST(Potential, DerivativesMatchCentralDifferencesOfTheValues) {
    TempDir dir(true);
    write_text("table.dat", bilinear_table());
    StringIo io;
    const std::vector<std::pair<PotentialOptions, std::vector<double>>> cases = {
        {HarmonicPotentialOptions{{0.7, 2.0, 1.5}}, {0.3, -1.1, 2.0}},
        {Tully1PotentialOptions{}, {0.45}},
        {Tully1PotentialOptions{0.02, 1.0, 0.01, 2.0}, {-0.8}},
        {FilePotentialOptions{"table.dat", 2}, {0.2, 0.9}},
        {CustomPotentialOptions{{{"cos(r1)*r2", "0.1*r1*r2"}, {"0.1*r1*r2", "r2^3"}}, 2, false}, {0.4, -0.6}},
    };
    for (const auto& [options, point] : cases) {
        Potential p = potential_init(io, options);
        const std::size_t ns2 = potential_nstate(p) * potential_nstate(p);
        const std::vector<double> d = derivatives(p, point, 0.0);
        for (std::size_t l = 0; l < point.size(); ++l) {
            // The truncation error is about h^2 times the third derivative over 6, for r2^3 about
            // 1e-10, and the rounding error is of the order of 1e-11. Both stay below the
            // tolerance of 1e-8; a much larger or smaller step would not.
            const double h = 1e-5;
            std::vector<double> up = point, down = point;
            up[l] += h;
            down[l] -= h;
            const std::vector<double> vu = evaluate(p, up, 0.0), vd = evaluate(p, down, 0.0);
            for (std::size_t e = 0; e < ns2; ++e) {
                // The index of the options variant tells the kinds apart in a failure message;
                // both tully cases print the same one.
                EXPECT_NEAR(d[l * ns2 + e], (vu[e] - vd[e]) / (2 * h), 1e-8) << "kind " << options.index();
            }
        }
    }
}

TEST(Potential, CountsAndTimeDependence) {
    TempDir dir(true);
    write_text("table.dat", bilinear_table());
    StringIo io;
    struct Case {
        PotentialOptions options;
        std::size_t ndim, nstate;
        bool time;
    };
    // The file row gets its two states from the columns, 6 - 2 = 4 = 2^2, and the harmonic row its
    // dimensions from the number of constants. The first custom row has 4 dimensions although its
    // formulas use no coordinate, so the count has to come from the options and not from the
    // formulas.
    const Case cases[] = {
        {FilePotentialOptions{"table.dat", 2}, 2, 2, false},
        {HarmonicPotentialOptions{{1.0, 2.0, 3.0}}, 3, 1, false},
        {TimeLinearPotentialOptions{}, 1, 2, true},
        {Tully1PotentialOptions{}, 1, 2, false},
        {CustomPotentialOptions{{{"1", "0", "0"}, {"0", "1", "0"}, {"0", "0", "t"}}, 4, true}, 4, 3, true},
        {CustomPotentialOptions{{{"r1"}}, 1, false}, 1, 1, false},
    };
    for (const Case& c : cases) {
        Potential p = potential_init(io, c.options);
        EXPECT_EQ(potential_ndim(p), c.ndim);
        EXPECT_EQ(potential_nstate(p), c.nstate);
        EXPECT_EQ(potential_time_dependent(p), c.time);
    }
}

// The three points take the negative, zero and positive branches of the potential, so a row mixed
// up with its neighbour changes the result.
TEST(Potential, BatchEvaluatesRowByRow) {
    StringIo io;
    Potential p = init(io, Tully1PotentialOptions{});
    Matrix points(3, 1);
    points(0, 0) = -2.0;
    points(1, 0) = 0.0;
    points(2, 0) = 0.7;
    // Passed in without a size: the batch call has to shape it to one row per point and nstate^2 =
    // 4 columns.
    Matrix out;
    potential_evaluate_batch(p, out, points, 0.0);
    ASSERT_EQ(out.rows, 3u);
    ASSERT_EQ(out.cols, 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<double> v = evaluate(p, {points(i, 0)}, 0.0);
        // Exact equality, not a tolerance: a batch must give the same numbers as single
        // evaluations.
        for (std::size_t e = 0; e < 4; ++e) EXPECT_EQ(out(i, e), v[e]);
    }
}

TEST(Potential, ShortPointsReadOnlyWhatTheyHold) {
    StringIo io;
    const PotentialOptions k = HarmonicPotentialOptions{{1.0, 4.0}};  // viewed: must outlive the potential
    Potential harmonic = potential_init(io, k);
    // Only the first term counts, 0.5 * 1 * 2^2 = 2; the second dimension adds nothing.
    EXPECT_EQ(evaluate(harmonic, {2.0}, 0.0)[0], 2.0);
    // The second term joins in, 2 + 0.5 * 4 * 1^2 = 4, and the 7.0 has no force constant to go
    // with.
    EXPECT_EQ(evaluate(harmonic, {2.0, 1.0, 7.0}, 0.0)[0], 4.0);  // extra coordinates are ignored
    Potential custom = init(io, CustomPotentialOptions{{{"r1 + 10*r2"}}, 2, false});
    // The missing r2 enters the formula as 0, so 3 + 10 * 0 = 3.
    EXPECT_EQ(evaluate(custom, {3.0}, 0.0)[0], 3.0);
    Potential tully = init(io, Tully1PotentialOptions{});
    // An empty point acts as x = 0. Element 1 is the coupling, 0.005 * exp(0), so it equals the
    // constant exactly.
    EXPECT_EQ(evaluate(tully, {}, 0.0)[1], 0.005);
    TempDir dir(true);
    write_text("table.dat", bilinear_table());
    Potential table = init(io, FilePotentialOptions{"table.dat", 2});
    const std::vector<double> v = evaluate(table, {0.8}, 0.0);
    // The missing y is taken as 0, which is also the first y of the grid, so the expected values
    // come from that edge.
    for (int e = 0; e < 4; ++e) EXPECT_NEAR(v[e], bilinear(0.8, 0.0, e), 1e-12);
    const std::vector<double> d = derivatives(table, {0.8}, 0.0);
    for (int e = 0; e < 4; ++e) {
        EXPECT_NEAR(d[e], bilinear_dx(0.8, 0.0, e), 1e-12);
        EXPECT_EQ(d[4 + e], 0.0);  // the missing coordinate is a constant
    }
}

// A formula that does not compile names itself and its matrix element (row and column counted from
// 0) before InitializationFailed; the first such formula in row order is the one named.
TEST(Potential, CustomMatrixFailures) {
    struct Case {
        const char* name;
        CustomPotentialOptions options;
        Error error;
        // The whole text expected on standard error, empty both for the non-square matrix and for
        // the valid one.
        std::string err;
    };
    // The unknown variable r2 is refused because these options have one dimension; the same name
    // compiles in a two-dimensional potential. In the row with two faults, column 1 is broken as
    // well, but only column 0 is reported. The row with control bytes passes the length 7 to
    // std::string because the text ends in a zero byte, which a plain C string would lose.
    const Case cases[] = {
        // Rows of lengths 2 and 1: rejected before any formula is compiled (the bad formula is never seen).
        {"rows of lengths 2 and 1", {{{"r1", "@@"}, {"r1"}}, 1, false}, Error::NonSquareMatrix, ""},
        {"unknown variable", {{{"r1", "0"}, {"0", "r2"}}, 1, false}, Error::InitializationFailed,
         "error: FORMULA OF THE CUSTOM POTENTIAL AT ROW 1, COLUMN 1 DOES NOT COMPILE: 'r2'\n"},
        {"empty formula", {{{"r1", ""}, {"0", "r1"}}, 1, false}, Error::InitializationFailed,
         "error: FORMULA OF THE CUSTOM POTENTIAL AT ROW 0, COLUMN 1 DOES NOT COMPILE: ''\n"},
        {"two faults", {{{"r1", "0"}, {"r1 +* 2", "(r1"}}, 1, false}, Error::InitializationFailed,
         "error: FORMULA OF THE CUSTOM POTENTIAL AT ROW 1, COLUMN 0 DOES NOT COMPILE: 'r1 +* 2'\n"},
        {"control bytes shown escaped", {{{std::string("r1 +\n*\0", 7)}}, 1, false}, Error::InitializationFailed,
         "error: FORMULA OF THE CUSTOM POTENTIAL AT ROW 0, COLUMN 0 DOES NOT COMPILE: 'r1 +\\n*\\x00'\n"},
        {"valid", {{{"r1^2", "0.1"}, {"0.1", "-r1"}}, 1, false}, Error::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringIo io;
        // Created before the call and anew for each case, so the text compared belongs to this
        // case alone.
        testing::StderrCapture capture;
        EXPECT_EQ(testing::error_of([&] { init(io, c.options); }), c.error);
        EXPECT_EQ(capture.text(), c.err);
        EXPECT_EQ(io.out, "");
    }
}

// ------------------------------------------------------------------------------------------------ table files

// The error of reading `text` as the table file "t.dat", and what was written on standard error.
struct TableOutcome {
    // Stays None unless a Failure is caught, so a table that is read without error needs no extra
    // flag.
    Error error = Error::None;
    std::string err;
};

// Works in a new TempDir on each call, so no table is left over from the case before. Only Failure
// is turned into an outcome; an exception of another type leaves the function and fails the test.
TableOutcome read_table_text(const std::string& text, std::uint32_t ndim) {
    TempDir dir(true);
    write_text("t.dat", text);
    StringIo io;
    testing::StderrCapture capture;
    TableOutcome outcome;
    try {
        init(io, FilePotentialOptions{"t.dat", ndim});
    } catch (const Failure& f) {
        outcome.error = f.error;
    }
    // Read after the try block, so the text is collected on success too and a valid table that
    // prints something is noticed.
    outcome.err = capture.text();
    return outcome;
}

// Every fault of a table file ends with its error after one line naming the file and, where one line
// is at fault, that line: "error: POTENTIAL FILE 't.dat' LINE 3: ...".
TEST(PotentialTable, FailureRows) {
    // One byte more than the 65536 that a line may hold, so it is the shortest line that must be
    // refused.
    const std::string long_line(65537, '1');
    const std::string counts = " IS NOT A WHOLE NUMBER FROM 0 TO 18446744073709551615";
    // The middle of a message; each row puts the row count before it and the dimension with the
    // lower limit of N after it.
    const std::string grid = " IS NOT N^NDIM GRID POINTS FOR NDIM ";
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t ndim;
        Error error;
        std::string message;  // after "error: POTENTIAL FILE 't.dat'"
    };
    // The row count must be N^ndim: 5 rows in 2 dimensions lie between 2^2 and 3^2 and are
    // refused. The largest 64-bit count times 2 columns no longer fits in 64 bits, so that table
    // fails on its size before any data is read. An overlong data line is an error only while
    // numbers are still wanted: after 2 of 4 it ends the table early, after all 4 it is passed
    // over. With 0 dimensions there is no grid, so exactly one row is allowed.
    const Case cases[] = {
        {"valid", "2 2\n0 1\n1 3\n", 1, Error::None, ""},
        {"empty file", "", 1, Error::EndOfStream, ": THE FILE IS EMPTY"},
        {"no line feed", "2 2", 1, Error::EndOfStream, " LINE 1: NO LINE FEED AFTER THE ROW AND COLUMN COUNTS"},
        {"first line too long", long_line + " 2\n", 1, Error::StreamTooLong, " LINE 1: LONGER THAN 65536 BYTES"},
        {"first line too long without line feed", long_line, 1, Error::StreamTooLong, " LINE 1: LONGER THAN 65536 BYTES"},
        {"no counts", " \t\r\n0 1\n", 1, Error::InvalidFormat, " LINE 1: NO ROW COUNT"},
        {"one count", "2\n0 1\n1 3\n", 1, Error::InvalidFormat, " LINE 1: NO COLUMN COUNT"},
        {"count not a number", "2x 2\n0 1\n1 3\n", 1, Error::InvalidCharacter, " LINE 1: ROW COUNT '2x'" + counts},
        {"count with a fraction", "2 2.0\n", 1, Error::InvalidCharacter, " LINE 1: COLUMN COUNT '2.0'" + counts},
        {"count with a leading underscore", "_2 2\n", 1, Error::InvalidCharacter, " LINE 1: ROW COUNT '_2'" + counts},
        {"count too large", "18446744073709551616 2\n", 1, Error::Overflow,
         " LINE 1: ROW COUNT '18446744073709551616'" + counts},
        {"negative count", "-2 2\n", 1, Error::Overflow, " LINE 1: ROW COUNT '-2'" + counts},
        {"size not representable", "18446744073709551615 2\n", 1, Error::OutOfMemory,
         " LINE 1: A TABLE OF 18446744073709551615 ROWS AND 2 COLUMNS HAS NO SIZE IN 64 BITS"},
        {"value not a number", "2 2\n0 1\n1 x\n", 1, Error::InvalidCharacter, " LINE 3: 'x' IS NOT A NUMBER"},
        {"tab inside a data line", "2 2\n0\t1\n1 3\n", 1, Error::InvalidCharacter, " LINE 2: '0\\t1' IS NOT A NUMBER"},
        {"carriage returns", "2 2\r\n0 1\r\n1 3\r\n", 1, Error::InvalidCharacter, " LINE 2: '1\\r' IS NOT A NUMBER"},
        {"a long piece is cut", "2 2\n0 1\n1 " + std::string(70, 'y') + "\n", 1, Error::InvalidCharacter,
         " LINE 3: '" + std::string(64, 'y') + "'... IS NOT A NUMBER"},
        {"tabs and carriage return on line 1", "\t2\t2\r trailing words\n0 1\n1 3\n", 1, Error::None, ""},
        {"counts with plus, underscores and minus zero", "+2 0_2 ignored\n0 1\n1 3\n", 1, Error::None, ""},
        {"too many numbers", "2 2\n0 1\n1 3\n\n5 6\n", 1, Error::InvalidFormat,
         " LINE 5: MORE NUMBERS THAN THE 4 OF 2 ROWS AND 2 COLUMNS"},
        {"too few numbers", "2 2\n0 1\n1\n", 1, Error::InvalidFormat, ": 3 NUMBERS, NOT THE 4 OF 2 ROWS AND 2 COLUMNS"},
        {"no matrix element", "2 1\n0\n1\n", 1, Error::InvalidFormat,
         " LINE 1: COLUMN COUNT 1 IS NOT NDIM + NSTATE^2 FOR NDIM 1 AND A WHOLE NSTATE >= 1"},
        {"one point per dimension", "1 2\n0 1\n", 1, Error::InvalidFormat, " LINE 1: ROW COUNT 1" + grid + "1 AND N >= 2"},
        {"rows not a power", "5 3\n0 0 1\n0 1 1\n1 0 1\n1 1 1\n2 2 2\n", 2, Error::InvalidFormat,
         " LINE 1: ROW COUNT 5" + grid + "2 AND N >= 2"},
        {"grid not increasing", "3 2\n0 1\n2 1\n1 1\n", 1, Error::InvalidFormat,
         " LINE 4: THE GRID VALUES OF DIMENSION 0 DO NOT INCREASE STRICTLY"},
        {"grid repeated", "2 2\n0 1\n0 1\n", 1, Error::InvalidFormat,
         " LINE 3: THE GRID VALUES OF DIMENSION 0 DO NOT INCREASE STRICTLY"},
        {"grid repeated on a shared line", "2 2\n0 1 0 1\n", 1, Error::InvalidFormat,
         " LINE 2: THE GRID VALUES OF DIMENSION 0 DO NOT INCREASE STRICTLY"},
        {"second dimension not increasing", "4 3\n0 1 1\n0 1 1\n1 0 1\n1 1 1\n", 2, Error::InvalidFormat,
         " LINE 3: THE GRID VALUES OF DIMENSION 1 DO NOT INCREASE STRICTLY"},
        {"long data line ends the table early", "2 2\n0 1\n" + long_line + "\n1 3\n", 1, Error::InvalidFormat,
         " LINE 3: LONGER THAN 65536 BYTES: THE TABLE ENDS HERE WITH 2 NUMBERS OF THE 4 OF 2 ROWS AND 2 COLUMNS"},
        {"long data line after the table", "2 2\n0 1\n1 3\n" + long_line + "\n", 1, Error::None, ""},
        {"zero dimensions, one row", "1 1\n5\n", 0, Error::None, ""},
        {"zero dimensions, two rows", "2 1\n5\n6\n", 0, Error::InvalidFormat, " LINE 1: A TABLE OF NDIM 0 HAS ONE ROW, NOT 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TableOutcome outcome = read_table_text(c.text, c.ndim);
        // Compared by name so that a mismatch prints readable errors.
        EXPECT_EQ(error_name(outcome.error), error_name(c.error));
        EXPECT_EQ(outcome.err, c.error == Error::None ? "" : "error: POTENTIAL FILE 't.dat'" + c.message + "\n");
    }
    // The missing file is tested apart from the rows because read_table_text writes its file
    // before each read. Its message also has another form, without the words for a potential file.
    TempDir dir(true);
    StringIo io;
    testing::StderrCapture capture;
    try {
        init(io, FilePotentialOptions{"missing.dat", 1});
        // Reached only when initialisation returns normally; without it a missing file that raised
        // no error would pass this block unnoticed.
        ADD_FAILURE() << "a missing table must fail";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::FileNotFound);
    }
    EXPECT_EQ(capture.text(), "error: CANNOT READ 'missing.dat'\n");
}

// The columns after the coordinates are exactly the nstate x nstate elements of a whole nstate >= 1:
// a one-dimensional table of four columns is neither one state with two more columns nor two states
// written as V11 V12 V22.
TEST(PotentialTable, ColumnsAreTheCoordinatesAndASquareMatrix) {
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t ndim;
        std::size_t nstate;  // 0 where the table is refused
    };
    // The columns left after the coordinates must be a square of at least 1: 5 - 1 = 4 gives two
    // states, 9 - 0 = 9 gives three, while 6 - 1 = 5 is refused. Two columns in 2 dimensions leave
    // 0, and one column in 2 dimensions is fewer than the coordinates alone; both must be refused
    // as well.
    const Case cases[] = {
        {"one state", "3 2\n0 1\n1 2\n2 3\n", 1, 1},
        {"one state and a surplus column", "2 3\n0 1 2\n1 3 4\n", 1, 0},
        {"one state and two surplus columns", "3 4\n0 1 2 3\n1 1 2 3\n2 1 2 3\n", 1, 0},
        {"two states as V11 V12 V22", "3 4\n0 1 0.1 2\n1 1 0.1 2\n2 1 0.1 2\n", 1, 0},
        {"two states", "2 5\n0 1 0.1 0.1 2\n1 1 0.1 0.1 2\n", 1, 2},
        {"two states and a surplus column", "2 6\n0 1 0.1 0.1 2 9\n1 1 0.1 0.1 2 9\n", 1, 0},
        {"three states without coordinates", "1 9\n1 0 0 0 2 0 0 0 3\n", 0, 3},
        {"coordinates only", "4 2\n0 0\n0 1\n1 0\n1 1\n", 2, 0},
        {"fewer columns than coordinates", "4 1\n0\n0\n1\n1\n", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir(true);
        write_text("t.dat", c.text);
        StringIo io;
        testing::StderrCapture capture;
        std::size_t nstate = 0;
        // The assignment happens only if initialisation succeeds, so nstate keeps its 0 when the
        // table is refused.
        const Error error = testing::error_of([&] { nstate = potential_nstate(init(io, FilePotentialOptions{"t.dat", c.ndim})); });
        const std::string err = capture.text();
        if (c.nstate > 0) {
            EXPECT_EQ(error, Error::None);
            EXPECT_EQ(nstate, c.nstate);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(error_name(error), "InvalidFormat");
            // Cuts the column count out of the first line, between its space and the line feed: in
            // "4 2\n" these are at 1 and 3, which leaves one character, "2". This needs a first
            // line with exactly one space.
            const std::string cols = c.text.substr(c.text.find(' ') + 1, c.text.find('\n') - c.text.find(' ') - 1);
            EXPECT_EQ(err, "error: POTENTIAL FILE 't.dat' LINE 1: COLUMN COUNT " + cols + " IS NOT NDIM + NSTATE^2 FOR NDIM " +
                               std::to_string(c.ndim) + " AND A WHOLE NSTATE >= 1\n");
        }
    }
}

TEST(PotentialTable, LayoutAndNumberSyntaxDoNotChangeTheTable) {
    TempDir dir(true);
    StringIo io;
    // Three rows of a coordinate and the four elements of two states.
    const std::string reference = "3 5\n-1 0 1 1 2\n0 1 2 2 3\n2 4 -8 -8 5\n";
    // Each variant holds the same 15 numbers, so only the order of the numbers may matter, not the
    // line breaks. In the last one 0x1p0 is 1, 1_0e-1 is 10 * 0.1 = 1 and -8_0e-1 is -8.
    const std::string variants[] = {
        "3 5\n-1 0 1 1 2 0 1 2 2 3 2 4 -8 -8 5\n",             // all on one line
        "3 5\n-1\n0 1 1 2 0   1\n\n2 2 3 2 4\n-8 -8 5",         // uneven, blank line, no final line feed
        "3 5\n  -1 +0 0x1p0 1 2 0e5 1_0e-1 0x2 2.0 3 2.0 4. -8_0e-1 -8 5\n",  // signs, hex, exponents, underscores
    };
    write_text("ref.dat", reference);
    const Potential ref = init(io, FilePotentialOptions{"ref.dat", 1});
    for (const std::string& v : variants) {
        write_text("v.dat", v);
        const Potential p = init(io, FilePotentialOptions{"v.dat", 1});
        // Exact comparison of the stored numbers, so a spelling that parses to a slightly
        // different double would fail.
        EXPECT_EQ(std::get<FilePotential>(p.kind).values, std::get<FilePotential>(ref.kind).values) << v;
    }
    write_text("special.dat", "2 2\n0 INF\n1 -Infinity\n");
    const Potential special = init(io, FilePotentialOptions{"special.dat", 1});
    // The stored values run row by row and include the coordinates, so index 1 is the element of
    // the first row, here the INF.
    EXPECT_TRUE(std::isinf(std::get<FilePotential>(special.kind).values[1]));
    write_text("nan.dat", "2 2\n0 nan\n1 NaN\n");
    const Potential nan = init(io, FilePotentialOptions{"nan.dat", 1});
    // Index 3 is the element of the second row. It needs isnan because a NaN compares unequal even
    // to itself.
    EXPECT_TRUE(std::isnan(std::get<FilePotential>(nan.kind).values[3]));
    for (const char* bad : {"1__", "_1", "1e", "e1", ".", "0x", "1.2.3", "--1", "infinit", "1,5"}) {
        write_text("bad.dat", std::string("2 2\n0 1\n1 ") + bad + "\n");
        testing::StderrCapture capture;
        EXPECT_THROW(init(io, FilePotentialOptions{"bad.dat", 1}), Failure) << bad;
        EXPECT_EQ(capture.text(), "error: POTENTIAL FILE 'bad.dat' LINE 3: '" + std::string(bad) + "' IS NOT A NUMBER\n");
    }
}

TEST(PotentialTable, OneDimensionalInterpolationAndExtension) {
    TempDir dir(true);
    StringIo io;
    // The two cells have different widths and slopes: (3 - 1) / 1 = 2 on the left and (2 - 3) / 2
    // = -0.5 on the right.
    write_text("t.dat", "3 2\n0 1\n1 3\n3 2\n");
    const Potential p = init(io, FilePotentialOptions{"t.dat", 1});
    struct Case {
        double x, v, dv;
    };
    // At the inner grid point 1.0 the slope is that of the cell to its right, -0.5; the last point
    // 3.0 has no such cell and keeps the last slope. Outside, the line goes on: 1 + 2 * (-1) = -1
    // at x = -1, and 2 - 0.5 * 2 = 1 at x = 5.
    const Case cases[] = {
        {0.0, 1.0, 2.0}, {0.5, 2.0, 2.0}, {1.0, 3.0, -0.5}, {2.0, 2.5, -0.5}, {3.0, 2.0, -0.5},
        {-1.0, -1.0, 2.0},  // left of the grid: the first cell extended, not the edge value
        {5.0, 1.0, -0.5},   // right of the grid: the last cell extended
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(evaluate(p, {c.x}, 0.0)[0], c.v) << c.x;
        EXPECT_DOUBLE_EQ(derivatives(p, {c.x}, 0.0)[0], c.dv) << c.x;
    }
}

}  // namespace
}  // namespace vemo

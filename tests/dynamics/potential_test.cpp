/*
 * Checks the potential matrix and its coordinate derivatives for the harmonic, time-linear, Tully,
 * custom-formula and table kinds, and the parsing of table files. A test builds a Potential from
 * an options value, then reads it through evaluate and derivatives, which size their buffers from
 * the potential's own counts. Expected numbers come from closed formulas, central differences of
 * the values, or small tables worked by hand. Tables are written and opened under bare relative
 * names, so a TempDir must exist before the first write_text.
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

std::vector<double> evaluate(const Potential& p, const std::vector<double>& x, double t) {
    std::vector<double> v(potential_nstate(p) * potential_nstate(p));
    potential_evaluate(p, v.data(), x.data(), x.size(), t);
    return v;
}

// Derivatives lie in one block of n * n elements per dimension. The block count comes from the
// potential and not from x.size(), so a point that is too short still yields a block for the
// coordinate it lacks.
std::vector<double> derivatives(const Potential& p, const std::vector<double>& x, double t) {
    const std::size_t n = potential_nstate(p);
    std::vector<double> d(potential_ndim(p) * n * n);
    std::vector<Dual> scratch;
    potential_derivatives(p, d.data(), x.data(), x.size(), t, scratch);
    return d;
}

// The bilinear function sampled by the table below; interpolation reproduces it everywhere, and the
// linear extension of the edge cells continues it outside the grid.
double bilinear(double x, double y, int e) { return 1.0 + e + (2.0 - e) * x - 3.0 * y + (0.5 + e) * x * y; }
// Partial derivatives of bilinear worked by hand; each is free of its own variable, hence the
// unnamed parameter. For e = 0 at (0.8, 1.1) they give 2 + 0.5 * 1.1 = 2.55 here and -3 + 0.5 *
// 0.8 = -2.6 below.
double bilinear_dx(double, double y, int e) { return (2.0 - e) + (0.5 + e) * y; }
double bilinear_dy(double x, double, int e) { return -3.0 + (0.5 + e) * x; }

// The header announces 9 rows of 6 numbers: two coordinates and four matrix elements, with the
// last coordinate varying fastest. std::to_string keeps six decimals, and the finest term, 0.5 *
// 0.5 * 0.25 = 0.0625, needs only four. The table is therefore exact, which the 1e-12 tolerance on
// interpolated values relies on.
std::string bilinear_table() {
    const double xs[3] = {-1.0, 0.5, 2.0};
    const double ys[3] = {0.0, 0.25, 1.5};
    std::string text = "9 6\n";
    for (double x : xs) {
        for (double y : ys) {
            text += std::to_string(x) + " " + std::to_string(y);
            for (int e = 0; e < 4; ++e) text += " " + std::to_string(bilinear(x, y, e));
            text += "\n";
        }
    }
    return text;
}

struct KindCase {
    const char* name;
    PotentialOptions options;
    std::vector<double> point;
    double t;
    std::vector<double> value;       // the potential matrix
    std::vector<double> derivative;  // dV_e/dx_l at l * nstate^2 + e
    // Zero demands exact equality, since EXPECT_NEAR accepts a difference equal to the bound.
    double tolerance;
};

TEST(Potential, ValuesAndDerivativesOfEveryKind) {
    TempDir dir(true);
    write_text("table.dat", bilinear_table());
    const double A = 0.01, B = 1.6, C = 0.005, D = 1.0;
    auto tully = [&](double x) {
        double v11 = x > 0 ? A * (1 - std::exp(-B * x)) : (x < 0 ? -A * (1 - std::exp(B * x)) : 0.0);
        double v12 = C * std::exp(-D * x * x);
        // At x = 0 the expected slope is exactly zero, although on both sides it tends to A * B =
        // 0.016.
        double d11 = x == 0 ? 0.0 : A * B * std::exp(-B * std::fabs(x));
        double d12 = -2 * D * x * C * std::exp(-D * x * x);
        return std::pair<std::vector<double>, std::vector<double>>{{v11, v12, v12, -v11}, {d11, d12, d12, -d11}};
    };
    // The bilinear table at (x, y): values and both derivatives of the four elements.
    auto table_case = [](const char* name, double x, double y) {
        KindCase c{name, FilePotentialOptions{"table.dat", 2}, {x, y}, 0.0, {}, std::vector<double>(8), 1e-12};
        for (int e = 0; e < 4; ++e) {
            c.value.push_back(bilinear(x, y, e));
            c.derivative[e] = bilinear_dx(x, y, e);
            c.derivative[4 + e] = bilinear_dy(x, y, e);
        }
        return c;
    };
    // The inside point falls in the cell x 0.5 to 2, y 0.25 to 1.5. The outside point is beyond
    // the last x and before the first y, so it tests an upper and a lower edge at once.
    const double fx = 0.8, fy = 1.1, ox = 3.5, oy = -0.75;  // inside and outside the grid
    // The vector must outlive the potentials built from it, because a harmonic potential views the
    // force constants in its options. Harmonic 2d gives 0.5 * 1 * 0.25 + 0.5 * 3 * 4 = 6.125, with
    // slopes k * x = 0.5 and -6. The first custom element is 0.25 * 2 = 0.5, with slopes 2 * 0.5 *
    // 2 = 2 and 0.25; capital R2 and T must mean the same as r2 and t.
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
        Potential p = potential_init(io, c.options);
        const std::vector<double> v = evaluate(p, c.point, c.t);
        ASSERT_EQ(v.size(), c.value.size());
        for (std::size_t e = 0; e < v.size(); ++e) EXPECT_NEAR(v[e], c.value[e], c.tolerance) << "element " << e;
        const std::vector<double> d = derivatives(p, c.point, c.t);
        ASSERT_EQ(d.size(), c.derivative.size());
        for (std::size_t e = 0; e < d.size(); ++e) EXPECT_NEAR(d[e], c.derivative[e], c.tolerance) << "derivative " << e;
    }
    EXPECT_EQ(io.out, "");
}

TEST(Potential, DerivativesMatchCentralDifferencesOfTheValues) {
    TempDir dir(true);
    write_text("table.dat", bilinear_table());
    StringIo io;
    // The points stay clear of kinks: (0.2, 0.9) is well inside one table cell and the Tully
    // points are away from x = 0, so both shifted points lie on one smooth piece.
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
            // The truncation error grows with h squared, about 1e-10, and the rounding error with
            // 1e-16 / h, about 1e-11; both stay well below the 1e-8 tolerance.
            const double h = 1e-5;
            std::vector<double> up = point, down = point;
            up[l] += h;
            down[l] -= h;
            const std::vector<double> vu = evaluate(p, up, 0.0), vd = evaluate(p, down, 0.0);
            for (std::size_t e = 0; e < ns2; ++e) {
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
    // The custom 3x3 matrix uses no coordinate at all yet must report four dimensions, so the
    // count comes from the options and not from the formulas. A harmonic potential has one
    // dimension per force constant.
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

TEST(Potential, BatchEvaluatesRowByRow) {
    StringIo io;
    Potential p = init(io, Tully1PotentialOptions{});
    Matrix points(3, 1);
    points(0, 0) = -2.0;
    points(1, 0) = 0.0;
    points(2, 0) = 0.7;
    // The output starts empty: the call must shape it to one row per point and nstate * nstate = 4
    // columns.
    Matrix out;
    potential_evaluate_batch(p, out, points, 0.0);
    ASSERT_EQ(out.rows, 3u);
    ASSERT_EQ(out.cols, 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<double> v = evaluate(p, {points(i, 0)}, 0.0);
        for (std::size_t e = 0; e < 4; ++e) EXPECT_EQ(out(i, e), v[e]);
    }
}

TEST(Potential, ShortPointsReadOnlyWhatTheyHold) {
    StringIo io;
    const PotentialOptions k = HarmonicPotentialOptions{{1.0, 4.0}};  // viewed: must outlive the potential
    Potential harmonic = potential_init(io, k);
    // The missing coordinate adds nothing: 0.5 * 1 * 2^2 = 2. With a second coordinate of 1, the
    // next check adds 0.5 * 4 * 1 = 2.
    EXPECT_EQ(evaluate(harmonic, {2.0}, 0.0)[0], 2.0);
    EXPECT_EQ(evaluate(harmonic, {2.0, 1.0, 7.0}, 0.0)[0], 4.0);  // extra coordinates are ignored
    Potential custom = init(io, CustomPotentialOptions{{{"r1 + 10*r2"}}, 2, false});
    EXPECT_EQ(evaluate(custom, {3.0}, 0.0)[0], 3.0);
    Potential tully = init(io, Tully1PotentialOptions{});
    // An empty point means x = 0, where the coupling is C * exp(0) = 0.005.
    EXPECT_EQ(evaluate(tully, {}, 0.0)[1], 0.005);
    TempDir dir(true);
    write_text("table.dat", bilinear_table());
    Potential table = init(io, FilePotentialOptions{"table.dat", 2});
    // The missing y reads as 0, the first y of the grid.
    const std::vector<double> v = evaluate(table, {0.8}, 0.0);
    for (int e = 0; e < 4; ++e) EXPECT_NEAR(v[e], bilinear(0.8, 0.0, e), 1e-12);
    const std::vector<double> d = derivatives(table, {0.8}, 0.0);
    for (int e = 0; e < 4; ++e) {
        EXPECT_NEAR(d[e], bilinear_dx(0.8, 0.0, e), 1e-12);
        EXPECT_EQ(d[4 + e], 0.0);  // the missing coordinate is a constant
    }
}

TEST(Potential, CustomMatrixFailures) {
    StringIo io;
    // Returns None when nothing was thrown, so a matrix that is accepted fails its comparison
    // below.
    auto error_of = [&](const CustomPotentialOptions& o) {
        try {
            init(io, o);
        } catch (const Failure& f) {
            return f.error;
        }
        return Error::None;
    };
    // Rows of lengths 2 and 1: rejected before any formula is compiled (the bad formula is never seen).
    EXPECT_EQ(error_of({{{"r1", "@@"}, {"r1"}}, 1, false}), Error::NonSquareMatrix);
    // r2 names a second coordinate while the options declare one dimension.
    EXPECT_EQ(error_of({{{"r1", "0"}, {"0", "r2"}}, 1, false}), Error::InitializationFailed);
    EXPECT_EQ(error_of({{{"r1", ""}, {"0", "r1"}}, 1, false}), Error::InitializationFailed);
    EXPECT_EQ(io.out, "");
}

// ------------------------------------------------------------------------------------------------ table files

Error table_error(const std::string& text, std::uint32_t ndim) {
    TempDir dir(true);
    write_text("t.dat", text);
    StringIo io;
    try {
        init(io, FilePotentialOptions{"t.dat", ndim});
    } catch (const Failure& f) {
        return f.error;
    }
    return Error::None;
}

TEST(PotentialTable, FailureRows) {
    // Long enough to be an error as the first line, yet as a data line it merely ends the reading:
    // accepted after a complete table, too few numbers before its end.
    const std::string long_line(65537, '1');
    struct Case {
        const char* name;
        std::string text;
        std::uint32_t ndim;
        Error error;
    };
    const Case cases[] = {
        {"valid", "2 3\n0 1 2\n1 3 4\n", 1, Error::None},
        {"empty file", "", 1, Error::EndOfStream},
        {"no line feed", "2 3", 1, Error::EndOfStream},
        {"first line too long", long_line + " 3\n", 1, Error::StreamTooLong},
        {"first line too long without line feed", long_line, 1, Error::StreamTooLong},
        {"no counts", " \t\r\n0 1 2\n", 1, Error::InvalidFormat},
        {"one count", "2\n0 1 2\n1 3 4\n", 1, Error::InvalidFormat},
        {"count not a number", "2x 3\n0 1 2\n1 3 4\n", 1, Error::InvalidCharacter},
        {"count with a fraction", "2.0 3\n", 1, Error::InvalidCharacter},
        {"count with a leading underscore", "_2 3\n", 1, Error::InvalidCharacter},
        {"count too large", "18446744073709551616 3\n", 1, Error::Overflow},
        {"negative count", "-2 3\n", 1, Error::Overflow},
        {"size not representable", "18446744073709551615 2\n", 1, Error::OutOfMemory},
        {"value not a number", "2 3\n0 1 2\n1 x 4\n", 1, Error::InvalidCharacter},
        {"tab inside a data line", "2 3\n0\t1 2\n1 3 4\n", 1, Error::InvalidCharacter},
        {"carriage returns", "2 3\r\n0 1 2\r\n1 3 4\r\n", 1, Error::InvalidCharacter},
        {"tabs and carriage return on line 1", "\t2\t3\r trailing words\n0 1 2\n1 3 4\n", 1, Error::None},
        {"counts with plus, underscores and minus zero", "+2 0_3 ignored\n0 1 2\n1 3 4\n", 1, Error::None},
        {"too many numbers", "2 3\n0 1 2\n1 3 4\n5\n", 1, Error::InvalidFormat},
        {"too few numbers", "2 3\n0 1 2\n1 3\n", 1, Error::InvalidFormat},
        {"no matrix element", "2 1\n0\n1\n", 1, Error::InvalidFormat},
        {"one point per dimension", "1 2\n0 1\n", 1, Error::InvalidFormat},
        {"rows not a power", "5 3\n0 0 1\n0 1 1\n1 0 1\n1 1 1\n2 2 2\n", 2, Error::InvalidFormat},
        {"grid not increasing", "3 2\n0 1\n2 1\n1 1\n", 1, Error::InvalidFormat},
        {"grid repeated", "2 2\n0 1\n0 1\n", 1, Error::InvalidFormat},
        {"second dimension not increasing", "4 3\n0 1 1\n0 1 1\n1 0 1\n1 1 1\n", 2, Error::InvalidFormat},
        {"long data line ends the table early", "2 3\n0 1 2\n" + long_line + "\n1 3 4\n", 1, Error::InvalidFormat},
        {"long data line after the table", "2 3\n0 1 2\n1 3 4\n" + long_line + "\n", 1, Error::None},
        {"zero dimensions, one row", "1 1\n5\n", 0, Error::None},
        {"zero dimensions, two rows", "2 1\n5\n6\n", 0, Error::InvalidFormat},
    };
    for (const Case& c : cases) {
        // Names are compared instead of enum values so that a mismatch prints readable text.
        EXPECT_EQ(error_name(table_error(c.text, c.ndim)), error_name(c.error)) << c.name;
    }
    TempDir dir(true);
    StringIo io;
    try {
        init(io, FilePotentialOptions{"missing.dat", 1});
        FAIL() << "a missing table must fail";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::FileNotFound);
    }
}

TEST(PotentialTable, LayoutAndNumberSyntaxDoNotChangeTheTable) {
    TempDir dir(true);
    StringIo io;
    const std::string reference = "3 3\n-1 0 1\n0 1 2\n2 4 -8\n";
    // Line breaks after the header carry no meaning, and each variant spells the same nine
    // numbers. In the last one 0x1p0 is 1, 0e5 is 0, 1_0e-1 is 10 * 0.1 = 1 and -8_0e-1 is -80 *
    // 0.1 = -8.
    const std::string variants[] = {
        "3 3\n-1 0 1 0 1 2 2 4 -8\n",                       // all on one line
        "3 3\n-1\n0 1 0   1\n\n2 2 4\n-8",                   // uneven, blank line, no final line feed
        "3 3\n  -1 +0 0x1p0 0e5 1_0e-1 0x2 2.0 4. -8_0e-1\n",  // signs, hex, exponents, underscores
    };
    write_text("ref.dat", reference);
    const Potential ref = init(io, FilePotentialOptions{"ref.dat", 1});
    for (const std::string& v : variants) {
        write_text("v.dat", v);
        const Potential p = init(io, FilePotentialOptions{"v.dat", 1});
        EXPECT_EQ(std::get<FilePotential>(p.kind).values, std::get<FilePotential>(ref.kind).values) << v;
    }
    write_text("special.dat", "2 2\n0 INF\n1 -Infinity\n");
    const Potential special = init(io, FilePotentialOptions{"special.dat", 1});
    // The numbers of the file are kept in order, coordinates included: index 1 is INF in the first
    // row, and index 3 below is NaN in the second.
    EXPECT_TRUE(std::isinf(std::get<FilePotential>(special.kind).values[1]));
    write_text("nan.dat", "2 2\n0 nan\n1 NaN\n");
    const Potential nan = init(io, FilePotentialOptions{"nan.dat", 1});
    EXPECT_TRUE(std::isnan(std::get<FilePotential>(nan.kind).values[3]));
    for (const char* bad : {"1__", "_1", "1e", "e1", ".", "0x", "1.2.3", "--1", "infinit", "1,5"}) {
        // Only the last number is malformed, so the failure can come from nothing else in the
        // table.
        write_text("bad.dat", std::string("2 2\n0 1\n1 ") + bad + "\n");
        EXPECT_THROW(init(io, FilePotentialOptions{"bad.dat", 1}), Failure) << bad;
    }
}

TEST(PotentialTable, OneDimensionalInterpolationAndExtension) {
    TempDir dir(true);
    StringIo io;
    write_text("t.dat", "3 2\n0 1\n1 3\n3 2\n");
    const Potential p = init(io, FilePotentialOptions{"t.dat", 1});
    struct Case {
        double x, v, dv;
    };
    // The slopes are (3 - 1) / 1 = 2 and (2 - 3) / 2 = -0.5. At the inner grid point 1.0 the
    // derivative is that of the cell to the right. Outside, x = -1 gives 1 - 2 * 1 = -1 and x = 5
    // gives 2 - 0.5 * 2 = 1.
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

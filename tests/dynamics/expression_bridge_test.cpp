#include "bridge/expression_bridge.h"

#include <cmath>
#include <limits>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vemo {
namespace {

using Handle = std::unique_ptr<ExpressionHandle, ExpressionDeleter>;

Handle compile(const std::string& text, std::uint64_t n) { return Handle(expression_compile(text.data(), text.size(), n)); }

TEST(ExpressionBridge, NamesAreCaseInsensitive) {
    Handle h = compile("R2*T + PI - Pi", 2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(expression_variable_count(h.get()), 2u);
    const double x[2] = {5.0, -1.5};
    EXPECT_DOUBLE_EQ(expression_evaluate(h.get(), x, 4.0), -6.0);
}

TEST(ExpressionBridge, NoCoordinatesReadsOnlyTheTime) {
    Handle h = compile("2*t + epsilon", 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(expression_variable_count(h.get()), 0u);
    EXPECT_EQ(expression_evaluate(h.get(), nullptr, 1.5), 3.0 + 1e-10);
    EXPECT_NEAR(expression_derivative(h.get(), nullptr, 0, 1.5), 2.0, 1e-7);
}

TEST(ExpressionBridge, ConstantsAreExact) {
    const double none[1] = {0.0};
    EXPECT_EQ(expression_evaluate(compile("pi", 0).get(), none, 0.0), M_PI);
    EXPECT_EQ(expression_evaluate(compile("epsilon", 0).get(), none, 0.0), 1e-10);  // the language's tolerance
    EXPECT_EQ(expression_evaluate(compile("-inf", 0).get(), none, 0.0), -std::numeric_limits<double>::infinity());
}

TEST(ExpressionBridge, FormulasThatDoNotCompileGiveNull) {
    for (const std::string& text : std::vector<std::string>{"", "   ", "r3", "r0", "x", "1 +", "(1", "foo(1)", "_pi", "_e",
                                   std::string("1\0+r1", 4)}) {
        EXPECT_EQ(compile(text, 2), nullptr) << "formula: " << text;
    }
    EXPECT_EQ(compile("r1", 0), nullptr);
}

// The formula language, case by case: the value at r1 = 0.5, r2 = -2, t = 3, or nullopt when the formula
// must not compile.
TEST(ExpressionBridge, FormulaLanguage) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const std::optional<double> rejected;
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        // = compares like ==; <> is !=.
        {"(r1 = 0.5) + 0.5*r1^2", 1.125},
        {"r1 = 1", 0.0},
        {"t = 3", 1.0},
        {"t = 4", 0.0},
        {"r1 == 0.5", 1.0},
        {"r1 = 0.5 + 1e-12", 0.0},
        // Comparison operators written with a blank inside.
        {"1 < = 2", 1.0},
        {"2 > = 3", 0.0},
        {"1 = = 1", 1.0},
        {"1 < > 2", 1.0},
        {"1 ! = 2", 1.0},
        {"1 =! 2", rejected},
        {"r1 <> 0.5", 0.0},
        {"r1 <> 1", 1.0},
        {"r1 != 1", 1.0},
        {"(r1 < 1) + (r1 <= 0.5) + (r1 > 0.5) + (r1 >= 0.5)", 3.0},
        {"1 + 1 = 2", 1.0},
        {"2 = 2 = 1", 1.0},
        // Logic: non-zero is true, results are 1 or 0; and binds tighter than or, both looser than the
        // comparisons.
        {"r1 > 0 and r2 > 0", 0.0},
        {"r1 > 0 or r2 > 0", 1.0},
        {"2 and 3", 1.0},
        {"1 or 0 and 0", 1.0},
        {"0 and 0 = 0", 0.0},
        {"r1 > 1 or r1 < 1", 1.0},
        {"(1 xor 1) + 2*(1 xor 0)", 2.0},
        {"(1 nand 1) + 2*(0 nand 1)", 2.0},
        {"(0 nor 0) + 2*(1 nor 0)", 1.0},
        {"(1 xnor 1) + 2*(0 xnor 1) + 4*(0 xnor 0)", 5.0},
        {"r1 & r2", 1.0},
        {"0 | 0", 0.0},
        {"not(r1 > 1) + 2*not(r2)", 1.0},
        {"mand(1, r1, r2 < 0) + 2*mand(1, 0, 1)", 1.0},
        {"mor(0, 0, r2) + 2*mor(0, 0)", 1.0},
        {"mand(r1) + mor(r1)", 2.0},
        {"true + true + false", 2.0},
        {"R1 AND T", 1.0},
        // Conditionals.
        {"r1 > 0 ? 3 : 4", 3.0},
        {"r1 < 0 ? 3 : r2 < 0 ? 5 : 6", 5.0},
        {"1 or 0 ? 7 : 8", 7.0},
        {"if(r1 > 0, 10, 20) + if(r1 < 0, 1, 2)", 12.0},
        {"if(r1, 1, 2) + 1", 2.0},
        // Implicit products bind like *.
        {"2r1", 1.0},
        {"2 r1", 1.0},
        {"3(r1 + 1)", 4.5},
        {"(r1 + 1)r2", -3.0},
        {"(r1 + 1)(r2 + 1)", -1.5},
        {"2r1^2", 0.5},
        {"1/2r1", 0.25},
        {"2pi", 2.0 * M_PI},
        {"2sin(r1)", 2.0 * std::sin(0.5)},
        {"2e1r1", 10.0},
        {"2R1", 1.0},
        {"2 3", rejected},
        // A name or a closing bracket before a number or a name, and a variable, a constant or a bracket
        // before a bracket, imply a product too.
        {"r1 r2", -1.0},
        {"r1 r2 t", -3.0},
        {"pi r1", M_PI / 2},
        {"r1 2", 1.0},
        {"(r1)2", 1.0},
        {"sin(r1)2", 2.0 * std::sin(0.5)},
        {"r1(2)", 1.0},
        {"pi(2)", 2.0 * M_PI},
        {"2$f00(1, 2, 3)", 2.0},
        // No product before the words true, false, if, shl, shr, not and the other operator words, nor
        // between a function call and a bracket: the two would be separate statements.
        {"0true", rejected},
        {"(0)true", rejected},
        {"r1 true", rejected},
        {"true(2)", rejected},
        {"2if(1, 2, 3)", rejected},
        {"2shl(1, 2)", rejected},
        {"2not(1)", rejected},
        {"abs(0)(1)", rejected},
        {"(abs(0)(1))", rejected},
        {"if(1, 2, 3)(4)", rejected},
        // All three kinds of brackets group alike; a pair must match.
        {"[r1 + 1] * {r2 - 1}", -4.5},
        {"2[r1]", 1.0},
        {"(r1]", rejected},
        {"sin[r1]", rejected},
        // Comments.
        {"r1 // half", 0.5},
        {"r1 # half", 0.5},
        {"r1 // first line\n + 1", 1.5},
        {"r1 /* a */ + /* b */ 1", 1.5},
        {"2/**/r1", 1.0},
        {"r1 /* open", rejected},
        {"# nothing else", rejected},
        // Arithmetic: ^ right-associative and above the signs.
        {"2^3^2", 512.0},
        {"-2^2", -4.0},
        {"2^-1", 0.5},
        {"-r1^2", -0.25},
        {"--r1", 0.5},
        {"2*-r1", -1.0},
        {"7 % 3", 1.0},
        {"-7.5 % 2", -1.5},
        {"r1 + 1;", 1.5},
        {"r1;;", rejected},
        {"(r1;)", rejected},
        // Number literals: the exponent must lie within -308 ... 308; a mantissa may still overflow.
        {"1e308", 1e308},
        {"1e309", rejected},
        {"1e-310", rejected},
        {"1e0400", rejected},
        {"10e308", inf},
        {"2e", rejected},
        {"2exp(0)", rejected},
        {"1e5e5", rejected},
        {"1.2.3", rejected},
        // Signs: + - and - + join to -, - - to +, and three in a row are rejected.
        {"-+-r1", 0.5},
        {"-----r1", -0.5},
        {"------r1", rejected},
        {"r1+++r1", rejected},
        // Functions.
        {"mul(2, r1, r2)", -2.0},
        {"sum(1, 2, 3)", 6.0},
        {"avg(1, 2, 3, 4)", 2.5},
        {"min(3, r1, 2) + max(1, 5)", 5.5},
        {"equal(1, 1 + 1e-12) + 2*equal(1, 1.001)", 1.0},
        {"equal(1e20, 1e20 + 1e9)", 1.0},
        {"not_equal(1, 1 + 1e-12) + 2*not_equal(1, 2) + 4*not_equal(3, 4)", 6.0},
        {"nequal(0, 1)", rejected},
        {"mod(5, 3) + mod(-7.5, 2)", 0.5},
        {"epsilon", 1e-10},
        {"deg2grad(90)", 100.0},
        {"grad2deg(100)", 90.0},
        {"deg2rad(180)", M_PI},
        {"rad2deg(pi)", 180.0},
        {"inrange(0, r1, 1) + 2*inrange(0, 1, 1) + 4*inrange(0, r2, 1)", 3.0},
        {"iclamp(0, r1, 1)", 0.0},  // from the middle to the lower bound
        {"iclamp(0, 0.25, 1)", 0.0},
        {"iclamp(0, 1.5, 2)", 2.0},
        {"iclamp(0, r2, 1)", -2.0},
        {"clamp(0, r1, 1) + clamp(0, -r1, 1)", 0.5},
        {"frac(-2.75)", -0.75},
        {"trunc(-2.7)", -2.0},
        {"roundn(1.2345678, 4)", 1.2346},
        {"roundn(-1.25, 1)", -1.3},
        {"roundn(1234.5, -2)", 1235.0},
        {"root(27, 3)", 3.0},
        {"root(-8, 3)", -2.0},
        {"root(-8, -3)", -0.5},
        {"root(-8, 0.5)", nan},
        {"root(-8, 2)", nan},
        {"logn(81, 3)", 4.0},
        {"shl(3, 2) + shr(12, 2)", 15.0},
        {"shl(3, 2.9)", 12.0},
        // A count that is NaN or out of the 32-bit range is the lowest 32-bit integer.
        {"shl(1, inf)", 0.0},
        {"shl(1, 0/0)", 0.0},
        {"shr(1, inf)", inf},
        {"inrange(0, 0/0, 1)", 1.0},
        {"sinc(0/0)", 1.0},
        {"sinc(1e-17)", 1.0},
        {"roundn(2.75, inf) + roundn(2.75, 0/0)", 6.0},
        {"roundn(-2.75, 1e300)", -3.0},
        {"hypot(0, 1e300)", inf},  // the square root of the sum of squares
        {"max(0, 0, 0/0, 1)", 0.0},  // four arguments pair as max(max(a, b), max(c, d))
        {"min(0, 0, 0/0, -1)", 0.0},
        {"max(1, 2, 3, 4, 0/0)", 4.0},
        {"max(1, 0/0)", 1.0},
        {"max(0/0, 1)", nan},
        {"max(0/0, 1, 2, 3, 4, 5)", nan},
        {"round(0.49999999999999994)", 1.0},
        {"round(-0.49999999999999994)", -1.0},
        {"not(0/0)", 0.0},
        // Signs of zero: abs keeps it, a sum of six or more arguments starts from +0.
        {"1/abs(-0)", -inf},
        {"1/sum(-0, -0)", -inf},
        {"1/sum(-0, -0, -0, -0, -0, -0)", inf},
        {"1/avg(-0, -0, -0, -0, -0, -0)", inf},
        // Integer powers, also of NaN.
        {"r1^-2", 4.0},
        {"(0/0)^0 + r1^0", 2.0},
        // The special functions $f00 ... $f99: three arguments up to $f47, four from $f48 on.
        {"$f00(1, 2, 3)", 1.0},
        {"$f47(0, 2, 3)", 3.0},
        {"$F48(1, 2, 3, 4)", 2.25},
        {"$f99(1, 2, 3, 4)", std::sin(2.0) + 3.0 * std::cos(4.0)},
        {"$f31(2, r1, 1)", 1.5},
        {"$f84(1, 2, 1, 3)", 13.0},
        {"$f98(1, 1 + 1e-12, 5, 6)", 5.0},
        {"$f00(1, 2)", rejected},
        {"$f48(1, 2, 3)", rejected},
        {"$f0(1, 2, 3)", rejected},
        {"sgn(-3) + 10*sgn(0) + 100*sgn(2)", 99.0},
        {"ncdf(0)", 0.5},
        {"ncdf(-1.5) + ncdf(1.5)", 1.0},
        {"sinc(0)", 1.0},
        {"sinc(r1)", std::sin(0.5) / 0.5},
        {"sec(0) + csc(pi/2) + cot(pi/4)", 3.0},
        {"erf(0) + erfc(0)", 1.0},
        {"floor(-1.5) + ceil(1.2)", 0.0},
        {"round(2.5) + round(-2.5) + round(0.4)", 0.0},
        {"pow(2, 10)", 1024.0},
        {"hypot(3, 4)", 5.0},
        {"atan2(1, 1) * 4", M_PI},
        {"log1p(0) + expm1(0)", 0.0},
        {"sqrt(16) + abs(-1)", 5.0},
        {"exp(0) + log(1) + log10(100) + log2(8)", 6.0},
        {"sinh(0) + cosh(0) + tanh(0) + asin(0) + acos(1) + atan(0)", 1.0},
        {"asinh(0) + acosh(1) + atanh(0) + sin(0) + cos(0) + tan(0)", 1.0},
        // Not part of the language.
        {"ln(1)", rejected},
        {"sign(1)", rejected},
        {"rint(1.5)", rejected},
        {"cbrt(27)", rejected},
        {"fmod(7.5, 2)", rejected},
        {"1, 2", rejected},
        {"!0", rejected},
        {"1 && 1", rejected},
        {"0 || 1", rejected},
        {"not r1", rejected},
        {"min()", rejected},
        {"atan2(1)", rejected},
        {"if(r1, 1)", rejected},
        // Nothing writes a variable; statements are not part of the language.
        {"r1 := 2", rejected},
        {"t := 1", rejected},
        {"r1 += 1", rejected},
        {"r1 -= 1", rejected},
        {"r1 *= 2", rejected},
        {"r1 /= 2", rejected},
        {"r1 %= 2", rejected},
        {"r1 <=> r2", rejected},
        {"swap(r1, r2)", rejected},
        {"var x := 1; x", rejected},
        {"for (var i := 0; i < 2; i += 1) { r1 }", rejected},
        {"while (r1 < 1) { r1 }", rejected},
        {"repeat r1 until (1)", rejected},
        {"if (r1 > 0) 1; else 2;", rejected},
        {"if (r1 > 0) 1 else 2", rejected},
        {"switch { case r1 > 0 : 1; default : 2; }", rejected},
        {"~(r1, r2)", rejected},
        {"r1; r2", rejected},
    };
    const double x[2] = {0.5, -2.0};
    for (const Case& c : cases) {
        Handle h = compile(c.text, 2);
        if (!c.value) {
            EXPECT_EQ(h, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(h, nullptr) << c.text;
        const double value = expression_evaluate(h.get(), x, 3.0);
        if (std::isnan(*c.value)) {
            EXPECT_TRUE(std::isnan(value)) << c.text << " is " << value;
        } else if (std::isinf(*c.value)) {
            EXPECT_EQ(value, *c.value) << c.text;
        } else {
            EXPECT_NEAR(value, *c.value, 1e-14 * std::max(1.0, std::fabs(*c.value))) << c.text;
        }
    }
}

TEST(ExpressionBridge, EqualityNeverWritesTheVariable) {
    Handle h = compile("(r1 = 0.5) + 0.5*r1^2", 1);
    ASSERT_NE(h, nullptr);
    const double half[1] = {0.5}, two[1] = {2.0};
    EXPECT_EQ(expression_evaluate(h.get(), half, 0.0), 1.125);
    EXPECT_EQ(expression_evaluate(h.get(), half, 0.0), 1.125);
    // Around 0.5 the comparison is 0: the force is that of 0.5 r1^2 alone.
    EXPECT_NEAR(expression_derivative(h.get(), half, 0, 0.0), 0.5, 1e-7);
    EXPECT_EQ(expression_evaluate(h.get(), two, 0.0), 2.0);
    EXPECT_EQ(expression_evaluate(h.get(), half, 0.0), 1.125);

    Handle time = compile("(t = 3) + t", 0);
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(expression_evaluate(time.get(), nullptr, 3.0), 4.0);
    EXPECT_EQ(expression_evaluate(time.get(), nullptr, 1.0), 1.0);
}

// Parts made only of constants are computed once at compilation; they give the values the same
// operations give on variables.
TEST(ExpressionBridge, ConstantPartsGiveTheValuesOfTheVariableForms) {
    const std::pair<const char*, const char*> pairs[] = {
        {"sin(0.7)*exp(-0.3)/7 + 0.7^2", "sin(r1)*exp(r2)/7 + r1^2"},
        {"0.7^2", "r1*r1"},
        {"0.7^3 + hypot(0.7, -0.3) + roundn(0.7, 1)", "r1^3 + hypot(r1, r2) + roundn(r1, 1)"},
        {"0.7 > 0 ? log(0.7) : 1", "r1 > 0 ? log(r1) : 1"},
        {"clamp(-0.3, 0.7, 1) - avg(0.7, -0.3, 2)", "clamp(r2, r1, 1) - avg(r1, r2, 2)"},
    };
    const double x[2] = {0.7, -0.3};
    for (const auto& [constant, variable] : pairs) {
        Handle c = compile(constant, 2), v = compile(variable, 2);
        ASSERT_NE(c, nullptr) << constant;
        ASSERT_NE(v, nullptr) << variable;
        EXPECT_EQ(expression_evaluate(c.get(), x, 0.0), expression_evaluate(v.get(), x, 0.0)) << variable;
    }
}

// Integer powers of anything but a constant are products in a fixed order, x^7 = (x^3)^2 * x and
// x^11 = (x * x^2) * x^8; a constant raised to a constant is the library's pow. Literals are read digit
// by digit: forty fraction digits of 0.5 give two units in the last place less.
TEST(ExpressionBridge, IntegerPowersAndLiteralsAreExact) {
    auto value = [](const std::string& text, double r1) {
        Handle h = compile(text, 1);
        const double x[1] = {r1};
        return h ? expression_evaluate(h.get(), x, 0.0) : std::nan("");
    };
    const double y = 1.1, y2 = y * y, y3 = y * y * y, y4 = y2 * y2, y8 = y4 * y4;
    EXPECT_EQ(value("r1^2", y), y2);
    EXPECT_EQ(value("r1^5", y), y4 * y);
    EXPECT_EQ(value("r1^7", y), y3 * y3 * y);
    EXPECT_EQ(value("r1^11", y), (y * y2) * y8);
    EXPECT_EQ(value("(r1 + 0)^7", y), y3 * y3 * y);
    EXPECT_EQ(value("pow(r1, -3)", y), 1.0 / y3);
    EXPECT_EQ(value("r1^61", y), std::pow(y, 61.0));
    EXPECT_EQ(value("1.1^7", 0.0), std::pow(1.1, 7.0));
    EXPECT_EQ(value("$f34(1, 1.1, 0)", 0.0), y4 * y);  // x*y^5 + z, a product even of constants
    EXPECT_EQ(value("0.5000000000000000000000000000000000000000", 0.0), 0x1.ffffffffffffep-2);
    EXPECT_EQ(value("0.1 + 2.5e-3", 0.0), 0.1 + 0.0025);
}

TEST(ExpressionBridge, DeepNestingFailsWithoutExhaustingTheStack) {
    auto nested = [](int depth) { return std::string(depth, '(') + "r1" + std::string(depth, ')'); };
    auto repeated = [](const std::string& piece, int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += piece;
        return s;
    };
    const double x[1] = {0.5};
    Handle fine = compile(nested(300), 1);
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(expression_evaluate(fine.get(), x, 0.0), 0.5);
    EXPECT_EQ(compile(nested(100000), 1), nullptr);
    EXPECT_EQ(compile(std::string(100000, '-') + "r1", 1), nullptr);
    // Chains of conditionals nest in their last branch; powers nest to the right.
    EXPECT_EQ(compile(repeated("1?0:", 150000) + "1", 1), nullptr);
    EXPECT_EQ(compile(repeated("r1?0:", 20000) + "1", 1), nullptr);
    EXPECT_EQ(compile("r1" + repeated("^r1", 20000), 1), nullptr);
    EXPECT_EQ(compile(repeated("sin(", 20000) + "r1" + repeated(")", 20000), 1), nullptr);
    EXPECT_EQ(compile(repeated("-(", 20000) + "r1" + repeated(")", 20000), 1), nullptr);
    EXPECT_EQ(compile(repeated("if(1, ", 20000) + "r1" + repeated(", 2)", 20000), 1), nullptr);
    Handle conditionals = compile(repeated("r1 > 1 ? 0 : ", 300) + "r1", 1);
    ASSERT_NE(conditionals, nullptr);
    EXPECT_EQ(expression_evaluate(conditionals.get(), x, 0.0), 0.5);
    // Long chains are not nesting.
    std::string chain = "r1";
    for (int i = 0; i < 100000; ++i) chain += " + r1";
    Handle sum = compile(chain, 1);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(expression_evaluate(sum.get(), x, 0.0), 50000.5);
    Handle products = compile("r1" + repeated(" (1)", 20000), 1);  // r1 (1) (1) ... is r1*(1)*(1)*...
    ASSERT_NE(products, nullptr);
    EXPECT_EQ(expression_evaluate(products.get(), x, 0.0), 0.5);
    Handle arguments = compile("max(" + repeated("r1, ", 20000) + "1)", 1);
    ASSERT_NE(arguments, nullptr);
    EXPECT_EQ(expression_evaluate(arguments.get(), x, 0.0), 1.0);
}

TEST(ExpressionBridge, DerivativeIsTheFourthOrderCentralDifference) {
    Handle square = compile("r1^2", 1);
    const double three[1] = {3.0};
    EXPECT_NEAR(expression_derivative(square.get(), three, 0, 0.0), 6.0, 1e-7);

    // The exact steps and constants: rebuild the difference from plain evaluations.
    Handle h = compile("sin(r1) * exp(r2) + r1 * t^2", 2);
    const double x[2] = {0.7, -0.3};
    const double t = 1.25;
    auto at = [&](double r1, double r2, double tt) {
        const double y[2] = {r1, r2};
        return expression_evaluate(h.get(), y, tt);
    };
    const double d0 = (8.0 * (at(0.7 + 1e-8, -0.3, t) - at(0.7 + -1e-8, -0.3, t)) - at(0.7 + 2e-8, -0.3, t) +
                       at(0.7 + -2e-8, -0.3, t)) /
                      1.2000000000000002e-7;
    const double dt = (8.0 * (at(0.7, -0.3, t + 1e-8) - at(0.7, -0.3, t + -1e-8)) - at(0.7, -0.3, t + 2e-8) +
                       at(0.7, -0.3, t + -2e-8)) /
                      1.2000000000000002e-7;
    EXPECT_EQ(expression_derivative(h.get(), x, 0, t), d0);
    EXPECT_EQ(expression_derivative(h.get(), x, 2, t), dt);  // k = N: the time
    EXPECT_NEAR(d0, std::cos(0.7) * std::exp(-0.3) + t * t, 1e-6);
    EXPECT_NEAR(dt, 2.0 * 0.7 * t, 1e-6);
    // The perturbed variable is restored: the same evaluation gives the same value.
    EXPECT_EQ(expression_evaluate(h.get(), x, t), at(0.7, -0.3, t));
}

TEST(ExpressionBridge, OutOfRangeDerivativeAndNullHandleReadNothing) {
    Handle h = compile("r1 + r2", 2);
    EXPECT_EQ(expression_derivative(h.get(), nullptr, 3, 0.0), 0.0);  // k = N + 1
    EXPECT_EQ(expression_derivative(nullptr, nullptr, 0, 0.0), 0.0);
    EXPECT_EQ(expression_evaluate(nullptr, nullptr, 1.0), 0.0);
    EXPECT_EQ(expression_variable_count(nullptr), 0u);
    expression_free(nullptr);
}

}  // namespace
}  // namespace vemo

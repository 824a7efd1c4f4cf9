#include "bridge/expression_bridge.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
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
    EXPECT_EQ(expression_evaluate(h.get(), nullptr, 1.5), 3.0 + std::numeric_limits<double>::epsilon());
    EXPECT_NEAR(expression_derivative(h.get(), nullptr, 0, 1.5), 2.0, 1e-7);
}

TEST(ExpressionBridge, ConstantsAreExact) {
    const double none[1] = {0.0};
    EXPECT_EQ(expression_evaluate(compile("pi", 0).get(), none, 0.0), M_PI);
    EXPECT_EQ(expression_evaluate(compile("epsilon", 0).get(), none, 0.0), std::numeric_limits<double>::epsilon());
    EXPECT_EQ(expression_evaluate(compile("-inf", 0).get(), none, 0.0), -std::numeric_limits<double>::infinity());
}

TEST(ExpressionBridge, FormulasThatDoNotCompileGiveNull) {
    for (const std::string& text : std::vector<std::string>{"", "   ", "r3", "r0", "x", "1 +", "(1", "foo(1)", "_pi", "_e", "r1 r2",
                                   std::string("1\0+r1", 4)}) {
        EXPECT_EQ(compile(text, 2), nullptr) << "formula: " << text;
    }
    EXPECT_EQ(compile("r1", 0), nullptr);
}

TEST(ExpressionBridge, CommonFunctionsCompile) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"sgn(-3) + 10*sgn(0) + 100*sgn(2)", 99.0},
        {"sec(0) + csc(pi/2) + cot(pi/4)", 3.0},
        {"erf(0) + erfc(0)", 1.0},
        {"floor(-1.5) + ceil(1.2)", 0.0},
        {"round(2.5) + round(-2.5) + round(0.4)", 0.0},
        {"trunc(-2.7)", -2.0},
        {"pow(2, 10)", 1024.0},
        {"hypot(3, 4)", 5.0},
        {"atan2(1, 1) * 4", M_PI},
        {"log1p(0) + expm1(0)", 0.0},
        {"clamp(0, r1, 1) + clamp(0, -r1, 1)", 0.75},
        {"if(r1 > 0, 10, 20) + if(r1 < 0, 1, 2)", 12.0},
        {"r1 > 0 ? 3 : 4", 3.0},
        {"7 % 3", 1.0},
        {"cbrt(27) + sqrt(16) + abs(-1)", 8.0},
        {"exp(0) + ln(1) + log(1) + log10(100) + log2(8)", 6.0},
        {"min(3, r1, 2) + max(1, 5)", 5.75},
        {"sinh(0) + cosh(0) + tanh(0) + asin(0) + acos(1) + atan(0)", 1.0},
        {"2^3^2", 512.0},
        {"!0 + !5", 1.0},
        {"fmod(7.5, 2)", 1.5},
    };
    const double x[1] = {0.75};
    for (const Case& c : cases) {
        Handle h = compile(c.text, 1);
        ASSERT_NE(h, nullptr) << c.text;
        EXPECT_NEAR(expression_evaluate(h.get(), x, 0.0), c.expected, 1e-14) << c.text;
    }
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

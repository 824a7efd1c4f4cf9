// Feeds arbitrary bytes to the formula compiler: the first byte gives the variable count N (its value
// modulo 16, so that the digits 0 ... 9 stand for themselves), the other bytes are the formula text,
// passed where the fuzzer keeps them, without a terminator. Every text must compile to a handle or
// yield null, never crash, hang, exhaust the stack or read outside the text. A handle is evaluated
// at points of ordinary and awkward coordinates and times (zeros of both signs, negative, huge,
// subnormal, NaN and infinite values), from coordinates in an array of exactly N doubles (none at
// all for N = 0), and differentiated by every variable; then:
// - an evaluation depends only on its arguments: the same point gives the same value after other
//   points and after derivatives, which restore the variable they perturb;
// - a derivative is the fourth-order central difference of plain evaluations at the perturbed point;
// - the derivative by a variable beyond t (k = N + 1) is 0, and the handle has N variables.
// "The same value" is the same bits, or NaN for both.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bridge/expression_bridge.h"

namespace {

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

bool same(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// A point: the value of coordinate i is values[(i + shift) % size], and the time.
struct Point {
    std::vector<double> values;
    std::size_t shift;
    double t;
};

const std::vector<Point>& points() {
    static const std::vector<Point> all = {
        {{0.0}, 0, 0.0},
        {{-0.0}, 0, -0.0},
        {{0.5, -2.0, 3.25, 1.5, -0.75}, 0, 3.0},
        {{-1.0, -3.5, -0.25}, 0, -1.0},
        {{1e308, -1e308, 1.7976931348623157e308}, 0, 1e300},
        {{5e-324, -2.2e-308, 1e-310}, 0, 1e-310},
        {{nan}, 0, nan},
        {{inf, -inf}, 0, inf},
        {{1.0, 0.0, -inf, nan, 2.0, -1e308, 0.5}, 3, -inf},
        {{2.0, 1.0, 0.0, -1.0}, 1, 0.5},
    };
    return all;
}

// The coordinates of a point, in an array of exactly n doubles (null for n = 0), so that a read beyond
// them is caught.
std::unique_ptr<double[]> coordinates_of(const Point& p, std::size_t n) {
    if (n == 0) return nullptr;
    std::unique_ptr<double[]> x(new double[n]);
    for (std::size_t i = 0; i < n; ++i) x[i] = p.values[(i + p.shift) % p.values.size()];
    return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t n = data[0] % 16;
    const char* text = reinterpret_cast<const char*>(data + 1);
    std::unique_ptr<vemo::ExpressionHandle, vemo::ExpressionDeleter> handle(vemo::expression_compile(text, size - 1, n));
    if (!handle) return 0;
    vemo::ExpressionHandle* h = handle.get();
    if (vemo::expression_variable_count(h) != n) violated("the handle's variable count is not the count compiled with");

    std::vector<double> first_values;
    for (const Point& p : points()) {
        const std::unique_ptr<double[]> x = coordinates_of(p, n);
        const double value = vemo::expression_evaluate(h, x.get(), p.t);
        first_values.push_back(value);
        for (std::size_t k = 0; k <= n; ++k) {
            const double d = vemo::expression_derivative(h, x.get(), k, p.t);
            // The same difference from plain evaluations at copies of the point.
            const std::unique_ptr<double[]> y = coordinates_of(p, n);
            double t = p.t;
            double& variable = k < n ? y[k] : t;
            const double v = variable;
            auto at = [&](double shifted) {
                variable = shifted;
                return vemo::expression_evaluate(h, y.get(), t);
            };
            const double f_p2 = at(v + 2e-8);
            const double f_p1 = at(v + 1e-8);
            const double f_m1 = at(v + -1e-8);
            const double f_m2 = at(v + -2e-8);
            const double expected = (8.0 * (f_p1 - f_m1) - f_p2 + f_m2) / 1.2000000000000002e-7;
            if (!same(d, expected)) {
                violated("the derivative by variable " + std::to_string(k) + " is not the difference of evaluations");
            }
            if (!same(vemo::expression_evaluate(h, x.get(), p.t), value)) {
                violated("an evaluation after a derivative gives another value");
            }
        }
        if (vemo::expression_derivative(h, x.get(), n + 1, p.t) != 0.0) violated("a derivative beyond t is not 0");
    }
    // Once more, after all the others: each point gives its first value.
    for (std::size_t i = 0; i < points().size(); ++i) {
        const std::unique_ptr<double[]> x = coordinates_of(points()[i], n);
        if (!same(vemo::expression_evaluate(h, x.get(), points()[i].t), first_values[i])) {
            violated("point " + std::to_string(i) + " gives another value after the other points");
        }
    }
    return 0;
}

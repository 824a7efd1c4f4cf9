#include "bridge/expression_bridge.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <muParser.h>

namespace vemo {

struct ExpressionHandle {
    mu::Parser parser;
    std::vector<double> coordinates;  // bound to r1 ... rN
    double t = 0.0;                   // bound to t
};

namespace {

// The functions a user of formula languages expects beyond muParser's own set.
double fn_sgn(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }
double fn_sec(double x) { return 1.0 / std::cos(x); }
double fn_csc(double x) { return 1.0 / std::sin(x); }
double fn_cot(double x) { return 1.0 / std::tan(x); }
double fn_erf(double x) { return std::erf(x); }
double fn_erfc(double x) { return std::erfc(x); }
double fn_floor(double x) { return std::floor(x); }
double fn_ceil(double x) { return std::ceil(x); }
double fn_round(double x) { return std::round(x); }
double fn_trunc(double x) { return std::trunc(x); }
double fn_frac(double x) { return x - std::trunc(x); }
double fn_cbrt(double x) { return std::cbrt(x); }
double fn_log1p(double x) { return std::log1p(x); }
double fn_expm1(double x) { return std::expm1(x); }
double fn_sinc(double x) { return x == 0.0 ? 1.0 : std::sin(x) / x; }
double fn_deg2rad(double x) { return x * (M_PI / 180.0); }
double fn_rad2deg(double x) { return x * (180.0 / M_PI); }
double fn_not(double x) { return x == 0.0 ? 1.0 : 0.0; }
double fn_ncdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
double fn_pow(double x, double y) { return std::pow(x, y); }
double fn_hypot(double x, double y) { return std::hypot(x, y); }
double fn_fmod(double x, double y) { return std::fmod(x, y); }
double fn_logn(double x, double n) { return std::log(x) / std::log(n); }
double fn_root(double x, double n) { return std::pow(x, 1.0 / n); }
double fn_roundn(double x, double n) {
    double scale = std::pow(10.0, std::trunc(n));
    return std::round(x * scale) / scale;
}
double fn_if(double c, double a, double b) { return c != 0.0 ? a : b; }
double fn_clamp(double lo, double x, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

void define_functions(mu::Parser& p) {
    p.DefineFun("sgn", fn_sgn);
    p.DefineFun("sec", fn_sec);
    p.DefineFun("csc", fn_csc);
    p.DefineFun("cot", fn_cot);
    p.DefineFun("erf", fn_erf);
    p.DefineFun("erfc", fn_erfc);
    p.DefineFun("floor", fn_floor);
    p.DefineFun("ceil", fn_ceil);
    p.DefineFun("round", fn_round);
    p.DefineFun("trunc", fn_trunc);
    p.DefineFun("frac", fn_frac);
    p.DefineFun("cbrt", fn_cbrt);
    p.DefineFun("log1p", fn_log1p);
    p.DefineFun("expm1", fn_expm1);
    p.DefineFun("sinc", fn_sinc);
    p.DefineFun("deg2rad", fn_deg2rad);
    p.DefineFun("rad2deg", fn_rad2deg);
    p.DefineFun("not", fn_not);
    p.DefineFun("ncdf", fn_ncdf);
    p.DefineFun("pow", fn_pow);
    p.DefineFun("hypot", fn_hypot);
    p.DefineFun("fmod", fn_fmod);
    p.DefineFun("logn", fn_logn);
    p.DefineFun("root", fn_root);
    p.DefineFun("roundn", fn_roundn);
    p.DefineFun("if", fn_if);
    p.DefineFun("clamp", fn_clamp);
    p.DefineOprt("%", fn_fmod, mu::prMUL_DIV, mu::oaLEFT, true);
    p.DefineInfixOprt("!", fn_not);
}

}  // namespace

ExpressionHandle* expression_compile(const char* text, std::size_t length, std::uint64_t n) {
    ExpressionHandle* handle = nullptr;
    try {
        std::string formula(text, length);
        // A zero byte would end the text inside the library and hide what follows it.
        if (formula.find('\0') != std::string::npos) return nullptr;
        for (char& c : formula) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        handle = new ExpressionHandle;
        handle->coordinates.assign(n, 0.0);
        mu::Parser& p = handle->parser;
        p.ClearConst();
        for (std::uint64_t i = 0; i < n; ++i) p.DefineVar("r" + std::to_string(i + 1), &handle->coordinates[i]);
        p.DefineVar("t", &handle->t);
        p.DefineConst("pi", M_PI);
        p.DefineConst("epsilon", std::numeric_limits<double>::epsilon());
        p.DefineConst("inf", std::numeric_limits<double>::infinity());
        define_functions(p);
        p.SetExpr(formula);
        // The library parses on the first evaluation; run it now so that every error shows here.
        p.Eval();
        return handle;
    } catch (...) {
        delete handle;
        return nullptr;
    }
}

void expression_free(ExpressionHandle* handle) { delete handle; }

double expression_evaluate(ExpressionHandle* handle, const double* coordinates, double t) {
    if (handle == nullptr) return 0.0;
    std::size_t n = handle->coordinates.size();
    for (std::size_t i = 0; i < n; ++i) handle->coordinates[i] = coordinates[i];
    handle->t = t;
    return handle->parser.Eval();
}

double expression_derivative(ExpressionHandle* handle, const double* coordinates, std::uint64_t k, double t) {
    if (handle == nullptr || k > handle->coordinates.size()) return 0.0;
    std::size_t n = handle->coordinates.size();
    for (std::size_t i = 0; i < n; ++i) handle->coordinates[i] = coordinates[i];
    handle->t = t;
    double& variable = k == n ? handle->t : handle->coordinates[k];
    const double v = variable;
    const mu::Parser& p = handle->parser;
    variable = v + 2e-8;
    const double f_p2 = p.Eval();
    variable = v + 1e-8;
    const double f_p1 = p.Eval();
    variable = v + -1e-8;
    const double f_m1 = p.Eval();
    variable = v + -2e-8;
    const double f_m2 = p.Eval();
    variable = v;
    return (8.0 * (f_p1 - f_m1) - f_p2 + f_m2) / 1.2000000000000002e-7;
}

std::uint64_t expression_variable_count(const ExpressionHandle* handle) {
    return handle == nullptr ? 0 : handle->coordinates.size();
}

}  // namespace vemo

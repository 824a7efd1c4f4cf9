#pragma once
// The formula bridge: one compiled formula of a custom potential over the variables r1 ... rN and t,
// behind an opaque handle. Only plain pointers, counts and doubles cross this interface, so the formula
// library stays inside expression_bridge.cpp.
//
// Names are case-insensitive (R1 is r1, T is t, PI is pi). Besides the variables a formula may use the
// constants pi, epsilon and inf, the operators + - * / ^ (power), unary minus, the comparisons
// < <= > >= == !=, the logical && ||, the ternary c ? a : b, and the functions
//   sin cos tan asin acos atan sinh cosh tanh asinh acosh atanh
//   exp log (natural) ln log2 log10 log1p expm1 sqrt cbrt abs sgn sign sec csc cot
//   erf erfc floor ceil round (half away from zero) trunc frac
//   sinc deg2rad rad2deg ncdf not, pow(a,b) hypot(a,b) atan2(y,x) fmod(a,b) logn(x,n) root(x,n)
//   roundn(x,n) min(...) max(...) sum(...) avg(...) clamp(lo,x,hi), the modulus a % b, logical !x
//   if(c,a,b) (a when c is non-zero, else b).
// Any other name makes the compilation fail.

#include <cstddef>
#include <cstdint>

namespace vemo {

struct ExpressionHandle;

// Compiles `length` bytes of `text` (no terminator needed) with the variables r1 ... r`n` and t.
// Returns null on any failure (syntax error, empty text, unknown name); nothing is printed.
ExpressionHandle* expression_compile(const char* text, std::size_t length, std::uint64_t n);

// Destroys a handle; null is ignored.
void expression_free(ExpressionHandle* handle);

// Copies the handle's n coordinates from `coordinates` (nothing is read when n = 0), stores t and
// returns the formula's value. A null handle yields 0.0.
double expression_evaluate(ExpressionHandle* handle, const double* coordinates, double t);

// Fourth-order central difference (step 1e-8) with respect to coordinate k (0-based), or to t when
// k = n. A null handle or k > n yields 0.0 and reads nothing.
double expression_derivative(ExpressionHandle* handle, const double* coordinates, std::uint64_t k, double t);

// The handle's variable count n; 0 for a null handle.
std::uint64_t expression_variable_count(const ExpressionHandle* handle);

// Frees a handle held in a std::unique_ptr.
struct ExpressionDeleter {
    void operator()(ExpressionHandle* handle) const { expression_free(handle); }
};

}  // namespace vemo

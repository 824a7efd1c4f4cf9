#pragma once
// The formula bridge: one compiled formula of a custom potential over the variables r1 ... rN and t,
// behind an opaque handle. Only plain pointers, counts and doubles cross this interface; the compiler
// and its evaluator stay inside expression_bridge.cpp.
//
// The language (names case-insensitive: R1 is r1, T is t, PI is pi):
//   constants pi, epsilon (1e-10, the tolerance of equal), inf, true (1), false (0); numbers 2, 2.5,
//     .5, 1., 1e-3, read digit by digit (an exponent outside -308 ... 308 fails to compile)
//   + - * / % (remainder of fmod) ^ (power, right-associative, above the signs: -2^2 is -4); x^n for
//     an integer constant n, |n| <= 60, is a fixed sequence of products (1 over it for n < 0), a
//     constant raised to a constant the library's pow
//   comparisons = == <> != < <= > >= (= compares; results 1 or 0), also with a blank inside (< =)
//   logic (non-zero and NaN are true, results 1 or 0): and nand & bind tighter than or nor xor xnor |,
//     both looser than the comparisons; not(x), mand(...), mor(...)
//   c ? a : b and if(c, a, b): only the chosen branch is evaluated
//   implicit products bind like *: between a number and a name or an opening bracket, a name or a
//     closing bracket and a number or a name, and a variable, a constant or a bracketed part and an
//     opening bracket (2r1, r1 r2, (r1 + 1)2, r1(2), (a)(b)); never next to true, false, if, shl, shr,
//     not and the other operator words, nor between a function call and a bracket
//   brackets ( ) [ ] { } group alike; a function's arguments are in ( )
//   comments // and # to the end of the line, /* ... */; one closing ; is allowed
//   functions abs (keeps the sign of a zero) acos acosh asin asinh atan atanh ceil cos cosh cot csc
//     deg2grad deg2rad erf erfc exp expm1 floor frac grad2deg log (natural) log10 log1p log2 ncdf
//     rad2deg round (floor(x + 0.5), ceil(x - 0.5) below 0) sec sgn sin sinc (1 where |x| < 2.2e-16
//     and at NaN) sinh sqrt tan tanh trunc; atan2(y, x) equal(a, b) not_equal(a, b) (relative to
//     max(1, |a|, |b|) with tolerance 1e-10) hypot (sqrt(a*a + b*b)) logn(x, n) mod(x, y) pow
//     root(x, n) (the negative real root of a negative x for an odd integer n, else NaN) roundn(x, n)
//     (n decimal places, n floored and held to 0 ... 16, NaN and inf count as 0) shl(x, n) shr(x, n)
//     (x times or over 2^n, n truncated; NaN and counts outside the 32-bit range count as -2^31);
//     clamp(lo, x, hi), iclamp(lo, x, hi) (x inside moves to the nearer bound, to lo from the middle),
//     inrange(lo, x, hi) (1 unless x < lo or x > hi); avg max min mul sum of one or more arguments
//     (four arguments pair, max(max(a, b), max(c, d)); a sum of six or more starts from +0);
//     $f00 ... $f47 of three and $f48 ... $f99 of four arguments, the library's special functions
//     ($f00(x, y, z) is (x + y)/z, $f99(x, y, z, w) is x sin(y) + z cos(w)).
// Any other name or form fails to compile: nothing can assign (:=, +=, ...), and statements (if-then-
// else statements, switch, loops, variable definitions, ~(...), null, sequences with or without ;, as
// in 2if(c, a, b) or abs(x)(y)) are not part of it. Brackets, signs, powers, conditionals and function
// arguments nested deeper than 400 levels fail as well.

#include <cstddef>
#include <cstdint>

namespace vemo {

struct ExpressionHandle;

// Compiles `length` bytes of `text` (no terminator needed) with the variables r1 ... r`n` and t.
// Returns null on any failure (syntax error, empty text, unknown name); nothing is printed.
ExpressionHandle* expression_compile(const char* text, std::size_t length, std::uint64_t n);

// Destroys a handle; null is ignored.
void expression_free(ExpressionHandle* handle);

// The formula's value at the handle's n coordinates `coordinates` (read where they are; nothing is read
// when n = 0) and the time t. A null handle yields 0.0.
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

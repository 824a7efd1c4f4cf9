#pragma once
// The formula bridge: one compiled formula of a custom potential over the variables r1 ... rN and t,
// behind an opaque handle. Only plain pointers, counts and doubles cross this interface; the compiler
// and its evaluator stay inside expression_bridge.cpp.
//
// The language (names case-insensitive: R1 is r1, T is t, PI is pi):
//   constants pi epsilon inf true (1) false (0); numbers 2, 2.5, .5, 1e-3
//   + - * / % (remainder of fmod) ^ (power, right-associative, above the signs: -2^2 is -4)
//   comparisons = == <> != < <= > >= (= compares; results 1 or 0)
//   logic (non-zero is true, results 1 or 0): and nand & bind tighter than or nor xor xnor |, both
//     looser than the comparisons; not(x), mand(...), mor(...)
//   c ? a : b and if(c, a, b): only the chosen branch is evaluated
//   implicit products bind like *: after a number or a closing bracket comes a name or an opening
//     bracket (2r1, 3(r1 + 1), (r1 + 1)r2, 2r1^2 is 2*r1^2)
//   brackets ( ) [ ] { } group alike; a function's arguments are in ( )
//   comments // and # to the end of the line, /* ... */; one closing ; is allowed
//   functions abs acos acosh asin asinh atan atanh ceil cos cosh cot csc deg2grad deg2rad erf erfc exp
//     expm1 floor frac grad2deg log (natural) log10 log1p log2 ncdf rad2deg round (halves away from
//     zero) sec sgn sin sinc sinh sqrt tan tanh trunc, atan2(y, x) equal(a, b) nequal(a, b) (also
//     not_equal; both relative to max(1, |a|, |b|) with tolerance 1e-10) hypot logn(x, n) pow root(x, n)
//     roundn(x, n) (n decimal places, 0 ... 16) shl(x, n) shr(x, n) (x times or over 2^trunc(n)),
//     clamp(lo, x, hi) iclamp(lo, x, hi) inrange(lo, x, hi), and avg max min mul sum of one or more
//     arguments.
// Any other name or form fails to compile: nothing can assign (:=, +=, ...), and statements (if-then-
// else statements, switch, loops, variable definitions, ~(...), sequences with ;) are not part of it.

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

#pragma once
// Gaussian 94 basis files as the integral bridge reads them: the text is walked line by line exactly as
// the integral library's own reader walks it (comment lines "!", blocks of an element line, shell lines
// "LABEL COUNT SCALE" with COUNT primitive lines "EXPONENT COEFFICIENT" (two coefficients, s then p,
// for SP), "****" between blocks, numbers with a Fortran D exponent), and every number is converted as
// that reader converts it, so a file it reads gives the same shells. A line ending in a carriage
// return is read without it: a file with CRLF line ends is the same file with LF line ends.
//
// What the library's reader would take without complaint and turn into wrong integrals, or stop the
// process on, is checked here, before any shell exists: each such fault ends with its message naming
// the file, the line and the element, and InvalidFormat.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// The exponents the integrals take. Measured on shells of one primitive of every angular momentum the
// integral library computes (0 to 5): the overlap, kinetic energy and nuclear attraction at the centre
// against their analytic values, the electron repulsion on one centre against the square root of the
// exponent times its value for an exponent of 1, and the integrals of two centres and the first
// derivatives of the repulsion against an engine that screens nothing. All agree to 1e-12 from 1e-14
// up to 1e24; below, the library's screening drops the repulsion of s shells (at precision 1e-14), and
// above, the fourth power of the normalisation of an h shell (the exponent to the 13/4) leaves double
// precision. The range keeps two decades from the lower edge and four from the upper one.
inline constexpr double kSmallestExponent = 1e-12;
inline constexpr double kLargestExponent = 1e20;

// One contracted shell as the file gives it.
struct BasisFileShell {
    char label = 'S';  // the angular-momentum letter as written; an SP shell becomes an S and a P shell
    std::size_t line = 0;  // 1-based line of the shell line
    std::vector<double> exponents;
    std::vector<double> coefficients;  // as written, one per exponent
};

// The block of one element, in file order.
struct BasisFileElement {
    std::string symbol;  // as written (the library matches it to an element without regard to case)
    std::size_t line = 0;  // 1-based line of the element line
    std::vector<BasisFileShell> shells;
};

// Whether two element symbols are one element: equal without regard to case, as the library's readers
// match them.
bool same_symbol(std::string_view a, std::string_view b);

// Writes "BASIS FILE '<path>' LINE <line>: <what>" as an error log line (the form of every fault of a
// basis file, also those found after reading).
void log_basis_file_fault(std::string_view path, std::size_t line, std::string_view what);

// Reads the text of the basis file at `path` (the path only names the file in messages).
//
// Checked faults, each "BASIS FILE '<path>' LINE <n>: ..." on standard error and InvalidFormat:
//   a shell line without a primitive count, or whose count is not a whole number ("3.7");
//   a shell label that is not S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U or V (in either case);
//   a scale factor other than 1 (the integrals would ignore it);
//   a shell with no primitives ("S 0 1.00"), and a block ("****") or a file that ends before the
//     primitives a shell line announces;
//   an exponent that is not a finite number greater than 0 (a text that is not wholly a number, such
//     as "0.15abc", included), or one outside kSmallestExponent ... kLargestExponent;
//   a contraction coefficient that is missing or not wholly a number, and a shell (or the s or p part
//     of an SP shell) whose coefficients are all zero;
//   an element whose block appears twice in the file (the library would merge both blocks).
// A file without any element block (an empty file, /dev/null) fails with
// "BASIS FILE '<path>' HAS NO ELEMENT BLOCK" and InvalidFormat. (An unknown element symbol and the
// normalisation of a shell are the bridge's to check when it makes the shells.)
std::vector<BasisFileElement> read_basis_file_text(std::string_view text, std::string_view path);

}  // namespace vemo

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

// One contracted shell as the file gives it.
struct BasisFileShell {
    char label = 'S';  // the angular-momentum letter as written; an SP shell becomes an S and a P shell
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

// Reads the text of the basis file at `path` (the path only names the file in messages).
//
// Checked faults, each "BASIS FILE '<path>' LINE <n>: ..." on standard error and InvalidFormat:
//   a shell with no primitives ("S 0 1.00");
//   an exponent that is not a finite number greater than 0 (text the number reader cannot read
//     included, which the library reads as 0);
//   a contraction coefficient that is missing or cannot be read;
//   an element whose block appears twice in the file (the library would merge both blocks).
// Faults that the library's reader reports itself, or that would stop it with an assertion, end as
// they end there, with LibraryFailure and its message: a shell line without a primitive count, a shell
// label of more than one letter other than SP, a file that ends inside a shell. (An unknown element
// symbol and an unknown or too high angular-momentum letter are the bridge's to report when it makes
// the shells.)
std::vector<BasisFileElement> read_basis_file_text(std::string_view text, std::string_view path);

}  // namespace vemo

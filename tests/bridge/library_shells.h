#pragma once
// The integral library's side of the basis-file comparisons (unit test and fuzz target): the shells
// of the bridge's reader made as the library's Gaussian 94 reader makes them, the library's own reading
// of a file, and shell equality that also holds for NaN coefficients.

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

// The library's headers trip two of GCC's analyses (see integral_bridge.cpp); keep them out of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include <libint2/basis.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "bridge/basis_file.h"

namespace vemo::testing {

using ElementShells = std::vector<std::vector<libint2::Shell>>;

// The atomic number of a symbol in the library's table, without regard to case; nothing when unknown.
inline std::optional<int> library_element(const std::string& symbol) {
    for (const auto& e : libint2::chemistry::get_element_info()) {
        const std::string name = e.symbol;
        if (name.size() != symbol.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size(); ++i)
            same = same && std::tolower(static_cast<unsigned char>(name[i])) ==
                               std::tolower(static_cast<unsigned char>(symbol[i]));
        if (same) return e.Z;
    }
    return std::nullopt;
}

// Indexed by atomic number like the library's reading (118 entries); nothing when a symbol or shell
// label is one the library does not know, an element is beyond its table or l is above 15.
inline std::optional<ElementShells> library_shells_of(const std::vector<BasisFileElement>& elements) {
    ElementShells shells(118);
    for (const BasisFileElement& element : elements) {
        const std::optional<int> z = library_element(element.symbol);
        if (!z || *z >= 118) return std::nullopt;
        for (const BasisFileShell& shell : element.shells) {
            unsigned short l = 0;
            try {
                l = libint2::Shell::am_symbol_to_l(shell.label);
            } catch (const char*) {
                return std::nullopt;
            }
            if (l > 15) return std::nullopt;
            shells[static_cast<std::size_t>(*z)].push_back(libint2::Shell{
                libint2::svector<double>(shell.exponents.begin(), shell.exponents.end()),
                {{l, l > 1, libint2::svector<double>(shell.coefficients.begin(), shell.coefficients.end())}},
                {{0.0, 0.0, 0.0}}});
        }
    }
    return shells;
}

// The library's own reading of a file: d shells spherical, POSIX numbers.
inline ElementShells library_read(const std::string& path) {
    return libint2::BasisSet::read_g94_basis_library(path, false, true, "POSIX");
}

template <class Values>
bool same_bits(const Values& a, const Values& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

inline bool same_shells(const ElementShells& a, const ElementShells& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t z = 0; z < a.size(); ++z) {
        if (a[z].size() != b[z].size()) return false;
        for (std::size_t s = 0; s < a[z].size(); ++s) {
            const libint2::Shell& x = a[z][s];
            const libint2::Shell& y = b[z][s];
            if (!same_bits(x.alpha, y.alpha) || x.contr.size() != 1 || y.contr.size() != 1) return false;
            if (x.contr[0].l != y.contr[0].l || x.contr[0].pure != y.contr[0].pure) return false;
            if (!same_bits(x.contr[0].coeff, y.contr[0].coeff)) return false;
        }
    }
    return true;
}

}  // namespace vemo::testing

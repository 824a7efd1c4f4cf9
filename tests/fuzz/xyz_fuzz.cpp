// Feeds arbitrary bytes to the .xyz reader: every text must end in a molecule or in a Failure of the
// reader's errors, never in a crash, a hang or an out-of-bounds access. A text the reader accepts goes
// on to the integral library, which reads the same file with its own reader; that reader must see the
// same molecule: as many atoms, the same symbols (or a symbol it does not know, which ends the run
// with its message) and the same coordinates up to the two readers' Angstrom-to-bohr factors.

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <libint2/atom.h>

#include "core/error.h"
#include "system/molecule.h"

namespace {

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

bool is_reader_error(vemo::Error e) {
    return e == vemo::Error::InvalidCharacter || e == vemo::Error::Overflow || e == vemo::Error::InvalidFormat ||
           e == vemo::Error::OutOfMemory;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// The atomic number of a symbol in the library's table, or -1.
int element_of(std::string_view symbol) {
    for (const auto& e : libint2::chemistry::get_element_info()) {
        if (same_letters(e.symbol, symbol)) return e.Z;
    }
    return -1;
}

// The library's value of a coordinate that the system's reader holds as `bohr`: the same Angstrom
// value times 1/0.529177210903 instead of 1.8897261259077824, to rounding.
bool same_coordinate(double bohr, double library) {
    const double expected = bohr * ((1.0 / 0.529177210903) / vemo::kBohrPerAngstrom);
    return std::fabs(library - expected) <= 1e-14 * std::fabs(expected) + 1e-300;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vemo::Molecule molecule;
    try {
        molecule = vemo::parse_xyz(text, "m.xyz");
    } catch (const vemo::Failure& failure) {
        if (!is_reader_error(failure.error)) violated(std::string("reader error ") + failure.what());
        return 0;
    }
    const std::size_t atoms = molecule.symbols.size();
    if (molecule.coordinates.rows != atoms || molecule.coordinates.cols != 3 ||
        molecule.coordinates.data.size() != 3 * atoms) {
        violated("coordinate matrix does not match the symbols");
    }
    bool known = true;
    for (const std::string& symbol : molecule.symbols) known = known && element_of(symbol) > 0;

    std::istringstream stream(text);
    std::vector<libint2::Atom> library;
    try {
        library = libint2::read_dotxyz(stream, 0.529177210903);
    } catch (const std::logic_error& e) {
        if (known) violated(std::string("library rejects an accepted file: ") + e.what());
        return 0;
    }
    if (!known) violated("library accepts a symbol it does not know");
    if (library.size() != atoms) violated("atom counts differ");
    for (std::size_t i = 0; i < atoms; ++i) {
        if (library[i].atomic_number != element_of(molecule.symbols[i])) violated("symbols differ");
        const double xyz[3] = {library[i].x, library[i].y, library[i].z};
        for (std::size_t c = 0; c < 3; ++c) {
            if (!same_coordinate(molecule.coordinates(i, c), xyz[c])) violated("coordinates differ");
        }
    }
    return 0;
}

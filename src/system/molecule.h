#pragma once
// Molecules as data: the .xyz reader and the "molecule.xyz" writer of the finite-difference
// derivatives. Coordinates are held in bohr; the files are in Angstrom.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/io.h"
#include "core/matrix.h"

namespace vemo {

// Angstrom to bohr of the .xyz reader and writer (the integral bridge converts with 1/0.529177210903).
inline constexpr double kBohrPerAngstrom = 1.8897261259077824;

// The file that `write_xyz` writes, in the working directory.
inline constexpr const char* kMoleculeXyzPath = "molecule.xyz";

struct Molecule {
    std::vector<std::string> symbols;  // element symbols exactly as the file spells them, in file order
    Matrix coordinates;                // N x 3: row i = x, y, z of atom i, bohr
};

// Reads an .xyz file: the atom count, a comment line, then one line per atom with the symbol and x, y, z
// in Angstrom (further columns and further lines are ignored). The count is decimal digits with an
// optional sign, a coordinate a decimal number with an optional fraction and exponent: the forms that
// the integral library reads the same way. Throws the file error when the file cannot be read (after
// "CANNOT READ 'path'"). A fault of the text is written first as "XYZ FILE 'path' LINE n: ..." (the
// line of the count, of the missing comment or of the atom) and then thrown: InvalidCharacter for a
// count or coordinate in any other form, Overflow for a count above 2^64 - 1 or below 0 and for a
// coordinate whose value in bohr is beyond the largest double, InvalidFormat for a missing comment
// line or a missing or short atom line; OutOfMemory, without a message, for a count too large to hold.
Molecule read_xyz(Io& io, const std::string& path);
// The same reading of the text of a file; `path` only names the file in the messages.
Molecule parse_xyz(std::string_view text, std::string_view path);

// The value in bohr that read_xyz gives for a coordinate (bohr) that write_xyz wrote: the coordinate
// rounded to the 8 decimals in Angstrom of the file.
double xyz_read_back(double bohr);

// Writes "molecule.xyz" in the working directory: the count, an empty comment line, then per atom the
// symbol and x, y, z (row i of `coordinates`, bohr) in Angstrom, fixed with 8 decimals in width 12.
// `coordinates` has a row for each symbol. Throws the file error or WriteFailed.
void write_xyz(Io& io, std::span<const std::string> symbols, const Matrix& coordinates);
// The same file at `path` (created or truncated).
void write_xyz(Io& io, const std::string& path, std::span<const std::string> symbols, const Matrix& coordinates);

}  // namespace vemo

#pragma once
// Derivatives of the hartree_fock target by rerunning the whole calculation at displaced geometries:
// the numeric gradient and Hessian, and the harmonic frequencies of a Hessian.
//
// Every displaced geometry is written to its own uniquely named .xyz file inside a private temporary
// folder of one derivative step; the rerun reads that file, prints nothing and writes no matrix file,
// and only its total energy is used. No file outside that folder is touched, and the folder goes away
// with its file when the step ends, on every path.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/io.h"
#include "core/matrix.h"
#include "core/temporary_folder.h"
#include "input/options.h"
#include "system/molecule.h"

namespace vemo {

// The private folder of one derivative step and the unique file names inside it.
class DisplacementFiles {
public:
    // Throws the file error (after its message) when the folder cannot be made.
    DisplacementFiles();

    const std::string& directory() const { return folder_.path(); }
    // A file name in the folder that no earlier call has returned; the folder holds at most this
    // file from now on, and it goes away with the folder.
    std::string next_path();

private:
    TemporaryFolder folder_;
    std::uint64_t count_ = 0;
};

// One coordinate move: coordinate k = 3 atom + axis by `step` bohr.
struct Displacement {
    std::size_t coordinate;
    double step;
};

// The options of a rerun: the target's options with `system` replaced by `xyz_path` and the gradient,
// the Hessian and the three write paths removed; everything else is kept.
HartreeFockOptions rerun_options(const HartreeFockOptions& options, const std::string& xyz_path);

// The total energy of a whole calculation rerun silently with its molecule read from `xyz_path`.
using RerunEnergy = std::function<double(const std::string& xyz_path)>;

// The energy of `rerun` at the molecule's geometry with the moves applied in order (moves of the same
// coordinate add up), written to a fresh file of `files`. The molecule's coordinates are restored on
// every path; the geometry's file is deleted after the rerun. Throws the errors of the file and of the
// rerun.
double displaced_energy(Io& io, const RerunEnergy& rerun, Molecule& molecule, DisplacementFiles& files,
                        std::span<const Displacement> moves);

// Central differences (E(+h) - E(-h)) / (x(+h) - x(-h)) over every coordinate of `molecule` (as the
// .xyz reader read the target's file), in file order, where x(+h) and x(-h) are the coordinate's
// positions as the displaced files hold them (8 decimals in Angstrom, read back), not the nominal 2h;
// with `print`, "\n" and then one progress line per component. Before the first rerun, a
// step that is 0 or not finite, or so small that a coordinate moved by +h or -h writes as the
// unmoved one in the .xyz file (8 decimals in Angstrom), fails with a message and InvalidInput; a
// negative step is a step. The same holds for numeric_hessian.
Matrix numeric_gradient(Io& io, Molecule molecule, const RerunEnergy& rerun, double step, bool print);

// Second differences over every pair of coordinates, with the reference energy from a rerun of the
// undisplaced molecule: 1 + 6N + 2 * 3N * (3N - 1) reruns; with `print`, "\n" and then one progress
// line per element of the upper triangle. As for the gradient, the spacings are those the files hold:
// a diagonal element is the second difference of three points whose two spacings may differ, an
// element off the diagonal the four-point difference over the product of the two written spacings.
Matrix numeric_hessian(Io& io, Molecule molecule, const RerunEnergy& rerun, double step, bool print);

// The same two for the hartree_fock target, rerun on rerun_options.
Matrix numeric_gradient(Io& io, const HartreeFockOptions& options, Molecule molecule, double step, bool print);
Matrix numeric_hessian(Io& io, const HartreeFockOptions& options, Molecule molecule, double step, bool print);

// Unified atomic mass units per atomic number 1 ... 92: the most abundant isotope, or for the
// elements without a stable one the isotope named in the table. Throws InvalidAtomicNumber outside.
double atomic_mass(std::int32_t atomic_number);

// sqrt(E_h / (a_0^2 u)) / (2 pi c) in cm^-1.
inline constexpr double kWavenumberFactor = 5140.487143611564;

// The signed square roots of the eigenvalues of the mass-weighted Hessian, ascending (negative for a
// negative curvature); multiply by kWavenumberFactor for cm^-1. Throws InvalidAtomicNumber and
// LapackError.
Vector harmonic_frequencies(const Matrix& hessian, std::span<const std::int32_t> atomic_numbers);

// "MODE " + index (width 3) + ": " + value (fixed, 4 decimals, width 12) + " cm^-1\n", one message.
void print_mode_frequency(Io& io, std::uint64_t index, double wavenumber);

// "\n" + method + " NUMERICAL HARMONIC VIBRATIONAL FREQUENCIES\n" and one MODE line per frequency,
// counted from 1, in cm^-1.
void print_harmonic_frequencies(Io& io, std::string_view method, const Matrix& hessian,
                                std::span<const std::int32_t> atomic_numbers);

}  // namespace vemo

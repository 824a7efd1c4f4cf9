#pragma once
// Model potentials of both dynamics targets: a real symmetric nstate x nstate matrix of diabatic
// potential energies (hartree) over ndim coordinates (bohr) and, for some kinds, the time.
//
// A potential matrix is stored row-major as nstate * nstate doubles, element (i, j) at i * nstate + j.
// Points that hold fewer coordinates than the potential's dimension count are read only as far as they
// go; the missing coordinates count as 0. Extra coordinates are ignored.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "bridge/expression_bridge.h"
#include "core/io.h"
#include "core/matrix.h"
#include "input/options.h"

namespace vemo {

// Tag 0: a table of grid points read from a file, interpolated multilinearly.
struct FilePotential {
    std::vector<double> values;  // rows x cols, row-major, as read
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::uint64_t ndim = 0;
    std::uint64_t points = 0;  // grid points per dimension: rows = points^ndim
    std::uint64_t nstate = 0;  // sqrt(cols - ndim), a whole number
};

// Tag 1: sum of 0.5 k_i x_i^2; `k` views the parsed option list, which outlives the potential.
struct HarmonicPotential {
    std::span<const double> k;
};

// Tag 2: V11 = a (t - a) = -V22, V12 = V21 = g. Tag 3: Tully's first model (simple avoided
// crossing). Both keep the parameters of their options.
using TimeLinearPotential = TimeLinearPotentialOptions;
using Tully1Potential = Tully1PotentialOptions;

// Tag 4: one user formula per matrix element.
struct CustomPotential {
    std::vector<std::unique_ptr<ExpressionHandle, ExpressionDeleter>> formulas;  // n x n, row-major
    std::uint64_t n = 0;
    std::uint64_t ndim = 0;
    bool time_dependent = false;
    // Scratch for one point's coordinates (ndim values); evaluation writes it and the formulas' own
    // storage, so a custom potential is not reentrant.
    mutable std::vector<double> coordinates;
};

struct Potential {
    std::variant<FilePotential, HarmonicPotential, TimeLinearPotential, Tully1Potential, CustomPotential> kind;
};

// Builds the potential. Throws Failure: NonSquareMatrix, InitializationFailed (a formula that does not
// compile, after "FORMULA OF THE CUSTOM POTENTIAL AT ROW i, COLUMN j DOES NOT COMPILE: '<formula>'"),
// OutOfMemory; for the file kind the open error (FileNotFound, ... after "CANNOT READ 'path'"), and
// EndOfStream, StreamTooLong, InvalidFormat, InvalidCharacter, Overflow, each after a message
// "POTENTIAL FILE '<path>' LINE <n>: ..." on standard error (without the line where no single line is
// at fault). A table's columns are its ndim coordinates and the nstate^2 elements of a whole
// nstate >= 1, exactly. The table's values are counted with require_memory before they are stored.
Potential potential_init(Io& io, const PotentialOptions& options);
// The harmonic kind views the options' force constants, so the options must outlive the potential.
Potential potential_init(Io& io, PotentialOptions&& options) = delete;

std::size_t potential_ndim(const Potential& potential);
std::size_t potential_nstate(const Potential& potential);
bool potential_time_dependent(const Potential& potential);

// The potential matrix (nstate^2 doubles into `out`) at the `d` coordinates of `point` and time t.
void potential_evaluate(const Potential& potential, double* out, const double* point, std::size_t d, double t);

// Row i of `out` is the potential matrix at row i of `points` (d = points.cols), all at time t.
// `out` is reshaped to points.rows x nstate^2 when it does not have that shape already.
void potential_evaluate_batch(const Potential& potential, Matrix& out, const Matrix& points, double t);

// The coordinate derivatives at one point: out[l * nstate^2 + e] = dV_e / dx_l for l < ndim
// (ndim * nstate^2 doubles). The built-in kinds carry exact derivatives through Dual arithmetic (one
// evaluation per coordinate, seeded with 1 in that coordinate), the custom kind uses the formula
// bridge's central differences. `scratch` is grown to ndim + nstate^2 Duals when it is smaller.
void potential_derivatives(const Potential& potential, double* out, const double* point, std::size_t d,
                           double t, std::vector<Dual>& scratch);

}  // namespace vemo

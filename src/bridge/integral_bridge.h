#pragma once
// The integral bridge: the one place where vemo touches the integral library. A flat set of plain
// functions over one opaque handle, `MolecularSystem` (the atoms of a molecule and the Gaussian basis
// set placed on them). Only counts, doubles and caller-provided arrays cross it; the library's types
// stay inside integral_bridge.cpp.
//
// Units: atomic units throughout (bohr, hartree); only the .xyz file is in Angstrom.
//
// Basis-function order (it indexes every matrix and tensor of the program): atom by atom in .xyz order,
// shell by shell in basis-file order (an "SP" shell gives its s function, then its p functions); s is one
// function, p shells are Cartesian x, y, z, shells with l >= 2 are spherical with components
// m = -l, ..., l. n is the number of basis functions, N the number of atoms.
//
// Array layouts (row-major doubles unless said otherwise), all filled into caller arrays:
//   atomic numbers                 N int32       [i]                                = Z of atom i
//   coordinates                    3N            [3i + c]                           = coordinate c of atom i
//   basis-atom map                 n int32       [mu]                               = atom of function mu, or -1
//   one-electron matrix            n^2           [mu*n + nu]                        = <mu|O|nu>
//   electron-repulsion tensor      n^4           [((i*n + j)*n + k)*n + l]          = <ij|kl> = (ik|jl)
//   one-electron derivatives       3N n^2        [(3a + c)*n^2 + mu*n + nu]         = d<mu|O|nu>/dR_a,c
//   electron-repulsion derivatives 3N n^4        [(3a + c)*n^4 + ((i*n+j)*n+k)*n+l] = d<ij|kl>/dR_a,c
// (physicists' order: i and k belong to electron 1, j and l to electron 2; R_a,c is coordinate c of
// atom a, and 3a + c is the slowest index).
//
// Every function accepts a null handle: it then writes nothing and the counts are 0. An output span
// shorter than its layout above is a programming error and throws std::invalid_argument before anything
// is written. The integral functions leave blocks that the engine screens out untouched, so callers
// pass zero-filled arrays.
//
// Failures: a failure inside the integral library (unknown element, short .xyz file, angular momentum
// above the library's limits) is thrown as `LibraryFailure{the library's message}`; no library exception
// escapes. A basis file that cannot be read ends with "CANNOT READ 'PATH'" and its file error; the
// faults of a basis file that the library would not report (basis_file.h), an element symbol it does
// not know and a shell that cannot be normalised end with their message and InvalidFormat. An
// allocation that fails inside an integral request ends with "NOT ENOUGH MEMORY FOR THE INTEGRAL
// ENGINE: <bytes> BYTES NEEDED, <available> AVAILABLE" and OutOfMemory.
//
// Concurrency: the integral requests (integral_*) set up and tear down the library's global state and
// must not run at the same time as each other. The accessors and the basis_values* functions only read
// the handle; the latter keep per-thread scratch and may run on many threads at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vemo {

// The opaque handle: atoms and basis set inside the integral library. Immutable after creation.
struct MolecularSystem;

// Releases a handle through `system_destroy`.
struct MolecularSystemDeleter {
    void operator()(MolecularSystem* handle) const noexcept;
};
using MolecularSystemHandle = std::unique_ptr<MolecularSystem, MolecularSystemDeleter>;

// The version text of the integral library ("2.7.2").
std::string_view integral_library_version();

// ---- handle -------------------------------------------------------------------------------------

// Reads the molecule from `xyz_text`, the text of an .xyz file (count line, comment line, then
// "symbol x y z" in Angstrom, each coordinate multiplied by 1/0.529177210903), and the Gaussian 94
// basis file `basis_path` (read once, checked and turned into shells by read_basis_file_text; l >= 2
// spherical, s/p/SP Cartesian), and places the basis on the atoms; an atom whose element the basis file
// does not list carries no functions. Throws LibraryFailure for a failure inside the integral library
// or one it would report (an unknown element or a short atom list in the .xyz text); the file error
// after "CANNOT READ 'PATH'" when the basis file cannot be read (IsDir for a folder); InvalidFormat
// after "BASIS FILE 'PATH' LINE N: ..." for the basis file's own faults (read_basis_file_text), an
// element symbol that is not in the periodic table and a shell whose contraction has no finite,
// non-zero norm.
MolecularSystemHandle system_create(std::string_view xyz_text, const std::string& basis_path);

// Releases the basis set, the atoms and the handle. Null is a no-op. (The handle's deleter calls this.)
void system_destroy(MolecularSystem* handle) noexcept;

// ---- accessors (read only) ----------------------------------------------------------------------

// N, the number of atoms.
std::uint64_t system_atom_count(const MolecularSystem* handle);
// n, the number of basis functions.
std::int64_t system_basis_size(const MolecularSystem* handle);
// out[i] = atomic number of atom i; out.size() >= N.
void system_atomic_numbers(std::span<std::int32_t> out, const MolecularSystem* handle);
// out[3i + c] = coordinate c (x, y, z) of atom i in bohr; out.size() >= 3N.
void system_coordinates(std::span<double> out, const MolecularSystem* handle);
// out[mu] = index of the first atom whose position equals the origin of the shell of function mu
// exactly, or -1 when there is none; out.size() >= n. The same rule assigns shells to atoms in the
// derivative arrays.
void system_basis_atom_map(std::span<std::int32_t> out, const MolecularSystem* handle);

// The element symbol an atom has in the integral library: its atomic number, matched without regard to
// case as the library's .xyz reader matches it; 0 for a symbol the library does not know.
int element_atomic_number(std::string_view symbol);

// The first shell of the largest angular momentum among the shells placed on the atoms, as the basis
// file gives it: l (-1 when no atom carries a shell), the label as written, the line of its shell line
// and the element symbol as the file spells it.
struct HighestShell {
    int l = -1;
    char label = 'S';
    std::size_t line = 0;
    std::string symbol;
};
HighestShell system_highest_shell(const MolecularSystem* handle);

// ---- integrals (one request at a time) ----------------------------------------------------------

// The four kinds of request: one-electron integrals (overlap, kinetic energy, nuclear attraction), the
// electron repulsion, and their first derivatives.
enum class IntegralRequest { one_electron, coulomb, one_electron_d1, coulomb_d1 };

// The largest angular momentum of a shell that a request of `kind` takes in the integral library as it
// was built (libint2 2.7.2 in Debian: 5 for the integrals, 4 for the derivatives; the one-electron
// derivatives are formed from integrals of shells raised by one). A larger one makes the request fail.
int integral_max_angular_momentum(IntegralRequest kind);

// Bytes the integral engine of one request of `kind` holds while it runs: a record of primitive data
// for every combination of primitives of the longest contraction (its primitive count squared for the
// one-electron integrals, to the fourth power for the electron repulsion), its work stack and its
// result buffers. 0 for a null handle or an empty basis.
double integral_engine_bytes(IntegralRequest kind, const MolecularSystem* handle);


// out[mu*n + nu] = <mu|nu>; out.size() >= n^2, zero-filled.
void integral_overlap(std::span<double> out, const MolecularSystem* handle);
// out[mu*n + nu] = <mu| -1/2 nabla^2 |nu> in hartree; out.size() >= n^2, zero-filled.
void integral_kinetic(std::span<double> out, const MolecularSystem* handle);
// out[mu*n + nu] = <mu| -sum_a Z_a/|r - R_a| |nu> in hartree, one point charge Z_a at every atom;
// out.size() >= n^2, zero-filled.
void integral_nuclear(std::span<double> out, const MolecularSystem* handle);
// out[((i*n + j)*n + k)*n + l] = <ij|kl> = (ik|jl) in hartree; out.size() >= n^4, zero-filled.
void integral_coulomb(std::span<double> out, const MolecularSystem* handle);

// out[(3a + c)*n^2 + mu*n + nu] = d<mu|nu>/dR_a,c (per bohr); out.size() >= 3N n^2, zero-filled.
void integral_overlap_d1(std::span<double> out, const MolecularSystem* handle);
// out[(3a + c)*n^2 + mu*n + nu] = d<mu|T|nu>/dR_a,c; out.size() >= 3N n^2, zero-filled.
void integral_kinetic_d1(std::span<double> out, const MolecularSystem* handle);
// out[(3a + c)*n^2 + mu*n + nu] = d<mu|V|nu>/dR_a,c, the moving point charge of atom a included;
// out.size() >= 3N n^2, zero-filled.
void integral_nuclear_d1(std::span<double> out, const MolecularSystem* handle);
// out[(3a + c)*n^4 + ((i*n + j)*n + k)*n + l] = d<ij|kl>/dR_a,c; out.size() >= 3N n^4, zero-filled.
void integral_coulomb_d1(std::span<double> out, const MolecularSystem* handle);

// ---- basis functions at a point (thread-safe, no allocation once the thread's scratch is sized) ----

// For the point (x, y, z) in bohr: value[mu] = phi_mu(r); value.size() >= n.
void basis_values(std::span<double> value, const MolecularSystem* handle, double x, double y, double z);
// Values and the gradient components dphi_mu/dx, /dy, /dz; each span of size >= n.
void basis_values_gradient(std::span<double> value, std::span<double> dx, std::span<double> dy,
                           std::span<double> dz, const MolecularSystem* handle, double x, double y, double z);
// Values, gradient and Laplacian nabla^2 phi_mu; each span of size >= n.
void basis_values_laplacian(std::span<double> value, std::span<double> dx, std::span<double> dy,
                            std::span<double> dz, std::span<double> laplacian, const MolecularSystem* handle,
                            double x, double y, double z);

}  // namespace vemo

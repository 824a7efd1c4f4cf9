#pragma once
// The molecular_integrals target and the System set-up of every quantum-chemistry run.

#include "core/io.h"
#include "input/options.h"
#include "system/system.h"

namespace vemo {

// Whether every atom must carry basis functions: the integrals of a bare nucleus are well defined, but
// a method that places the atom's electrons in orbitals needs functions on it.
enum class AtomFunctions { optional, required };

// Checks the paths, resolves a built-in basis set, builds the System through the integral bridge and
// computes the requested integral arrays (kinetic and nuclear also for hmatrix, their derivatives also
// for hmatrix_d1), in the spin-orbital basis when `spin` is set, with one timing line each when `print`
// is set; then writes the matrix file of every given write path. The .xyz file is read once, first by
// the system's own reader (parse_xyz), whose errors end the run before the integral library is handed
// the text; the System keeps that reader's Molecule.
// Throws InvalidInput after its message for an empty path, an .xyz file without atoms, an unknown
// built-in set, two atoms less than 1e-8 bohr apart, when `atom_functions` is required an atom without
// basis functions, and a shell whose angular momentum is above what a request of the selection takes
// (integral_max_angular_momentum; "BASIS FILE 'basis' LINE n: ..."), all before the first report line;
// InvalidFormat after "XYZ FILE 'path' LINE n: ..." for an element symbol the integral library does
// not know; InitializationFailed when the .xyz file cannot be opened, IsDir when it is a folder, the
// errors of the .xyz reader and of the basis file (system_create); OutOfMemory after the memory message
// when the integral arrays, or the engine of a request next to the arrays made before it, do not fit;
// the NotCalculated error of a quantity whose path is given but which was not computed, and the file
// errors of the matrix files.
System run_molecular_integrals(Io& io, const MolecularIntegralsOptions& options, bool print,
                               AtomFunctions atom_functions = AtomFunctions::optional);

// The input-check messages on standard error.
void log_system_path_empty();  // "MOLECULAR SYSTEM XYZ PATH IS EMPTY"
void log_basis_path_empty();   // "BASIS SET G94 PATH IS EMPTY"
void log_system_has_no_atoms();  // "MOLECULAR SYSTEM XYZ FILE HAS NO ATOMS"

}  // namespace vemo

#pragma once
// The molecular_integrals target and the System set-up of every quantum-chemistry run.

#include "core/io.h"
#include "input/options.h"
#include "system/system.h"

namespace vemo {

// Checks the paths, resolves a built-in basis set, builds the System through the integral bridge and
// computes the requested integral arrays (kinetic and nuclear also for hmatrix, their derivatives also
// for hmatrix_d1), in the spin-orbital basis when `spin` is set, with one timing line each when `print`
// is set; then writes the matrix file of every given write path. The .xyz file is read first by the
// system's own reader (read_xyz), whose errors end the run before the integral library sees the file.
// Throws InvalidInput after its message for an empty path, an .xyz file without atoms or an unknown
// built-in set, InitializationFailed when the .xyz file cannot be opened, IsDir when it is a folder,
// the NotCalculated error of a quantity whose path is given but which was not computed, and
// the file errors of the matrix files.
System run_molecular_integrals(Io& io, const MolecularIntegralsOptions& options, bool print);

// The input-check messages on standard error.
void log_system_path_empty();  // "MOLECULAR SYSTEM XYZ PATH IS EMPTY"
void log_basis_path_empty();   // "BASIS SET G94 PATH IS EMPTY"
void log_system_has_no_atoms();  // "MOLECULAR SYSTEM XYZ FILE HAS NO ATOMS"

}  // namespace vemo

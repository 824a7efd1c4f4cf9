#pragma once
// The exchange-correlation step of a density-functional Fock build: the density on the molecular
// grid, the functionals there, and the integrated energy and matrix V_mn = dE_xc/dD_mn.

#include <cstddef>

#include "core/matrix.h"
#include "scf/functional.h"

namespace vemo {

struct MolecularSystem;

// Evaluates the basis functions of `handle` (nbf spatial functions) on the context's grid and fills
// its xc_matrix and xc_energy from `density`: restricted, the nbf x nbf total density; polarized, the
// 2 nbf x 2 nbf spin-orbital density, whose two spin-diagonal blocks are the spin densities (the
// alpha-beta blocks are not read and stay 0 in the matrix). The matrix is exactly symmetric.
void build_xc_matrix(DftContext& context, const MolecularSystem* handle, std::size_t nbf, const Matrix& density);

}  // namespace vemo

#pragma once
// The molecular system of every quantum-chemistry run: the integral bridge's handle with the atoms and
// the basis set, and the integral arrays that were asked for, in the spatial basis (m = n functions) or
// in the spin-orbital basis (m = 2n functions, index i + s*n = spatial function i with spin s).
//
// Presence of an integral array is the presence of its std::optional: an array is present exactly when
// it was computed. Derivative arrays put the nuclear coordinate 3a + c (atom a, axis x/y/z) first:
// one-electron derivatives have the shape [3N][m][m], the two-electron derivatives [3N][m][m][m][m].
// The two-electron integrals are in physicists' order: coulomb(i, j, k, l) = <ij|kl> = (ik|jl).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/integral_bridge.h"  // MolecularSystem, MolecularSystemHandle
#include "core/matrix.h"
#include "system/molecule.h"

namespace vemo {

struct System {
    MolecularSystemHandle handle;             // atoms and basis inside the integral bridge; owned
    std::vector<std::int32_t> atomic_numbers;  // N, in .xyz order
    std::vector<double> coordinates;           // 3N: entry 3i + c = coordinate c of atom i, bohr
    std::vector<std::int32_t> basis_atom_map;  // n: atom of each spatial basis function, -1 when none
    std::uint64_t nbf = 0;                     // n, the spatial basis size (also in the spin-orbital mode)
    std::uint64_t nelectrons = 0;              // sum of the atomic numbers (neutral molecules)
    // The molecule as the system's own .xyz reader read it: the symbols as the file spells them, the
    // coordinates of the finite-difference derivatives. The file is read once, for both readers.
    Molecule molecule;

    std::optional<Matrix> overlap;     // S, m x m
    std::optional<Matrix> kinetic;     // T, m x m
    std::optional<Matrix> nuclear;     // V (point-charge nuclear attraction), m x m
    std::optional<Matrix> hmatrix;     // core Hamiltonian T + V, m x m
    std::optional<Tensor> coulomb;     // [m][m][m][m], <ij|kl>
    std::optional<Tensor> overlap_d1;  // [3N][m][m]
    std::optional<Tensor> kinetic_d1;  // [3N][m][m]
    std::optional<Tensor> nuclear_d1;  // [3N][m][m]
    std::optional<Tensor> hmatrix_d1;  // [3N][m][m], kinetic_d1 + nuclear_d1
    std::optional<Tensor> coulomb_d1;  // [3N][m][m][m][m]

    std::size_t atom_count() const { return atomic_numbers.size(); }
};

// Places the basis of `basis_path` on the molecule of `xyz_text` (the text of its .xyz file) through the
// integral bridge and fills the handle, the atoms, the basis-atom map, nbf and nelectrons; the molecule
// and the integral arrays are left empty. Throws LibraryFailure for a failure inside the integral
// library, the basis file's faults as system_create does.
System create_system(std::string_view xyz_text, const std::string& basis_path);

// Spin-orbital expansions of spatial arrays (n functions) to m = 2n spin orbitals, index i + s*n for
// spatial function i with spin s.
// Real or dual (the analytic gradients of the correlated methods) where the element type is a parameter.
// A matrix becomes the block-diagonal [[M, 0], [0, M]].
template <class T>
BasicMatrix<T> spin_expand_matrix(const BasicMatrix<T>& spatial);
// Each slice of a [K][n][n] tensor (one-electron derivatives) is expanded like a matrix.
Tensor spin_expand_one_electron(const Tensor& spatial);
// A [n][n][n][n] tensor, or each slice of a [K][n][n][n][n] tensor, becomes T'[i + a n][j + b n]
// [k + a n][l + b n] = T[i][j][k][l] for spins a, b (electron 1 on i and k, electron 2 on j and l),
// zero everywhere else.
template <class T>
BasicTensor<T> spin_expand_two_electron(const BasicTensor<T>& spatial);

}  // namespace vemo

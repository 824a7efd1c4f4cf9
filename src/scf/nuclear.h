#pragma once
// Point-charge repulsion of the nuclei and its gradient, from the System's atomic numbers and
// coordinates (bohr).

#include <cstdint>
#include <span>

#include "core/matrix.h"
#include "system/system.h"

namespace vemo {

// sum over atoms i and j < i of Z_i Z_j / |R_i - R_j| (hartree). `coordinates` holds x, y, z per atom.
double nuclear_repulsion_energy(std::span<const std::int32_t> atomic_numbers, std::span<const double> coordinates);
inline double nuclear_repulsion_energy(const System& system) {
    return nuclear_repulsion_energy(system.atomic_numbers, system.coordinates);
}

// natoms x 3 (hartree/bohr): g_a = -sum over b != a, in file order, of Z_a Z_b (R_a - R_b) / |R_a - R_b|^3.
Matrix nuclear_repulsion_gradient(std::span<const std::int32_t> atomic_numbers, std::span<const double> coordinates);
inline Matrix nuclear_repulsion_gradient(const System& system) {
    return nuclear_repulsion_gradient(system.atomic_numbers, system.coordinates);
}

}  // namespace vemo

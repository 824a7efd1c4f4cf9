#pragma once
// The numerical integration grid of the density-functional runs: one atom-centred grid per atom
// (Gauss-Chebyshev radial points mapped to [0, inf) times Lebedev angular points), merged into one
// molecular grid by Becke's fuzzy-cell partitioning with atomic size adjustment. Lengths in bohr.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/matrix.h"

namespace vemo {

// One unit-sphere quadrature: `size` points, stored as x, y, z, w per point (4 * size values). The
// weights sum to 1; the factor 4 pi of the sphere is carried by the radial weight.
struct LebedevTable {
    std::size_t size = 0;
    std::span<const double> xyzw;
};

// The sizes of the built-in angular tables.
inline constexpr std::array<std::size_t, 6> kLebedevSizes{50, 74, 110, 302, 590, 974};

// The angular table of `nang` points (one of kLebedevSizes), parsed once from the built-in grid files.
// Any other size fails with InvalidLebedevGrid.
const LebedevTable& lebedev_table(std::size_t nang);

// The atomic radius (bohr) of the radial mapping and the size adjustment.
double atomic_grid_radius(std::int32_t atomic_number);

struct MolecularGrid {
    Matrix points;   // npoints x 3 (x, y, z in bohr)
    Vector weights;  // npoints integration weights (4 pi r^2 and the Becke cell weight included)
};

// Builds the grid of natoms * nrad * nang points. Point index = (A * nrad + k) * nang + j for atom A
// (file order), radial index k (outermost shell first) and angular point j (table order).
// `coordinates` holds 3 values per atom (x, y, z in bohr). Fails with InvalidLebedevGrid for an
// unsupported nang, OutOfMemory when the point arrays cannot be had (their size overflowing included).
MolecularGrid build_molecular_grid(std::span<const std::int32_t> atomic_numbers, std::span<const double> coordinates,
                                   std::size_t nrad, std::size_t nang);

}  // namespace vemo

/*
 * Sums Coulomb terms over pairs of point charges, for the energy and for its derivative; both take
 * separations from one helper and keep no state between calls.
 */
#include "scf/nuclear.h"

#include <cmath>
#include <cstddef>

namespace vemo {

namespace {

// Takes atom indices, not offsets; both must be below coordinates.size() / 3.
double distance(std::span<const double> coordinates, std::size_t i, std::size_t j) {
    const double dx = coordinates[3 * i] - coordinates[3 * j];
    const double dy = coordinates[3 * i + 1] - coordinates[3 * j + 1];
    const double dz = coordinates[3 * i + 2] - coordinates[3 * j + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

double nuclear_repulsion_energy(std::span<const std::int32_t> atomic_numbers, std::span<const double> coordinates) {
    double energy = 0.0;
    for (std::size_t i = 0; i < atomic_numbers.size(); ++i) {
        // Stopping below i counts a pair once, so no factor of one half is needed; one atom or
        // none gives 0.
        for (std::size_t j = 0; j < i; ++j) {
            const double charges = static_cast<double>(atomic_numbers[i]) * static_cast<double>(atomic_numbers[j]);
            energy += charges / distance(coordinates, i, j);
        }
    }
    return energy;
}

Matrix nuclear_repulsion_gradient(std::span<const std::int32_t> atomic_numbers, std::span<const double> coordinates) {
    const std::size_t natoms = atomic_numbers.size();
    Matrix gradient(natoms, 3, 0.0);
    for (std::size_t a = 0; a < natoms; ++a) {
        // Runs over ordered pairs, so each atom fills only its own row.
        for (std::size_t b = 0; b < natoms; ++b) {
            if (b == a) continue;
            const double r = distance(coordinates, a, b);
            const double factor = static_cast<double>(atomic_numbers[a]) * static_cast<double>(atomic_numbers[b]) / (r * r * r);
            for (std::size_t d = 0; d < 3; ++d) {
                // Charges 1 and 1 at z = 0 and 2: factor is 1/8, giving z entries +0.25 and -0.25.
                gradient(a, d) -= factor * (coordinates[3 * a + d] - coordinates[3 * b + d]);
            }
        }
    }
    return gradient;
}

}  // namespace vemo

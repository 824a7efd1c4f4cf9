#include "correlated/spin_orbitals.h"

#include "correlated/transform.h"
#include "system/system.h"

namespace vemo {

std::size_t spin_orbital_count(const HartreeFockResult& reference, bool restricted) {
    return restricted ? 2 * reference.coefficients.rows : reference.coefficients.rows;
}

Matrix molecular_one_electron_integrals(const HartreeFockResult& reference, bool restricted) {
    const Matrix& h = *reference.system.hmatrix;
    if (!restricted) return transform_one_electron(h, reference.coefficients);
    return transform_one_electron(spin_expand_matrix(h), spin_expand_coefficients(reference.coefficients));
}

Tensor molecular_two_electron_integrals(const HartreeFockResult& reference, bool restricted) {
    const Tensor& coulomb = *reference.system.coulomb;
    Tensor g_mo(coulomb.shape);
    transform_integrals(g_mo, coulomb, reference.coefficients);
    if (restricted) return spin_expand_molecular_two_electron(g_mo);
    return g_mo;
}

Vector spin_orbital_energies(const HartreeFockResult& reference, bool restricted) {
    return restricted ? spin_expand_energies(reference.orbital_energies) : reference.orbital_energies;
}

}  // namespace vemo

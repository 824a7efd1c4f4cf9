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
    const std::size_t nso = spin_orbital_count(reference, restricted);
    Tensor g_mo({nso, nso, nso, nso});
    if (!restricted) {
        transform_integrals(g_mo, *reference.system.coulomb, reference.coefficients);
    } else {
        const Tensor g_so = spin_expand_two_electron(*reference.system.coulomb);
        transform_integrals(g_mo, g_so, spin_expand_coefficients(reference.coefficients));
    }
    return g_mo;
}

Vector spin_orbital_energies(const HartreeFockResult& reference, bool restricted) {
    return restricted ? spin_expand_energies(reference.orbital_energies) : reference.orbital_energies;
}

}  // namespace vemo

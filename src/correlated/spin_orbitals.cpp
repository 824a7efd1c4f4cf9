/*
 * Hands the correlated code the integrals and energies of a reference in the orbitals it works
 * with. The integral work is left to the transform functions; what is decided here is whether spin
 * has to be added, so `restricted` must agree with how the reference was made.
 */
#include "correlated/spin_orbitals.h"

#include "core/memory_budget.h"
#include "correlated/transform.h"
#include "system/system.h"

namespace vemo {

std::size_t spin_orbital_count(const HartreeFockResult& reference, bool restricted) {
    return restricted ? 2 * reference.coefficients.rows : reference.coefficients.rows;
}

Matrix orbital_one_electron_integrals(const HartreeFockResult& reference) {
    return transform_one_electron(*reference.system.hmatrix, reference.coefficients);
}

Tensor orbital_two_electron_integrals(const HartreeFockResult& reference, std::size_t rows) {
    return transform_integrals(*reference.system.coulomb, reference.coefficients, rows);
}

Tensor molecular_two_electron_integrals(const HartreeFockResult& reference, bool restricted) {
    const Tensor& coulomb = *reference.system.coulomb;
    const double n = static_cast<double>(coulomb.shape.empty() ? 0 : coulomb.shape[0]);
    // Counts g_mo and the equally large scratch tensor inside transform_integrals. The product is
    // formed in double, where n^4 cannot wrap around; n = 100 asks for 1.6e9 bytes.
    require_memory(2.0 * n * n * n * n * sizeof(double), "THE MOLECULAR-ORBITAL INTEGRALS");
    Tensor g_mo(coulomb.shape);
    transform_integrals(g_mo, coulomb, reference.coefficients);
    if (restricted) return spin_expand_molecular_two_electron(g_mo);
    return g_mo;
}

Vector spin_orbital_energies(const HartreeFockResult& reference, bool restricted) {
    return restricted ? spin_expand_energies(reference.orbital_energies) : reference.orbital_energies;
}

}  // namespace vemo

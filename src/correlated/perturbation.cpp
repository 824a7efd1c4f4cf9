#include "correlated/perturbation.h"

#include <algorithm>

#include "core/error.h"
#include "system/system.h"

namespace vemo {

Matrix moller_plesset_one_electron(const Vector& orbital_energies, const Tensor& g_mo, std::size_t nocc) {
    const std::size_t nso = orbital_energies.size();
    Matrix h(nso, nso);
    for (std::size_t p = 0; p < nso; ++p) {
        for (std::size_t q = 0; q < nso; ++q) {
            double coulomb_exchange = 0.0;
            for (std::size_t i = 0; i < nocc; ++i) coulomb_exchange += g_mo(p, i, q, i) - g_mo(p, i, i, q);
            h(p, q) = (p == q ? orbital_energies[p] : 0.0) - coulomb_exchange;
        }
    }
    return h;
}

Vector zeroth_order_energies(const DeterminantList& determinants, const Vector& orbital_energies) {
    Vector e0(determinants.size());
    for (std::size_t j = 0; j < determinants.size(); ++j) {
        double sum = 0.0;
        for (Orbital k : determinants[j]) sum += orbital_energies[k];
        e0[j] = sum;
    }
    return e0;
}

void check_moller_plesset_denominators(const Vector& e0) {
    if (std::any_of(e0.begin() + 1, e0.end(), [&](double e) { return e == e0[0]; })) {
        log_error("MØLLER-PLESSET ENERGY DENOMINATOR IS ZERO: AN OCCUPIED AND A VIRTUAL ORBITAL ARE DEGENERATE");
        throw Failure(Error::InvalidInput);
    }
}

Vector rayleigh_schrodinger_energies(const Matrix& hamiltonian, const Vector& e0, std::uint32_t order) {
    const std::size_t ndet = e0.size();
    Vector energies(std::size_t{order} + 1);
    energies[0] = e0[0];
    if (order == 0) return energies;
    // coefficients[k * ndet + J] is the k-th order correction to the wavefunction on determinant J.
    Vector coefficients(checked_array_size({std::size_t{order} + 1, ndet}));
    coefficients[0] = 1.0;
    for (std::uint32_t k = 0;; ++k) {
        const double* c_k = coefficients.data() + std::size_t{k} * ndet;
        if (k == 0) {
            energies[1] = hamiltonian(0, 0) - e0[0];
        } else {
            double sum = 0.0;
            for (std::size_t j = 1; j < ndet; ++j) sum += hamiltonian(0, j) * c_k[j];
            energies[k + 1] = sum;
        }
        if (k + 1 == order) break;
        double* c_next = coefficients.data() + (std::size_t{k} + 1) * ndet;
        for (std::size_t j = 1; j < ndet; ++j) {
            // (H C(k))[J], summed over L in ascending order.
            const double* row = hamiltonian.row(j);
            double h_times_c = 0.0;
            for (std::size_t l = 0; l < ndet; ++l) h_times_c += row[l] * c_k[l];
            double correction = 0.0;
            for (std::uint32_t m = 1; m <= k + 1; ++m) {
                correction += energies[m] * coefficients[(std::size_t{k} + 1 - m) * ndet + j];
            }
            c_next[j] = ((h_times_c - c_k[j] * e0[j]) - correction) / (e0[0] - e0[j]);
        }
    }
    return energies;
}

}  // namespace vemo

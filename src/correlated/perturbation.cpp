#include "correlated/perturbation.h"

#include <algorithm>

#include "core/error.h"
#include "system/system.h"

namespace vemo {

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

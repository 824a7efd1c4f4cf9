#pragma once
// The Rayleigh-Schroedinger series written out plainly over the dense Hamiltonian matrix of a space, real
// or dual: the form that the recursion over the product engine must reproduce to rounding.

#include <cstdint>
#include <numeric>
#include <vector>

#include "core/matrix.h"
#include "correlated/determinants.h"

namespace vemo::testing {

// The space of the levels 1 ... min(nocc, nvirt, order).
inline DeterminantList full_space(std::size_t nocc, std::size_t nso, std::uint32_t order) {
    const std::size_t top = std::min<std::size_t>({nocc, nso - nocc, order});
    std::vector<std::uint32_t> levels(top);
    std::iota(levels.begin(), levels.end(), 1u);
    return excited_determinants(nocc, nso, levels);
}

// H[I][J] = H[J][I] = <det I|H|det J> for J >= I.
template <class T>
BasicMatrix<T> dense_hamiltonian(const DeterminantList& dets, const BasicMatrix<T>& h, const BasicTensor<T>& g) {
    BasicMatrix<T> hamiltonian(dets.size(), dets.size());
    for (std::size_t i = 0; i < dets.size(); ++i)
        for (std::size_t j = i; j < dets.size(); ++j)
            hamiltonian(i, j) = hamiltonian(j, i) = detail::slater_condon(dets[i], dets[j], h, g);
    return hamiltonian;
}

// E(0) ... E(order): C(0) = reference; E(1) = H00 - E0[0]; E(k + 1) = sum_{J >= 1} H0J C(k)[J];
// C(k + 1)[J] = ((sum_L HJL C(k)[L] - C(k)[J] E0[J]) - sum_{m = 1}^{k + 1} E(m) C(k + 1 - m)[J]) / (E0[0] - E0[J]).
template <class T>
std::vector<T> dense_series(const BasicMatrix<T>& hamiltonian, const std::vector<T>& e0, std::uint32_t order) {
    const std::size_t ndet = e0.size();
    std::vector<std::vector<T>> c(order + 1, std::vector<T>(ndet));
    std::vector<T> e(order + 1);
    c[0][0] = T{1.0};
    e[0] = e0[0];
    for (std::uint32_t k = 0;; ++k) {
        if (k == 0) {
            e[1] = hamiltonian(0, 0) - e0[0];
        } else {
            T sum{};
            for (std::size_t j = 1; j < ndet; ++j) sum += hamiltonian(0, j) * c[k][j];
            e[k + 1] = sum;
        }
        if (k + 1 == order) break;
        for (std::size_t j = 1; j < ndet; ++j) {
            T hc{};
            for (std::size_t l = 0; l < ndet; ++l) hc += hamiltonian(j, l) * c[k][l];
            T correction{};
            for (std::uint32_t m = 1; m <= k + 1; ++m) correction += e[m] * c[k + 1 - m][j];
            c[k + 1][j] = ((hc - c[k][j] * e0[j]) - correction) / (e0[0] - e0[j]);
        }
    }
    return e;
}

}  // namespace vemo::testing

#include "correlated/perturbation.h"

#include <algorithm>

#include "core/error.h"
#include "core/memory_budget.h"
#include "system/system.h"

namespace vemo {

void check_moller_plesset_denominators(const Vector& e0) {
    if (std::any_of(e0.begin() + 1, e0.end(), [&](double e) { return e == e0[0]; })) {
        log_error("MØLLER-PLESSET ENERGY DENOMINATOR IS ZERO: AN OCCUPIED AND A VIRTUAL ORBITAL ARE DEGENERATE");
        throw Failure(Error::InvalidInput);
    }
}

namespace {

// The recursion itself. C(k) is computed on determinants 0 ... ends[k] - 1 (k < order) and zero beyond;
// first_row holds H[0][J] for the leading J where it can be nonzero; product(k, c_k, out) sets out[J]
// to (H C(k))[J] for 1 <= J < ends[k + 1].
template <class T, class Product>
std::vector<T> rayleigh_schrodinger(const std::vector<T>& e0, const std::vector<T>& first_row, std::uint32_t order,
                                    const std::vector<std::size_t>& ends, Product&& product) {
    const std::size_t ndet = e0.size();
    std::vector<T> energies(std::size_t{order} + 1);
    energies[0] = e0[0];
    if (order == 0) return energies;
    // coefficients[k * ndet + J] is the k-th order correction to the wavefunction on determinant J.
    require_memory(sizeof(T) * (order + 2.0) * static_cast<double>(ndet), "THE MØLLER-PLESSET COEFFICIENTS");
    std::vector<T> coefficients(checked_array_size({std::size_t{order} + 1, ndet}));
    std::vector<T> h_times_c(ndet);
    coefficients[0] = T{1.0};
    for (std::uint32_t k = 0;; ++k) {
        const T* c_k = coefficients.data() + std::size_t{k} * ndet;
        if (k == 0) {
            energies[1] = first_row[0] - e0[0];
        } else {
            T sum{};
            const std::size_t end = std::min(first_row.size(), ends[k]);
            for (std::size_t j = 1; j < end; ++j) sum += first_row[j] * c_k[j];
            energies[k + 1] = sum;
        }
        if (k + 1 == order) break;
        T* c_next = coefficients.data() + (std::size_t{k} + 1) * ndet;
        product(k, c_k, h_times_c.data());
        for (std::size_t j = 1; j < ends[k + 1]; ++j) {
            T correction{};
            for (std::uint32_t m = 1; m <= k + 1; ++m) {
                correction += energies[m] * coefficients[(std::size_t{k} + 1 - m) * ndet + j];
            }
            c_next[j] = ((h_times_c[j] - c_k[j] * e0[j]) - correction) / (e0[0] - e0[j]);
        }
    }
    return energies;
}

}  // namespace

Vector rayleigh_schrodinger_energies(const Matrix& hamiltonian, const Vector& e0, std::uint32_t order) {
    const std::size_t ndet = e0.size();
    const Vector first_row(hamiltonian.row(0), hamiltonian.row(0) + ndet);
    const std::vector<std::size_t> ends(std::max<std::uint32_t>(order, 1), ndet);
    return rayleigh_schrodinger(e0, first_row, order, ends, [&](std::uint32_t, const double* c_k, double* out) {
        // (H C(k))[J], summed over L in ascending order.
        for (std::size_t j = 1; j < ndet; ++j) {
            const double* row = hamiltonian.row(j);
            double sum = 0.0;
            for (std::size_t l = 0; l < ndet; ++l) sum += row[l] * c_k[l];
            out[j] = sum;
        }
    });
}

std::uint32_t moller_plesset_highest_level(std::size_t nocc, std::size_t nvirt, std::uint32_t order) {
    const std::size_t even = order - order % 2;
    return static_cast<std::uint32_t>(std::min({nocc, nvirt, even}));
}

template <class T>
std::vector<T> rayleigh_schrodinger_energies(const ExcitationSpace& space, const BasicMatrix<T>& h,
                                             const BasicTensor<T>& eri, const std::vector<T>& e0, std::uint32_t order) {
    const DeterminantList& determinants = space.determinants();
    // Row 0 is zero beyond the double excitations.
    std::vector<T> first_row(space.level_end(2));
    for (std::size_t j = 0; j < first_row.size(); ++j) {
        first_row[j] = detail::slater_condon(determinants[0], determinants[j], h, eri);
    }

    // C(k) is needed up to level 2 (order - k) and nonzero up to level 2k.
    const auto level_of = [&](std::uint32_t k) {
        return std::min<std::size_t>(2 * std::size_t{k}, 2 * (std::size_t{order} - k));
    };
    std::vector<std::size_t> ends(std::max<std::uint32_t>(order, 1), 1);
    for (std::uint32_t k = 1; k < order; ++k) ends[k] = space.level_end(level_of(k));

    return rayleigh_schrodinger(e0, first_row, order, ends, [&](std::uint32_t k, const T* c_k, T* out) {
        const std::size_t targets = ends[k + 1];
        std::fill(out, out + targets, T{});
        if (k == 0) {
            // C(0) is the reference alone: (H C(0))[J] = H[J][0] C(0)[0].
            const std::size_t end = std::min(first_row.size(), targets);
            for (std::size_t j = 1; j < end; ++j) out[j] += first_row[j] * c_k[0];
            return;
        }
        // Every source L in ascending order adds its terms to the determinants it reaches, so that each
        // out[J] gathers its terms in ascending L. C(k)[0] is zero for k >= 1.
        for (std::size_t l = 1; l < ends[k]; ++l) {
            const T c = c_k[l];
            space.for_each_element(l, level_of(k + 1), h, eri, [&](std::size_t j, const T& element) {
                out[j] += element * c;
            });
        }
    });
}

template std::vector<double> rayleigh_schrodinger_energies(const ExcitationSpace&, const Matrix&, const Tensor&,
                                                           const std::vector<double>&, std::uint32_t);
template std::vector<Dual> rayleigh_schrodinger_energies(const ExcitationSpace&, const DualMatrix&, const DualTensor&,
                                                         const std::vector<Dual>&, std::uint32_t);

}  // namespace vemo

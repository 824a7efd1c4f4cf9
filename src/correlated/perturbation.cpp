#include "correlated/perturbation.h"

#include <algorithm>

#include "core/error.h"
#include "core/memory_budget.h"

namespace vemo {

// The comparison is exact, so a nearly degenerate pair passes and gives large corrections. The
// list must hold at least the reference, because the scan starts at its second element; a list of
// one passes.
void check_moller_plesset_denominators(const Vector& e0) {
    if (std::any_of(e0.begin() + 1, e0.end(), [&](double e) { return e == e0[0]; })) {
        log_error("MØLLER-PLESSET ENERGY DENOMINATOR IS ZERO: AN OCCUPIED AND A VIRTUAL ORBITAL ARE DEGENERATE");
        throw Failure(Error::InvalidInput);
    }
}

Matrix moller_plesset_orbital_one_electron(const Vector& orbital_energies, const Tensor& g, std::size_t occupied,
                                           bool restricted) {
    const std::size_t n = orbital_energies.size();
    // Both electrons of a doubly occupied orbital repel a given electron, but only the one of
    // equal spin exchanges with it, hence the weights 2 and 1.
    const double coulomb = restricted ? 2.0 : 1.0;
    Matrix h(n, n);
    for (std::size_t p = 0; p < n; ++p) {
        for (std::size_t q = 0; q < n; ++q) {
            double coulomb_exchange = 0.0;
            for (std::size_t i = 0; i < occupied; ++i) coulomb_exchange += coulomb * g(i, p, i, q) - g(i, p, q, i);
            h(p, q) = (p == q ? orbital_energies[p] : 0.0) - coulomb_exchange;
        }
    }
    return h;
}

Vector series_zeroth_order_energies(const DeterminantSpace& space, const Vector& orbital_energies) {
    require_memory(static_cast<double>(space.size()) * sizeof(double), "THE ZEROTH-ORDER ENERGIES");
    return space.zeroth_order_energies(orbital_energies);
}

namespace {

// Counts the arrays of a series in T before any of them is made: those that grow with the order alone
// (E(0) ... E(order), where each C(k) ends, and the list of the C(k)) and `other` bytes of the others.
template <class T>
void require_series_memory(std::uint32_t order, double other) {
    const double per_order = sizeof(T) + sizeof(std::size_t) + sizeof(std::vector<T>);
    require_memory((static_cast<double>(order) + 1) * per_order + other, "THE MØLLER-PLESSET SERIES");
}

// The recursion itself. C(k) is computed on determinants 0 ... ends[k] - 1 (k < order) and zero beyond;
// first_row holds H[0][J] for the leading J where it can be nonzero; product(k, c_k, sources, out) sets
// out[J] to (H C(k))[J] for 1 <= J < ends[k + 1] from the sources = ends[k] values of C(k).
template <class T, class Product>
std::vector<T> rayleigh_schrodinger(const std::vector<T>& e0, const std::vector<T>& first_row, std::uint32_t order,
                                    const std::vector<std::size_t>& ends, Product&& product) {
    std::vector<T> energies(std::size_t{order} + 1);
    energies[0] = e0[0];
    // Has to return here: with order 0 the coefficient list below is empty and has no C(0) to
    // fill.
    if (order == 0) return energies;
    // coefficients[k][J] is the k-th order correction to the wavefunction on determinant J < ends[k].
    double stored = 0.0;
    for (std::uint32_t k = 0; k < order; ++k) stored += static_cast<double>(ends[k]);
    // Counts all stored corrections plus the largest product buffer. With order 3 and ends {1,
    // 100, 100} that is 201 + 100 = 301 elements. Order 1 forms no product, and the 1 stands in
    // for the missing maximum.
    require_memory(
        (stored + static_cast<double>(ends.size() > 1 ? *std::max_element(ends.begin() + 1, ends.end()) : 1)) *
            sizeof(T),
        "THE MØLLER-PLESSET COEFFICIENTS");
    std::vector<std::vector<T>> coefficients(order);
    coefficients[0].assign(1, T{1.0});
    std::vector<T> h_times_c;
    // Pass k first gets E(k + 1) from C(k), then builds C(k + 1). Order 2 therefore needs two
    // passes but a single product, as the last pass stops after its energy.
    for (std::uint32_t k = 0;; ++k) {
        const std::vector<T>& c_k = coefficients[k];
        if (k == 0) {
            // V is H - H0, so its reference element is H[0][0] less the zeroth-order energy.
            energies[1] = first_row[0] - e0[0];
        } else {
            T sum{};
            // The sum skips the reference, whose coefficient is zero in every correction after
            // C(0). Either list may be the shorter one, and entries past its end count as zero.
            const std::size_t end = std::min(first_row.size(), c_k.size());
            for (std::size_t j = 1; j < end; ++j) sum += first_row[j] * c_k[j];
            energies[k + 1] = sum;
        }
        if (k + 1 == order) break;
        const std::size_t targets = ends[k + 1];
        // Zeroing matters because a product may leave entries unwritten: the k = 0 shortcuts stop
        // at the end of first_row, and element 0 is not always set.
        h_times_c.assign(targets, T{});
        product(k, c_k.data(), c_k.size(), h_times_c.data());
        std::vector<T>& c_next = coefficients[k + 1];
        c_next.assign(targets, T{});
        for (std::size_t j = 1; j < targets; ++j) {
            T correction{};
            // The term m = k + 1 meets C(0), which has no element beyond the reference, so it adds
            // nothing here. In the level-bounded case, a lower correction too short to reach j is
            // truly zero there, not cut off.
            for (std::uint32_t m = 1; m <= k + 1; ++m) {
                const std::vector<T>& lower = coefficients[k + 1 - m];
                if (j < lower.size()) correction += energies[m] * lower[j];
            }
            const T c_j = j < c_k.size() ? c_k[j] : T{};
            // Subtracting c_j * e0[j] turns H C(k) into V C(k). For E0 = {-2, 0} and H[0][1] =
            // 0.2, the first pass gives C(1)[1] = 0.2 / (-2 - 0) = -0.1, and the next gives E(2) =
            // 0.2 * -0.1 = -0.02.
            c_next[j] = ((h_times_c[j] - c_j * e0[j]) - correction) / (e0[0] - e0[j]);
        }
    }
    return energies;
}

// The highest level where C(k) is kept: it is nonzero up to level 2k and reaches the energies up to
// level 2 (order - k).
std::size_t level_of(std::uint32_t k, std::uint32_t order) {
    // For order 4 the levels for k = 0 to 3 are 0, 2, 4, 2: storage grows, then shrinks again. k
    // must not exceed order, or the unsigned difference wraps.
    return std::min<std::size_t>(2 * std::size_t{k}, 2 * (std::size_t{order} - k));
}

// ends[k]: the determinants where C(k) is kept, the levels up to level_of(k).
std::vector<std::size_t> coefficient_ends(const DeterminantSpace& space, std::uint32_t order) {
    // At least one entry exists even for order 0, and ends[0] stays 1 because C(0) is the
    // reference alone.
    std::vector<std::size_t> ends(std::max<std::uint32_t>(order, 1), 1);
    for (std::uint32_t k = 1; k < order; ++k) ends[k] = space.level_end(level_of(k, order));
    return ends;
}

}  // namespace

Vector rayleigh_schrodinger_energies(const Matrix& hamiltonian, const Vector& e0, std::uint32_t order) {
    const std::size_t ndet = e0.size();
    require_series_memory<double>(order, static_cast<double>(ndet) * sizeof(double));  // the first row
    const Vector first_row(hamiltonian.row(0), hamiltonian.row(0) + ndet);
    std::vector<std::size_t> ends(std::max<std::uint32_t>(order, 1), ndet);
    ends[0] = 1;
    return rayleigh_schrodinger(e0, first_row, order, ends,
                                [&](std::uint32_t, const double* c_k, std::size_t sources, double* out) {
                                    // (H C(k))[J], summed over L in ascending order (C(k) is zero beyond its sources).
                                    for (std::size_t j = 1; j < ndet; ++j) {
                                        const double* row = hamiltonian.row(j);
                                        double sum = 0.0;
                                        for (std::size_t l = 0; l < sources; ++l) sum += row[l] * c_k[l];
                                        out[j] = sum;
                                    }
                                });
}

std::uint32_t moller_plesset_highest_level(std::size_t nocc, std::size_t nvirt, std::uint32_t order) {
    // With 10 occupied and 3 virtual orbitals, order 5 rounds down to 4 and is then capped at 3.
    const std::size_t even = order - order % 2;
    return static_cast<std::uint32_t>(std::min({nocc, nvirt, even}));
}

Vector rayleigh_schrodinger_energies(const DeterminantSpace& space, const SeriesIntegrals& integrals,
                                     std::uint32_t order) {
    // The first row spans the levels up to 2.
    require_series_memory<double>(order, static_cast<double>(space.level_end(2)) * sizeof(double));
    const Vector first_row = space.reference_row(integrals.h, integrals.g);
    const std::vector<std::size_t> ends = coefficient_ends(space, order);
    return rayleigh_schrodinger(
        integrals.e0, first_row, order, ends, [&](std::uint32_t k, const double* c_k, std::size_t, double* out) {
            if (k == 0) {
                // C(0) is the reference alone: (H C(0))[J] = H[J][0] C(0)[0].
                const std::size_t end = std::min(first_row.size(), ends[1]);
                for (std::size_t j = 1; j < end; ++j) out[j] = first_row[j] * c_k[0];
                return;
            }
            space.multiply(integrals.h, integrals.g, c_k, out, level_of(k, order), level_of(k + 1, order));
        });
}

std::vector<Dual> rayleigh_schrodinger_energies(const DeterminantSpace& space, const SeriesIntegrals& value,
                                                const SeriesIntegrals& derivative, std::uint32_t order) {
    // The first row as values, derivatives and duals, E0 in duals, and the five arrays of the products
    // (two over the sources and three over the targets of a product, each at most the whole space).
    const double row = static_cast<double>(space.level_end(2)), ndet = static_cast<double>(space.size());
    require_series_memory<Dual>(order, row * (2 * sizeof(double) + sizeof(Dual)) + ndet * sizeof(Dual) +
                                           5 * ndet * sizeof(double));
    const Vector row_value = space.reference_row(value.h, value.g);
    const Vector row_derivative = space.reference_row(derivative.h, derivative.g);
    std::vector<Dual> first_row(row_value.size()), e0(value.e0.size());
    for (std::size_t j = 0; j < first_row.size(); ++j) first_row[j] = Dual{row_value[j], row_derivative[j]};
    for (std::size_t j = 0; j < e0.size(); ++j) e0[j] = Dual{value.e0[j], derivative.e0[j]};
    const std::vector<std::size_t> ends = coefficient_ends(space, order);
    Vector c_value, c_derivative, product_value, product_derivative, product_slope;
    return rayleigh_schrodinger(
        e0, first_row, order, ends, [&](std::uint32_t k, const Dual* c_k, std::size_t, Dual* out) {
            if (k == 0) {
                const std::size_t end = std::min(first_row.size(), ends[1]);
                for (std::size_t j = 1; j < end; ++j) out[j] = first_row[j] * c_k[0];
                return;
            }
            const std::size_t sources = ends[k], targets = ends[k + 1];
            c_value.resize(sources);
            c_derivative.resize(sources);
            for (std::size_t j = 0; j < sources; ++j) {
                c_value[j] = c_k[j].value;
                c_derivative[j] = c_k[j].derivative;
            }
            product_value.resize(targets);
            product_derivative.resize(targets);
            product_slope.resize(targets);
            const std::size_t from = level_of(k, order), to = level_of(k + 1, order);
            space.multiply(value.h, value.g, c_value.data(), product_value.data(), from, to);
            space.multiply(value.h, value.g, c_derivative.data(), product_derivative.data(), from, to);
            space.multiply(derivative.h, derivative.g, c_value.data(), product_slope.data(), from, to);
            for (std::size_t j = 0; j < targets; ++j) {
                out[j] = Dual{product_value[j], product_derivative[j] + product_slope[j]};
            }
        });
}

}  // namespace vemo

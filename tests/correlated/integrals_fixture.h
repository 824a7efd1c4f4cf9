#pragma once
// Random integrals with the symmetries of real orbitals, for the kernels of the correlated methods.

#include <random>

#include "core/matrix.h"

namespace vemo::testing {

// A symmetric n x n matrix with elements in [-1, 1].
inline Matrix random_symmetric(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix m(n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) m(i, j) = m(j, i) = u(rng);
    return m;
}

// <pq|rs> in physicists' order with the eight-fold symmetry of real orbitals:
// <pq|rs> = <qp|sr> = <rs|pq> = <rq|ps> (= (pr|qs) symmetric under p<->r, q<->s and the pair swap).
inline Tensor random_two_electron(std::size_t n, std::mt19937& rng, double scale = 1.0) {
    std::uniform_real_distribution<double> u(-scale, scale);
    Tensor g({n, n, n, n});
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = 0; q < n; ++q)
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t s = 0; s < n; ++s) {
                    if (g(p, q, r, s) != 0.0) continue;
                    const double v = u(rng);
                    for (auto [a, b, c, d] : {std::array{p, q, r, s}, std::array{q, p, s, r}, std::array{r, s, p, q},
                                              std::array{s, r, q, p}, std::array{r, q, p, s}, std::array{q, r, s, p},
                                              std::array{p, s, r, q}, std::array{s, p, q, r}})
                        g(a, b, c, d) = v;
                }
    return g;
}

}  // namespace vemo::testing

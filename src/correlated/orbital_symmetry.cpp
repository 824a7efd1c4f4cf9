#include "correlated/orbital_symmetry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace vemo {

namespace {

// Integrals below this fraction of the largest one vanish by symmetry: those that a symmetry forbids
// come out at the rounding of the orbitals (1e-16 to 1e-14 of the largest), those it allows at 1e-7
// and above unless orbitals lie very far apart.
constexpr double kVanishing = 1e-12;
// With this bound instead, a symmetry that holds only nearly (broken above kVanishing) would be found.
constexpr double kNearlyVanishing = 1e-7;
// Fock energies this close (relative) are equal: orbitals a symmetry exchanges.
constexpr double kEqualEnergies = 1e-8;

class UnionFind {
public:
    explicit UnionFind(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), std::size_t{0}); }
    std::size_t find(std::size_t a) {
        while (parent_[a] != a) a = parent_[a] = parent_[parent_[a]];
        return a;
    }
    bool unite(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return false;
        parent_[a] = b;
        return true;
    }

private:
    std::vector<std::size_t> parent_;
};

struct Found {
    std::vector<std::uint32_t> component;
    std::size_t components = 0;
    std::vector<std::uint64_t> label;
    std::size_t generators = 0;
};

// The components and sign symmetries of the integrals when those below `bound` vanish.
Found find_symmetries(const Matrix& h, const Tensor& g, double bound) {
    const std::size_t n = h.rows;
    UnionFind orbitals(n);
    // The pair {p, r} stands for x_p + x_r; the last node for 0.
    const auto pair = [](std::size_t p, std::size_t r) { return p < r ? r * (r + 1) / 2 + p : p * (p + 1) / 2 + r; };
    const std::size_t zero = n * (n + 1) / 2;
    UnionFind pairs(zero + 1);
    std::vector<std::array<std::size_t, 4>> equations;  // x_a + x_b + x_c + x_d = 0 (indices may repeat)
    for (std::size_t p = 0; p < n; ++p) pairs.unite(pair(p, p), zero);
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = 0; q < p; ++q) {
            if (!(std::fabs(h(p, q)) > bound)) continue;
            orbitals.unite(p, q);
            if (pairs.unite(pair(p, q), zero)) equations.push_back({p, q, q, q});
        }
    // <pq|rs> = (pr|qs) moves one electron between p and r and the other between q and s; for real
    // orbitals the eight orders of the two pairs are one integral, so one of them is read.
    for (std::size_t p = 0; p < n; ++p)
        for (std::size_t r = 0; r <= p; ++r)
            for (std::size_t q = 0; q <= p; ++q)
                for (std::size_t s = 0; s <= (q == p ? r : q); ++s) {
                    if (!(std::fabs(g(p, q, r, s)) > bound)) continue;
                    orbitals.unite(p, r);
                    orbitals.unite(q, s);
                    if (pairs.unite(pair(p, r), pair(q, s))) equations.push_back({p, r, q, s});
                }

    Found found;
    found.component.resize(n);
    std::vector<std::size_t> root_component(n, n);
    for (std::size_t p = 0; p < n; ++p) {
        std::size_t& c = root_component[orbitals.find(p)];
        if (c == n) c = found.components++;
        found.component[p] = static_cast<std::uint32_t>(c);
    }

    // Gauss-Jordan elimination over GF(2), one bit per orbital.
    const std::size_t words = (n + 63) / 64;
    std::vector<std::vector<std::uint64_t>> rows;
    std::vector<std::size_t> pivots;
    const auto bit = [](const std::vector<std::uint64_t>& v, std::size_t i) { return (v[i / 64] >> (i % 64)) & 1u; };
    const auto add = [&](std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
        for (std::size_t w = 0; w < words; ++w) a[w] ^= b[w];
    };
    for (const auto& e : equations) {
        std::vector<std::uint64_t> row(words, 0);
        for (std::size_t i : e) row[i / 64] ^= std::uint64_t{1} << (i % 64);
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (bit(row, pivots[k])) add(row, rows[k]);
        std::size_t pivot = n;
        for (std::size_t i = 0; i < n && pivot == n; ++i)
            if (bit(row, i)) pivot = i;
        if (pivot == n) continue;
        for (std::vector<std::uint64_t>& other : rows)
            if (bit(other, pivot)) add(other, row);
        rows.push_back(std::move(row));
        pivots.push_back(pivot);
    }
    // One solution per free variable: the variable set, each pivot variable from its row.
    std::vector<bool> is_pivot(n, false);
    for (std::size_t pivot : pivots) is_pivot[pivot] = true;
    found.label.assign(n, 0);
    for (std::size_t f = 0; f < n && found.generators < 64; ++f) {
        if (is_pivot[f]) continue;
        const std::uint64_t mask = std::uint64_t{1} << found.generators++;
        found.label[f] |= mask;
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (bit(rows[k], f)) found.label[pivots[k]] |= mask;
    }
    return found;
}

}  // namespace

OrbitalSymmetry orbital_symmetry(const Matrix& h, const Tensor& g, std::size_t occupied, bool restricted) {
    const std::size_t n = h.rows;
    double scale = 0.0;
    for (double v : h.data) scale = std::max(scale, std::fabs(v));
    for (double v : g.data) scale = std::max(scale, std::fabs(v));

    Found strict = find_symmetries(h, g, kVanishing * scale);
    const Found nearly = find_symmetries(h, g, kNearlyVanishing * scale);

    OrbitalSymmetry symmetry;
    symmetry.component = std::move(strict.component);
    symmetry.components = strict.components;
    symmetry.label = std::move(strict.label);
    symmetry.exchanges_possible = nearly.components > strict.components || nearly.generators > strict.generators;

    // The diagonal Fock elements of the reference: a symmetry that maps orbital p onto orbital q keeps
    // the occupation and the integrals, so it keeps f_pp = f_qq.
    const double coulomb = restricted ? 2.0 : 1.0;
    std::vector<double> fock(n);
    for (std::size_t p = 0; p < n; ++p) {
        double f = h(p, p);
        for (std::size_t i = 0; i < occupied; ++i) f += coulomb * g(p, i, p, i) - g(p, i, i, p);
        fock[p] = f;
    }
    std::sort(fock.begin(), fock.end());
    for (std::size_t p = 1; p < n; ++p) {
        if (fock[p] - fock[p - 1] <= kEqualEnergies * std::max(1.0, std::fabs(fock[p]))) symmetry.exchanges_possible = true;
    }
    return symmetry;
}

}  // namespace vemo

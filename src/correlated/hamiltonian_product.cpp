#include "correlated/hamiltonian_product.h"

#include <cblas.h>

#include <algorithm>
#include <limits>

#include "core/error.h"
#include "core/memory_budget.h"

namespace vemo {

namespace {

constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

// The most values a product's gathered X or result Y holds at once (8 MiB); longer runs of strings go
// through in chunks.
constexpr std::size_t kScratch = std::size_t{1} << 20;

bool level_wanted(const std::vector<bool>& levels, std::size_t level) { return level < levels.size() && levels[level]; }

// The groups of one spin that some block of the space uses.
std::vector<bool> wanted_groups(std::pair<std::size_t, std::size_t> own, std::pair<std::size_t, std::size_t> other,
                                const std::vector<bool>& levels) {
    std::vector<bool> wanted(own.second + 1, false);
    for (std::size_t a = own.first; a <= own.second && own.first <= own.second; ++a) {
        for (std::size_t b = other.first; b <= other.second && other.first <= other.second; ++b) {
            if (level_wanted(levels, a + b)) wanted[a] = true;
        }
    }
    return wanted;
}

// C = A B for row-major A (m x k), B (k x n), C (m x n).
void multiply_into(std::size_t m, std::size_t n, std::size_t k, const double* a, const double* b, double* c) {
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(m), static_cast<blasint>(n),
                static_cast<blasint>(k), 1.0, a, static_cast<blasint>(k), b, static_cast<blasint>(n), 0.0, c,
                static_cast<blasint>(n));
}

// out += in over n values (the library's vector kernel; with the factor 1 each sum is rounded once).
void add_into(std::size_t n, const double* in, double* out) {
    cblas_daxpy(static_cast<blasint>(n), 1.0, in, 1, out, 1);
}

// visit(first, second, index, sign) for each creation on intermediate i of group k that adds v virtual
// orbitals (occupied ones below `occupied`): one orbital (second 0) or a pair first > second.
template <class Visit>
void visit_creations(const SingleCreations& table, std::size_t k, std::size_t i, unsigned v, std::size_t occupied,
                     Visit&& visit) {
    const std::size_t n = table.intermediates().orbitals();
    for (Orbital q = v == 0 ? 0 : occupied; q < (v == 0 ? occupied : n); ++q) {
        const Creation& cr = table.at(k, q, i);
        if (cr.sign() != 0) visit(q, Orbital{0}, cr.index(), cr.sign());
    }
}

template <class Visit>
void visit_creations(const PairCreations& table, std::size_t k, std::size_t i, unsigned v, std::size_t, Visit&& visit) {
    for (const PairCreation& pc : table.pairs(k, i, v)) {
        visit(Orbital{pc.first}, Orbital{pc.second}, pc.index(), pc.sign());
    }
}

// A run of consecutive groups (first ... last, `width` strings in all) whose blocks the same orbital
// classes reach, as the bit masks of the source and the target classes: one matrix product serves them.
struct Run {
    std::size_t first, last, width;
    unsigned sources, targets;
};

// The runs over the groups lowest ... highest; classes(g, bound) is the mask of the classes whose blocks
// are within the level bound, count(g) the number of strings of group g. A group without a source or a
// target class is in no run.
template <class Classes, class Count>
std::vector<Run> class_runs(std::size_t lowest, std::size_t highest, std::size_t source_level,
                            std::size_t target_level, Classes&& classes, Count&& count) {
    std::vector<Run> runs;
    for (std::size_t g = lowest; g <= highest && lowest <= highest; ++g) {
        const unsigned sources = classes(g, source_level), targets = classes(g, target_level);
        if (sources == 0 || targets == 0) continue;
        if (!runs.empty() && runs.back().last + 1 == g && runs.back().sources == sources &&
            runs.back().targets == targets) {
            runs.back().last = g;
            runs.back().width += count(g);
        } else {
            runs.push_back(Run{g, g, count(g), sources, targets});
        }
    }
    return runs;
}

// The strings of a run that fall in its chunk [begin, begin + width), group by group:
// visit(g, first, count, at) for the `count` strings of group g from its string `first` on, which sit at
// position `at` of the chunk; count(g) is the number of strings of group g.
template <class Count, class Visit>
void chunk_parts(const Run& run, std::size_t begin, std::size_t width, Count&& count, Visit&& visit) {
    std::size_t start = 0;  // the first string of group g in the run
    for (std::size_t g = run.first; g <= run.last; ++g) {
        const std::size_t strings = count(g);
        const std::size_t from = std::max(begin, start), to = std::min(begin + width, start + strings);
        if (from < to) visit(g, from - start, to - from, from - begin);
        start += strings;
    }
}

// A string of one spin made from an intermediate by adding `orbital` (and `partner`), `virtuals` of them
// virtual: its index in its group and the sign of the creation.
struct Row {
    std::size_t string;
    int sign;
    Orbital orbital, partner;
    unsigned virtuals;
};

}  // namespace

DeterminantSpace::DeterminantSpace(std::size_t orbitals, std::size_t alpha_occupied, std::size_t alpha,
                                   std::size_t beta_occupied, std::size_t beta, const std::vector<bool>& levels)
    : alpha_(orbitals, alpha_occupied, alpha,
             wanted_groups(string_groups(orbitals, alpha_occupied, alpha), string_groups(orbitals, beta_occupied, beta),
                           levels)),
      beta_(orbitals, beta_occupied, beta,
            wanted_groups(string_groups(orbitals, beta_occupied, beta), string_groups(orbitals, alpha_occupied, alpha),
                          levels)) {
    const std::size_t beta_groups = beta_.highest_group() + 1;
    block_of_.assign(checked_array_size({alpha_.highest_group() + 1, beta_groups}), npos);
    for (std::size_t level = 0; level < levels.size(); ++level) {
        if (!levels[level]) continue;
        for (std::size_t a = alpha_.lowest_group(); a <= alpha_.highest_group() && a <= level; ++a) {
            const std::size_t b = level - a;
            if (!alpha_.has(a) || !beta_.has(b)) continue;
            const std::size_t count = checked_array_size({alpha_.count(a), beta_.count(b)});
            block_of_[a * beta_groups + b] = blocks_.size();
            blocks_.push_back(Block{a, b, level, size_, alpha_.count(a), beta_.count(b)});
            if (__builtin_add_overflow(size_, count, &size_)) throw Failure(Error::OutOfMemory);
        }
    }
}

const DeterminantSpace::Block* DeterminantSpace::block(std::size_t alpha_group, std::size_t beta_group,
                                                       std::size_t highest_level) const {
    const std::size_t beta_groups = beta_.highest_group() + 1;
    if (alpha_group > alpha_.highest_group() || beta_group >= beta_groups) return nullptr;
    const std::size_t at = block_of_[alpha_group * beta_groups + beta_group];
    return at == npos || blocks_[at].level > highest_level ? nullptr : &blocks_[at];
}

std::size_t DeterminantSpace::level_end(std::size_t level) const {
    std::size_t end = 0;
    for (const Block& b : blocks_) {
        if (b.level <= level) end = b.offset + b.rows * b.cols;
    }
    return end;
}

Vector DeterminantSpace::zeroth_order_energies(const Vector& eps) const {
    Vector e0(size_);
    const auto sums = [&](const OrbitalStrings& strings, std::size_t k) {
        Vector sum(strings.count(k), 0.0);
        for (std::size_t i = 0; i < sum.size(); ++i) {
            const Orbital* s = strings.string(k, i);
            for (std::size_t e = 0; e < strings.electrons(); ++e) sum[i] += eps[s[e]];
        }
        return sum;
    };
    for (const Block& b : blocks_) {
        const Vector ea = sums(alpha_, b.alpha_group), eb = sums(beta_, b.beta_group);
        for (std::size_t i = 0; i < b.rows; ++i)
            for (std::size_t j = 0; j < b.cols; ++j) e0[b.offset + i * b.cols + j] = ea[i] + eb[j];
    }
    return e0;
}

Vector DeterminantSpace::diagonal(const Matrix& h, const Tensor& g) const {
    Vector d(size_);
    const std::size_t n = orbitals();
    // The energy of one string on its own: its one-electron terms and its pairs.
    const auto alone = [&](const Orbital* s, std::size_t m) {
        double e = 0.0;
        for (std::size_t x = 0; x < m; ++x) e += h(s[x], s[x]);
        for (std::size_t x = 0; x < m; ++x)
            for (std::size_t y = x + 1; y < m; ++y) e += g(s[x], s[y], s[x], s[y]) - g(s[x], s[y], s[y], s[x]);
        return e;
    };
    std::vector<double> coulomb(n);
    for (const Block& b : blocks_) {
        for (std::size_t i = 0; i < b.rows; ++i) {
            const Orbital* sa = alpha_.string(b.alpha_group, i);
            const double ea = alone(sa, alpha_.electrons());
            // coulomb[q]: the Coulomb energy of an electron of the other spin in q with this string.
            std::fill(coulomb.begin(), coulomb.end(), 0.0);
            if (beta_.electrons() > 0) {
                for (std::size_t q = 0; q < n; ++q)
                    for (std::size_t x = 0; x < alpha_.electrons(); ++x) coulomb[q] += g(sa[x], q, sa[x], q);
            }
            for (std::size_t j = 0; j < b.cols; ++j) {
                const Orbital* sb = beta_.string(b.beta_group, j);
                double e = ea + alone(sb, beta_.electrons());
                for (std::size_t y = 0; y < beta_.electrons(); ++y) e += coulomb[sb[y]];
                d[b.offset + i * b.cols + j] = e;
            }
        }
    }
    return d;
}

Vector DeterminantSpace::reference_row(const Matrix& h, const Tensor& g) const {
    Vector row(level_end(2), 0.0);
    const Block* reference = block(0, 0);
    if (reference == nullptr) return row;
    const std::size_t oa = alpha_.electrons(), ob = beta_.electrons();
    // The diagonal element: one-electron terms, then the pairs of each spin, then the pairs of unlike spins.
    double e = 0.0;
    for (std::size_t i = 0; i < oa; ++i) e += h(i, i);
    for (std::size_t i = 0; i < ob; ++i) e += h(i, i);
    for (std::size_t m : {oa, ob})
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = i + 1; j < m; ++j) e += g(i, j, i, j) - g(i, j, j, i);
    for (std::size_t i = 0; i < oa; ++i)
        for (std::size_t j = 0; j < ob; ++j) e += g(i, j, i, j);
    row[reference->offset] = e;

    const std::size_t n = orbitals();
    // A string of `m` electrons: the reference with holes i (< j) and particles a (< b), one or two each.
    std::vector<Orbital> string;
    const auto replaced = [&](std::size_t m, std::initializer_list<Orbital> holes,
                              std::initializer_list<Orbital> particles) {
        string.clear();
        for (Orbital k = 0; k < m; ++k) {
            if (std::find(holes.begin(), holes.end(), k) == holes.end()) string.push_back(k);
        }
        string.insert(string.end(), particles.begin(), particles.end());
        return string.data();
    };
    // a+_a a_i on a reference string of m electrons: (-1)^i for the annihilation, (-1)^(m - 1) for the
    // creation above the m - 1 electrons left.
    const auto single_sign = [](std::size_t m, Orbital i) { return (i + m - 1) % 2 == 0 ? 1.0 : -1.0; };
    // a+_a a+_b a_j a_i (i < j, a < b): (-1)^i, (-1)^(j - 1), then (-1)^(m - 2) twice.
    const auto double_sign = [](Orbital i, Orbital j) { return (i + j + 1) % 2 == 0 ? 1.0 : -1.0; };

    for (bool beta_spin : {false, true}) {
        const OrbitalStrings& own = beta_spin ? beta_ : alpha_;
        const std::size_t m = own.electrons(), other = beta_spin ? oa : ob;
        // Singles: h[i][a] + the same-spin pairs without i + the unlike-spin electrons.
        if (const Block* b = beta_spin ? block(0, 1) : block(1, 0)) {
            for (Orbital i = 0; i < m; ++i)
                for (Orbital a = m; a < n; ++a) {
                    double f = h(i, a);
                    for (Orbital k = 0; k < m; ++k) {
                        if (k != i) f += g(i, k, a, k) - g(i, k, k, a);
                    }
                    for (Orbital k = 0; k < other; ++k) f += g(i, k, a, k);
                    const std::size_t index = own.index_of(replaced(m, {i}, {a}), 1);
                    row[b->offset + index] = single_sign(m, i) * f;
                }
        }
        // Doubles of one spin: <ij|ab> - <ij|ba>.
        if (const Block* b = beta_spin ? block(0, 2) : block(2, 0)) {
            for (Orbital i = 0; i < m; ++i)
                for (Orbital j = i + 1; j < m; ++j)
                    for (Orbital a = m; a < n; ++a)
                        for (Orbital bb = a + 1; bb < n; ++bb) {
                            const std::size_t index = own.index_of(replaced(m, {i, j}, {a, bb}), 2);
                            row[b->offset + index] = double_sign(i, j) * (g(i, j, a, bb) - g(i, j, bb, a));
                        }
        }
    }
    // Doubles of unlike spins, i alpha -> a alpha and j beta -> b beta: <ij|ab>.
    if (const Block* b = block(1, 1)) {
        for (Orbital i = 0; i < oa; ++i)
            for (Orbital a = oa; a < n; ++a) {
                const std::size_t ia = alpha_.index_of(replaced(oa, {i}, {a}), 1);
                for (Orbital j = 0; j < ob; ++j)
                    for (Orbital bb = ob; bb < n; ++bb) {
                        const std::size_t jb = beta_.index_of(replaced(ob, {j}, {bb}), 1);
                        row[b->offset + ia * b->cols + jb] = single_sign(oa, i) * single_sign(ob, j) * g(i, j, a, bb);
                    }
            }
    }
    return row;
}

const SingleCreations& DeterminantSpace::singles(bool beta, std::size_t group) const {
    auto& cache = singles_[beta ? 1 : 0];
    if (cache.size() <= group) cache.resize(group + 1);
    if (!cache[group]) cache[group] = std::make_unique<SingleCreations>(beta ? beta_ : alpha_, group);
    return *cache[group];
}

const PairCreations& DeterminantSpace::pairs(bool beta, std::size_t group) const {
    auto& cache = pairs_[beta ? 1 : 0];
    if (cache.size() <= group) cache.resize(group + 1);
    if (!cache[group]) cache[group] = std::make_unique<PairCreations>(beta ? beta_ : alpha_, group);
    return *cache[group];
}

void DeterminantSpace::multiply(const Matrix& h, const Tensor& g, const double* c, double* out,
                                std::size_t source_level, std::size_t target_level) const {
    if (g.shape.empty() || g.shape[0] != orbitals()) throw Failure(Error::InvalidInput);  // a partial tensor
    const std::size_t sources = level_end(source_level), targets = level_end(target_level);
    std::fill(out, out + targets, 0.0);
    if (beta_.electrons() == 0) {
        single_string(h, g, c, out, source_level, target_level);
        return;
    }
    same_spin(false, h, g, c, out, source_level, target_level);
    {
        // The beta terms work on the transposed blocks (beta strings as rows), so that their rows are
        // contiguous as well.
        if (sources + targets > kScratch) {
            require_memory(static_cast<double>(sources + targets) * sizeof(double), "THE TRANSPOSED CI VECTORS");
        }
        std::vector<double> transposed(sources), transposed_out(targets, 0.0);
        for (const Block& b : blocks_) {
            if (b.level > source_level) continue;
            for (std::size_t i = 0; i < b.rows; ++i)
                for (std::size_t j = 0; j < b.cols; ++j)
                    transposed[b.offset + j * b.rows + i] = c[b.offset + i * b.cols + j];
        }
        same_spin(true, h, g, transposed.data(), transposed_out.data(), source_level, target_level);
        for (const Block& b : blocks_) {
            if (b.level > target_level) continue;
            for (std::size_t i = 0; i < b.rows; ++i)
                for (std::size_t j = 0; j < b.cols; ++j)
                    out[b.offset + i * b.cols + j] += transposed_out[b.offset + j * b.rows + i];
        }
    }
    opposite_spin(g, c, out, source_level, target_level);
}

// The one- and two-electron terms of one spin. For every intermediate K of that spin and every group of
// the other spin's strings: the rows of the source blocks that K + q (or K + q + s) reaches are gathered
// into X, multiplied by h[p][q] (or <pr||qs>) and added to the rows of K + p (or K + p + r). The beta
// side reads and writes transposed blocks, beta strings as rows.
void DeterminantSpace::same_spin(bool beta_side, const Matrix& h, const Tensor& g, const double* c, double* out,
                                 std::size_t source_level, std::size_t target_level) const {
    const OrbitalStrings& own = beta_side ? beta_ : alpha_;
    const OrbitalStrings& other = beta_side ? alpha_ : beta_;
    if (own.electrons() == 0) return;
    const std::size_t o = own.occupied();

    // The block holding own group k with other group `og`, within the level bound, or null.
    const auto side_block = [&](std::size_t k, std::size_t og, std::size_t bound) {
        return beta_side ? block(og, k, bound) : block(k, og, bound);
    };
    // The row of `string` (own group k) in the block with other group og: the element with other-spin
    // string t at its start + t.
    const auto row_start = [&](const Block* b, std::size_t string) {
        return b->offset + string * (beta_side ? b->rows : b->cols);
    };

    // The runs of other-spin groups: bit v of a mask is set when the own group kg + v (v virtual
    // orbitals added to the intermediate) has a block with the other group.
    const auto runs_for = [&](std::size_t kg, std::size_t classes) {
        const auto mask = [&](std::size_t og, std::size_t bound) {
            unsigned bits = 0;
            if (!other.has(og)) return bits;
            for (std::size_t v = 0; v < classes; ++v) {
                if (side_block(kg + v, og, bound)) bits |= 1u << v;
            }
            return bits;
        };
        return class_runs(other.lowest_group(), other.highest_group(), source_level, target_level, mask,
                          [&](std::size_t og) { return other.count(og); });
    };

    std::vector<Row> sources, targets;
    std::vector<double> x, y, a;
    // Y = A X over the rows collected (each row spanning the run's other-spin groups), then the scatter.
    // The creation signs of both rows go into A, so that X and Y are plain copies of rows.
    const auto apply = [&](std::size_t kg, const Run& run, const auto& element) {
        if (sources.empty() || targets.empty()) return;
        a.resize(targets.size() * sources.size());
        for (std::size_t p = 0; p < targets.size(); ++p)
            for (std::size_t s = 0; s < sources.size(); ++s) {
                const double value = element(targets[p], sources[s]);
                a[p * sources.size() + s] = targets[p].sign * sources[s].sign > 0 ? value : -value;
            }
        // The run's other-spin strings one after another, in chunks that keep X and Y small.
        const std::size_t chunk = std::max<std::size_t>(1, kScratch / std::max(sources.size(), targets.size()));
        for (std::size_t begin = 0; begin < run.width; begin += chunk) {
            const std::size_t width = std::min(chunk, run.width - begin);
            const auto for_each_part = [&](const auto& visit) {
                chunk_parts(run, begin, width, [&](std::size_t og) { return other.count(og); }, visit);
            };
            x.resize(sources.size() * width);
            for (std::size_t s = 0; s < sources.size(); ++s) {
                const Row& r = sources[s];
                double* xs = x.data() + s * width;
                for_each_part([&](std::size_t og, std::size_t first, std::size_t count, std::size_t at) {
                    if (const Block* b = side_block(kg + r.virtuals, og, source_level)) {
                        std::copy_n(c + row_start(b, r.string) + first, count, xs + at);
                    } else {
                        std::fill(xs + at, xs + at + count, 0.0);
                    }
                });
            }
            y.resize(targets.size() * width);
            multiply_into(targets.size(), width, sources.size(), a.data(), x.data(), y.data());
            for (std::size_t p = 0; p < targets.size(); ++p) {
                const Row& r = targets[p];
                const double* yp = y.data() + p * width;
                for_each_part([&](std::size_t og, std::size_t first, std::size_t count, std::size_t at) {
                    if (const Block* b = side_block(kg + r.virtuals, og, target_level)) {
                        add_into(count, yp + at, out + row_start(b, r.string) + first);
                    }
                });
            }
        }
    };

    // The intermediates with `fewer` electrons less than the strings (their tables by table_of), each
    // with the strings it reaches in the blocks of each run, and one product per intermediate and run.
    const auto over_intermediates = [&](std::size_t fewer, const auto& table_of, const auto& element) {
        if (own.electrons() < fewer) return;
        const auto [lowest, highest] = string_groups(own.orbitals(), own.occupied(), own.electrons() - fewer);
        for (std::size_t kg = lowest; kg <= highest && lowest <= highest; ++kg) {
            const std::vector<Run> runs = runs_for(kg, fewer + 1);
            if (runs.empty()) continue;
            const auto& table = table_of(kg);
            for (const Run& run : runs) {
                for (std::size_t i = 0; i < table.intermediates().count(kg); ++i) {
                    sources.clear();
                    targets.clear();
                    for (unsigned v = 0; v <= fewer; ++v) {
                        if (!((run.sources | run.targets) & (1u << v))) continue;
                        visit_creations(table, kg, i, v, o,
                                        [&](Orbital first, Orbital second, std::size_t index, int sign) {
                                            const Row row{index, sign, first, second, v};
                                            if (run.sources & (1u << v)) sources.push_back(row);
                                            if (run.targets & (1u << v)) targets.push_back(row);
                                        });
                    }
                    apply(kg, run, element);
                }
            }
        }
    };
    over_intermediates(
        1, [&](std::size_t kg) -> const SingleCreations& { return singles(beta_side, kg); },
        [&](const Row& p, const Row& q) { return h(p.orbital, q.orbital); });
    over_intermediates(
        2, [&](std::size_t kg) -> const PairCreations& { return pairs(beta_side, kg); },
        [&](const Row& pr, const Row& qs) {
            return g(pr.orbital, pr.partner, qs.orbital, qs.partner) -
                   g(pr.orbital, pr.partner, qs.partner, qs.orbital);
        });
}

// One string per determinant: for every group of intermediates with one (two) electrons fewer, X holds
// the coefficients of K + q (K + q + s) for all intermediates K of the group, one column each, over the
// orbitals (pairs) of the classes the group reaches; Y = h X (<pr||qs> X) is added to K + p (K + p + r).
// The intermediates go through in chunks, so that X and Y stay small.
void DeterminantSpace::single_string(const Matrix& h, const Tensor& g, const double* c, double* out,
                                     std::size_t source_level, std::size_t target_level) const {
    const OrbitalStrings& own = alpha_;
    const std::size_t m = own.electrons(), n = own.orbitals(), o = own.occupied();
    if (m == 0) return;
    std::vector<double> a, x, y;
    std::vector<std::size_t> row_of, column_of;
    // Orbitals (one electron) or pairs first > second (two electrons), numbered first (first - 1) / 2 +
    // second, with their number of virtual orbitals.
    struct Orbitals {
        Orbital first, second;
        unsigned virtuals;
    };
    const auto run = [&](std::size_t kg, std::size_t electrons, const auto& table, const auto& element) {
        unsigned sources = 0, targets = 0;
        for (unsigned v = 0; v <= electrons; ++v) {
            if (block(kg + v, 0, source_level)) sources |= 1u << v;
            if (block(kg + v, 0, target_level)) targets |= 1u << v;
        }
        if (sources == 0 || targets == 0) return;
        const auto& t = table();
        const std::size_t count = t.intermediates().count(kg);
        if (count == 0) return;
        // The orbitals or pairs of the allowed classes, and the position of each in the rows and columns.
        std::vector<Orbitals> rows, columns;
        const std::size_t ids = electrons == 1 ? n : n * (n - 1) / 2;
        row_of.assign(ids, 0);
        column_of.assign(ids, 0);
        for (Orbital first = 0; first < n; ++first) {
            for (Orbital second = 0; second < (electrons == 1 ? 1 : first); ++second) {
                const unsigned v = (first >= o ? 1 : 0) + (electrons == 2 && second >= o ? 1 : 0);
                const std::size_t id = electrons == 1 ? first : first * (first - 1) / 2 + second;
                if (targets & (1u << v)) {
                    row_of[id] = rows.size();
                    rows.push_back({first, second, v});
                }
                if (sources & (1u << v)) {
                    column_of[id] = columns.size();
                    columns.push_back({first, second, v});
                }
            }
        }
        a.resize(rows.size() * columns.size());
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t q = 0; q < columns.size(); ++q) a[r * columns.size() + q] = element(rows[r], columns[q]);
        const std::size_t chunk =
            std::max<std::size_t>(1, std::min(count, kScratch / std::max(rows.size(), columns.size())));
        const auto id_of = [&](Orbital first, Orbital second) {
            return electrons == 1 ? first : first * (first - 1) / 2 + second;
        };
        for (std::size_t begin = 0; begin < count; begin += chunk) {
            const std::size_t width = std::min(chunk, count - begin);
            x.assign(columns.size() * width, 0.0);
            for (std::size_t i = 0; i < width; ++i) {
                for (unsigned v = 0; v <= electrons; ++v) {
                    const Block* b = (sources & (1u << v)) ? block(kg + v, 0, source_level) : nullptr;
                    if (b == nullptr) continue;
                    visit_creations(t, kg, begin + i, v, o,
                                    [&](Orbital first, Orbital second, std::size_t index, int sign) {
                                        x[column_of[id_of(first, second)] * width + i] = sign * c[b->offset + index];
                                    });
                }
            }
            y.resize(rows.size() * width);
            multiply_into(rows.size(), width, columns.size(), a.data(), x.data(), y.data());
            for (std::size_t i = 0; i < width; ++i) {
                for (unsigned v = 0; v <= electrons; ++v) {
                    const Block* b = (targets & (1u << v)) ? block(kg + v, 0, target_level) : nullptr;
                    if (b == nullptr) continue;
                    visit_creations(t, kg, begin + i, v, o,
                                    [&](Orbital first, Orbital second, std::size_t index, int sign) {
                                        out[b->offset + index] += sign * y[row_of[id_of(first, second)] * width + i];
                                    });
                }
            }
        }
    };

    const auto [k1_lowest, k1_highest] = string_groups(n, o, m - 1);
    for (std::size_t kg = k1_lowest; kg <= k1_highest && k1_lowest <= k1_highest; ++kg) {
        run(
            kg, 1, [&]() -> const SingleCreations& { return singles(false, kg); },
            [&](const Orbitals& p, const Orbitals& q) { return h(p.first, q.first); });
    }
    if (m < 2) return;
    const auto [k2_lowest, k2_highest] = string_groups(n, o, m - 2);
    for (std::size_t kg = k2_lowest; kg <= k2_highest && k2_lowest <= k2_highest; ++kg) {
        run(
            kg, 2, [&]() -> const PairCreations& { return pairs(false, kg); },
            [&](const Orbitals& pr, const Orbitals& qs) {
                return g(pr.first, pr.second, qs.first, qs.second) - g(pr.first, pr.second, qs.second, qs.first);
            });
    }
}

// One electron of each spin: for every alpha intermediate K_a, X[(r, s)][K_b] = sign C(K_a + r, K_b + s)
// over the beta intermediates K_b, Y = <pq|rs> X, and Y[(p, q)][K_b] added to (K_a + p, K_b + q). The
// beta intermediates whose groups allow the same orbital classes share one product.
void DeterminantSpace::opposite_spin(const Tensor& g, const double* c, double* out, std::size_t source_level,
                                     std::size_t target_level) const {
    if (alpha_.electrons() == 0 || beta_.electrons() == 0) return;
    const std::size_t n = orbitals();
    const auto [ka_lowest, ka_highest] = string_groups(n, alpha_.occupied(), alpha_.electrons() - 1);
    const auto [kb_lowest, kb_highest] = string_groups(n, beta_.occupied(), beta_.electrons() - 1);
    // The number of beta intermediates of a group, without building their tables.
    const auto kb_count = [&](std::size_t k) {
        const std::size_t kept = beta_.electrons() - 1 - k, ob = beta_.occupied();
        return binomial_count(ob, ob - kept) * binomial_count(n - ob, k);
    };
    const std::size_t oa = alpha_.occupied(), ob = beta_.occupied();

    // The orbital classes (alpha virtual?, beta virtual?) a pair of intermediate groups allows, as bits
    // 2 rv + sv, for the sources and for the targets.
    const auto classes = [&](std::size_t ga, std::size_t gb, std::size_t bound) {
        unsigned mask = 0;
        for (unsigned rv = 0; rv < 2; ++rv)
            for (unsigned sv = 0; sv < 2; ++sv)
                if (block(ga + rv, gb + sv, bound)) mask |= 1u << (2 * rv + sv);
        return mask;
    };

    struct Column {
        Orbital alpha_orbital, beta_orbital;
        std::size_t alpha_string;  // the alpha string K_a + r (or K_a + p) in its group
        int sign;
        unsigned rv, sv;
    };
    std::vector<Column> columns, rows;
    std::vector<double> x, y, a;

    for (std::size_t ga = ka_lowest; ga <= ka_highest && ka_lowest <= ka_highest; ++ga) {
        // Runs of consecutive beta intermediate groups with the same classes.
        const std::vector<Run> runs = class_runs(
            kb_lowest, kb_highest, source_level, target_level,
            [&](std::size_t gb, std::size_t bound) { return classes(ga, gb, bound); }, kb_count);
        if (runs.empty()) continue;
        const SingleCreations& alpha_singles = singles(false, ga);
        const OrbitalStrings& ka = alpha_singles.intermediates();
        for (std::size_t i = 0; i < ka.count(ga); ++i) {
            for (const Run& run : runs) {
                const auto collect = [&](unsigned mask, std::vector<Column>& list) {
                    list.clear();
                    for (Orbital r = 0; r < n; ++r) {
                        const Creation& cr = alpha_singles.at(ga, r, i);
                        if (cr.sign() == 0) continue;
                        const unsigned rv = r >= oa ? 1 : 0;
                        for (Orbital s = 0; s < n; ++s) {
                            const unsigned sv = s >= ob ? 1 : 0;
                            if (mask & (1u << (2 * rv + sv))) list.push_back(Column{r, s, cr.index(), cr.sign(), rv, sv});
                        }
                    }
                };
                collect(run.sources, columns);
                collect(run.targets, rows);
                if (columns.empty() || rows.empty()) continue;
                a.resize(rows.size() * columns.size());
                for (std::size_t p = 0; p < rows.size(); ++p) {
                    const double* g_row = g.data.data() + (rows[p].alpha_orbital * n + rows[p].beta_orbital) * n * n;
                    double* a_row = a.data() + p * columns.size();
                    for (std::size_t col = 0; col < columns.size(); ++col) {
                        const double value = g_row[columns[col].alpha_orbital * n + columns[col].beta_orbital];
                        a_row[col] = rows[p].sign * columns[col].sign > 0 ? value : -value;
                    }
                }
                // The beta intermediates of the run one after another, in chunks that keep X and Y small.
                const std::size_t chunk = std::max<std::size_t>(1, kScratch / std::max(rows.size(), columns.size()));
                for (std::size_t begin = 0; begin < run.width; begin += chunk) {
                    const std::size_t width = std::min(chunk, run.width - begin);
                    // The creations of orbital q on the intermediates of group gb that fall in the chunk,
                    // with the position of the group's first intermediate in the chunk.
                    const auto for_each_part = [&](Orbital q, const auto& visit) {
                        chunk_parts(run, begin, width, kb_count,
                                    [&](std::size_t gb, std::size_t first, std::size_t count, std::size_t at) {
                                        const std::span<const CreationEntry> all = singles(true, gb).entries(gb, q);
                                        const auto below = [](const CreationEntry& e, std::size_t i) {
                                            return e.intermediate < i;
                                        };
                                        const auto from = std::lower_bound(all.begin(), all.end(), first, below);
                                        const auto to = std::lower_bound(from, all.end(), first + count, below);
                                        visit(gb, std::span<const CreationEntry>(from, to),
                                              static_cast<std::ptrdiff_t>(at) - static_cast<std::ptrdiff_t>(first),
                                              at, count);
                                    });
                    };
                    // X: one row per (r, s), one column per beta intermediate (zero where s is occupied
                    // already); the alpha signs are in A.
                    x.resize(columns.size() * width);
                    for (std::size_t col = 0; col < columns.size(); ++col) {
                        const Column& cl = columns[col];
                        double* xs = x.data() + col * width;
                        for_each_part(cl.beta_orbital, [&](std::size_t gb, std::span<const CreationEntry> entries,
                                                           std::ptrdiff_t shift, std::size_t at, std::size_t count) {
                            std::fill(xs + at, xs + at + count, 0.0);
                            const Block* b = block(ga + cl.rv, gb + cl.sv, source_level);
                            if (b == nullptr) return;
                            const double* source = c + b->offset + cl.alpha_string * b->cols;
                            for (const CreationEntry& e : entries)
                                xs[e.intermediate + shift] = e.sign * source[e.index];
                        });
                    }
                    y.resize(rows.size() * width);
                    multiply_into(rows.size(), width, columns.size(), a.data(), x.data(), y.data());
                    for (std::size_t p = 0; p < rows.size(); ++p) {
                        const Column& rw = rows[p];
                        const double* yp = y.data() + p * width;
                        for_each_part(rw.beta_orbital, [&](std::size_t gb, std::span<const CreationEntry> entries,
                                                           std::ptrdiff_t shift, std::size_t, std::size_t) {
                            const Block* b = block(ga + rw.rv, gb + rw.sv, target_level);
                            if (b == nullptr) return;
                            double* target = out + b->offset + rw.alpha_string * b->cols;
                            for (const CreationEntry& e : entries)
                                target[e.index] += e.sign * yp[e.intermediate + shift];
                        });
                    }
                }
            }
        }
    }
}

}  // namespace vemo

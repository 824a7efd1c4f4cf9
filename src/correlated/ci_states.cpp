#include "correlated/ci_states.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "core/error.h"
#include "core/memory_budget.h"
#include "correlated/davidson.h"
#include "correlated/determinants.h"
#include "correlated/diagonalise.h"
#include "correlated/strings.h"

namespace vemo {

namespace {

constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
constexpr double kRoundingFloor = 32 * std::numeric_limits<double>::epsilon();
constexpr double kHalfRoot2 = 0.70710678118654752440;

// The guesses of the iterations are the lowest eigenvectors of the Hamiltonian among this many basis
// vectors of a block, those of the lowest diagonal elements.
constexpr std::size_t kGuessSpace = 300;

// The spin-orbitals of the determinant of strings `first` (as alpha) and `second` (as beta) of a
// restricted reference (2p alpha, 2p + 1 beta), ascending, and the sign of ordering the string basis
// A+ B+ |0> by them: one factor -1 for every alpha orbital above a beta one. A generalized reference's
// single string `first` is its determinant, with the sign 1.
int spin_orbital_determinant(bool restricted, const Orbital* first, std::size_t n_first, const Orbital* second,
                             std::size_t n_second, Orbital* out) {
    if (!restricted) {
        std::copy(first, first + n_first, out);
        return 1;
    }
    std::size_t x = 0, y = 0, w = 0, crossings = 0;
    while (x < n_first || y < n_second) {
        // On equal spatial orbitals the alpha goes first, because 2p precedes 2p + 1.
        if (y == n_second || (x < n_first && first[x] <= second[y])) {
            out[w++] = 2 * first[x++];
        } else {
            // The alphas not yet placed all lie above this beta, and each costs one exchange. For
            // first {0, 2} and second {0, 1}, both betas are placed while alpha 2 waits, so
            // crossings is 2, the sign is 1 and out is 0, 1, 3, 4.
            crossings += n_first - x;
            out[w++] = 2 * second[y++] + 1;
        }
    }
    return crossings % 2 == 0 ? 1 : -1;
}

// The count-th lowest of `values`, or infinity when there are fewer.
double kth_lowest(std::vector<double> values, std::size_t count) {
    if (count == 0 || values.size() < count) return std::numeric_limits<double>::infinity();
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count - 1), values.end());
    return values[count - 1];
}

}  // namespace

struct CiStates::Sector {
    std::size_t d;
    DeterminantSpace space;
    Vector diagonal;  // empty until computed

    // The block of the space that holds determinant `index`.
    const DeterminantSpace::Block& block_of(std::size_t index) const {
        const auto& blocks = space.blocks();
        const auto after = std::upper_bound(blocks.begin(), blocks.end(), index,
                                            [](std::size_t i, const DeterminantSpace::Block& b) { return i < b.offset; });
        return *(after - 1);
    }
};

// A block of a sector that the Hamiltonian does not couple to the rest. Basis vector k is the unit vector
// of determinant first[k], or, where second[k] names its spin-exchanged partner,
// (e_first + parity e_second) / sqrt 2.
struct CiStates::Block {
    std::vector<std::size_t> first, second;  // second empty, or npos where basis vector k is a unit vector
    double parity = 1.0;

    std::size_t size() const { return first.size(); }
    bool paired(std::size_t k) const { return !second.empty() && second[k] != npos; }

    void gather(const double* full, double* out) const {
        for (std::size_t k = 0; k < first.size(); ++k)
            out[k] = paired(k) ? kHalfRoot2 * (full[first[k]] + parity * full[second[k]]) : full[first[k]];
    }
    void scatter_add(const double* in, double* full) const {
        for (std::size_t k = 0; k < first.size(); ++k) {
            if (paired(k)) {
                full[first[k]] += kHalfRoot2 * in[k];
                full[second[k]] += parity * kHalfRoot2 * in[k];
            } else {
                full[first[k]] += in[k];
            }
        }
    }
    Vector diagonal(const Vector& full) const {
        Vector d(first.size());
        for (std::size_t k = 0; k < first.size(); ++k)
            d[k] = paired(k) ? 0.5 * (full[first[k]] + full[second[k]]) : full[first[k]];
        return d;
    }
};

CiStates::CiStates(std::size_t orbitals, std::size_t electrons, bool restricted, std::span<const std::uint32_t> levels)
    : orbitals_(orbitals),
      electrons_(electrons),
      occupied_(restricted ? electrons / 2 : electrons),
      restricted_(restricted),
      list_levels_(levels.begin(), levels.end()) {
    const std::size_t nso = restricted ? 2 * orbitals : orbitals;
    levels_.assign(1, true);
    for (std::uint32_t level : list_levels_) {
        if (level == 0 || level > electrons || level > nso - electrons) continue;
        if (levels_.size() <= level) levels_.resize(std::size_t{level} + 1, false);
        if (levels_[level]) throw Failure(Error::InvalidInput);
        levels_[level] = true;
    }
    sector(0);
}

CiStates::~CiStates() = default;

CiStates::Sector& CiStates::sector(std::size_t d) {
    while (sectors_.size() <= d) sectors_.push_back(nullptr);
    if (!sectors_[d]) {
        const std::size_t o = occupied_;
        DeterminantSpace space = restricted_ ? DeterminantSpace(orbitals_, o, o + d, o, o - d, levels_)
                                             : DeterminantSpace(orbitals_, o, o, 0, 0, levels_);
        sectors_[d] = std::make_unique<Sector>(Sector{d, std::move(space), {}});
    }
    return *sectors_[d];
}

void CiStates::product(const Sector& s, const Matrix& h, const Tensor& g, const double* x, double* y) const {
    s.space.multiply(h, g, x, y, s.space.highest_level(), s.space.highest_level());
}

void CiStates::prepare(const Matrix& h, const Tensor& g) {
    Sector& s = sector(0);
    if (!s.diagonal.empty()) return;
    // The diagonal, the blocks' bookkeeping (the determinants of their basis vectors and their diagonal
    // elements), the vectors of a product and of its verification, and the smallest subspace of the
    // iterations: a space that cannot have them ends here, before the diagonal is computed.
    const double n = static_cast<double>(s.space.size());
    require_memory(n * (6 * sizeof(double) + 2 * sizeof(std::size_t)) +
                       static_cast<double>(davidson_subspace_size(s.space.size(), 1)) * sizeof(double),
                   "THE CI VECTORS");
    s.diagonal = s.space.diagonal(h, g);
}

std::vector<CiStates::Block> CiStates::blocks(const Sector& s, bool by_symmetry) const {
    const DeterminantSpace& space = s.space;
    // The symmetry of every string: its electron counts in the components (as an id, the same for
    // both spins) and its label.
    std::map<std::vector<std::uint32_t>, std::uint32_t> count_ids;
    struct StringSymmetry {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> kinds;  // (count id, label)
        std::vector<std::vector<std::uint32_t>> per_group;         // the kind of string i of group k
    };
    const auto string_symmetry = [&](const OrbitalStrings& strings) {
        StringSymmetry out;
        std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint32_t> kind_ids;
        out.per_group.resize(strings.highest_group() + 1);
        std::vector<std::uint32_t> counts;
        for (std::size_t k = strings.lowest_group(); k <= strings.highest_group(); ++k) {
            for (std::size_t i = 0; i < strings.count(k); ++i) {
                counts.assign(by_symmetry ? symmetry_.components : 1, 0);
                std::uint64_t label = 0;
                if (by_symmetry) {
                    const Orbital* string = strings.string(k, i);
                    for (std::size_t e = 0; e < strings.electrons(); ++e) {
                        ++counts[symmetry_.component[string[e]]];
                        label ^= symmetry_.label[string[e]];
                    }
                }
                const std::uint32_t count_id =
                    count_ids.emplace(counts, static_cast<std::uint32_t>(count_ids.size())).first->second;
                const auto [at, added] =
                    kind_ids.emplace(std::make_pair(count_id, label), static_cast<std::uint32_t>(out.kinds.size()));
                if (added) out.kinds.emplace_back(count_id, label);
                out.per_group[k].push_back(at->second);
            }
        }
        return out;
    };
    const StringSymmetry alpha = string_symmetry(space.alpha()), beta = string_symmetry(space.beta());
    // A block per key (alpha counts, beta counts, label). In sector 0 of a restricted reference the
    // exchange of the strings maps key (A, B, l) onto (B, A, l), and a key with A = B splits into the
    // sums and the differences of exchanged pairs.
    const bool exchange = restricted_ && s.d == 0;
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>, std::size_t> index;
    std::vector<bool> split;  // per key
    std::vector<std::size_t> key_of_kinds(alpha.kinds.size() * beta.kinds.size(), npos);
    const auto key_of = [&](std::uint32_t a, std::uint32_t b) {
        std::size_t& key = key_of_kinds[a * beta.kinds.size() + b];
        if (key == npos) {
            const auto& [alpha_counts, alpha_label] = alpha.kinds[a];
            const auto& [beta_counts, beta_label] = beta.kinds[b];
            const auto [at, added] =
                index.emplace(std::make_tuple(alpha_counts, beta_counts, alpha_label ^ beta_label), index.size());
            if (added) split.push_back(exchange && alpha_counts == beta_counts);
            key = at->second;
        }
        return key;
    };
    // Key k's blocks: block 2k (the only one, or the sums) and 2k + 1 (the differences).
    std::vector<Block> out;
    for (const DeterminantSpace::Block& b : space.blocks()) {
        const DeterminantSpace::Block* mirror = exchange ? space.block(b.beta_group, b.alpha_group) : nullptr;
        for (std::size_t i = 0; i < b.rows; ++i) {
            for (std::size_t j = 0; j < b.cols; ++j) {
                const std::size_t at = b.offset + i * b.cols + j;
                const std::size_t key = key_of(alpha.per_group[b.alpha_group][i], beta.per_group[b.beta_group][j]);
                if (out.size() < 2 * index.size()) {
                    out.resize(2 * index.size());
                    for (std::size_t k = 1; k < out.size(); k += 2) out[k].parity = -1.0;
                }
                if (!split[key]) {
                    out[2 * key].first.push_back(at);
                    continue;
                }
                const std::size_t partner = mirror->offset + j * mirror->cols + i;
                if (partner < at) continue;
                for (std::size_t half = 0; half < 2; ++half) {
                    if (partner == at && half == 1) continue;  // |a a> is its own exchange: a sum only
                    Block& target = out[2 * key + half];
                    target.first.push_back(at);
                    target.second.push_back(partner == at ? npos : partner);
                }
            }
        }
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const Block& b) { return b.size() == 0; }), out.end());
    return out;
}

Matrix CiStates::block_matrix(const Sector& s, const Block& b, const std::vector<std::size_t>& chosen,
                              const Matrix& h, const Tensor& g) const {
    // The determinants of the chosen basis vectors over spin-orbitals, with the signs of the string basis.
    const DeterminantSpace& space = s.space;
    DeterminantList determinants(electrons_);
    std::vector<double> signs;
    std::map<std::size_t, std::size_t> position;
    std::vector<Orbital> spin_orbitals(electrons_);
    const auto add = [&](std::size_t index) {
        const auto [at, added] = position.emplace(index, signs.size());
        if (!added) return at->second;
        const DeterminantSpace::Block& block = s.block_of(index);
        const std::size_t local = index - block.offset;
        const Orbital* alpha = space.alpha().string(block.alpha_group, local / block.cols);
        const Orbital* beta = space.beta().string(block.beta_group, local % block.cols);
        signs.push_back(spin_orbital_determinant(restricted_, alpha, space.alpha().electrons(), beta,
                                                 space.beta().electrons(), spin_orbitals.data()));
        determinants.push_back(spin_orbitals);
        return at->second;
    };
    struct Terms {
        std::size_t a, b;
        double ca, cb;
    };
    std::vector<Terms> terms;
    for (std::size_t k : chosen) {
        if (b.paired(k)) {
            terms.push_back({add(b.first[k]), add(b.second[k]), kHalfRoot2, b.parity * kHalfRoot2});
        } else {
            const std::size_t a = add(b.first[k]);
            terms.push_back({a, a, 1.0, 0.0});
        }
    }
    Matrix elements = restricted_ ? hamiltonian_matrix(determinants, SpinBlockedMatrix<double>{h},
                                                       SpinBlockedTensor<double>{g})
                                  : hamiltonian_matrix(determinants, h, g);
    const auto element = [&](std::size_t i, std::size_t j) { return signs[i] * signs[j] * elements(i, j); };
    const std::size_t m = chosen.size();
    Matrix out(m, m);
    for (std::size_t k = 0; k < m; ++k) {
        for (std::size_t l = 0; l <= k; ++l) {
            const Terms& x = terms[k];
            const Terms& y = terms[l];
            double v = x.ca * y.ca * element(x.a, y.a);
            if (x.cb != 0.0) v += x.cb * y.ca * element(x.b, y.a);
            if (y.cb != 0.0) v += x.ca * y.cb * element(x.a, y.b);
            if (x.cb != 0.0 && y.cb != 0.0) v += x.cb * y.cb * element(x.b, y.b);
            out(k, l) = out(l, k) = v;
        }
    }
    return out;
}

namespace {

// One block of a sector on its way to its lowest states: diagonalised completely, or iterated.
struct BlockRun {
    Vector diagonal;
    Vector values;   // a dense block's lowest eigenvalues
    Matrix vectors;  // and their eigenvectors, column s
    ExactBlock exact;
    std::unique_ptr<Davidson> solver;
    std::unique_ptr<Davidson> check;  // the closing check, while it runs
    std::size_t checks = 0;           // how many the block has run
    bool checked = false;             // the last check found nothing below the cut
    std::vector<double> found_values;  // states the checks found
    std::vector<std::vector<double>> found_vectors;
};

}  // namespace

bool CiStates::solve_sector(Sector& s, const std::vector<Block>& blocks, bool check, const Matrix& h,
                            const Tensor& g, std::size_t count, double tolerance, std::vector<State>& found) {
    const std::size_t n = s.space.size();
    // A state of sector d > 0 stands for itself and its mirror image in sector -d.
    const std::size_t weight = s.d > 0 ? 2 : 1;
    std::vector<BlockRun> runs(blocks.size());
    for (std::size_t r = 0; r < blocks.size(); ++r) {
        const Block& b = blocks[r];
        BlockRun& run = runs[r];
        const std::size_t size = b.size();
        const std::size_t roots = std::min(count, size);
        run.diagonal = b.diagonal(s.diagonal);
        // A small block is diagonalised completely, and so is one whose subspace and products would hold
        // half as many values as its matrix. A product over the spin-orbital strings of a generalized
        // reference costs some thirty times more per determinant than one over pairs of spatial
        // strings, so that its dense blocks are larger.
        const std::size_t dense_limit = restricted_ ? kDenseEigenLimit : 4 * kDenseEigenLimit;
        if (size <= dense_limit || 2 * davidson_subspace_size(size, roots) >= size * size) {
            require_memory(2.0 * static_cast<double>(size) * static_cast<double>(size) * sizeof(double),
                           "THE CI MATRIX");
            std::vector<std::size_t> all(size);
            for (std::size_t k = 0; k < size; ++k) all[k] = k;
            Matrix matrix = block_matrix(s, b, all, h, g);
            const Vector values = diagonalise_symmetric(matrix);
            run.values.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(roots));
            run.vectors = std::move(matrix);
            continue;
        }
        const std::size_t guesses = roots + std::min<std::size_t>(roots, 4);
        std::vector<std::size_t> chosen = lowest_diagonal_indices(run.diagonal, std::max(kGuessSpace, 2 * guesses));
        Matrix small = block_matrix(s, b, chosen, h, g);
        Vector values = diagonalise_symmetric(small);
        run.exact = ExactBlock{std::move(chosen), std::move(small), std::move(values)};
        std::vector<double> start(checked_array_size({guesses, size}), 0.0);
        for (std::size_t q = 0; q < guesses; ++q)
            for (std::size_t a = 0; a < run.exact.indices.size(); ++a)
                start[q * size + run.exact.indices[a]] = run.exact.vectors(a, q);
        run.solver = std::make_unique<Davidson>(size, roots, run.diagonal, &run.exact, tolerance, std::move(start));
    }

    // The count-th lowest energy known: the other sectors' states, and each block's eigenvalues, Ritz
    // values of its pairs and states found by the checks (all upper bounds of the eigenvalues).
    const auto cut = [&]() {
        std::vector<double> known;
        for (const State& state : found) known.push_back(state.energy);
        for (const BlockRun& run : runs) {
            for (std::size_t w = 0; w < weight; ++w) {
                known.insert(known.end(), run.values.begin(), run.values.end());
                known.insert(known.end(), run.found_values.begin(), run.found_values.end());
                if (run.solver)
                    for (std::size_t q = 0; q < run.solver->roots(); ++q) known.push_back(run.solver->value(q));
            }
        }
        return kth_lowest(std::move(known), count);
    };
    // Runs the iterations `member` of the blocks in step, one product of the sector for the pending
    // vectors of all of them at once, until none has anything pending.
    Vector x(n), y(n);
    std::vector<double> gathered;
    const auto iterate = [&](std::unique_ptr<Davidson> BlockRun::*member, const auto& finished) {
        for (;;) {
            std::size_t products = 0;
            for (BlockRun& run : runs)
                if (run.*member) products = std::max(products, (run.*member)->pending());
            if (products == 0) return;
            for (std::size_t p = 0; p < products; ++p) {
                std::fill(x.begin(), x.end(), 0.0);
                for (std::size_t r = 0; r < runs.size(); ++r) {
                    const Davidson* solver = (runs[r].*member).get();
                    if (solver && solver->pending() > p) blocks[r].scatter_add(solver->pending_vector(p), x.data());
                }
                product(s, h, g, x.data(), y.data());
                for (std::size_t r = 0; r < runs.size(); ++r) {
                    Davidson* solver = (runs[r].*member).get();
                    if (!solver || solver->pending() <= p) continue;
                    gathered.resize(blocks[r].size());
                    blocks[r].gather(y.data(), gathered.data());
                    solver->receive(p, gathered.data());
                }
            }
            for (BlockRun& run : runs)
                if (run.*member && (run.*member)->pending() > 0) (run.*member)->rayleigh_ritz();
            const double c = cut();
            for (std::size_t r = 0; r < runs.size(); ++r) {
                if (!(runs[r].*member)) continue;
                (runs[r].*member)->correct(c);
                if ((runs[r].*member)->pending() == 0) finished(r, c);
            }
        }
    };
    iterate(&BlockRun::solver, [](std::size_t, double) {});

    // The closing check of each iterated block, repeated while it finds states.
    if (check) {
        const auto start_check = [&](std::size_t r) {
            BlockRun& run = runs[r];
            const std::size_t size = blocks[r].size();
            // The block's converged pairs and the states found so far, orthonormal, held out of the check.
            std::vector<double> held;
            for (std::size_t q = 0; q < run.solver->roots(); ++q)
                if (run.solver->converged(q)) held.insert(held.end(), run.solver->vector(q), run.solver->vector(q) + size);
            for (const std::vector<double>& v : run.found_vectors) held.insert(held.end(), v.begin(), v.end());
            // A random vector, weighted towards the determinants of low diagonal elements; the seed is
            // fixed so that a run is repeated exactly.
            std::mt19937_64 random(0x5eedc1ull + 7919 * r + run.checks++);
            std::uniform_real_distribution<double> uniform(-1.0, 1.0);
            const double lowest = *std::min_element(run.diagonal.begin(), run.diagonal.end());
            std::vector<double> start(size);
            for (std::size_t k = 0; k < size; ++k) start[k] = uniform(random) / (1.0 + run.diagonal[k] - lowest);
            run.check = std::make_unique<Davidson>(size, 1, run.diagonal, &run.exact, tolerance, std::move(start),
                                                   std::move(held));
        };
        for (std::size_t r = 0; r < runs.size(); ++r)
            if (runs[r].solver) start_check(r);
        iterate(&BlockRun::check, [&](std::size_t r, double c) {
            BlockRun& run = runs[r];
            const Davidson& checked = *run.check;
            // Above the cut by more than its residual: no state of the block below the cut is missing.
            if (!checked.converged(0) || checked.value(0) > c) {
                run.check.reset();
                return;
            }
            run.found_values.push_back(checked.value(0));
            run.found_vectors.emplace_back(checked.vector(0), checked.vector(0) + blocks[r].size());
            start_check(r);
        });
    }

    // The states below the cut, each verified with the product of the whole sector.
    const double c = cut();
    std::vector<double> full(n), hx(n);
    const auto keep = [&](std::size_t r, double energy, const double* vector) {
        if (energy > c) return true;
        std::fill(full.begin(), full.end(), 0.0);
        blocks[r].scatter_add(vector, full.data());
        product(s, h, g, full.data(), hx.data());
        double norm = 0.0;
        for (std::size_t i = 0; i < n; ++i) norm += (hx[i] - energy * full[i]) * (hx[i] - energy * full[i]);
        if (std::sqrt(norm) > 2.0 * std::max(tolerance, kRoundingFloor * std::fabs(energy))) return false;
        vectors_.push_back(Vector(full.begin(), full.end()));
        for (std::size_t w = 0; w < weight; ++w) found.push_back(State{energy, s.d, w == 1, vectors_.size() - 1});
        return true;
    };
    std::vector<double> column;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const BlockRun& run = runs[r];
        const std::size_t size = blocks[r].size();
        for (std::size_t q = 0; q < run.values.size(); ++q) {
            column.resize(size);
            for (std::size_t k = 0; k < size; ++k) column[k] = run.vectors(k, q);
            if (!keep(r, run.values[q], column.data())) return false;
        }
        if (run.solver) {
            for (std::size_t q = 0; q < run.solver->roots(); ++q)
                if (run.solver->converged(q) && !keep(r, run.solver->value(q), run.solver->vector(q))) return false;
        }
        for (std::size_t q = 0; q < run.found_values.size(); ++q)
            if (!keep(r, run.found_values[q], run.found_vectors[q].data())) return false;
    }
    return true;
}

void CiStates::solve(const Matrix& h, const Tensor& g, std::size_t count, double tolerance) {
    symmetry_ = orbital_symmetry(h, g, occupied_, restricted_);
    vectors_.clear();
    std::vector<State> found;
    const auto cut = [&]() {
        std::vector<double> known;
        for (const State& state : found) known.push_back(state.energy);
        return kth_lowest(std::move(known), count);
    };
    for (std::size_t d = 0;; ++d) {
        if (restricted_ ? (occupied_ + d > orbitals_ || d > occupied_) : d > 0) break;
        if (d > 0) {
            // Sector d reaches no lower than the lowest state of sector d - 1.
            const double c = cut();
            const bool below = std::any_of(found.begin(), found.end(),
                                           [&](const State& state) { return state.sector == d - 1 && state.energy < c; });
            if (!below) break;
        }
        Sector& s = sector(d);
        if (s.space.size() == 0) break;
        if (s.diagonal.empty()) s.diagonal = s.space.diagonal(h, g);
        const std::size_t before = found.size(), vectors_before = vectors_.size();
        if (!solve_sector(s, blocks(s, true), symmetry_.exchanges_possible, h, g, count, tolerance, found)) {
            // A coupling between the blocks that the integrals hid: the whole sector as one block.
            found.resize(before);
            vectors_.resize(vectors_before);
            if (!solve_sector(s, blocks(s, false), true, h, g, count, tolerance, found)) {
                log_error("CI EIGENVALUE ITERATIONS DID NOT CONVERGE");
                throw Failure(Error::LapackError);
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const State& a, const State& b) { return a.energy < b.energy; });
    if (found.size() > count) found.resize(count);
    states_ = std::move(found);
    energies_.clear();
    for (const State& state : states_) energies_.push_back(state.energy);
}

double CiStates::expectation(std::size_t state, const Matrix& h, const Tensor& g) const {
    const State& s = states_.at(state);
    const Vector& vector = vectors_[s.vector];
    Vector y(vector.size());
    product(*sectors_[s.sector], h, g, vector.data(), y.data());
    double sum = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) sum += vector[i] * y[i];
    return sum;
}

Matrix CiStates::eigenvectors(std::size_t list_size) const {
    require_memory(static_cast<double>(list_size) * static_cast<double>(states_.size()) * sizeof(double),
                   "THE CI EIGENVECTORS");
    Matrix vectors(list_size, states_.size(), 0.0);
    const std::size_t nso = restricted_ ? 2 * orbitals_ : orbitals_;
    // Where each level begins in the list: the reference, then the levels in the given order.
    std::vector<std::size_t> starts(levels_.size(), 0);
    std::size_t at = 1;
    for (std::uint32_t level : list_levels_) {
        if (level >= levels_.size() || !levels_[level]) continue;
        starts[level] = at;
        at += binomial_count(electrons_, level) * binomial_count(nso - electrons_, level);
    }
    std::vector<Orbital> spin_orbitals(electrons_);
    const StringIndexer indexer(nso, electrons_, electrons_);
    for (std::size_t column = 0; column < states_.size(); ++column) {
        const State& s = states_[column];
        const Vector& vector = vectors_[s.vector];
        const DeterminantSpace& space = sectors_[s.sector]->space;
        for (const DeterminantSpace::Block& b : space.blocks()) {
            for (std::size_t i = 0; i < b.rows; ++i) {
                const Orbital* alpha = space.alpha().string(b.alpha_group, i);
                for (std::size_t j = 0; j < b.cols; ++j) {
                    const Orbital* beta = space.beta().string(b.beta_group, j);
                    // The spin-orbitals (2p alpha, 2p + 1 beta) of the determinant, or of its mirror image
                    // with the spins exchanged, and the sign of ordering the string basis by them.
                    const Orbital* first = s.mirrored ? beta : alpha;
                    const Orbital* second = s.mirrored ? alpha : beta;
                    const std::size_t n_first = s.mirrored ? space.beta().electrons() : space.alpha().electrons();
                    const std::size_t n_second = s.mirrored ? space.alpha().electrons() : space.beta().electrons();
                    const int sign =
                        spin_orbital_determinant(restricted_, first, n_first, second, n_second, spin_orbitals.data());
                    const std::size_t local = indexer(spin_orbitals.data(), b.level);
                    vectors(starts[b.level] + local, column) = sign * vector[b.offset + i * b.cols + j];
                }
            }
        }
    }
    return vectors;
}

}  // namespace vemo

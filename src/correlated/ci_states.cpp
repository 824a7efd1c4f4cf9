/*
 * Finds the lowest eigenstates of a Hamiltonian over a determinant space and expands them over the
 * full determinant list. The constructor counts how often each usable level is given and builds
 * sector 0; later sectors are built on first use and kept. solve collects roots sector by sector,
 * merges them with the zeros of repeated levels and stores the result in states_. expectation and
 * eigenvectors read states_, so they need an earlier solve. Stored vectors stay in the scaled
 * string basis of their sector, and only eigenvectors undoes the scaling and the string signs.
 */
#include "correlated/ci_states.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.h"
#include "core/memory_budget.h"
#include "correlated/davidson.h"
#include "correlated/determinants.h"
#include "correlated/diagonalise.h"
#include "correlated/strings.h"

namespace vemo {

namespace {

constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

// The guesses of the iterations are the lowest eigenvectors of the Hamiltonian among this many
// determinants of the lowest diagonal elements.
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

}  // namespace

struct CiStates::Sector {
    std::size_t d;
    DeterminantSpace space;
    Vector scale;     // M^1/2 per determinant, empty when every level is given once
    Vector diagonal;  // of M^1/2 H M^1/2, empty until computed

    void compute_diagonal(const Matrix& h, const Tensor& g) {
        diagonal = space.diagonal(h, g);
        // With an empty scale the loop does nothing and the diagonal stays that of H itself.
        for (std::size_t i = 0; i < scale.size(); ++i) diagonal[i] *= scale[i] * scale[i];
    }
};

CiStates::CiStates(std::size_t orbitals, std::size_t electrons, bool restricted, std::span<const std::uint32_t> levels)
    : orbitals_(orbitals),
      electrons_(electrons),
      occupied_(restricted ? electrons / 2 : electrons),
      restricted_(restricted),
      list_levels_(levels.begin(), levels.end()) {
    const std::size_t nso = restricted ? 2 * orbitals : orbitals;
    multiplicity_.assign(1, 1);
    for (std::uint32_t level : list_levels_) {
        // Levels that need more electrons or more empty spin-orbitals than there are hold no
        // determinants. With 2 electrons in 4 spin-orbitals, the levels {1, 2, 2, 3} leave
        // multiplicity_ as {1, 1, 2}. The unsigned subtraction requires electrons <= nso.
        if (level == 0 || level > electrons || level > nso - electrons) continue;
        if (multiplicity_.size() <= level) multiplicity_.resize(std::size_t{level} + 1, 0);
        ++multiplicity_[level];
    }
    sector(0);
}

CiStates::~CiStates() = default;

std::size_t CiStates::list_count(std::size_t level) const {
    const std::size_t nso = restricted_ ? 2 * orbitals_ : orbitals_;
    // Choices of emptied times choices of filled spin-orbitals, for one copy of the level: 2
    // electrons in 4 spin-orbitals give 2 * 2 = 4 at level 1 and 1 * 1 = 1 at level 2.
    return binomial_count(electrons_, level) * binomial_count(nso - electrons_, level);
}

// Growing the list moves only the pointers, so references to sectors handed out earlier stay
// valid.
CiStates::Sector& CiStates::sector(std::size_t d) {
    while (sectors_.size() <= d) sectors_.push_back(nullptr);
    if (!sectors_[d]) {
        std::vector<bool> levels(multiplicity_.size());
        for (std::size_t l = 0; l < levels.size(); ++l) levels[l] = multiplicity_[l] > 0;
        const std::size_t o = occupied_;
        // The electron total stays 2o in each sector, as d electrons go from beta to alpha. The
        // unsigned o - d requires d <= o, which solve checks before it asks for a sector.
        DeterminantSpace space = restricted_ ? DeterminantSpace(orbitals_, o, o + d, o, o - d, levels)
                                             : DeterminantSpace(orbitals_, o, o, 0, 0, levels);
        Vector scale;
        if (std::any_of(multiplicity_.begin(), multiplicity_.end(), [](std::size_t m) { return m > 1; })) {
            scale.resize(space.size());
            for (const DeterminantSpace::Block& b : space.blocks()) {
                std::fill(scale.begin() + static_cast<std::ptrdiff_t>(b.offset),
                          scale.begin() + static_cast<std::ptrdiff_t>(b.offset + b.rows * b.cols),
                          std::sqrt(static_cast<double>(multiplicity_[b.level])));
            }
        }
        // The empty diagonal marks it as not yet computed, which prepare and solve test.
        sectors_[d] = std::make_unique<Sector>(Sector{d, std::move(space), std::move(scale), {}});
    }
    return *sectors_[d];
}

void CiStates::product(const Sector& s, const Matrix& h, const Tensor& g, const double* x, double* y) const {
    const std::size_t n = s.space.size();
    if (s.scale.empty()) {
        s.space.multiply(h, g, x, y, s.space.highest_level(), s.space.highest_level());
        return;
    }
    Vector scaled(n);
    for (std::size_t i = 0; i < n; ++i) scaled[i] = s.scale[i] * x[i];
    s.space.multiply(h, g, scaled.data(), y, s.space.highest_level(), s.space.highest_level());
    for (std::size_t i = 0; i < n; ++i) y[i] *= s.scale[i];
}

void CiStates::prepare(const Matrix& h, const Tensor& g) {
    Sector& s = sector(0);
    // A diagonal once computed is kept, so solve must be given the same integrals as prepare.
    if (!s.diagonal.empty()) return;
    // The diagonal and the smallest subspace of the iterations: a space that cannot have them ends here,
    // before the diagonal is computed.
    const double n = static_cast<double>(s.space.size());
    require_memory((n + static_cast<double>(davidson_subspace_size(s.space.size(), 1))) * sizeof(double),
                   "THE CI VECTORS");
    s.compute_diagonal(h, g);
}

ExactBlock CiStates::exact_block(const Sector& s, const Matrix& h, const Tensor& g) const {
    const std::size_t n = s.space.size();
    if (n <= kDenseEigenLimit) return {};
    std::vector<std::size_t> order = lowest_diagonal_indices(s.diagonal, kGuessSpace);
    const std::size_t m = order.size();
    // The chosen determinants over spin-orbitals, with the signs of the string basis.
    const DeterminantSpace& space = s.space;
    DeterminantList determinants(electrons_);
    std::vector<double> signs(m);
    std::vector<Orbital> spin_orbitals(electrons_);
    for (std::size_t a = 0; a < m; ++a) {
        const auto block =
            std::find_if(space.blocks().begin(), space.blocks().end(), [&](const DeterminantSpace::Block& b) {
                return order[a] >= b.offset && order[a] < b.offset + b.rows * b.cols;
            });
        // Blocks are stored row by row, with the alpha string as row and the beta string as
        // column. With offset 10 and 4 columns, element 17 has local 7, hence row 1 and column 3.
        const std::size_t local = order[a] - block->offset;
        const Orbital* alpha = space.alpha().string(block->alpha_group, local / block->cols);
        const Orbital* beta = space.beta().string(block->beta_group, local % block->cols);
        const int sign = spin_orbital_determinant(restricted_, alpha, space.alpha().electrons(), beta,
                                                  space.beta().electrons(), spin_orbitals.data());
        determinants.push_back(spin_orbitals);
        // The factor joins the ordering sign with M^1/2, so the loop below both scales the matrix
        // and turns it to the string basis that the iterations use. A sign of -1 in a level given
        // twice becomes about -1.414.
        signs[a] = s.scale.empty() ? sign : sign * s.scale[order[a]];
    }
    Matrix small = restricted_
                       ? hamiltonian_matrix(determinants, SpinBlockedMatrix<double>{h}, SpinBlockedTensor<double>{g})
                       : hamiltonian_matrix(determinants, h, g);
    for (std::size_t a = 0; a < m; ++a)
        for (std::size_t b = 0; b < m; ++b) small(a, b) *= signs[a] * signs[b];
    // Works in place: afterwards small holds the eigenvectors, and these go into the returned
    // block.
    Vector values = diagonalise_symmetric(small);
    return ExactBlock{std::move(order), std::move(small), std::move(values)};
}

void CiStates::solve(const Matrix& h, const Tensor& g, std::size_t count, double tolerance) {
    struct Candidate {
        double energy;
        std::size_t sector, root;
        bool mirrored;
    };
    std::vector<Candidate> candidates;
    std::vector<EigenPairs> roots;
    // One zero for every extra copy of a determinant.
    std::size_t zeros = 0;
    for (std::size_t l = 1; l < multiplicity_.size(); ++l) {
        if (multiplicity_[l] > 1) zeros += (multiplicity_[l] - 1) * list_count(l);
    }
    const auto cut = [&]() {
        // The energy of the count-th lowest state known so far, zeros included.
        std::vector<double> known;
        for (const Candidate& c : candidates) known.push_back(c.energy);
        // More than count zeros cannot change the count-th lowest value, so the list stays short
        // however many copies there are.
        for (std::size_t z = 0; z < std::min(zeros, count); ++z) known.push_back(0.0);
        if (known.size() < count) return std::numeric_limits<double>::infinity();
        // Needs count >= 1, since count - 1 would wrap at zero.
        std::nth_element(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(count - 1), known.end());
        return known[count - 1];
    };
    for (std::size_t d = 0;; ++d) {
        // A restricted reference ends when alpha has no orbital left or beta no electron; a
        // generalized one has a single pass.
        if (restricted_ ? (occupied_ + d > orbitals_ || d > occupied_) : d > 0) break;
        // Sector d reaches no lower than the lowest state of sector d - 1.
        if (d > 0 && (roots.empty() || roots.back().values.empty() || roots.back().values[0] >= cut())) break;
        Sector& s = sector(d);
        if (s.space.size() == 0) break;
        if (s.diagonal.empty()) s.compute_diagonal(h, g);
        const std::size_t wanted = std::min(count, s.space.size());
        const ExactBlock block = exact_block(s, h, g);
        roots.push_back(lowest_eigenpairs(
            s.space.size(), wanted, s.diagonal, [&](const double* x, double* y) { product(s, h, g, x, y); }, tolerance,
            block.indices.empty() ? nullptr : &block));
        const EigenPairs& found = roots.back();
        for (std::size_t r = 0; r < found.values.size(); ++r) {
            candidates.push_back(Candidate{found.values[r], d, r, false});
            // The sector of opposite spin is not solved: its state shares root r and is counted as
            // a second candidate of equal energy.
            if (d > 0) candidates.push_back(Candidate{found.values[r], d, r, true});
        }
    }
    // Stability keeps equal energies in the order found: lower sectors first, and a state before
    // its mirror image.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.energy < b.energy; });

    states_.clear();
    std::size_t c = 0, z = 0;
    while (states_.size() < count && (c < candidates.size() || z < zeros)) {
        // Merges the sorted candidates with the zeros. Candidates -1.0 and 0.5 with one zero give
        // -1.0, 0.0, 0.5; a candidate of exactly 0 precedes the zeros.
        if (c < candidates.size() && (z == zeros || candidates[c].energy <= 0.0)) {
            const Candidate& k = candidates[c++];
            // The vector is copied, not moved, because the mirrored candidate reads the same root.
            states_.push_back(State{k.energy, k.sector, k.mirrored, roots[k.sector].vectors[k.root], 0});
        } else {
            states_.push_back(State{0.0, npos, false, {}, z++});
        }
    }
    energies_.clear();
    for (const State& s : states_) energies_.push_back(s.energy);
}

double CiStates::expectation(std::size_t state, const Matrix& h, const Tensor& g) const {
    const State& s = states_.at(state);
    if (s.sector == npos) return 0.0;  // a difference of copies: P^T annihilates it
    const Sector& sector = *sectors_[s.sector];
    Vector y(s.vector.size());
    // The integrals may differ from those of solve, as the product does not use the stored
    // diagonal. The mirrored flag is not needed: exchanging the spins leaves the value unchanged
    // for a restricted reference.
    product(sector, h, g, s.vector.data(), y.data());
    double sum = 0.0;
    // There is no division by the norm, so the stored vector must have unit length.
    for (std::size_t i = 0; i < y.size(); ++i) sum += s.vector[i] * y[i];
    return sum;
}

Matrix CiStates::eigenvectors(std::size_t list_size) const {
    require_memory(static_cast<double>(list_size) * static_cast<double>(states_.size()) * sizeof(double),
                   "THE CI EIGENVECTORS");
    Matrix vectors(list_size, states_.size(), 0.0);
    const std::size_t nso = restricted_ ? 2 * orbitals_ : orbitals_;
    // Where each level's copies begin in the list: the reference, then the levels in the given order.
    std::vector<std::vector<std::size_t>> starts(multiplicity_.size());
    starts[0].push_back(0);
    std::size_t at = 1;
    for (std::uint32_t level : list_levels_) {
        // Must skip the same levels as the constructor, or the rows shift. For 2 electrons in 4
        // spin-orbitals and levels {2, 1, 2}, level 2 starts at rows 1 and 6 and level 1 at row 2.
        if (level >= multiplicity_.size() || multiplicity_[level] == 0) continue;
        starts[level].push_back(at);
        at += list_count(level);
    }
    std::vector<Orbital> spin_orbitals(electrons_);
    const StringIndexer indexer(nso, electrons_, electrons_);
    for (std::size_t column = 0; column < states_.size(); ++column) {
        const State& s = states_[column];
        if (s.sector == npos) {
            // The z-th zero: for the determinant t of level l with copies p_0, p_1, ..., the j-th
            // difference (sum_{i < j} e_{p_i} - j e_{p_j}) / sqrt(j (j + 1)).
            std::size_t z = s.zero;
            for (std::size_t l = 1; l < multiplicity_.size(); ++l) {
                const std::size_t extra = multiplicity_[l] > 1 ? multiplicity_[l] - 1 : 0;
                const std::size_t here = extra * list_count(l);
                // A level without extra copies has here = 0 and is always passed over, so the
                // division by extra below never meets zero.
                if (z >= here) {
                    z -= here;
                    continue;
                }
                // Each determinant owns extra consecutive zeros. With three copies extra is 2, and
                // z = 3 gives t = 1, j = 2: entries 1, 1 and -2 over sqrt(6).
                const std::size_t t = z / extra, j = z % extra + 1;
                const double norm = std::sqrt(static_cast<double>(j * (j + 1)));
                for (std::size_t i = 0; i < j; ++i) vectors(starts[l][i] + t, column) = 1.0 / norm;
                vectors(starts[l][j] + t, column) = -static_cast<double>(j) / norm;
                break;
            }
            continue;
        }
        const Sector& sector = *sectors_[s.sector];
        const DeterminantSpace& space = sector.space;
        for (const DeterminantSpace::Block& b : space.blocks()) {
            // Each of the m copies receives w / sqrt(m), so their squares add up to w squared and
            // the column keeps the norm of the sector vector.
            const double unscale = 1.0 / std::sqrt(static_cast<double>(multiplicity_[b.level]));
            for (std::size_t i = 0; i < b.rows; ++i) {
                const Orbital* alpha = space.alpha().string(b.alpha_group, i);
                for (std::size_t j = 0; j < b.cols; ++j) {
                    const Orbital* beta = space.beta().string(b.beta_group, j);
                    // The spin-orbitals (2p alpha, 2p + 1 beta) of the determinant, or of its mirror image
                    // with the spins exchanged, and the sign of ordering the string basis by them.
                    const Orbital* first = s.mirrored ? beta : alpha;
                    // Exchanging whole strings brings at most one sign common to the sector, which
                    // an eigenvector leaves free; the ordering sign still differs between
                    // determinants and is computed for each.
                    const Orbital* second = s.mirrored ? alpha : beta;
                    const std::size_t n_first = s.mirrored ? space.beta().electrons() : space.alpha().electrons();
                    const std::size_t n_second = s.mirrored ? space.alpha().electrons() : space.beta().electrons();
                    const int sign =
                        spin_orbital_determinant(restricted_, first, n_first, second, n_second, spin_orbitals.data());
                    const std::size_t local = indexer(spin_orbitals.data(), b.level);
                    const double value = sign * s.vector[b.offset + i * b.cols + j] * unscale;
                    // All copies of a level get the same value, which keeps the column orthogonal
                    // to the differences of copies.
                    for (std::size_t start : starts[b.level]) vectors(start + local, column) = value;
                }
            }
        }
    }
    return vectors;
}

}  // namespace vemo

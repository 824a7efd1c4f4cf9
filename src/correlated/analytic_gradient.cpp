#include "correlated/analytic_gradient.h"

#include "correlated/dual_integrals.h"
#include "correlated/perturbation.h"
#include "correlated/transform.h"
#include "scf/nuclear.h"
#include "system/system.h"

namespace vemo {

namespace {

// The seeds of one coordinate: the reference's arrays as values, slice k of their derivatives as
// derivative parts. A restricted reference (coefficients with nbf rows) is spread over the two spin
// blocks like the real arrays; a generalized one is used as it is.
class DualSeeds {
public:
    DualSeeds(const HartreeFockResult& reference, std::size_t k)
        : reference_(reference), k_(k), restricted_(reference.coefficients.rows == reference.system.nbf) {}

    std::size_t spin_orbitals() const { return restricted_ ? 2 * spatial() : spatial(); }

    // C_so,D: columns 2p and 2p + 1 of a restricted reference.
    DualMatrix coefficients() const {
        DualMatrix c = dual_matrix(reference_.coefficients, *reference_.coefficient_derivatives);
        return restricted_ ? spin_expand_coefficients(c) : c;
    }

    // h_so,D: block diagonal for a restricted reference.
    DualMatrix core_hamiltonian() const {
        const DualMatrix h = dual_matrix(*reference_.system.hmatrix, *reference_.system.hmatrix_d1);
        if (!restricted_) return h;
        return spin_expand_matrix(h);
    }

    // g_so,D in physicists' order: the four spin blocks of a restricted reference.
    DualTensor two_electron() const {
        const Tensor& coulomb = *reference_.system.coulomb;
        const double* derivative = slice(*reference_.system.coulomb_d1, coulomb.data.size());
        DualTensor g(coulomb.shape);
        for (std::size_t i = 0; i < g.data.size(); ++i) g.data[i] = Dual{coulomb.data[i], derivative[i]};
        if (!restricted_) return g;
        DualTensor expanded;
        spin_block_dual(expanded, g);
        return expanded;
    }

    // eps_so,D: eps_so[2p] = eps_so[2p + 1] = eps[p] for a restricted reference.
    std::vector<Dual> orbital_energies() const {
        const Vector& value = reference_.orbital_energies;
        const double* derivative = reference_.orbital_energy_derivatives->row(k_);
        const std::size_t copies = restricted_ ? 2 : 1;
        std::vector<Dual> energies(copies * value.size());
        for (std::size_t p = 0; p < value.size(); ++p) {
            for (std::size_t s = 0; s < copies; ++s) energies[copies * p + s] = Dual{value[p], derivative[p]};
        }
        return energies;
    }

private:
    std::size_t spatial() const { return reference_.coefficients.rows; }

    const double* slice(const Tensor& derivatives, std::size_t size) const { return derivatives.data.data() + k_ * size; }

    DualMatrix dual_matrix(const Matrix& value, const Tensor& derivatives) const {
        DualMatrix m(value.rows, value.cols);
        const double* derivative = slice(derivatives, value.data.size());
        for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] = Dual{value.data[i], derivative[i]};
        return m;
    }

    const HartreeFockResult& reference_;
    std::size_t k_;
    bool restricted_;
};

DualTensor dual_molecular_two_electron(const DualSeeds& seeds, const DualMatrix& c) {
    const std::size_t nso = seeds.spin_orbitals();
    DualTensor g_mo({nso, nso, nso, nso});
    transform_integrals_dual(g_mo, seeds.two_electron(), c);
    return g_mo;
}

std::size_t coordinate_count(const HartreeFockResult& reference) { return 3 * reference.system.atom_count(); }

// The Rayleigh-Schroedinger recursion of the energy in dual arithmetic. `hamiltonian` holds row 0 of
// the symmetric matrix when `order` is 2 (the only row that order reads), every row otherwise.
std::vector<Dual> dual_order_energies(const DualMatrix& hamiltonian, const std::vector<Dual>& e0, std::uint32_t order) {
    const std::size_t ndet = e0.size();
    std::vector<Dual> energies(std::size_t{order} + 1);
    std::vector<Dual> coefficients((std::size_t{order} + 1) * ndet);
    coefficients[0] = Dual{1.0, 0.0};
    energies[0] = e0[0];
    for (std::uint32_t k = 0;; ++k) {
        const Dual* c_k = coefficients.data() + std::size_t{k} * ndet;
        if (k == 0) {
            energies[1] = hamiltonian(0, 0) - e0[0];
        } else {
            Dual sum;
            for (std::size_t j = 1; j < ndet; ++j) sum += hamiltonian(0, j) * c_k[j];
            energies[k + 1] = sum;
        }
        if (k + 1 == order) break;
        Dual* c_next = coefficients.data() + (std::size_t{k} + 1) * ndet;
        for (std::size_t j = 1; j < ndet; ++j) {
            // H C(0) is column 0 of H, which is row 0 by symmetry.
            Dual h_times_c;
            if (k == 0) {
                h_times_c = hamiltonian(0, j);
            } else {
                const Dual* row = hamiltonian.row(j);
                for (std::size_t l = 0; l < ndet; ++l) h_times_c += row[l] * c_k[l];
            }
            Dual correction;
            for (std::uint32_t m = 1; m <= k + 1; ++m) {
                correction += energies[m] * coefficients[(std::size_t{k} + 1 - m) * ndet + j];
            }
            c_next[j] = ((h_times_c - c_k[j] * e0[j]) - correction) / (e0[0] - e0[j]);
        }
    }
    return energies;
}

}  // namespace

HartreeFockOptions correlated_reference_options(const HartreeFockOptions& options, bool analytic_gradient) {
    HartreeFockOptions reference = options;
    if (analytic_gradient) {
        reference.gradient = AnalyticGradient{};
        if (!reference.response) reference.response = ResponseOptions{.threshold = 1e-8, .iterations = 100, .diis = 8};
    }
    return reference;
}

Matrix configuration_interaction_gradient(const HartreeFockResult& reference, const DeterminantList& determinants,
                                          const Vector& state) {
    Matrix gradient = nuclear_repulsion_gradient(reference.system);
    const std::size_t ndet = determinants.size();
    for (std::size_t k = 0; k < coordinate_count(reference); ++k) {
        const DualSeeds seeds(reference, k);
        const DualMatrix c = seeds.coefficients();
        const DualMatrix h_mo = transform_one_electron(seeds.core_hamiltonian(), c);
        const DualTensor g_mo = dual_molecular_two_electron(seeds, c);
        // c^T dH c over the upper triangle: the off-diagonal elements count twice.
        double sum = 0.0;
        for (std::size_t i = 0; i < ndet; ++i) {
            double off_diagonal = 0.0;
            for (std::size_t j = i + 1; j < ndet; ++j) {
                off_diagonal += state[j] * slater_condon_dual(determinants[i], determinants[j], h_mo, g_mo).derivative;
            }
            const double diagonal = slater_condon_dual(determinants[i], determinants[i], h_mo, g_mo).derivative;
            sum += state[i] * (state[i] * diagonal + 2.0 * off_diagonal);
        }
        gradient(k / 3, k % 3) += sum;
    }
    return gradient;
}

std::vector<Matrix> moller_plesset_gradients(const HartreeFockResult& reference, const DeterminantList& determinants,
                                             std::size_t nocc, std::uint32_t order) {
    const std::size_t natoms = reference.system.atom_count();
    std::vector<Matrix> derivatives(order - 1, Matrix(natoms, 3, 0.0));
    const std::size_t ndet = determinants.size();
    const std::size_t rows = order == 2 ? 1 : ndet;
    for (std::size_t k = 0; k < coordinate_count(reference); ++k) {
        const DualSeeds seeds(reference, k);
        const DualTensor g_mo = dual_molecular_two_electron(seeds, seeds.coefficients());
        const std::vector<Dual> epsilon = seeds.orbital_energies();
        const DualMatrix h = moller_plesset_one_electron(epsilon, g_mo, nocc);

        DualMatrix hamiltonian(rows, ndet);
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = i; j < ndet; ++j) {
                const Dual element = slater_condon_dual(determinants[i], determinants[j], h, g_mo);
                hamiltonian(i, j) = element;
                if (j < rows) hamiltonian(j, i) = element;
            }
        }
        const std::vector<Dual> e0 = zeroth_order_energies(determinants, epsilon);
        const std::vector<Dual> energies = dual_order_energies(hamiltonian, e0, order);
        for (std::uint32_t m = 2; m <= order; ++m) derivatives[m - 2](k / 3, k % 3) = energies[m].derivative;
    }
    return derivatives;
}

}  // namespace vemo

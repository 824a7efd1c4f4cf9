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

    // g_MO,D in physicists' order: a restricted reference's spatial tensor is transformed with the
    // spatial coefficients and spread over the spins afterwards.
    DualTensor molecular_two_electron() const {
        const Tensor& coulomb = *reference_.system.coulomb;
        const double* derivative = slice(*reference_.system.coulomb_d1, coulomb.data.size());
        DualTensor g(coulomb.shape);
        for (std::size_t i = 0; i < g.data.size(); ++i) g.data[i] = Dual{coulomb.data[i], derivative[i]};
        const DualMatrix c = dual_matrix(reference_.coefficients, *reference_.coefficient_derivatives);
        DualTensor g_mo(coulomb.shape);
        transform_integrals_dual(g_mo, g, c);
        if (restricted_) return spin_expand_molecular_two_electron(g_mo);
        return g_mo;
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

std::size_t coordinate_count(const HartreeFockResult& reference) { return 3 * reference.system.atom_count(); }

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
        const DualTensor g_mo = seeds.molecular_two_electron();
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

MollerPlessetDualIntegrals moller_plesset_dual_integrals(const HartreeFockResult& reference, std::size_t k,
                                                         std::size_t nocc) {
    const DualSeeds seeds(reference, k);
    MollerPlessetDualIntegrals integrals{{}, seeds.molecular_two_electron(), seeds.orbital_energies()};
    integrals.h = moller_plesset_one_electron(integrals.orbital_energies, integrals.g_mo, nocc);
    return integrals;
}

std::vector<Matrix> moller_plesset_gradients(const HartreeFockResult& reference, const ExcitationSpace& space,
                                             std::uint32_t order) {
    const std::size_t natoms = reference.system.atom_count();
    std::vector<Matrix> derivatives(order - 1, Matrix(natoms, 3, 0.0));
    for (std::size_t k = 0; k < coordinate_count(reference); ++k) {
        const MollerPlessetDualIntegrals integrals = moller_plesset_dual_integrals(reference, k, space.occupied());
        const std::vector<Dual> e0 = zeroth_order_energies(space.determinants(), integrals.orbital_energies);
        const std::vector<Dual> energies =
            rayleigh_schrodinger_energies(space, integrals.h, integrals.g_mo, e0, order);
        for (std::uint32_t m = 2; m <= order; ++m) derivatives[m - 2](k / 3, k % 3) = energies[m].derivative;
    }
    return derivatives;
}

}  // namespace vemo

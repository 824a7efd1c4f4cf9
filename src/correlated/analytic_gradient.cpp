/*
 * Differentiates correlated energies one nuclear coordinate at a time, transforming the
 * reference's atomic integrals and coefficients as value and derivative pairs. DualSeeds cuts the
 * slice of one coordinate out of the reference's derivative arrays, and orbital_derivatives turns
 * it into plain derivative integrals. The configuration-interaction path contracts these with a
 * fixed state and adds the nuclear repulsion term. The Møller-Plesset path pairs them with the
 * energy's own integrals and repeats the perturbation recursion for each coordinate. Both read
 * derivative arrays that the reference holds only after a run with the options made by
 * correlated_reference_options.
 */
#include "correlated/analytic_gradient.h"

#include "core/memory_budget.h"
#include "correlated/dual_integrals.h"
#include "correlated/transform.h"
#include "scf/nuclear.h"

namespace vemo {

namespace {

// The seeds of one coordinate: the reference's arrays as values, slice k of their derivatives as
// derivative parts, over the reference's own orbital basis (a restricted reference's coefficient matrix
// has nbf rows).
class DualSeeds {
public:
    DualSeeds(const HartreeFockResult& reference, std::size_t k) : reference_(reference), k_(k) {}

    bool restricted() const { return reference_.coefficients.rows == reference_.system.nbf; }

    // C^T h C in dual arithmetic.
    DualMatrix one_electron() const {
        // Both factors carry derivatives, so the derivative part holds the change of the atomic
        // integrals and that of the orbitals: dC^T h C + C^T dh C + C^T h dC.
        return transform_one_electron(dual_matrix(*reference_.system.hmatrix, *reference_.system.hmatrix_d1),
                                      dual_matrix(reference_.coefficients, *reference_.coefficient_derivatives));
    }

    // <pq|rs> for p < rows, value and derivative.
    TransformedIntegrals two_electron(std::size_t rows) const {
        const Tensor& coulomb = *reference_.system.coulomb;
        const Matrix& c = reference_.coefficients;
        return transform_integrals_with_derivative(coulomb, slice(*reference_.system.coulomb_d1, coulomb.size()), c,
                                                   slice(*reference_.coefficient_derivatives, c.size()), rows);
    }

    Vector orbital_energies() const {
        const double* derivative = reference_.orbital_energy_derivatives->row(k_);
        return Vector(derivative, derivative + reference_.orbital_energies.size());
    }

private:
    // The coordinate is the slowest index of a derivative array. For a 2 x 2 value matrix (size 4)
    // and k = 3, the slice is elements 12 to 15.
    const double* slice(const Tensor& derivatives, std::size_t size) const { return derivatives.data.data() + k_ * size; }

    DualMatrix dual_matrix(const Matrix& value, const Tensor& derivatives) const {
        DualMatrix m(value.rows, value.cols);
        const double* derivative = slice(derivatives, value.data.size());
        // Pairs by flat position, so each derivative slice must have the storage order of its
        // value matrix.
        for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] = Dual{value.data[i], derivative[i]};
        return m;
    }

    // Held by reference, so the result must outlive the seeds.
    const HartreeFockResult& reference_;
    std::size_t k_;
};

std::size_t coordinate_count(const HartreeFockResult& reference) { return 3 * reference.system.atom_count(); }

}  // namespace

HartreeFockOptions correlated_reference_options(const HartreeFockOptions& options, bool analytic_gradient) {
    HartreeFockOptions reference = options;
    // Replaces whatever gradient the options asked for, but keeps a response that the caller has
    // already set.
    if (analytic_gradient) {
        reference.gradient = AnalyticGradient{};
        if (!reference.response) reference.response = ResponseOptions{.threshold = 1e-8, .iterations = 100, .diis = 8};
    }
    return reference;
}

OrbitalDerivatives orbital_derivatives(const HartreeFockResult& reference, std::size_t k, std::size_t rows) {
    const DualSeeds seeds(reference, k);
    const DualMatrix h = seeds.one_electron();
    Matrix h_derivative(h.rows, h.cols);
    // The value parts are dropped: the callers need only the derivative integrals, and the
    // energy's own come from elsewhere.
    for (std::size_t i = 0; i < h.size(); ++i) h_derivative.data[i] = h.data[i].derivative;
    return OrbitalDerivatives{std::move(h_derivative), seeds.two_electron(rows).derivative, seeds.orbital_energies()};
}

Matrix configuration_interaction_gradient(const HartreeFockResult& reference, const DeterminantList& determinants,
                                          const Vector& state) {
    const std::size_t ndet = determinants.size();
    // c^T dH c over the upper triangle: the off-diagonal elements count twice.
    const auto expectation = [&](const auto& h, const auto& eri) {
        double sum = 0.0;
        for (std::size_t i = 0; i < ndet; ++i) {
            double off_diagonal = 0.0;
            for (std::size_t j = i + 1; j < ndet; ++j) {
                off_diagonal += state[j] * detail::slater_condon(determinants[i], determinants[j], h, eri);
            }
            const double diagonal = detail::slater_condon(determinants[i], determinants[i], h, eri);
            // Visiting only j > i relies on a symmetric matrix. With c = (0.6, 0.8) and rows (1,
            // 2), (2, 3): i = 0 adds 0.6 * (0.6 + 2 * 1.6) = 2.28, i = 1 adds 0.8 * 2.4 = 1.92,
            // together 4.2.
            sum += state[i] * (state[i] * diagonal + 2.0 * off_diagonal);
        }
        return sum;
    };
    // The coordinate 0 is arbitrary here, since the test looks only at the shape of the
    // coefficients.
    const bool restricted = DualSeeds(reference, 0).restricted();
    return configuration_interaction_gradient(reference, [&](const Matrix& h, const Tensor& g) {
        return restricted ? expectation(SpinBlockedMatrix<double>{h}, SpinBlockedTensor<double>{g})
                          : expectation(h, g);
    });
}

Matrix configuration_interaction_gradient(const HartreeFockResult& reference,
                                          const std::function<double(const Matrix&, const Tensor&)>& expectation) {
    Matrix gradient = nuclear_repulsion_gradient(reference.system);
    // Asks for every first index p, because the expectation value reads the integrals over all
    // orbitals.
    const std::size_t n = reference.coefficients.rows;
    for (std::size_t k = 0; k < coordinate_count(reference); ++k) {
        // Lives for one pass, so the derivative integrals of only one coordinate are held at a
        // time.
        const OrbitalDerivatives d = orbital_derivatives(reference, k, n);
        // k = 7 is atom 2, axis 1. The sum goes on top of the nuclear repulsion term already
        // there.
        gradient(k / 3, k % 3) += expectation(d.h, d.g);
    }
    return gradient;
}

std::vector<Matrix> moller_plesset_gradients(const HartreeFockResult& reference, const DeterminantSpace& space,
                                             std::uint32_t order, const SeriesIntegrals& value, std::size_t rows) {
    const std::size_t natoms = reference.system.atom_count();
    const bool restricted = DualSeeds(reference, 0).restricted();
    const std::size_t nel = reference.system.nelectrons;
    const double gradient_bytes = sizeof(Matrix) + 3.0 * static_cast<double>(natoms) * sizeof(double);
    // The subtraction is unsigned, so order must be at least 1; at 1 the result is empty.
    require_memory(static_cast<double>(order - 1) * gradient_bytes, "THE MØLLER-PLESSET GRADIENTS");
    std::vector<Matrix> derivatives(order - 1, Matrix(natoms, 3, 0.0));
    for (std::size_t k = 0; k < coordinate_count(reference); ++k) {
        const OrbitalDerivatives d = orbital_derivatives(reference, k, rows);
        // The rebuilt one-electron matrix and E0 are linear in the orbital energies and integrals.
        const Matrix h =
            moller_plesset_orbital_one_electron(d.orbital_energies, d.g, restricted ? nel / 2 : nel, restricted);
        const Vector e0 = series_zeroth_order_energies(space, d.orbital_energies);
        // The value integrals stay the same for every coordinate; only the derivative set changes.
        const std::vector<Dual> energies =
            rayleigh_schrodinger_energies(space, value, SeriesIntegrals{h, d.g, e0}, order);
        // Orders 0 and 1 are skipped, so m = 4 lands in element 2. Nuclear repulsion is not added
        // here.
        for (std::uint32_t m = 2; m <= order; ++m) derivatives[m - 2](k / 3, k % 3) = energies[m].derivative;
    }
    return derivatives;
}

}  // namespace vemo

#include "correlated/moller_plesset.h"

#include <algorithm>
#include <string>

#include "core/error.h"
#include "core/format.h"
#include "correlated/analytic_gradient.h"
#include "correlated/determinants.h"
#include "correlated/hamiltonian_product.h"
#include "correlated/numeric_derivatives.h"
#include "correlated/perturbation.h"
#include "correlated/spin_orbitals.h"
#include "scf/finite_difference.h"
#include "scf/gradient.h"

namespace vemo {

namespace {

void log_mp_order() { log_error("MØLLER-PLESSET PERTURBATION ORDER MUST BE AT LEAST 2 (MP2)"); }
void log_mp_dft_reference() { log_error("MØLLER-PLESSET PERTURBATION THEORY IS NOT SUPPORTED FOR DFT REFERENCES"); }

}  // namespace

MollerPlessetResult run_moller_plesset(Io& io, const MollerPlessetOptions& options, bool print) {
    if (options.order < 2) {
        log_mp_order();
        throw Failure(Error::InvalidInput);
    }
    // The series partitions the Hamiltonian about the Fock operator of the reference: from Kohn-Sham
    // orbital energies the one-electron matrix it rebuilds is another Hamiltonian's, and the energies
    // are those of no method.
    if (options.hartree_fock.dft) {
        log_mp_dft_reference();
        throw Failure(Error::InvalidInput);
    }

    const bool analytic = options.gradient && std::holds_alternative<AnalyticGradient>(*options.gradient);
    const HartreeFockOptions reference_options = correlated_reference_options(options.hartree_fock, analytic);
    HartreeFockResult reference = run_hartree_fock(io, reference_options, print);
    double energy = reference.energy[0];

    const bool restricted = !reference_options.generalized;
    const std::size_t nso = spin_orbital_count(reference, restricted);
    // One occupied spin-orbital per electron (a restricted reference is closed-shell).
    const std::size_t nel = reference.system.nelectrons;
    check_electron_count(nel, nso);
    const std::size_t nvirt = nso - nel;

    Vector order_energies;
    std::vector<Matrix> order_derivatives;  // dE(2) ... dE(order) of an analytic gradient
    {
        // The space holds the levels whose coefficients can reach the printed energies (MP3 needs the
        // doubles, MP4 and MP5 the quadruples, ...): for a restricted reference the determinants with as
        // many alpha as beta electrons (the others never couple to the reference), over the spatial
        // orbitals; for a generalized one the spin-orbital strings.
        std::vector<bool> levels(moller_plesset_highest_level(nel, nvirt, options.order) + 1, true);
        const std::size_t n = reference.coefficients.rows;
        const std::size_t occupied = restricted ? nel / 2 : nel;
        const DeterminantSpace space = restricted ? DeterminantSpace(n, occupied, occupied, occupied, occupied, levels)
                                                  : DeterminantSpace(n, occupied, occupied, 0, 0, levels);
        const Vector& epsilon = reference.orbital_energies;
        const Vector e0 = series_zeroth_order_energies(space, epsilon);
        check_moller_plesset_denominators(e0);

        // The second order reads only the integrals with an occupied first index.
        const std::size_t rows = options.order == 2 ? occupied : n;
        const Tensor g = orbital_two_electron_integrals(reference, rows);
        const Matrix h = moller_plesset_orbital_one_electron(epsilon, g, occupied, restricted);
        const SeriesIntegrals integrals{h, g, e0};
        order_energies = rayleigh_schrodinger_energies(space, integrals, options.order);
        if (analytic) order_derivatives = moller_plesset_gradients(reference, space, options.order, integrals, rows);
    }

    // An analytic gradient starts from the reference's Hartree-Fock gradient and gains one order at a time.
    std::vector<Matrix> gradients;
    if (analytic) gradients.push_back(reference.gradients[0]);
    for (std::uint32_t m = 2; m <= options.order; ++m) {
        energy += order_energies[m];
        if (print) {
            vemo::print(io, "\nMP" + std::to_string(m) + " TOTAL ENERGY: " + format_fixed(energy, 14) + " Eh\n");
        }
        if (analytic) {
            Matrix& gradient = gradients[0];
            const Matrix& derivative = order_derivatives[m - 2];
            for (std::size_t i = 0; i < gradient.data.size(); ++i) gradient.data[i] += derivative.data[i];
            if (print) print_gradient_report(io, "MP" + std::to_string(m), "ANALYTICAL", gradient);
        }
    }
    order_derivatives.clear();

    const std::string method = "MP" + std::to_string(options.order);
    if (options.gradient && !analytic) {
        const double step = std::get<NumericGradient>(*options.gradient).step;
        gradients.push_back(numeric_gradient(io, reference.system.molecule, mp_rerun(io, options), step, print));
        if (print) print_gradient_report(io, method, "NUMERICAL", gradients[0]);
    }
    std::vector<Matrix> hessians;
    if (options.hessian) {
        const double step = std::get<NumericHessian>(*options.hessian).step;
        hessians.push_back(numeric_hessian(io, reference.system.molecule, mp_rerun(io, options), step, print));
        if (print) print_harmonic_frequencies(io, method, hessians[0], reference.system.atomic_numbers);
    }

    return MollerPlessetResult{std::move(reference), {energy}, std::move(gradients), std::move(hessians)};
}

}  // namespace vemo

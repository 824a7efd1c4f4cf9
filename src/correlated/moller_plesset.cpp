#include "correlated/moller_plesset.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "core/error.h"
#include "core/format.h"
#include "correlated/derivative_requests.h"
#include "correlated/determinants.h"
#include "correlated/perturbation.h"
#include "correlated/spin_orbitals.h"

namespace vemo {

namespace {

void log_mp_order() { log_error("MØLLER-PLESSET PERTURBATION ORDER MUST BE AT LEAST 2 (MP2)"); }

}  // namespace

MollerPlessetResult run_moller_plesset(Io& io, const MollerPlessetOptions& options, bool print) {
    if (options.order < 2) {
        log_mp_order();
        throw Failure(Error::InvalidInput);
    }

    // The analytic gradient pass will ask the reference for its derivative integrals and response here.
    const HartreeFockOptions& reference_options = options.hartree_fock;
    HartreeFockResult reference = run_hartree_fock(io, reference_options, print);
    double energy = reference.energy[0];

    const bool restricted = !reference_options.generalized;
    const std::uint64_t nel = reference.system.nelectrons;
    const std::size_t nso = spin_orbital_count(reference, restricted);
    const std::size_t nocc = restricted ? 2 * (nel / 2) : nel;
    const std::size_t nvirt = nso > nocc ? nso - nocc : 0;
    const Vector epsilon = spin_orbital_energies(reference, restricted);

    Vector order_energies;
    {
        // The space first: it rejects more electrons than spin-orbitals before any integral is read.
        const std::uint32_t highest_level =
            static_cast<std::uint32_t>(std::min<std::size_t>({nocc, nvirt, options.order}));
        std::vector<std::uint32_t> levels(highest_level);
        std::iota(levels.begin(), levels.end(), 1u);
        const DeterminantList determinants = excited_determinants(nocc, nso, levels);
        const Vector e0 = zeroth_order_energies(determinants, epsilon);
        check_moller_plesset_denominators(e0);

        Tensor g_mo = molecular_two_electron_integrals(reference, restricted);
        const Matrix h = moller_plesset_one_electron(epsilon, g_mo, nocc);
        const Matrix hamiltonian = hamiltonian_matrix(determinants, h, g_mo);
        g_mo = Tensor();
        order_energies = rayleigh_schrodinger_energies(hamiltonian, e0, options.order);
    }

    const bool analytic = options.gradient && std::holds_alternative<AnalyticGradient>(*options.gradient);
    if (analytic) derivative_not_available("MOLLER_PLESSET GRADIENT");

    for (std::uint32_t m = 2; m <= options.order; ++m) {
        energy += order_energies[m];
        if (print) {
            vemo::print(io, "\nMP" + std::to_string(m) + " TOTAL ENERGY: " + format_fixed(energy, 14) + " Eh\n");
        }
    }

    if (options.gradient) derivative_not_available("MOLLER_PLESSET GRADIENT");
    if (options.hessian) derivative_not_available("MOLLER_PLESSET HESSIAN");

    return MollerPlessetResult{std::move(reference), {energy}, {}, {}};
}

}  // namespace vemo

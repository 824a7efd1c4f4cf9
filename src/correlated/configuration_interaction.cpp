#include "correlated/configuration_interaction.h"

#include <algorithm>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/format.h"
#include "core/memory_budget.h"
#include "correlated/analytic_gradient.h"
#include "correlated/ci_states.h"
#include "correlated/determinants.h"
#include "correlated/diagonalise.h"
#include "correlated/numeric_derivatives.h"
#include "correlated/spin_orbitals.h"
#include "scf/finite_difference.h"
#include "scf/gradient.h"
#include "scf/nuclear.h"

namespace vemo {

namespace {

void log_ci_excitations_empty() { log_error("CI EXCITATIONS LIST MUST NOT BE EMPTY"); }
void log_ci_excitation_level() { log_error("CI EXCITATION LEVEL MUST BE GREATER THAN 0"); }
void log_ci_state_out_of_range() { log_error("CI STATE MUST BE LESS THAN THE NUMBER OF DETERMINANTS"); }
void log_ci_excitation_level_repeated(std::uint32_t level) {
    log_error("CI EXCITATION LEVEL " + std::to_string(level) + " IS LISTED MORE THAN ONCE");
}

void check_options(const ConfigurationInteractionOptions& options) {
    if (options.excitations.empty()) {
        log_ci_excitations_empty();
        throw Failure(Error::InvalidInput);
    }
    for (std::uint32_t level : options.excitations) {
        if (level == 0) {
            log_ci_excitation_level();
            throw Failure(Error::InvalidInput);
        }
    }
    // A level listed twice would list its determinants twice: the matrix then has pairs of equal rows,
    // and the spectrum spurious states at the nuclear repulsion energy.
    for (auto level = options.excitations.begin(); level != options.excitations.end(); ++level) {
        if (std::find(options.excitations.begin(), level, *level) != level) {
            log_ci_excitation_level_repeated(*level);
            throw Failure(Error::InvalidInput);
        }
    }
}

// The states the derivative requests name must exist in a space of `ndet` determinants.
void check_states(const ConfigurationInteractionOptions& options, std::size_t ndet) {
    bool in_range = true;
    if (options.gradient) {
        std::visit([&](const auto& gradient) { in_range = in_range && gradient.state < ndet; }, *options.gradient);
    }
    if (options.hessian) {
        std::visit([&](const auto& hessian) { in_range = in_range && hessian.state < ndet; }, *options.hessian);
    }
    if (!in_range) {
        log_ci_state_out_of_range();
        throw Failure(Error::InvalidInput);
    }
}

// The residual norms to which the iterations converge the states: every printed digit of an energy
// is then settled (its error is about the square), and an eigenvector is accurate enough for the
// eleventh digit of a gradient.
constexpr double kEnergyResidual = 1e-8;
constexpr double kGradientResidual = 1e-12;

// Writes the timing header of a step before it starts and its elapsed time when it ends.
class TimedStep {
public:
    TimedStep(Io& io, bool print, std::string_view header) : io_(io), print_(print) {
        if (print_) vemo::print(io_, header);
        start_ = io_.now();
    }
    void finish(std::string_view tail = "") {
        const Nanoseconds elapsed = io_.now() - start_;
        if (print_) vemo::print(io_, " " + format_duration(elapsed) + std::string(tail));
    }

private:
    Io& io_;
    bool print_;
    Nanoseconds start_;
};

// The highest state that the derivative requests name.
std::uint32_t highest_requested_state(const ConfigurationInteractionOptions& options) {
    std::uint32_t highest = 0;
    if (options.gradient) {
        std::visit([&](const auto& gradient) { highest = std::max(highest, gradient.state); }, *options.gradient);
    }
    if (options.hessian) {
        std::visit([&](const auto& hessian) { highest = std::max(highest, hessian.state); }, *options.hessian);
    }
    return highest;
}

}  // namespace

ConfigurationInteractionResult run_configuration_interaction(Io& io, const ConfigurationInteractionOptions& options,
                                                             bool print) {
    return run_configuration_interaction(io, options, print, 0);
}

ConfigurationInteractionResult run_configuration_interaction(Io& io, const ConfigurationInteractionOptions& options,
                                                             bool print, std::uint32_t highest_state) {
    check_options(options);

    const auto* analytic = options.gradient ? std::get_if<CiAnalyticGradient>(&*options.gradient) : nullptr;
    const HartreeFockOptions reference_options = correlated_reference_options(options.hartree_fock, analytic != nullptr);
    const Nanoseconds reference_start = io.now();
    HartreeFockResult reference = run_hartree_fock(io, reference_options, print);
    const Nanoseconds reference_time = io.now() - reference_start;

    if (print) {
        vemo::print(io, "\nHARTREE-FOCK CYCLE TIME: " + format_duration(reference_time) +
                            "\n\nCI EXCITATIONS CONSIDERED: [");
        for (std::size_t i = 0; i < options.excitations.size(); ++i) {
            const bool last = i + 1 == options.excitations.size();
            vemo::print(io, std::to_string(options.excitations[i]) + (last ? "]\n" : ", "));
        }
    }

    // The integrals over the reference's own orbitals: spatial for a restricted reference, read as
    // spin-orbital integrals through spin-blocked views by the dense path.
    const bool restricted = !reference_options.generalized;
    TimedStep transforms(io, print, "\nORBITAL TRANSFORMS TIME:");
    const std::size_t n = reference.coefficients.rows;
    Matrix h_mo = orbital_one_electron_integrals(reference);
    Tensor g_mo = orbital_two_electron_integrals(reference, n);
    transforms.finish();

    // A small space keeps the dense matrix and its complete spectrum; a larger one finds the states up
    // to the highest one needed by the iterations.
    const std::size_t nel = reference.system.nelectrons;
    const std::size_t nso = 2 * reference.system.nbf;
    TimedStep slater(io, print, "\nSLATER DETERMINANT TIME:");
    check_electron_count(nel, nso);
    const std::size_t ndet = count_excited_determinants(nel, nso, options.excitations);
    const bool dense = ndet <= kDenseCiLimit;
    DeterminantList determinants(nel);
    std::unique_ptr<CiStates> states;
    if (dense) {
        determinants = excited_determinants(nel, nso, options.excitations);
    } else {
        states = std::make_unique<CiStates>(n, nel, restricted, options.excitations);
    }
    slater.finish();
    check_states(options, ndet);
    const std::size_t needed =
        std::min<std::size_t>(ndet, std::max(highest_state, highest_requested_state(options)) + std::size_t{1});

    TimedStep assembly(io, print,
                       "\n\nNUMBER OF DETERMINANTS: " + std::to_string(ndet) + "\n\nCI MATRIX ASSEMBLY TIME:");
    Matrix hamiltonian;  // dense: diagonalised in place below, so that the matrix becomes the eigenvectors
    if (dense) {
        require_memory(2.0 * static_cast<double>(ndet) * static_cast<double>(ndet) * sizeof(double), "THE CI MATRIX");
        hamiltonian = restricted ? hamiltonian_matrix(determinants, SpinBlockedMatrix<double>{h_mo},
                                                      SpinBlockedTensor<double>{g_mo})
                                 : hamiltonian_matrix(determinants, h_mo, g_mo);
    } else {
        states->prepare(h_mo, g_mo);
    }
    assembly.finish();

    TimedStep diagonalisation(io, print, "\nCI DIAGONALIZATION TIME:");
    const double nuclear_repulsion = nuclear_repulsion_energy(reference.system);
    Vector energies;
    if (dense) {
        energies = diagonalise_symmetric(hamiltonian);
    } else {
        // The eigenvector of a state whose analytic gradient is asked for is converged further: its
        // error enters the gradient to first order, while that of an energy enters squared.
        states->solve(h_mo, g_mo, needed, analytic != nullptr ? kGradientResidual : kEnergyResidual);
        energies = states->energies();
    }
    for (double& e : energies) e += nuclear_repulsion;
    diagonalisation.finish("\n");

    if (print) vemo::print(io, "\nFINAL CI ENERGY: " + format_fixed(energies[0], 14) + " Eh\n");

    std::vector<Matrix> gradients;
    if (options.gradient) {
        Matrix gradient;
        std::uint32_t state = 0;
        if (analytic != nullptr) {
            state = analytic->state;
            if (dense) {
                Vector eigenvector(ndet);
                for (std::size_t i = 0; i < ndet; ++i) eigenvector[i] = hamiltonian(i, state);
                gradient = configuration_interaction_gradient(reference, determinants, eigenvector);
            } else {
                gradient = configuration_interaction_gradient(
                    reference, [&](const Matrix& h, const Tensor& g) { return states->expectation(state, h, g); });
            }
        } else {
            const auto& numeric = std::get<CiNumericGradient>(*options.gradient);
            state = numeric.state;
            gradient = numeric_gradient(io, reference.system.molecule, ci_rerun(io, options, state), numeric.step, print);
        }
        if (print) {
            print_gradient_report(io, "CI STATE " + std::to_string(state), analytic != nullptr ? "ANALYTIC" : "NUMERIC",
                                  gradient);
        }
        gradients.push_back(std::move(gradient));
    }
    std::vector<Matrix> hessians;
    if (options.hessian) {
        const auto& numeric = std::get<CiNumericHessian>(*options.hessian);
        Matrix hessian =
            numeric_hessian(io, reference.system.molecule, ci_rerun(io, options, numeric.state), numeric.step, print);
        if (print) {
            print_harmonic_frequencies(io, "CI STATE " + std::to_string(numeric.state), hessian,
                                       reference.system.atomic_numbers);
        }
        hessians.push_back(std::move(hessian));
    }

    Matrix eigenvectors = dense ? std::move(hamiltonian) : states->eigenvectors(ndet);
    return ConfigurationInteractionResult{std::move(reference), std::move(eigenvectors), std::move(energies),
                                          std::move(gradients), std::move(hessians)};
}

}  // namespace vemo

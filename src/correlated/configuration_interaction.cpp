#include "correlated/configuration_interaction.h"

#include <string>

#include "core/error.h"
#include "core/format.h"
#include "core/memory_budget.h"
#include "correlated/analytic_gradient.h"
#include "correlated/determinants.h"
#include "correlated/numeric_derivatives.h"
#include "correlated/diagonalise.h"
#include "correlated/spin_orbitals.h"
#include "scf/finite_difference.h"
#include "scf/gradient.h"
#include "scf/nuclear.h"

namespace vemo {

namespace {

void log_ci_excitations_empty() { log_error("CI EXCITATIONS LIST MUST NOT BE EMPTY"); }
void log_ci_excitation_level() { log_error("CI EXCITATION LEVEL MUST BE GREATER THAN 0"); }
void log_ci_state_out_of_range() { log_error("CI STATE MUST BE LESS THAN THE NUMBER OF DETERMINANTS"); }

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

}  // namespace

ConfigurationInteractionResult run_configuration_interaction(Io& io, const ConfigurationInteractionOptions& options,
                                                             bool print) {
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

    const bool restricted = !reference_options.generalized;
    TimedStep transforms(io, print, "\nORBITAL TRANSFORMS TIME:");
    Matrix h_mo = molecular_one_electron_integrals(reference, restricted);
    Tensor g_mo = molecular_two_electron_integrals(reference, restricted);
    transforms.finish();

    TimedStep slater(io, print, "\nSLATER DETERMINANT TIME:");
    const DeterminantList determinants =
        excited_determinants(reference.system.nelectrons, 2 * reference.system.nbf, options.excitations);
    const std::size_t ndet = determinants.size();
    slater.finish();
    check_states(options, ndet);
    // The matrix, LAPACKE's row-major copy of it and dsyevd's workspace of about 2 ndet^2 values.
    require_memory(4.0 * sizeof(double) * static_cast<double>(ndet) * static_cast<double>(ndet), "THE CI MATRIX");

    TimedStep assembly(io, print,
                       "\n\nNUMBER OF DETERMINANTS: " + std::to_string(ndet) + "\n\nCI MATRIX ASSEMBLY TIME:");
    // Diagonalised in place below: the matrix becomes the eigenvectors.
    Matrix hamiltonian = hamiltonian_matrix(determinants, h_mo, g_mo);
    h_mo = Matrix();
    g_mo = Tensor();
    assembly.finish();

    TimedStep diagonalisation(io, print, "\nCI DIAGONALIZATION TIME:");
    const double nuclear_repulsion = nuclear_repulsion_energy(reference.system);
    Vector energies = diagonalise_symmetric(hamiltonian);
    for (double& e : energies) e += nuclear_repulsion;
    diagonalisation.finish("\n");

    if (print) vemo::print(io, "\nFINAL CI ENERGY: " + format_fixed(energies[0], 14) + " Eh\n");

    std::vector<Matrix> gradients;
    if (options.gradient) {
        Matrix gradient;
        std::uint32_t state = 0;
        if (analytic != nullptr) {
            state = analytic->state;
            Vector eigenvector(ndet);
            for (std::size_t i = 0; i < ndet; ++i) eigenvector[i] = hamiltonian(i, state);
            gradient = configuration_interaction_gradient(reference, determinants, eigenvector);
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

    return ConfigurationInteractionResult{std::move(reference), std::move(hamiltonian), std::move(energies),
                                          std::move(gradients), std::move(hessians)};
}

}  // namespace vemo

#include "scf/hartree_fock.h"

#include <lapacke.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/format.h"
#include "scf/diis.h"
#include "scf/finite_difference.h"
#include "scf/fock.h"
#include "scf/functional.h"
#include "scf/gradient.h"
#include "scf/molecular_grid.h"
#include "scf/nuclear.h"
#include "scf/response.h"
#include "system/matrix_file.h"
#include "system/molecular_integrals.h"

namespace vemo {

namespace {

[[noreturn]] void reject(void (*log)()) {
    log();
    throw Failure(Error::InvalidInput);
}

bool supported_angular_grid(std::uint64_t angular) {
    for (std::size_t size : kLebedevSizes) {
        if (angular == size) return true;
    }
    return false;
}

// The System of a run: every integral the SCF needs, their first derivatives when an analytic
// gradient or a response is requested, in the spin-orbital basis for a generalized run.
MolecularIntegralsOptions system_request(const HartreeFockOptions& options) {
    MolecularIntegralsOptions request;
    request.system = options.system;
    request.basis = options.basis;
    IntegralSelection& calculate = request.calculate;
    calculate.kinetic = calculate.overlap = calculate.coulomb = calculate.nuclear = calculate.hmatrix = true;
    const bool analytic = options.gradient && std::holds_alternative<AnalyticGradient>(*options.gradient);
    const bool derivatives = analytic || options.response.has_value();
    calculate.kinetic_d1 = calculate.overlap_d1 = calculate.coulomb_d1 = derivatives;
    calculate.nuclear_d1 = calculate.hmatrix_d1 = derivatives;
    request.spin = options.generalized;
    return request;
}

// The DIIS histories of one SCF run: copies of the Fock matrices as built and their error matrices,
// appended in pairs, at most `capacity` pairs. The lists grow as pairs come: the capacity and the
// iteration limit may both be far larger than any run ever holds.
class DiisHistory {
public:
    explicit DiisHistory(std::size_t capacity) : capacity_(capacity) {}

    // Appends the pair of this iteration and writes the extrapolated, symmetrised matrix into `fock`.
    // A failed extrapolation is absorbed: the histories start again from this iteration's pair and
    // `fock` stays as built. Returns whether `fock` was extrapolated.
    bool extrapolate(Matrix& fock, const Matrix& density, const Matrix& overlap) {
        if (focks_.size() == capacity_) {
            focks_.erase(focks_.begin());
            errors_.erase(errors_.begin());
        }
        focks_.push_back(fock);
        errors_.push_back(diis_error(fock, density, overlap));
        try {
            diis_extrapolate(focks_, errors_, fock, true);
        } catch (const Failure&) {
            restart(fock, density, overlap);
        } catch (const std::bad_alloc&) {
            restart(fock, density, overlap);
        }
        return errors_.size() >= 2;
    }

    // The error matrix of this iteration: the commutator of the Fock matrix as built with the density
    // it was built from.
    const Matrix& newest_error() const { return errors_.back(); }

private:
    void restart(const Matrix& fock, const Matrix& density, const Matrix& overlap) {
        focks_.clear();
        errors_.clear();
        focks_.push_back(fock);
        errors_.push_back(diis_error(fock, density, overlap));
    }

    std::size_t capacity_;
    std::vector<Matrix> focks_;
    std::vector<Matrix> errors_;
};

// E_el = sum_ij 1/2 D_ij (H_ij + F_ij), for a density-functional run with the exchange-correlation
// matrix taken out of F and its energy added.
double electronic_energy(const Matrix& density, const Matrix& core, const Matrix& fock, const DftContext* dft) {
    double sum = 0.0;
    if (dft == nullptr) {
        for (std::size_t k = 0; k < density.data.size(); ++k) {
            sum += 0.5 * density.data[k] * (core.data[k] + fock.data[k]);
        }
        return sum;
    }
    const Matrix& xc = dft->xc_matrix;
    for (std::size_t k = 0; k < density.data.size(); ++k) {
        sum += 0.5 * density.data[k] * ((core.data[k] + fock.data[k]) - xc.data[k]);
    }
    return dft->xc_energy + sum;
}

// sqrt(sum_ij A_ij^2 / n^2) over all n^2 elements.
double rms(const Matrix& a) {
    double sum = 0.0;
    for (double value : a.data) sum += value * value;
    return std::sqrt(sum / (static_cast<double>(a.rows) * static_cast<double>(a.rows)));
}

// Whether the density of an extrapolated step is self-consistent to within what the threshold implies.
// An extrapolated Fock matrix can change the density by less than the threshold while the density is
// far from self-consistent: a mixture that reproduces the previous Fock matrix stalls the density
// altogether, and a poor one can take a step much shorter than the distance still to go. The
// commutator FDS - SDF of the Fock matrix built from a density with that density vanishes only at
// self-consistency; for a density d away from it, it is about H d, with an orbital Hessian H whose
// scale is that of the orbital-energy differences, at most e_max - e_min. So a density within the
// threshold of self-consistency has a commutator (RMS over the n^2 elements, as RMS(DP)) of at most
// about threshold x (e_max - e_min), and a larger one means the density is not converged. On converged
// runs the commutator stays below 0.6 of that bound (about 2,000 runs of small molecules, Hartree-Fock
// and DFT, bases up to aug-cc-pVDZ and cc-pVTZ, thresholds 1e-6 to 1e-12, histories 2 to 8), while a
// stalled extrapolation is orders of magnitude above it. A plain (unextrapolated) step needs no test:
// its density change is itself the measure.
bool self_consistent_within(double threshold, const Matrix& error, const Vector& orbital_energies) {
    const double spread = orbital_energies[orbital_energies.size() - 1] - orbital_energies[0];
    return rms(error) <= threshold * spread;
}

// sqrt(sum_ij (A_ij - B_ij)^2 / n^2) over all n^2 elements, row by row.
double rms_difference(const Matrix& a, const Matrix& b) {
    double sum = 0.0;
    for (std::size_t k = 0; k < a.data.size(); ++k) {
        const double d = a.data[k] - b.data[k];
        sum += d * d;
    }
    const double count = static_cast<double>(a.rows) * static_cast<double>(a.rows);
    return std::sqrt(sum / count);
}

void print_table_header(Io& io) {
    Report report(io);
    report << "\nSELF CONSISTENT FIELD\n";
    report << "ITER" << " " << pad("TOTAL ENERGY", 20) << " " << pad("|DE|", 9) << " " << pad("RMS(DP)", 9) << " "
           << pad("TIME", 9) << "\n";
    report.flush();
}

void print_table_row(Io& io, std::uint64_t iteration, double energy, double delta_energy, double delta_density,
                     Nanoseconds elapsed, bool extrapolated) {
    Report report(io);
    report << format_integer(iteration, 4) << " " << format_fixed(energy, 14, 20) << " "
           << format_scientific(delta_energy, 3, 9) << " " << format_scientific(delta_density, 3, 9) << " "
           << pad(format_duration(elapsed), 9) << " " << (extrapolated ? "DIIS" : "") << "\n";
    report.flush();
}

void print_energy_line(Io& io, std::string_view label, double energy) {
    Report report(io);
    report << label << format_fixed(energy, 14) << " Eh\n";
    report.flush();
}

}  // namespace

void log_scf_iterations() { log_error("SCF ITERATIONS MUST BE GREATER THAN 0"); }
void log_scf_threshold() { log_error("SCF CONVERGENCE THRESHOLD MUST BE GREATER THAN 0"); }
void log_dft_analytic_gradient() { log_error("ANALYTIC GRADIENTS ARE NOT SUPPORTED FOR DFT CALCULATIONS"); }
void log_radial_grid_zero() { log_error("DFT RADIAL GRID POINTS MUST BE GREATER THAN 0"); }
void log_angular_grid_unsupported() {
    log_error("DFT ANGULAR GRID SIZE IS NOT SUPPORTED. USE 50, 74, 110, 302, 590, OR 974");
}
void log_functional_conflict() { log_error("CANNOT SPECIFY BOTH EXCHANGE_CORRELATION AND INDIVIDUAL FUNCTIONALS"); }
void log_functional_missing() {
    log_error("MUST SPECIFY EITHER EXCHANGE_CORRELATION OR EXCHANGE AND/OR CORRELATION FUNCTIONALS");
}
void log_cphf_iterations() { log_error("CPHF RESPONSE ITERATIONS MUST BE GREATER THAN 0"); }
void log_cphf_threshold() { log_error("CPHF RESPONSE THRESHOLD MUST BE GREATER THAN 0"); }

void check_hartree_fock_options(const HartreeFockOptions& options) {
    if (options.system.empty()) reject(log_system_path_empty);
    if (options.basis.empty()) reject(log_basis_path_empty);
    if (options.iterations == 0) reject(log_scf_iterations);
    if (!(options.threshold > 0.0)) reject(log_scf_threshold);
    if (options.dft) {
        const DftOptions& dft = *options.dft;
        if (options.gradient && std::holds_alternative<AnalyticGradient>(*options.gradient)) {
            reject(log_dft_analytic_gradient);
        }
        if (dft.grid.radial == 0) reject(log_radial_grid_zero);
        if (!supported_angular_grid(dft.grid.angular)) reject(log_angular_grid_unsupported);
        if (dft.exchange_correlation && (dft.exchange || dft.correlation)) reject(log_functional_conflict);
        if (!dft.exchange_correlation && !dft.exchange && !dft.correlation) reject(log_functional_missing);
    }
    if (options.response) {
        if (options.response->iterations == 0) reject(log_cphf_iterations);
        if (!(options.response->threshold > 0.0)) reject(log_cphf_threshold);
    }
}

Occupation scf_occupation(std::uint64_t nelectrons, bool generalized) {
    if (generalized) return {static_cast<std::size_t>(nelectrons), 1.0};
    if (nelectrons % 2 != 0) throw Failure(Error::OnlyClosedShellSupported);
    return {static_cast<std::size_t>(nelectrons / 2), 2.0};
}

void solve_generalized_eigenproblem(const Matrix& a, const Matrix& overlap, Matrix& coefficients,
                                    Vector& energies, Matrix& overlap_work) {
    const std::size_t n = a.rows;
    coefficients.data = a.data;
    coefficients.rows = coefficients.cols = n;
    overlap_work.data = overlap.data;
    overlap_work.rows = overlap_work.cols = n;
    energies.resize(n);
    const auto order = static_cast<lapack_int>(n);
    if (n == 0) return;
    const lapack_int status = LAPACKE_dsygvd(LAPACK_ROW_MAJOR, 1, 'V', 'U', order, coefficients.data.data(), order,
                                             overlap_work.data.data(), order, energies.data());
    if (status != 0) throw Failure(Error::LapackError);
}

void density_from_orbitals(const Matrix& coefficients, const Occupation& occupation, Matrix& density) {
    const std::size_t n = coefficients.rows;
    for (std::size_t i = 0; i < n; ++i) {
        const double* ci = coefficients.row(i);
        for (std::size_t j = 0; j < n; ++j) {
            const double* cj = coefficients.row(j);
            double sum = 0.0;
            for (std::size_t k = 0; k < occupation.nocc; ++k) sum += ci[k] * cj[k];
            density(i, j) = occupation.factor * sum;
        }
    }
}

HartreeFockResult run_hartree_fock(Io& io, const HartreeFockOptions& options, bool print) {
    check_hartree_fock_options(options);

    HartreeFockResult result;
    result.system = run_molecular_integrals(io, system_request(options), print, AtomFunctions::required);
    const System& system = result.system;
    const bool generalized = options.generalized;
    const double nuclear_repulsion = nuclear_repulsion_energy(system);
    const Occupation occupation = scf_occupation(system.nelectrons, generalized);
    const Matrix& core = *system.hmatrix;
    const Matrix& overlap = *system.overlap;
    const std::size_t n = core.rows;
    if (print) {
        Report report(io);
        report << "\nNUMBER OF BASIS FUNCTIONS: " << format_integer(n) << ", NUMBER OF OCCUPIED ORBITALS: "
               << format_integer(occupation.nocc) << "\n";
        report.flush();
    }
    // Every atom carries functions (the System set-up checks it), but a basis file of few functions can
    // still leave fewer orbitals than electrons to place.
    if (occupation.nocc > n) {
        log_error("NUMBER OF OCCUPIED ORBITALS EXCEEDS THE NUMBER OF BASIS FUNCTIONS");
        throw Failure(Error::InvalidInput);
    }

    // Working matrices: the result's own C, D, F and orbital energies, the next density and the overlap
    // copy that the eigensolver overwrites.
    Matrix& coefficients = result.coefficients;
    Matrix& density = result.density;
    Matrix& fock = result.fock;
    Vector& energies = result.orbital_energies;
    coefficients = Matrix(n, n);
    density = Matrix(n, n, 0.0);
    fock = Matrix(n, n);
    Matrix next_density(n, n);
    Matrix overlap_work(n, n);
    // The density-functional context of a `dft` run is made here (create_dft_context) and passed to
    // every Fock build; a Hartree-Fock run has none.
    std::optional<DftContext> dft;
    if (options.dft) dft.emplace(create_dft_context(system, generalized, *options.dft));
    DftContext* context = dft ? &*dft : nullptr;

    // Core guess.
    solve_generalized_eigenproblem(core, overlap, coefficients, energies, overlap_work);
    density_from_orbitals(coefficients, occupation, density);

    const bool use_diis = options.diis && *options.diis > 0;
    std::optional<DiisHistory> diis;
    if (use_diis) diis.emplace(*options.diis);

    if (print) print_table_header(io);
    double previous_energy = nuclear_repulsion;
    double total_energy = 0.0;
    bool converged = false;
    for (std::uint32_t iteration = 0; iteration < options.iterations; ++iteration) {
        const Nanoseconds start = io.now();
        build_fock_matrix(fock, system, density, generalized, context);
        const double electronic = electronic_energy(density, core, fock, context);
        const bool extrapolated = diis && diis->extrapolate(fock, density, overlap);
        solve_generalized_eigenproblem(fock, overlap, coefficients, energies, overlap_work);
        density_from_orbitals(coefficients, occupation, next_density);
        const double delta_density = rms_difference(next_density, density);
        std::swap(density, next_density);
        total_energy = electronic + nuclear_repulsion;
        const double delta_energy = std::fabs(total_energy - previous_energy);
        const Nanoseconds end = io.now();
        if (print) {
            print_table_row(io, iteration + 1, total_energy, iteration == 0 ? 0.0 : delta_energy, delta_density,
                            end - start, extrapolated);
        }
        if (iteration > 0 && options.threshold > delta_energy && options.threshold > delta_density &&
            (!extrapolated || self_consistent_within(options.threshold, diis->newest_error(), energies))) {
            converged = true;
            break;
        }
        previous_energy = total_energy;
    }
    if (!converged) throw Failure(Error::ScfDidNotConverge);
    result.energy = {total_energy};

    if (print) {
        print_energy_line(io, "\nNUCLEAR REPULSION ENERGY: ", nuclear_repulsion);
        if (dft) {
            print_energy_line(io, "\nFINAL DFT ENERGY (" + dft_functional_name(*dft) + "): ", total_energy);
        } else {
            print_energy_line(io, "\nFINAL HARTREE-FOCK ENERGY: ", total_energy);
        }
    }

    const HartreeFockWriteOptions& write = options.write;
    if (write.coefficients) write_matrix(io, *write.coefficients, coefficients);
    if (write.density) write_matrix(io, *write.density, density);
    if (write.fock) write_matrix(io, *write.fock, fock);

    // Derivative steps, in this order, each on request: the gradient (analytic or by finite
    // differences), the Hessian with the harmonic frequencies, the coupled-perturbed response.
    const std::string_view method = options.dft ? "DFT" : "HARTREE-FOCK";
    if (options.gradient) {
        const auto* numeric = std::get_if<NumericGradient>(&*options.gradient);
        Matrix gradient = numeric != nullptr
                              ? numeric_gradient(io, options, system.molecule, numeric->step, print)
                              : hartree_fock_gradient(system, coefficients, density, energies, occupation, generalized);
        if (print) print_gradient_report(io, method, numeric != nullptr ? "NUMERICAL" : "ANALYTICAL", gradient);
        result.gradients.push_back(std::move(gradient));
    }
    if (options.hessian) {
        Matrix hessian = numeric_hessian(io, options, system.molecule, std::get<NumericHessian>(*options.hessian).step, print);
        if (print) print_harmonic_frequencies(io, method, hessian, system.atomic_numbers);
        result.hessians.push_back(std::move(hessian));
    }
    if (options.response) {
        ResponseResult response = solve_cphf(
            io, ResponseReference{result.system, coefficients, density, energies}, *options.response, print);
        result.coefficient_derivatives = std::move(response.coefficient_derivatives);
        result.orbital_energy_derivatives = std::move(response.orbital_energy_derivatives);
    }
    return result;
}

}  // namespace vemo

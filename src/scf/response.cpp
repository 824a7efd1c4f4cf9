#include "scf/response.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <cblas.h>

#include "core/error.h"
#include "core/format.h"
#include "scf/diis.h"
#include "scf/fock.h"

namespace vemo {

namespace {

// Orbital pairs closer in energy than this are treated as degenerate: their U element is -S'/2. Pairs
// that are degenerate by symmetry come out of a converged SCF split by rounding and geometry noise
// (1e-11 for ammonia's e pairs); dividing by that split would give coefficient derivatives of order
// 1e10 and destroy every quantity built from them.
constexpr double degenerate_gap = 1e-8;

// out = C^T X C for an n x n X (a matrix or one slice of a derivative tensor, read in place).
void to_molecular_orbitals(Matrix& out, const double* X, const Matrix& C, Matrix& scratch) {
    const int n = static_cast<int>(C.rows);
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, X, n, C.data.data(), n, 0.0,
                scratch.data.data(), n);
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, n, n, n, 1.0, C.data.data(), n, scratch.data.data(), n, 0.0,
                out.data.data(), n);
}

// out = C U (n x n, `out` row-major with n columns).
void rotate_orbitals(double* out, const Matrix& C, const Matrix& U) {
    const int n = static_cast<int>(C.rows);
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, C.data.data(), n, U.data.data(), n, 0.0, out,
                n);
}

double rms(double sum, double count) { return std::sqrt(sum / count); }

}  // namespace

ResponseResult solve_cphf(Io& io, const ResponseReference& reference, const ResponseOptions& options, bool print) {
    const System& system = reference.system;
    const Matrix& C = reference.coefficients;
    const Matrix& D = reference.density;
    const Vector& eps = reference.orbital_energies;
    const std::size_t n = C.rows;
    const bool generalized = n != system.nbf;
    const std::size_t nocc = generalized ? system.nelectrons : system.nelectrons / 2;
    const std::size_t nvirt = n - nocc;
    const double x = exchange_factor(generalized);
    const double occupation = generalized ? 1.0 : 2.0;
    const std::size_t ncoord = 3 * system.atom_count();
    const std::size_t n2 = n * n;
    const std::size_t n4 = n2 * n2;
    const bool use_diis = options.diis.has_value() && *options.diis > 0;
    const std::size_t diis_size = use_diis ? *options.diis : 0;

    const Tensor& T = *system.coulomb;
    const Tensor& dT = *system.coulomb_d1;
    const Tensor& dH = *system.hmatrix_d1;
    const Tensor& dS = *system.overlap_d1;

    ResponseResult result{Tensor({ncoord, n, n}), Matrix(ncoord, n)};

    Matrix fock_ao(n, n), fock_mo(n, n), overlap_mo(n, n), U(n, n), U_previous(n, n), density_response(n, n),
        density_new(n, n), g_ao(n, n), g_mo(n, n), C_response(n, n), scratch(n, n);
    std::vector<Matrix> u_history, error_history;

    // U's occupied-virtual blocks from its virtual-occupied block.
    auto fill_occupied_virtual = [&](Matrix& u) {
        for (std::size_t i = 0; i < nocc; ++i)
            for (std::size_t a = nocc; a < n; ++a) u(i, a) = -overlap_mo(i, a) - u(a, i);
    };

    for (std::size_t k = 0; k < ncoord; ++k) {
        if (print) {
            vemo::print(io, "\nSOLVING CPHF FOR COORDINATE " + format_integer(k + 1) + "\n");
            vemo::print(io, "ITER " + pad("RMS(DU)", 9) + " " + pad("RMS(DP)", 9) + " " + pad("TIME", 9) + "\n");
        }

        // Perturbed Fock matrix in the atomic-orbital basis, symmetrised.
        std::copy_n(dH.data.data() + k * n2, n2, fock_ao.data.data());
        add_two_electron_terms(fock_ao, dT.data.data() + k * n4, D, x);
        symmetrize_matrix(fock_ao);
        to_molecular_orbitals(fock_mo, fock_ao.data.data(), C, scratch);
        to_molecular_orbitals(overlap_mo, dS.data.data() + k * n2, C, scratch);

        // Initial U: -S'/2 everywhere, the uncoupled solution in the virtual-occupied block.
        for (std::size_t pq = 0; pq < n2; ++pq) U.data[pq] = -0.5 * overlap_mo.data[pq];
        for (std::size_t a = nocc; a < n; ++a)
            for (std::size_t i = 0; i < nocc; ++i) {
                double gap = eps[a] - eps[i];
                if (std::fabs(gap) > degenerate_gap) {
                    U(a, i) = (eps[i] * overlap_mo(a, i) - fock_mo(a, i)) / gap;
                    U(i, a) = -overlap_mo(i, a) - U(a, i);
                }
            }
        std::fill(density_response.data.begin(), density_response.data.end(), 0.0);
        u_history.clear();
        error_history.clear();

        if (options.iterations == 0) throw Failure(Error::CphfDidNotConverge);
        for (std::uint32_t iteration = 0;; ++iteration) {
            const Nanoseconds start = io.now();
            if (use_diis) U_previous = U;

            // C' = C U and the density response it gives.
            rotate_orbitals(C_response.data.data(), C, U);
            double density_change = 0.0;
            for (std::size_t mu = 0; mu < n; ++mu)
                for (std::size_t nu = 0; nu < n; ++nu) {
                    double sum = 0.0;
                    for (std::size_t i = 0; i < nocc; ++i)
                        sum += C(mu, i) * C_response(nu, i) + C_response(mu, i) * C(nu, i);
                    double value = occupation * sum;
                    double delta = value - density_response(mu, nu);
                    density_change += delta * delta;
                    density_new(mu, nu) = value;
                }
            std::swap(density_response, density_new);
            const double rms_density = rms(density_change, static_cast<double>(n2));

            std::fill(g_ao.data.begin(), g_ao.data.end(), 0.0);
            add_two_electron_terms(g_ao, T.data.data(), density_response, x);
            to_molecular_orbitals(g_mo, g_ao.data.data(), C, scratch);

            double change = 0.0;
            for (std::size_t a = nocc; a < n; ++a)
                for (std::size_t i = 0; i < nocc; ++i) {
                    double gap = eps[a] - eps[i];
                    double value = std::fabs(gap) <= degenerate_gap
                                       ? -0.5 * overlap_mo(a, i)
                                       : (eps[i] * overlap_mo(a, i) - fock_mo(a, i) - g_mo(a, i)) / gap;
                    double delta = value - U(a, i);
                    change += delta * delta;
                    U(a, i) = value;
                }
            fill_occupied_virtual(U);

            if (use_diis) {
                if (u_history.size() == diis_size) {
                    u_history.erase(u_history.begin());
                    error_history.erase(error_history.begin());
                }
                u_history.push_back(U);
                Matrix error(n, n);
                for (std::size_t pq = 0; pq < n2; ++pq) error.data[pq] = U.data[pq] - U_previous.data[pq];
                error_history.push_back(std::move(error));
                try {
                    diis_extrapolate(u_history, error_history, U, false);
                    fill_occupied_virtual(U);
                } catch (const std::exception&) {
                    // A failed extrapolation (LapackError, a history of changes dependent up to rounding
                    // included, or no memory for its scratch) restarts both histories from this
                    // iteration. No stalled extrapolation can pass for convergence here: RMS(DU) is the
                    // change of the update made from the current U, which vanishes only at the solution.
                    Matrix last_error = std::move(error_history.back());
                    u_history.clear();
                    error_history.clear();
                    u_history.push_back(U);
                    error_history.push_back(std::move(last_error));
                }
            }
            // Without occupied-virtual pairs U is -S'/2 from the start: nothing iterates, and the
            // first row is the converged response.
            const bool no_pairs = nocc * nvirt == 0;
            const double rms_u = no_pairs ? 0.0 : rms(change, static_cast<double>(nocc * nvirt));

            const Nanoseconds end = io.now();
            if (print) {
                Report row(io);
                row << format_integer(iteration + 1, 4) << " " << format_scientific(rms_u, 3, 9) << " "
                    << format_scientific(rms_density, 3, 9) << " " << pad(format_duration(end - start), 9) << " "
                    << (error_history.size() >= 2 ? "DIIS" : "") << "\n";
                row.flush();
            }
            if (no_pairs || (options.threshold > rms_u && options.threshold > rms_density)) break;
            if (iteration + 1 >= options.iterations) throw Failure(Error::CphfDidNotConverge);
        }

        // The full U from the converged response; its diagonal is always -S'/2.
        for (std::size_t p = 0; p < n; ++p)
            for (std::size_t q = 0; q < n; ++q) {
                double gap = eps[q] - eps[p];
                U(p, q) = std::fabs(gap) <= degenerate_gap
                              ? -0.5 * overlap_mo(p, q)
                              : (fock_mo(p, q) + g_mo(p, q) - eps[q] * overlap_mo(p, q)) / gap;
            }
        rotate_orbitals(result.coefficient_derivatives.data.data() + k * n2, C, U);
        for (std::size_t p = 0; p < n; ++p)
            result.orbital_energy_derivatives(k, p) = fock_mo(p, p) + g_mo(p, p) - overlap_mo(p, p) * eps[p];
    }
    return result;
}

}  // namespace vemo

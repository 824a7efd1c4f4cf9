// The Fock build, the DIIS operations and the nuclear repulsion: exact limits, spin blocks, closed
// forms, the singular Pulay system and finite differences.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/error.h"
#include "scf/diis.h"
#include "scf/fock.h"
#include "scf/hartree_fock.h"
#include "scf/nuclear.h"
#include "scf_support.h"
#include "system/molecular_integrals.h"

namespace vemo {
namespace {

// Runs the integral stage for distorted water in the 6-31G basis, writing its text to a throwaway
// StringIo. With spin false the matrices are n by n over the spatial functions; with spin true
// they are 2n by 2n over spin orbitals.
System water_system(bool spin) {
    MolecularIntegralsOptions options;
    options.system = testing::molecule_path("H2O_distorted");
    options.basis = testing::basis_path("6-31g");
    options.spin = spin;
    testing::StringIo io;
    return run_molecular_integrals(io, options, false);
}

// Deterministic test data: element k is sin(seed * (k + 1)), so different seeds give unrelated
// matrices and a square one is in general not symmetric. The + 1 keeps the first element from
// being sin(0) = 0 for every seed.
Matrix filled(std::size_t rows, std::size_t cols, double seed) {
    Matrix m(rows, cols);
    for (std::size_t k = 0; k < m.data.size(); ++k) m.data[k] = std::sin(seed * static_cast<double>(k + 1));
    return m;
}

TEST(FockTest, ZeroDensityGivesTheCoreHamiltonian) {
    for (bool generalized : {false, true}) {
        const System system = water_system(generalized);
        // The size is read from the matrix, not from nbf, because the spin-orbital system is twice
        // as large.
        const std::size_t n = system.hmatrix->rows;
        Matrix fock(n, n);
        build_fock_matrix(fock, system, Matrix(n, n, 0.0), generalized);
        // Exact equality is fair here: every two-electron term has a zero factor, and averaging
        // the two triangles of a symmetric matrix changes nothing.
        EXPECT_EQ(fock.data, system.hmatrix->data);
    }
}

TEST(FockTest, GeneralizedBuildReproducesTheRestrictedMatrixInEachSpinBlock) {
    const System spatial = water_system(false);
    const System spin = water_system(true);
    const std::size_t n = spatial.nbf;
    // A symmetric restricted density from orbitals of the core guess.
    Matrix coefficients, work;
    Vector energies;
    solve_generalized_eigenproblem(*spatial.hmatrix, *spatial.overlap, coefficients, energies, work);
    Matrix density(n, n);
    // Water's ten electrons fill the five lowest orbitals with two each.
    density_from_orbitals(coefficients, {5, 2.0}, density);

    Matrix spin_density(2 * n, 2 * n, 0.0);
    for (std::size_t s = 0; s < 2; ++s) {
        for (std::size_t i = 0; i < n; ++i) {
            // Each spin carries half the density, and the mixed blocks keep their initial zeros.
            // The Coulomb term sums both spins, 0.5 D + 0.5 D = D. Exchange couples equal spins
            // only, so its full-strength term over 0.5 D equals the restricted half-strength term
            // over D.
            for (std::size_t j = 0; j < n; ++j) spin_density(i + s * n, j + s * n) = 0.5 * density(i, j);
        }
    }
    Matrix restricted(n, n), generalized(2 * n, 2 * n);
    build_fock_matrix(restricted, spatial, density, false);
    build_fock_matrix(generalized, spin, spin_density, true);
    for (std::size_t s = 0; s < 2; ++s) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                EXPECT_NEAR(generalized(i + s * n, j + s * n), restricted(i, j), 1e-12);
                // With s = 0 this reads column j + n, with s = 1 column j, so it covers both
                // mixed-spin blocks. Nothing but zero products reaches them, hence the exact
                // comparison.
                EXPECT_EQ(generalized(i + s * n, j + (1 - s) * n), 0.0);
            }
        }
    }
}

TEST(FockTest, ContractionsFollowTheirDefinitionAndTheResultIsExactlySymmetric) {
    const System system = water_system(false);
    const std::size_t n = system.nbf;
    Matrix density = filled(n, n, 0.37);  // not symmetric: the two triangles sum differently
    Matrix fock(n, n);
    build_fock_matrix(fock, system, density, false);
    const Tensor& t = *system.coulomb;
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t d = 0; d < n; ++d) {
            EXPECT_EQ(fock(c, d), fock(d, c));
            // One element straight from the definition, before symmetrization. In the tensor's
            // index order the first and third index belong to one electron, so the Coulomb term
            // pairs a with b there and the exchange term pairs a with p.
            auto raw = [&](std::size_t p, std::size_t q) {
                double j = 0.0, k = 0.0;
                for (std::size_t a = 0; a < n; ++a) {
                    for (std::size_t b = 0; b < n; ++b) {
                        j += density(a, b) * t(a, p, b, q);
                        k += density(a, b) * t(a, b, p, q);
                    }
                }
                return (*system.hmatrix)(p, q) + j - 0.5 * k;
            };
            // For this density raw(c, d) and raw(d, c) differ, so a build that copied one triangle
            // onto the other would fail. The tolerance allows for a different summation order.
            EXPECT_NEAR(fock(c, d), 0.5 * (raw(c, d) + raw(d, c)), 1e-11);
        }
    }
}

TEST(DiisTest, ErrorIsTheCommutatorAndAntisymmetric) {
    const std::size_t n = 5;
    // Symmetric inputs are a precondition: only then is SDF the transpose of FDS, which makes
    // their difference antisymmetric.
    auto symmetric = [&](double seed) {
        Matrix m = filled(n, n, seed);
        symmetrize_matrix(m);
        return m;
    };
    const Matrix f = symmetric(0.3), d = symmetric(0.7), s = symmetric(1.1);
    const Matrix e = diis_error(f, d, s);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(e(i, i), 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            // Exact negation holds when one product has its own transpose subtracted; two
            // separately summed products could differ by rounding.
            EXPECT_EQ(e(i, j), -e(j, i));
            double fds = 0.0, sdf = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                for (std::size_t l = 0; l < n; ++l) {
                    fds += f(i, k) * d(k, l) * s(l, j);
                    sdf += s(i, k) * d(k, l) * f(l, j);
                }
            }
            EXPECT_NEAR(e(i, j), fds - sdf, 1e-13);
        }
    }
}

TEST(DiisTest, TwoPairsMixWithTheClosedFormCoefficients) {
    const std::vector<Matrix> matrices = {filled(3, 3, 0.2), filled(3, 3, 0.9)};
    const std::vector<Matrix> errors = {filled(3, 3, 1.3), filled(3, 3, 2.1)};
    auto dot = [](const Matrix& a, const Matrix& b) {
        double s = 0.0;
        for (std::size_t k = 0; k < a.data.size(); ++k) s += a.data[k] * b.data[k];
        return s;
    };
    const double e00 = dot(errors[0], errors[0]), e01 = dot(errors[0], errors[1]), e11 = dot(errors[1], errors[1]);
    // Minimizes |c0 e0 + c1 e1|^2 under c0 + c1 = 1. The denominator is |e0 - e1|^2, positive for
    // distinct errors. For orthogonal errors with e00 = 1 and e11 = 3 this gives c0 = 3/4, so the
    // smaller error gets the larger weight.
    const double c0 = (e11 - e01) / (e00 - 2.0 * e01 + e11);
    const double c1 = 1.0 - c0;
    // The fill value would show up in the result if the extrapolation added to the output instead
    // of overwriting it.
    Matrix out(3, 3, 42.0);
    diis_extrapolate(matrices, errors, out, false);
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_NEAR(out.data[k], c0 * matrices[0].data[k] + c1 * matrices[1].data[k], 1e-13);
    }
    EXPECT_NE(out(0, 1), out(1, 0));  // kept as computed
    diis_extrapolate(matrices, errors, out, true);
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(out(i, j), out(j, i));
    }
}

TEST(DiisTest, ShortHistoriesAndSingularSystemsLeaveTheOutputAlone) {
    const Matrix untouched = filled(2, 2, 0.5);
    const Matrix a = filled(2, 2, 0.1), e = filled(2, 2, 0.3), zero(2, 2, 0.0);
    Matrix out = untouched;
    diis_extrapolate(std::vector<Matrix>{}, std::vector<Matrix>{}, out, true);
    EXPECT_EQ(out.data, untouched.data);
    // A single pair leaves nothing to mix, so this returns without an error, unlike the singular
    // histories below.
    diis_extrapolate(std::vector<Matrix>{a}, std::vector<Matrix>{e}, out, true);
    EXPECT_EQ(out.data, untouched.data);
    // e, e, 0 (two equal rows of the Pulay matrix) and all-zero errors: singular.
    const std::vector<std::vector<Matrix>> singular = {{e, e, zero}, {zero, zero}};
    for (const std::vector<Matrix>& errors : singular) {
        const std::vector<Matrix> matrices(errors.size(), a);
        try {
            diis_extrapolate(matrices, errors, out, true);
            ADD_FAILURE() << "expected LapackError";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.error, Error::LapackError);
        }
        // The failure must come before the first write, so a caller that catches it still holds
        // its previous matrix.
        EXPECT_EQ(out.data, untouched.data);
    }
}

// Error histories that are linearly dependent only up to rounding, whatever the errors' overall size:
// errors that are multiples of one matrix E, the last one off by a relative 1e-16 (the LU sees a
// tiny pivot, not a zero one), are a failed extrapolation; two parallel errors (the bordered system
// is regular) and a history whose third error leaves the line by a relative 1e-6 extrapolate.
TEST(DiisTest, HistoriesDependentUpToRoundingAreSingular) {
    const Matrix E = filled(3, 3, 0.7), X = filled(3, 3, 1.9);
    // Builds scale * (multiple * E + off * X): off moves the error away from the line through E,
    // scale changes its overall size.
    auto error = [&](double multiple, double off, double scale) {
        Matrix e(3, 3);
        for (std::size_t k = 0; k < 9; ++k) e.data[k] = scale * (multiple * E.data[k] + off * X.data[k]);
        return e;
    };
    const std::vector<Matrix> matrices = {filled(3, 3, 0.2), filled(3, 3, 0.9), filled(3, 3, 1.4)};
    struct Case {
        double off;
        double scale;
        bool singular;
    };
    // Singularity has to be judged relative to the errors' size. At scale 1e-9 the inner products
    // are near 1e-18, yet off = 1e-6 must still extrapolate while off = 1e-16 must not.
    for (const Case& c : {Case{1e-16, 1.0, true}, Case{1e-16, 1e-9, true}, Case{0.0, 1e-30, true},
                          Case{1e-6, 1.0, false}, Case{1e-6, 1e-9, false}}) {
        SCOPED_TRACE(c.off);
        SCOPED_TRACE(c.scale);
        // Three errors on one line leave the coefficients undetermined: (-1, 2, 0) and (0, -1, 2)
        // both sum to 1 and both cancel the multiples 1, 0.5 and 0.25.
        const std::vector<Matrix> errors = {error(1.0, 0.0, c.scale), error(0.5, 0.0, c.scale),
                                            error(0.25, c.off, c.scale)};
        Matrix out(3, 3, 42.0);
        if (c.singular) {
            try {
                diis_extrapolate(matrices, errors, out, true);
                ADD_FAILURE() << "expected LapackError";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.error, Error::LapackError);
            }
            EXPECT_EQ(out.data, Matrix(3, 3, 42.0).data);
        } else {
            diis_extrapolate(matrices, errors, out, true);
            EXPECT_NE(out.data, Matrix(3, 3, 42.0).data);
        }
    }
    // Two parallel errors E and E/2: the secant step c = (-1, 2) of the closed form.
    const std::vector<Matrix> two = {error(1.0, 0.0, 1e-9), error(0.5, 0.0, 1e-9)};
    // In units of E.E the products are e00 = 1, e01 = 0.5 and e11 = 0.25, so c0 = (0.25 - 0.5) /
    // (1 - 1 + 0.25) = -1.
    Matrix out(3, 3);
    diis_extrapolate(std::vector<Matrix>(matrices.begin(), matrices.begin() + 2), two, out, false);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(out.data[k], -matrices[0].data[k] + 2.0 * matrices[1].data[k], 1e-12);
}

TEST(NuclearTest, GradientIsTheDerivativeOfTheRepulsionAndSumsToZero) {
    const std::vector<std::int32_t> charges = {8, 1, 1, 7};
    std::vector<double> coordinates = {0.1, -0.2, 0.3, 1.6, 0.4, -0.2, -0.5, 1.7, 0.6, 2.0, 2.2, -1.9};
    const Matrix gradient = nuclear_repulsion_gradient(charges, coordinates);
    ASSERT_EQ(gradient.rows, 4u);
    // For central differences the truncation error goes as h squared, about 1e-10, while rounding
    // grows as h shrinks; this step keeps both below the 1e-8 tolerance.
    const double h = 1e-5;
    for (std::size_t k = 0; k < coordinates.size(); ++k) {
        std::vector<double> plus = coordinates, minus = coordinates;
        plus[k] += h;
        minus[k] -= h;
        const double numeric =
            (nuclear_repulsion_energy(charges, plus) - nuclear_repulsion_energy(charges, minus)) / (2.0 * h);
        // Coordinates are stored as x, y, z per atom: k = 7 is atom 2, axis 1, the value 1.7.
        EXPECT_NEAR(gradient(k / 3, k % 3), numeric, 1e-8);
    }
    // Shifting all atoms together changes no distance, so the forces along each axis must cancel.
    for (std::size_t d = 0; d < 3; ++d) {
        double sum = 0.0;
        for (std::size_t a = 0; a < 4; ++a) sum += gradient(a, d);
        EXPECT_NEAR(sum, 0.0, 1e-12);
    }
    // Two protons one bohr apart.
    EXPECT_EQ(nuclear_repulsion_energy(std::vector<std::int32_t>{1, 1}, std::vector<double>{0, 0, 0, 0, 0, 1}), 1.0);
}

}  // namespace
}  // namespace vemo

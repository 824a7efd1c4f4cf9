// The exchange-correlation matrix is the derivative of the integrated exchange-correlation energy with
// respect to the density matrix, for every family and both spin treatments; restricted and
// spin-polarized builds agree on a closed-shell density.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bridge/integral_bridge.h"
#include "scf/functional.h"
#include "scf/xc_matrix.h"
#include "test_support.h"

namespace vemo {
namespace {

// Holds the molecule in the two forms the tests need: the handle for evaluating basis functions
// and integrals, and plain atom arrays for creating a grid. Both come from the same file, so the
// grid is centred on the atoms that carry the basis.
struct Water {
    MolecularSystemHandle handle;
    std::size_t nbf = 0;
    std::vector<std::int32_t> z;
    std::vector<double> xyz;

    Water() {
        // The geometry is passed as the text of the file, the basis set as a path.
        handle = system_create(testing::read_text(testing::reference_path("molecules/H2O.xyz")),
                               std::string(VEMO_SOURCE_DIR) + "/data/basis/6-31g.g94");
        nbf = static_cast<std::size_t>(system_basis_size(handle.get()));
        // The arrays must have their final size before the two calls below fill them, with three
        // coordinates per atom.
        z.resize(system_atom_count(handle.get()));
        xyz.resize(3 * z.size());
        system_atomic_numbers(z, handle.get());
        system_coordinates(xyz, handle.get());
    }
};

// A positive semi-definite density 2 C C^T of five smooth, made-up orbitals, so that rho and tau are
// never negative.
Matrix model_density(std::size_t nbf, double phase) {
    Matrix d(nbf, nbf, 0.0);
    for (std::size_t k = 0; k < 5; ++k) {
        std::vector<double> c(nbf);
        // The phase shifts the cosine so that two calls give different densities, and the divisor
        // damps later functions. For k = 0, m = 0 and phase 0 the coefficient is 0.4 * cos(0.7),
        // about 0.306.
        for (std::size_t m = 0; m < nbf; ++m) c[m] = 0.4 * std::cos(0.7 * (k + 1) * (m + 1) + phase) / (1.0 + 0.1 * m);
        for (std::size_t i = 0; i < nbf; ++i) {
            // Adding a multiple of c c^T keeps the sum symmetric and without negative eigenvalues.
            // The orbitals are not orthonormal, so the trace with the overlap need not be 10.
            for (std::size_t j = 0; j < nbf; ++j) d(i, j) += 2.0 * c[i] * c[j];
        }
    }
    return d;
}

// The matrix dimension doubles with two spins, and correlation stays unset when c is empty. A
// coarse grid of 30 x 110 is enough, since energy and matrix are sums over the same points and the
// derivative relation does not need a converged integral.
DftContext context_for(const Water& water, const std::string& x, const std::string& c, bool polarized) {
    DftOptions options;
    options.exchange = x;
    if (!c.empty()) options.correlation = c;
    options.grid.radial = 30;
    options.grid.angular = 110;
    return create_dft_context(water.z, water.xyz, polarized ? 2 * water.nbf : water.nbf, polarized, options);
}

// Overwrites both the energy and the matrix of the context, so a caller that still needs the
// earlier matrix must copy it first.
double xc_energy(DftContext& context, const Water& water, const Matrix& density) {
    build_xc_matrix(context, water.handle.get(), water.nbf, density);
    return context.xc_energy;
}

struct Pair { const char* x; const char* c; };
const Pair kFunctionals[] = {
    {"LDA_X", "LDA_C_VWN"},
    {"GGA_X_B88", "GGA_C_LYP"},
    {"MGGA_X_TPSS", "MGGA_C_TPSS"},
    {"MGGA_X_BR89", ""},  // depends on the Laplacian of the density
};

TEST(DftXcMatrixTest, MatrixIsTheDensityDerivativeOfTheEnergy) {
    Water water;
    // Oxygen has 9 functions in 6-31G and each hydrogen 2, so 9 + 2 * 2 = 13. The fixed probe
    // indices below, up to 12, depend on this.
    ASSERT_EQ(water.nbf, 13u);
    for (bool polarized : {false, true}) {
        for (Pair f : kFunctionals) {
            SCOPED_TRACE(std::string(f.x) + " " + f.c + (polarized ? " polarized" : " restricted"));
            DftContext context = context_for(water, f.x, f.c, polarized);
            // 13 for the restricted context and 26 for the polarized one.
            const std::size_t n = context.xc_matrix.rows;
            Matrix density(n, n, 0.0);
            if (polarized) {  // different alpha and beta densities; the alpha-beta blocks are never read
                Matrix alpha = model_density(water.nbf, 0.0), beta = model_density(water.nbf, 0.3);
                for (std::size_t i = 0; i < water.nbf; ++i) {
                    for (std::size_t j = 0; j < water.nbf; ++j) {
                        // The model density counts two electrons per orbital, so half of it
                        // belongs to one spin.
                        density(i, j) = 0.5 * alpha(i, j);
                        density(water.nbf + i, water.nbf + j) = 0.5 * beta(i, j);
                        density(i, water.nbf + j) = 7.0;
                        density(water.nbf + i, j) = -3.0;
                    }
                }
            } else {
                density = model_density(water.nbf, 0.0);
            }
            build_xc_matrix(context, water.handle.get(), water.nbf, density);
            // A copy, not a reference: the finite differences below rebuild the matrix in the same
            // context.
            const Matrix v = context.xc_matrix;
            const double e0 = context.xc_energy;
            EXPECT_LT(e0, 0.0);
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < n; ++j) {
                    ASSERT_EQ(v(i, j), v(j, i));
                    // True when the two indices belong to different spins, for example i = 3 and j
                    // = 20 with 13 basis functions.
                    if (polarized && (i < water.nbf) != (j < water.nbf)) {
                        ASSERT_EQ(v(i, j), 0.0);
                    }
                }
            }
            // the same density again gives the same energy and matrix
            build_xc_matrix(context, water.handle.get(), water.nbf, density);
            // Exact equality shows that a build starts from zero; if energy or matrix were carried
            // over, the second build would give twice the first.
            EXPECT_EQ(context.xc_energy, e0);
            EXPECT_EQ(context.xc_matrix.data, v.data);

            // The last two probes move with n. Restricted, they are (12, 11) and (6, 1);
            // polarized, (25, 24) tests the beta block and (13, 1) couples the spins, so it is
            // skipped.
            const std::size_t probes[][2] = {{0, 0}, {1, 4}, {3, 3}, {2, 9}, {8, 12}, {n - 1, n - 2}, {n / 2, 1}};
            for (const auto& probe : probes) {
                const std::size_t i = probe[0], j = probe[1];
                if (polarized && (i < water.nbf) != (j < water.nbf)) continue;
                const double h = 1e-4;
                Matrix plus = density, minus = density;
                plus(i, j) += h;
                minus(i, j) -= h;
                // The density must stay symmetric, so an off-diagonal step moves two elements at
                // once. The slope is then the sum of both matrix elements, while a diagonal step
                // gives just one.
                if (i != j) {
                    plus(j, i) += h;
                    minus(j, i) -= h;
                }
                // A central difference cancels the error linear in h, leaving one of order h
                // squared, about 1e-8 for h = 1e-4. A much smaller step would lose digits in
                // subtracting two nearly equal energies.
                const double slope = (xc_energy(context, water, plus) - xc_energy(context, water, minus)) / (2 * h);
                const double expected = i == j ? v(i, i) : v(i, j) + v(j, i);
                EXPECT_NEAR(slope, expected, 1e-6 + 1e-6 * std::abs(expected)) << i << "," << j;
            }
        }
    }
}

TEST(DftXcMatrixTest, ClosedShellRestrictedAndPolarizedBuildsAgree) {
    Water water;
    const std::size_t nbf = water.nbf;
    const Matrix density = model_density(nbf, 0.2);
    Matrix spin_orbital(2 * nbf, 2 * nbf, 0.0);
    for (std::size_t i = 0; i < nbf; ++i) {
        for (std::size_t j = 0; j < nbf; ++j) {
            // A closed shell puts half of the density in each spin, so both contexts describe the
            // same total density and must give the same energy.
            spin_orbital(i, j) = 0.5 * density(i, j);
            spin_orbital(nbf + i, nbf + j) = 0.5 * density(i, j);
        }
    }
    for (Pair f : kFunctionals) {
        SCOPED_TRACE(std::string(f.x) + " " + f.c);
        DftContext restricted = context_for(water, f.x, f.c, false);
        DftContext polarized = context_for(water, f.x, f.c, true);
        build_xc_matrix(restricted, water.handle.get(), nbf, density);
        build_xc_matrix(polarized, water.handle.get(), nbf, spin_orbital);
        EXPECT_NEAR(polarized.xc_energy, restricted.xc_energy, 1e-10 * std::abs(restricted.xc_energy));
        for (std::size_t i = 0; i < nbf; ++i) {
            for (std::size_t j = 0; j < nbf; ++j) {
                // Each spin block equals the restricted matrix without a factor of one half,
                // because with equal spin densities both spins feel the same potential.
                EXPECT_NEAR(polarized.xc_matrix(i, j), restricted.xc_matrix(i, j), 1e-10);
                // libxc's spin-polarized arithmetic is not exactly symmetric in the two spins
                EXPECT_NEAR(polarized.xc_matrix(nbf + i, nbf + j), polarized.xc_matrix(i, j), 1e-13);
                EXPECT_EQ(polarized.xc_matrix(i, nbf + j), 0.0);
                EXPECT_EQ(polarized.xc_matrix(nbf + i, j), 0.0);
            }
        }
    }
}

// The grid integrates the density: sum_p w_p rho(p) reproduces tr(D S) at the default grid.
TEST(DftXcMatrixTest, DefaultGridIntegratesTheElectronCount) {
    Water water;
    const std::size_t nbf = water.nbf;
    std::vector<double> overlap(nbf * nbf, 0.0);
    integral_overlap(overlap, water.handle.get());
    const Matrix density = model_density(nbf, 0.0);
    double electrons = 0.0;
    // For symmetric matrices tr(D S) is the sum of the elementwise products, so the two flat
    // arrays can be run through together, whichever index varies fastest.
    for (std::size_t i = 0; i < nbf * nbf; ++i) electrons += density.data[i] * overlap[i];
    DftOptions options;
    options.exchange = "LDA_X";
    DftContext context = create_dft_context(water.z, water.xyz, nbf, false, options);
    // The grid options were left untouched, so this pins the defaults: 3 atoms * 50 * 302 = 45,300
    // points, with none dropped.
    ASSERT_EQ(context.grid_weights.size(), 3u * 50u * 302u);
    std::vector<double> phi(nbf);
    double integral = 0.0;
    for (std::size_t p = 0; p < context.grid_weights.size(); ++p) {
        const double* r = context.grid_points.row(p);
        // Refills phi with the values of all basis functions at this point, so one buffer serves
        // the whole loop.
        basis_values(phi, water.handle.get(), r[0], r[1], r[2]);
        double rho = 0.0;
        for (std::size_t i = 0; i < nbf; ++i) {
            for (std::size_t j = 0; j < nbf; ++j) rho += density(i, j) * phi[i] * phi[j];
        }
        integral += context.grid_weights[p] * rho;
    }
    EXPECT_NEAR(integral, electrons, 1e-5);
}

}  // namespace
}  // namespace vemo

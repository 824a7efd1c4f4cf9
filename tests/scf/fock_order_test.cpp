// The Fock build against a plain a, b, c, d loop over the electron-repulsion tensor, bit for bit: the
// build reorders its walk over the tensor, but every element of F must receive the same terms in the
// same order. Real integrals (water, restricted and spin-orbital), densities with and without zero
// elements, both Hartree-Fock and the two density-functional passes.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scf/fock.h"
#include "scf/functional.h"
#include "scf_support.h"
#include "system/molecular_integrals.h"

namespace vemo {
namespace {

System water(const std::string& basis, bool spin) {
    MolecularIntegralsOptions options;
    options.system = testing::molecule_path("H2O_distorted");
    options.basis = testing::basis_path(basis);
    options.spin = spin;
    testing::StringIo io;
    return run_molecular_integrals(io, options, false);
}

// The density kinds of the comparison.
enum class Density { Symmetric, Unsymmetric, SymmetricWithZeros, SpinBlocks };

Matrix make_density(std::size_t n, Density kind, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Matrix d(n, n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (kind != Density::Unsymmetric && j < i) {
                d(i, j) = d(j, i);
                continue;
            }
            const bool zero = (kind == Density::SymmetricWithZeros && (i * n + j) % 3 == 1) ||
                              (kind == Density::SpinBlocks && (i < n / 2) != (j < n / 2));
            d(i, j) = zero ? 0.0 : uniform(engine);
        }
    }
    return d;
}

// The Coulomb and exchange terms exactly as defined: F[c][d] += D[a][b] (T[a][c][b][d] - x T[a][b][c][d])
// over a, b, c, d with d innermost.
void add_coulomb_exchange(Matrix& f, const Tensor& t, const Matrix& d, double x) {
    const std::size_t n = f.rows;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b)
            for (std::size_t c = 0; c < n; ++c)
                for (std::size_t e = 0; e < n; ++e) f(c, e) += d(a, b) * (t(a, c, b, e) - x * t(a, b, c, e));
}
void add_coulomb(Matrix& f, const Tensor& t, const Matrix& d) {
    const std::size_t n = f.rows;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b)
            for (std::size_t c = 0; c < n; ++c)
                for (std::size_t e = 0; e < n; ++e) f(c, e) += d(a, b) * t(a, c, b, e);
}
void subtract_exchange(Matrix& f, const Tensor& t, const Matrix& d, double scaled) {
    const std::size_t n = f.rows;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b)
            for (std::size_t c = 0; c < n; ++c)
                for (std::size_t e = 0; e < n; ++e) f(c, e) -= scaled * d(a, b) * t(a, b, c, e);
}
void symmetrize(Matrix& f) {
    for (std::size_t i = 0; i < f.rows; ++i) {
        for (std::size_t j = i + 1; j < f.cols; ++j) f(i, j) = f(j, i) = 0.5 * (f(i, j) + f(j, i));
    }
}

// Bitwise comparison; reports the first differing element.
void expect_bitwise_equal(const Matrix& built, const Matrix& reference) {
    ASSERT_EQ(built.rows, reference.rows);
    ASSERT_EQ(built.cols, reference.cols);
    std::size_t differing = 0, first = 0;
    for (std::size_t k = 0; k < built.data.size(); ++k) {
        if (std::memcmp(&built.data[k], &reference.data[k], sizeof(double)) != 0 && differing++ == 0) first = k;
    }
    EXPECT_EQ(differing, 0u) << "first at (" << first / built.cols << ", " << first % built.cols
                             << "): " << built.data[first] << " vs " << reference.data[first];
}

struct Case {
    const char* basis;
    bool generalized;
    std::vector<Density> densities;
};

TEST(FockOrderTest, HartreeFockBuildIsBitwiseThePlainLoop) {
    // 13 functions (a partial block and an odd row length), 24, 58 (a tensor beyond the caches) and
    // the 48 spin orbitals of cc-pVDZ.
    const Case cases[] = {
        {"6-31g", false, {Density::Symmetric, Density::Unsymmetric, Density::SymmetricWithZeros}},
        {"cc-pvdz", false, {Density::Symmetric, Density::Unsymmetric, Density::SymmetricWithZeros}},
        {"cc-pvtz", false, {Density::Symmetric}},
        {"cc-pvdz", true, {Density::SpinBlocks, Density::Symmetric}},
    };
    for (const Case& c : cases) {
        const System system = water(c.basis, c.generalized);
        const std::size_t n = system.hmatrix->rows;
        for (Density kind : c.densities) {
            SCOPED_TRACE(std::string(c.basis) + (c.generalized ? " generalized" : " restricted") + " density " +
                         std::to_string(static_cast<int>(kind)));
            const Matrix density = make_density(n, kind, 17u + static_cast<unsigned>(kind));
            Matrix built(n, n);
            build_fock_matrix(built, system, density, c.generalized);
            Matrix reference = *system.hmatrix;
            add_coulomb_exchange(reference, *system.coulomb, density, exchange_factor(c.generalized));
            symmetrize(reference);
            expect_bitwise_equal(built, reference);
        }
    }
}

TEST(FockOrderTest, DensityFunctionalPassesAreBitwiseThePlainLoops) {
    // A hybrid (Coulomb pass, scaled exchange pass) and a pure functional (Coulomb pass only).
    const std::vector<std::vector<std::string>> functionals = {{"HYB_GGA_XC_B3LYP"}, {"LDA_X", "LDA_C_VWN"}};
    for (bool generalized : {false, true}) {
        const System system = water("cc-pvdz", generalized);
        const std::size_t n = system.hmatrix->rows;
        const Matrix density = make_density(n, generalized ? Density::SpinBlocks : Density::Symmetric, 5u);
        for (const std::vector<std::string>& names : functionals) {
            SCOPED_TRACE(names[0] + (generalized ? " generalized" : " restricted"));
            DftOptions options;
            if (names.size() == 1) {
                options.exchange_correlation = names[0];
            } else {
                options.exchange = names[0];
                options.correlation = names[1];
            }
            options.grid.radial = 20;
            options.grid.angular = 50;
            DftContext context = create_dft_context(system, generalized, options);
            Matrix built(n, n);
            build_fock_matrix(built, system, density, generalized, &context);

            Matrix reference = *system.hmatrix;
            add_coulomb(reference, *system.coulomb, density);
            const double alpha = context.exact_exchange_fraction;
            EXPECT_EQ(alpha > 0.0, names.size() == 1);
            if (alpha > 0.0) subtract_exchange(reference, *system.coulomb, density, alpha * exchange_factor(generalized));
            for (std::size_t k = 0; k < reference.data.size(); ++k) reference.data[k] += context.xc_matrix.data[k];
            symmetrize(reference);
            expect_bitwise_equal(built, reference);
        }
    }
}

}  // namespace
}  // namespace vemo

// Functional look-up, kinds, exact-exchange fractions, display names, family flags and the batched
// evaluation of the density-functional context.

#include <gtest/gtest.h>

#include <xc.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "scf/functional.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::error_of;

// One atom with three coordinates keeps the contexts small: a grid of 4 x 50 gives 200 points.
const std::vector<std::int32_t> kHydrogen{1};
const std::vector<double> kOrigin{0.0, 0.0, 0.0};

// An argument left as {} stays unset in the options, which differs from naming an unknown
// functional: the first can end in NoFunctionalSpecified, the second in a not-found error.
DftOptions functionals(std::optional<std::string> x, std::optional<std::string> c, std::optional<std::string> xc) {
    DftOptions options;
    options.exchange = std::move(x);
    options.correlation = std::move(c);
    options.exchange_correlation = std::move(xc);
    options.grid.radial = 4;
    options.grid.angular = 50;
    return options;
}

// The matrix dimension is fixed at 2, one spin block of two basis functions. The test of the
// polarized context needs both spin blocks and so calls create_dft_context itself with 4.
DftContext context_of(const DftOptions& options, bool generalized = false) {
    return create_dft_context(kHydrogen, kOrigin, 2, generalized, options);
}

TEST(DftFunctionalTest, EveryLookUpAndKindErrorIsReported) {
    struct Case { std::optional<std::string> x, c, xc; Error error; };
    // A name can fail in three ways: it is unknown, it is known but of the wrong kind for its
    // field, or it is valid but the fields clash. A combined functional excludes a separate
    // exchange and a separate correlation functional, and each clash has its own row.
    const Case cases[] = {
        {"NOT_A_FUNCTIONAL", {}, {}, Error::ExchFuncNotFound},
        {{}, "GGA_C_NOPE", {}, Error::CorrFuncNotFound},
        {{}, {}, "", Error::XcFuncNotFound},
        {"HYB_GGA_XC_B3LYP", {}, {}, Error::InvalidExchangeFunctional},
        {{}, "GGA_X_PBE", {}, Error::InvalidCorrelationFunctional},
        {{}, {}, "LDA_C_VWN", Error::InvalidExchangeCorrelationFunctional},
        {"LDA_X", {}, "HYB_GGA_XC_B3LYP", Error::InvalidFunctionalCombination},
        {{}, "LDA_C_VWN", "HYB_GGA_XC_B3LYP", Error::InvalidFunctionalCombination},
        {{}, {}, {}, Error::NoFunctionalSpecified},
        // the exchange functional is checked before the correlation functional is looked up
        {"GGA_C_PBE", "NOT_A_FUNCTIONAL", {}, Error::InvalidExchangeFunctional},
        {"LDA_X", "NOT_A_FUNCTIONAL", {}, Error::CorrFuncNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x.value_or("-") + " " + c.c.value_or("-") + " " + c.xc.value_or("-"));
        EXPECT_EQ(error_of([&] { context_of(functionals(c.x, c.c, c.xc)); }), c.error);
    }
    // Calls the look-up directly, without a context: the name exists, so the error must come from
    // comparing its kind with the one asked for. The second argument is the number of spin
    // channels.
    EXPECT_EQ(error_of([] { init_xc_functional("LDA_X", 1, XcKind::Correlation); }),
              Error::InvalidCorrelationFunctional);
    DftOptions bad_grid = functionals("LDA_X", {}, {});
    // The functional is valid, so the error can come just from the angular size, which is checked
    // while the context is created.
    bad_grid.grid.angular = 86;
    EXPECT_EQ(error_of([&] { context_of(bad_grid); }), Error::InvalidLebedevGrid);
}

TEST(DftFunctionalTest, NamesFractionsAndFlags) {
    struct Case {
        std::optional<std::string> x, c, xc;
        // Share of Hartree-Fock exchange that the context reports, as a fraction and not a
        // percentage: 0.2 for B3LYP.
        double exact_exchange;
        // These record which families occur among the chosen functionals, so both are true when a
        // meta-GGA exchange is paired with a GGA correlation, and a meta-GGA alone does not set
        // gga.
        bool gga, meta;
    };
    const Case cases[] = {
        {"lda_x", {}, {}, 0.0, false, false},                    // any letter case
        {"XC_LDA_X", "xc_lda_c_vwn", {}, 0.0, false, false},     // the optional prefix
        {{}, "GGA_C_PBE", {}, 0.0, true, false},                 // correlation only
        {"GGA_X_PBE", "GGA_C_PBE", {}, 0.0, true, false},
        {{}, {}, "HYB_GGA_XC_B3LYP", 0.2, true, false},
        {{}, {}, "HYB_GGA_XC_PBEH", 0.25, true, false},
        {"MGGA_X_TPSS", "MGGA_C_TPSS", {}, 0.0, false, true},
        {"HYB_MGGA_X_M05", "MGGA_C_M05", {}, 0.28, false, true},  // a hybrid exchange keeps its fraction
        {"LDA_X", "GGA_C_LYP", {}, 0.0, true, false},
        {"MGGA_X_TPSS", "GGA_C_PBE", {}, 0.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x.value_or("-") + " " + c.c.value_or("-") + " " + c.xc.value_or("-"));
        DftContext context = context_of(functionals(c.x, c.c, c.xc));
        EXPECT_NEAR(context.exact_exchange_fraction, c.exact_exchange, 1e-15);
        XcFamilyFlags flags = xc_family_flags(context);
        EXPECT_EQ(flags.gga, c.gga);
        EXPECT_EQ(flags.meta, c.meta);
        // Both families need the density gradient, so this flag is true for TPSS even though gga
        // is false there, and false for a pure LDA.
        EXPECT_EQ(flags.gradient, c.gga || c.meta);
        // A new context starts with zero energy; no matrix has been built yet.
        EXPECT_EQ(context.xc_energy, 0.0);
        EXPECT_EQ(context.xc_matrix.rows, 2u);
        EXPECT_EQ(context.grid_weights.size(), 4u * 50u);
        // Rebuilds the expected name from the parts: exchange, then " + " if both are present,
        // then correlation. No row sets xc together with x or c, so the assignments do not
        // overwrite each other.
        std::string expected;
        if (c.xc) expected = context.exchange_correlation->name();
        if (c.x) expected = context.exchange->name();
        if (c.x && c.c) expected += " + ";
        if (c.c) expected += context.correlation->name();
        EXPECT_EQ(dft_functional_name(context), expected);
    }
    // The loop above compares against names taken from the context itself; these literals pin the
    // actual text, including the order of the two parts and the lack of a separator when one is
    // missing.
    EXPECT_EQ(dft_functional_name(context_of(functionals({}, {}, "HYB_GGA_XC_B3LYP"))), "B3LYP");
    EXPECT_EQ(dft_functional_name(context_of(functionals("LDA_X", "LDA_C_VWN", {}))),
              "Slater exchange + Vosko, Wilk & Nusair (VWN5)");
    EXPECT_EQ(dft_functional_name(context_of(functionals({}, "LDA_C_VWN", {}))), "Vosko, Wilk & Nusair (VWN5)");
}

TEST(DftFunctionalTest, PolarizedContextHasTwoSpinChannels) {
    DftContext restricted = context_of(functionals("GGA_X_PBE", "GGA_C_PBE", {}));
    // Two basis functions in two spin blocks give the dimension 4.
    DftContext generalized = create_dft_context(kHydrogen, kOrigin, 4, true, functionals("GGA_X_PBE", "GGA_C_PBE", {}));
    EXPECT_FALSE(restricted.polarized);
    EXPECT_TRUE(generalized.polarized);
    // The spin treatment is stored in the libxc object when it is initialised, so exchange and
    // correlation must both be set up to match the polarized flag of the context.
    EXPECT_EQ(restricted.exchange->get()->nspin, XC_UNPOLARIZED);
    EXPECT_EQ(generalized.exchange->get()->nspin, XC_POLARIZED);
    EXPECT_EQ(generalized.correlation->get()->nspin, XC_POLARIZED);
    EXPECT_EQ(generalized.xc_matrix.rows, 4u);
}

// 1,000 points go through libxc as blocks of 512 and 488; the outputs equal one direct libxc call on
// all points and add into what the accumulators already hold.
TEST(DftFunctionalTest, BatchedEvaluationMatchesLibxcAndAccumulates) {
    const std::size_t np = 1000;
    for (bool polarized : {false, true}) {
        SCOPED_TRACE(polarized);
        // Values per grid point: density, tau and Laplacian have one per spin, while sigma has the
        // three products alpha-alpha, alpha-beta and beta-beta. With two spins the arrays hold
        // 2,000 and 3,000 values.
        const std::size_t two = polarized ? 2 : 1, three = polarized ? 3 : 1;
        std::vector<double> rho(two * np), sigma(three * np), tau(two * np), lapl(two * np);
        for (std::size_t i = 0; i < two * np; ++i) {
            // The offset keeps the density at 0.01 or above, away from the thresholds below which
            // libxc returns zeros. The Laplacian alone may take either sign.
            rho[i] = 0.01 + 0.5 * std::abs(std::sin(0.37 * i));
            tau[i] = 0.2 + 0.3 * std::abs(std::cos(0.11 * i));
            lapl[i] = std::sin(0.05 * i);
        }
        for (std::size_t i = 0; i < three * np; ++i) sigma[i] = 0.02 + 0.1 * std::abs(std::sin(0.21 * i));
        if (polarized) {
            // The mixed product of two gradients cannot exceed the geometric mean of the two
            // squares in size. Independent sine values could break that bound, so the middle entry
            // of each triple is set to half of it.
            for (std::size_t p = 0; p < np; ++p) sigma[3 * p + 1] = 0.5 * std::sqrt(sigma[3 * p] * sigma[3 * p + 2]);
        }
        struct Named { const char* name; XcKind kind; };
        for (Named n : {Named{"LDA_C_VWN", XcKind::Correlation}, Named{"GGA_X_B88", XcKind::Exchange},
                        Named{"MGGA_C_TPSS", XcKind::Correlation}}) {
            SCOPED_TRACE(n.name);
            XcFunctional f = init_xc_functional(n.name, polarized ? 2 : 1, n.kind);
            // Starting from 1.0 instead of zero tells adding from overwriting: a result that
            // replaced the old content would miss the 1.0.
            std::vector<double> zk(np, 1.0), vrho(two * np, 1.0), vsigma(three * np, 1.0), vtau(two * np, 1.0),
                vlapl(two * np, 1.0);
            evaluate_xc_batch({zk, vrho, vsigma, vtau, vlapl}, f, polarized, {rho, sigma, tau, lapl});
            // Zero-filled, so outputs that a family does not have stay zero. For LDA the checks
            // below then demand that vsigma and vtau are still exactly 1.0.
            std::vector<double> ezk(np), evrho(two * np), evsigma(three * np), evtau(two * np), evlapl(two * np);
            const int family = f.family();
            if (family == XC_FAMILY_LDA) {
                xc_lda_exc_vxc(f.get(), np, rho.data(), ezk.data(), evrho.data());
            } else if (family == XC_FAMILY_GGA) {
                xc_gga_exc_vxc(f.get(), np, rho.data(), sigma.data(), ezk.data(), evrho.data(), evsigma.data());
            } else {
                // libxc takes the Laplacian before tau, in the inputs and in the derivatives,
                // whereas evaluate_xc_batch above is given tau first. All are plain double arrays,
                // so the compiler would not notice a swap.
                xc_mgga_exc_vxc(f.get(), np, rho.data(), sigma.data(), lapl.data(), tau.data(), ezk.data(), evrho.data(),
                                evsigma.data(), evlapl.data(), evtau.data());
            }
            // Exact equality is meant: each side is one addition of the same libxc value to 1.0,
            // so splitting the points into blocks must not change a single bit.
            for (std::size_t i = 0; i < np; ++i) EXPECT_EQ(zk[i], 1.0 + ezk[i]);
            for (std::size_t i = 0; i < two * np; ++i) EXPECT_EQ(vrho[i], 1.0 + evrho[i]);
            for (std::size_t i = 0; i < three * np; ++i) EXPECT_EQ(vsigma[i], 1.0 + evsigma[i]);
            for (std::size_t i = 0; i < two * np; ++i) EXPECT_EQ(vtau[i], 1.0 + evtau[i]);
            EXPECT_NE(ezk[np - 1], 0.0);  // the last, partial block was evaluated
        }
    }
}

}  // namespace
}  // namespace vemo

/*
 * Turns functional names into initialised libxc records, bundles them with a molecular grid, and
 * evaluates them on that grid's points. A record is wrapped as soon as libxc has initialised it,
 * so a later failed check or a thrown error still releases it. The context builder makes the grid
 * first, then the functionals, and checks their combination last. Evaluation adds to the caller's
 * arrays, so calling it once per functional gives the sum over functionals, provided the arrays
 * were zeroed beforehand.
 */
#include "scf/functional.h"

#include <xc.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/error.h"
#include "scf/molecular_grid.h"
#include "system/system.h"

namespace vemo {
namespace {

// libxc gives hybrids family codes of their own, so each test must accept both the plain and the
// hybrid code.
bool is_lda(int family) { return family == XC_FAMILY_LDA || family == XC_FAMILY_HYB_LDA; }
bool is_gga(int family) { return family == XC_FAMILY_GGA || family == XC_FAMILY_HYB_GGA; }
bool is_meta(int family) { return family == XC_FAMILY_MGGA || family == XC_FAMILY_HYB_MGGA; }

Error not_found_error(XcKind kind) {
    switch (kind) {
        case XcKind::Exchange: return Error::ExchFuncNotFound;
        case XcKind::Correlation: return Error::CorrFuncNotFound;
        case XcKind::ExchangeCorrelation: break;
    }
    // Reached through the break of ExchangeCorrelation; the other kinds have returned by now.
    return Error::XcFuncNotFound;
}

Error wrong_kind_error(XcKind kind) {
    switch (kind) {
        case XcKind::Exchange: return Error::InvalidExchangeFunctional;
        case XcKind::Correlation: return Error::InvalidCorrelationFunctional;
        case XcKind::ExchangeCorrelation: break;
    }
    return Error::InvalidExchangeCorrelationFunctional;
}

// Adds `count` values of a block's scratch output into the accumulator from element `offset` on.
void accumulate(std::span<double> target, std::size_t offset, const double* block, std::size_t count) {
    // The offset counts array elements, not points: the caller has already multiplied by the
    // values per point. Nothing checks the length, so the target must hold offset + count
    // elements.
    double* out = target.data() + offset;
    for (std::size_t i = 0; i < count; ++i) out[i] += block[i];
}

}  // namespace

// The record must have passed xc_func_init, because the destructor hands any non-null record to
// xc_func_end.
XcFunctional::XcFunctional(std::unique_ptr<xc_func_type> initialised) : func_(std::move(initialised)) {}
// The moved-from object is left with a null pointer, which is how its destructor knows there is
// nothing to release.
XcFunctional::XcFunctional(XcFunctional&&) noexcept = default;
XcFunctional& XcFunctional::operator=(XcFunctional&& other) noexcept {
    if (this != &other) {
        // unique_ptr frees just the struct; what libxc allocated inside it has to be released
        // first, before the assignment below deletes the old record.
        if (func_) xc_func_end(func_.get());
        func_ = std::move(other.func_);
    }
    return *this;
}
XcFunctional::~XcFunctional() {
    if (func_) xc_func_end(func_.get());
}

// This and the other queries dereference the record, so they must not be called on a moved-from
// object.
int XcFunctional::family() const { return xc_func_info_get_family(func_->info); }
int XcFunctional::kind() const { return xc_func_info_get_kind(func_->info); }
std::string XcFunctional::name() const { return xc_func_info_get_name(func_->info); }
double XcFunctional::exact_exchange() const { return xc_hyb_exx_coef(func_.get()); }
bool XcFunctional::range_separated() const {
    constexpr int flags = XC_FLAGS_HYB_CAM | XC_FLAGS_HYB_CAMY | XC_FLAGS_HYB_LC | XC_FLAGS_HYB_LCY;
    return (xc_func_info_get_flags(func_->info) & flags) != 0;
}
bool XcFunctional::non_local() const { return (xc_func_info_get_flags(func_->info) & XC_FLAGS_VV10) != 0; }

namespace {

// "FUNCTIONAL '<name>' IS A RANGE-SEPARATED HYBRID" and/or "HAS A VV10 NON-LOCAL CORRELATION PART",
// then ", WHICH IS NOT SUPPORTED".
void log_unsupported_functional(std::string_view name, bool range_separated, bool non_local) {
    // At least one flag must be set, or the sentence has no predicate. With both set it reads "...
    // IS A RANGE-SEPARATED HYBRID AND HAS A VV10 NON-LOCAL CORRELATION PART, WHICH IS NOT
    // SUPPORTED".
    std::string message = "FUNCTIONAL '" + std::string(name) + "' ";
    if (range_separated) message += "IS A RANGE-SEPARATED HYBRID";
    if (range_separated && non_local) message += " AND ";
    if (non_local) message += "HAS A VV10 NON-LOCAL CORRELATION PART";
    message += ", WHICH IS NOT SUPPORTED";
    log_error(message);
}

}  // namespace

XcFunctional init_xc_functional(std::string_view name, int nspin, XcKind kind) {
    // libxc reads a C string: a name with a zero byte in it would be looked up cut short.
    if (name.find('\0') != std::string_view::npos) throw Failure(not_found_error(kind));
    const std::string key(name);  // NUL-terminated copy for libxc
    const int id = xc_functional_get_number(key.c_str());
    if (id < 0) throw Failure(not_found_error(kind));
    auto func = std::make_unique<xc_func_type>();
    // On failure the record is not wrapped yet, so it is freed as plain memory without
    // xc_func_end.
    if (xc_func_init(func.get(), id, nspin) != 0) throw Failure(Error::LibxcInitFailed);
    XcFunctional functional(std::move(func));
    // The cast works because the XcKind values equal libxc's kind codes 0, 1 and 2.
    if (functional.kind() != static_cast<int>(kind)) throw Failure(wrong_kind_error(kind));  // released here
    if (functional.range_separated() || functional.non_local()) {
        log_unsupported_functional(key, functional.range_separated(), functional.non_local());
        throw Failure(Error::InvalidInput);
    }
    return functional;
}

DftContext::~DftContext() {
    // Members would otherwise be destroyed in reverse order of declaration; the explicit resets
    // fix the order. A moved-from context still holds engaged optionals, but their records are
    // null and nothing is released twice.
    exchange.reset();
    correlation.reset();
    exchange_correlation.reset();
}

DftContext create_dft_context(std::span<const std::int32_t> atomic_numbers, std::span<const double> coordinates,
                              std::size_t n, bool generalized, const DftOptions& options) {
    DftContext context;
    MolecularGrid grid = build_molecular_grid(atomic_numbers, coordinates, options.grid.radial, options.grid.angular);
    context.grid_points = std::move(grid.points);
    context.grid_weights = std::move(grid.weights);
    const int nspin = generalized ? 2 : 1;
    context.polarized = generalized;
    if (options.exchange) context.exchange = init_xc_functional(*options.exchange, nspin, XcKind::Exchange);
    if (options.correlation) {
        context.correlation = init_xc_functional(*options.correlation, nspin, XcKind::Correlation);
    }
    if (options.exchange_correlation) {
        context.exchange_correlation =
            init_xc_functional(*options.exchange_correlation, nspin, XcKind::ExchangeCorrelation);
    }
    // Runs after the look-ups, so an unknown name in a forbidden combination is reported as not
    // found rather than as a bad combination.
    if (context.exchange_correlation && (context.exchange || context.correlation)) {
        throw Failure(Error::InvalidFunctionalCombination);
    }
    if (!context.exchange && !context.correlation && !context.exchange_correlation) {
        throw Failure(Error::NoFunctionalSpecified);
    }
    // At most one of these two assignments runs, since the check above excludes exchange together
    // with exchange_correlation. With correlation alone the fraction stays 0.
    if (context.exchange) context.exact_exchange_fraction = context.exchange->exact_exchange();
    if (context.exchange_correlation) context.exact_exchange_fraction = context.exchange_correlation->exact_exchange();
    context.xc_matrix = Matrix(n, n);
    context.xc_energy = 0.0;
    return context;
}

DftContext create_dft_context(const System& system, bool generalized, const DftOptions& options) {
    // A generalized run with nbf = 7 gets a 14 x 14 matrix.
    const std::size_t n = generalized ? 2 * system.nbf : system.nbf;
    return create_dft_context(system.atomic_numbers, system.coordinates, n, generalized, options);
}

std::string dft_functional_name(const DftContext& context) {
    if (context.exchange_correlation) return context.exchange_correlation->name();
    std::string name;
    if (context.exchange) name = context.exchange->name();
    if (context.correlation) {
        if (context.exchange) name += " + ";
        name += context.correlation->name();
    }
    return name;
}

XcFamilyFlags xc_family_flags(const DftContext& context) {
    XcFamilyFlags flags;
    // Loops over pointers because XcFunctional can be moved but not copied.
    for (const std::optional<XcFunctional>* f : {&context.exchange, &context.correlation, &context.exchange_correlation}) {
        if (!*f) continue;
        int family = (*f)->family();
        // Flags accumulate over the functionals: GGA exchange with meta-GGA correlation sets both.
        flags.gga = flags.gga || is_gga(family);
        flags.meta = flags.meta || is_meta(family);
    }
    flags.gradient = flags.gga || flags.meta;
    return flags;
}

void evaluate_xc_batch(const XcAccumulators& out, const XcFunctional& functional, bool polarized,
                       const XcDensities& in) {
    const std::size_t npoints = out.zk.size();
    const std::size_t two = polarized ? 2 : 1;    // rho, tau, lapl and their potentials per point
    const std::size_t three = polarized ? 3 : 1;  // sigma and vsigma per point
    const int family = functional.family();
    const xc_func_type* func = functional.get();

    // Output scratch of one block in the polarized layout; no allocation per call or block.
    std::array<double, kXcBlock> zk;
    // Sized for two spin channels; an unpolarized run uses the front part. The five arrays take 10
    // x 512 doubles, 40 KB of stack.
    std::array<double, 2 * kXcBlock> vrho;
    std::array<double, 3 * kXcBlock> vsigma;
    std::array<double, 2 * kXcBlock> vtau;
    std::array<double, 2 * kXcBlock> vlapl;

    for (std::size_t start = 0; start < npoints; start += kXcBlock) {
        // 1200 points give blocks of 512, 512 and 176. In a polarized run the second block starts
        // at element 1024 of rho and 1536 of sigma.
        const std::size_t np = std::min(kXcBlock, npoints - start);
        // The scratch starts uninitialised and is reused, so the part in use is cleared; an output
        // the functional leaves unwritten then adds zero instead of an earlier block's values.
        std::fill_n(zk.begin(), np, 0.0);
        std::fill_n(vrho.begin(), two * np, 0.0);
        const double* rho = in.rho.data() + two * start;
        if (is_lda(family)) {
            // Only rho is read here, so the other inputs and their accumulators may be empty for
            // an LDA.
            xc_lda_exc_vxc(func, np, rho, zk.data(), vrho.data());
        } else if (is_gga(family)) {
            std::fill_n(vsigma.begin(), three * np, 0.0);
            xc_gga_exc_vxc(func, np, rho, in.sigma.data() + three * start, zk.data(), vrho.data(), vsigma.data());
            accumulate(out.vsigma, three * start, vsigma.data(), three * np);
        } else {
            // Any family that is neither LDA nor GGA lands here and needs sigma, lapl and tau
            // filled.
            std::fill_n(vsigma.begin(), three * np, 0.0);
            std::fill_n(vtau.begin(), two * np, 0.0);
            std::fill_n(vlapl.begin(), two * np, 0.0);
            // libxc takes lapl before tau, and vlapl before vtau. All are plain double pointers,
            // so a swap would compile and give wrong potentials.
            xc_mgga_exc_vxc(func, np, rho, in.sigma.data() + three * start, in.lapl.data() + two * start,
                            in.tau.data() + two * start, zk.data(), vrho.data(), vsigma.data(), vlapl.data(),
                            vtau.data());
            accumulate(out.vsigma, three * start, vsigma.data(), three * np);
            accumulate(out.vtau, two * start, vtau.data(), two * np);
            accumulate(out.vlapl, two * start, vlapl.data(), two * np);
        }
        accumulate(out.zk, start, zk.data(), np);
        accumulate(out.vrho, two * start, vrho.data(), two * np);
    }
}

}  // namespace vemo

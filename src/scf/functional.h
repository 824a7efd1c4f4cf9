#pragma once
// Exchange-correlation functionals of a density-functional hartree_fock run (over libxc) and the
// context that carries the grid, the functionals and the exchange-correlation matrix through the SCF.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/matrix.h"
#include "input/options.h"

struct xc_func_type;  // libxc's functional record (xc.h)

namespace vemo {

struct System;

// libxc kinds of functional.
enum class XcKind : int { Exchange = 0, Correlation = 1, ExchangeCorrelation = 2 };

// One initialised libxc functional; released with xc_func_end when the object goes away.
class XcFunctional {
public:
    // Wraps a functional that xc_func_init has initialised; takes over its release.
    explicit XcFunctional(std::unique_ptr<xc_func_type> initialised);
    XcFunctional(XcFunctional&&) noexcept;
    XcFunctional& operator=(XcFunctional&&) noexcept;
    ~XcFunctional();

    const xc_func_type* get() const { return func_.get(); }
    int family() const;       // libxc family code (1 LDA, 2 GGA, 4 MGGA, 32/64/128 hybrids)
    int kind() const;         // libxc kind code (0, 1, 2)
    std::string name() const; // libxc's descriptive name
    double exact_exchange() const;  // fraction of exact exchange, 0 for a functional that is no hybrid
    // libxc's flags: a range-separated hybrid (its exact exchange depends on the interelectronic
    // distance) and a VV10 non-local correlation part. The Fock build has one global exact-exchange
    // fraction and no non-local kernel, so neither can be run.
    bool range_separated() const;
    bool non_local() const;

private:
    std::unique_ptr<xc_func_type> func_;
};

// Looks a functional up by name (libxc's look-up: any letter case, optional "XC_" prefix) and
// initialises it for nspin (1 or 2) spin channels. Fails with ExchFuncNotFound, CorrFuncNotFound or
// XcFuncNotFound for an unknown name (by the requested kind; a name with a zero byte is never a
// libxc name), LibxcInitFailed when libxc cannot initialise it, InvalidExchangeFunctional,
// InvalidCorrelationFunctional or InvalidExchangeCorrelationFunctional when it is not of the
// requested kind, and InvalidInput after an input-check message naming it for a range-separated
// or VV10 functional.
XcFunctional init_xc_functional(std::string_view name, int nspin, XcKind kind);

// The grid, the functionals and the exchange-correlation results of one density-functional target.
struct DftContext {
    std::optional<XcFunctional> exchange;
    std::optional<XcFunctional> correlation;
    std::optional<XcFunctional> exchange_correlation;
    Matrix grid_points;   // npoints x 3, bohr
    Vector grid_weights;  // npoints
    Matrix xc_matrix;     // n x n (n = nbf, or 2 nbf in a generalized run), written by every Fock build
    double xc_energy = 0.0;
    double exact_exchange_fraction = 0.0;
    bool polarized = false;  // generalized run: two spin channels

    DftContext() = default;
    DftContext(DftContext&&) noexcept = default;
    DftContext& operator=(DftContext&&) noexcept = default;
    // Releases the functionals in the order exchange, correlation, exchange-correlation.
    ~DftContext();
};

// Builds the grid from the atoms (atomic numbers; `coordinates` x, y, z per atom in bohr) and the grid
// options, then initialises the functionals (exchange, correlation, exchange-correlation) for one or
// two spin channels; `n` is the order of the exchange-correlation matrix. Fails with the errors of the
// grid and of init_xc_functional, InvalidFunctionalCombination when exchange_correlation comes with
// exchange or correlation, NoFunctionalSpecified when no functional is named.
DftContext create_dft_context(std::span<const std::int32_t> atomic_numbers, std::span<const double> coordinates,
                              std::size_t n, bool generalized, const DftOptions& options);
// The same for the atoms of a System; n is its basis size, doubled in a generalized run.
DftContext create_dft_context(const System& system, bool generalized, const DftOptions& options);

// The label of the final energy line: the descriptive name of the exchange-correlation functional,
// or those of exchange and correlation (the ones present) joined by " + ".
std::string dft_functional_name(const DftContext& context);

struct XcFamilyFlags {
    bool gga = false;       // some functional is a GGA or hybrid GGA
    bool meta = false;      // some functional is a meta-GGA or hybrid meta-GGA
    bool gradient = false;  // gga or meta
};
XcFamilyFlags xc_family_flags(const DftContext& context);

// Per-point outputs, summed over functionals. zk has one value per point and fixes the point count;
// vrho, vtau and vlapl have one (unpolarized) or two (polarized) per point, vsigma one or three.
// Arrays the functionals do not produce may be empty.
struct XcAccumulators {
    std::span<double> zk;
    std::span<double> vrho;
    std::span<double> vsigma;
    std::span<double> vtau;
    std::span<double> vlapl;
};

// Per-point inputs in libxc's layouts (polarized: up, down; sigma: uu, ud, dd).
struct XcDensities {
    std::span<const double> rho;
    std::span<const double> sigma;
    std::span<const double> tau;
    std::span<const double> lapl;
};

// libxc is never handed more than this many points at once.
inline constexpr std::size_t kXcBlock = 512;

// Evaluates one functional on all points, in blocks of kXcBlock, adding its energy per particle and its
// first derivatives into the accumulators (which the caller zeroes once for all functionals).
void evaluate_xc_batch(const XcAccumulators& out, const XcFunctional& functional, bool polarized,
                       const XcDensities& in);

}  // namespace vemo

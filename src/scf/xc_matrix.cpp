#include "scf/xc_matrix.h"

#include <cblas.h>

#include <algorithm>
#include <span>
#include <vector>

#include "bridge/integral_bridge.h"

namespace vemo {
namespace {

// Points per block: the basis values of one block are held at once, and the functionals see the
// same blocks that evaluate_xc_batch would cut from the whole grid.
constexpr std::size_t kBlock = kXcBlock;

// Sum of a[i] b[i] in four independent partial sums (a fixed order, so the result is reproducible),
// which keeps the additions from waiting on each other.
double dot(const double* a, const double* b, std::size_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// Per-block scratch, allocated once per build at the block size. Basis component c (0 value, 1-3
// the gradient x, y, z, 4 the Laplacian) of point p and function m is at [(c * np + p) * nbf + m],
// so the value and gradient rows of a block form one (4 np) x nbf matrix.
struct BlockScratch {
    std::vector<double> basis;       // ncomp * kBlock * nbf
    std::vector<double> contracted;  // ncontract * kBlock * nbf: the basis rows times the density
    std::vector<double> potential;   // npotential * kBlock * nbf: the rows paired with the basis in V
    std::vector<double> rho, gradient, sigma, tau, lapl;
    std::vector<double> zk, vrho, vsigma, vtau, vlapl;
};

// Runs the linear-algebra library on the calling thread while it lives, and gives it back its own
// thread count afterwards. The products of one block are far too small to share out: handing them to
// the library's worker threads costs more than the arithmetic, many times more on a busy machine.
class SingleThreadedBlas {
public:
    SingleThreadedBlas() : threads_(openblas_get_num_threads()) {
        if (threads_ > 1) openblas_set_num_threads(1);
    }
    ~SingleThreadedBlas() {
        if (threads_ > 1) openblas_set_num_threads(threads_);
    }
    SingleThreadedBlas(const SingleThreadedBlas&) = delete;
    SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

private:
    int threads_;
};

void evaluate_basis(double* out, const MolecularSystem* handle, std::size_t nbf, const Matrix& points,
                    std::size_t start, std::size_t np, const XcFamilyFlags& flags) {
    const std::size_t stride = np * nbf;
    for (std::size_t p = 0; p < np; ++p) {
        const double* r = points.row(start + p);
        auto component = [&](std::size_t c) { return std::span<double>(out + c * stride + p * nbf, nbf); };
        if (flags.meta) {
            basis_values_laplacian(component(0), component(1), component(2), component(3), component(4), handle,
                                   r[0], r[1], r[2]);
        } else if (flags.gradient) {
            basis_values_gradient(component(0), component(1), component(2), component(3), handle, r[0], r[1], r[2]);
        } else {
            basis_values(component(0), handle, r[0], r[1], r[2]);
        }
    }
}

}  // namespace

void build_xc_matrix(DftContext& context, const MolecularSystem* handle, std::size_t nbf, const Matrix& density) {
    std::fill(context.xc_matrix.data.begin(), context.xc_matrix.data.end(), 0.0);
    const XcFamilyFlags flags = xc_family_flags(context);
    const bool polarized = context.polarized;
    const std::size_t nspin = polarized ? 2 : 1;
    const std::size_t three = polarized ? 3 : 1;
    const std::size_t ncomp = flags.meta ? 5 : flags.gradient ? 4 : 1;
    const std::size_t ncontract = flags.meta ? 4 : 1;  // value rows (and gradient rows for tau) times D
    const std::size_t npotential = flags.meta ? 4 : 1;
    const std::size_t npoints = context.grid_weights.size();
    const std::size_t ld_density = density.cols;
    const std::size_t ld_matrix = context.xc_matrix.cols;

    const SingleThreadedBlas single_threaded;
    BlockScratch s;
    const std::size_t block = std::min(kBlock, npoints);
    s.basis.assign(ncomp * block * nbf, 0.0);
    s.contracted.assign(ncontract * block * nbf, 0.0);
    s.potential.assign(npotential * block * nbf, 0.0);
    s.rho.assign(nspin * block, 0.0);
    s.zk.assign(block, 0.0);
    s.vrho.assign(nspin * block, 0.0);
    if (flags.gradient) {
        s.gradient.assign(3 * nspin * block, 0.0);
        s.sigma.assign(three * block, 0.0);
        s.vsigma.assign(three * block, 0.0);
    }
    if (flags.meta) {
        s.tau.assign(nspin * block, 0.0);
        s.lapl.assign(nspin * block, 0.0);
        s.vtau.assign(nspin * block, 0.0);
        s.vlapl.assign(nspin * block, 0.0);
    }

    double energy = 0.0;
    for (std::size_t start = 0; start < npoints; start += kBlock) {
        const std::size_t np = std::min(kBlock, npoints - start);
        const std::size_t stride = np * nbf;
        evaluate_basis(s.basis.data(), handle, nbf, context.grid_points, start, np, flags);
        const double* phi = s.basis.data();

        // Densities of each spin: X = (basis rows) D^T, then per point the contractions with the basis.
        for (std::size_t spin = 0; spin < nspin; ++spin) {
            const double* d = density.data.data() + spin * nbf * ld_density + spin * nbf;
            if (nbf > 0) {
                cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(ncontract * np),
                            static_cast<int>(nbf), static_cast<int>(nbf), 1.0, phi, static_cast<int>(nbf), d,
                            static_cast<int>(ld_density), 0.0, s.contracted.data(), static_cast<int>(nbf));
            }
            const double* x = s.contracted.data();
            for (std::size_t p = 0; p < np; ++p) {
                const std::size_t row = p * nbf;
                const std::size_t at = nspin * p + spin;
                s.rho[at] = dot(phi + row, x + row, nbf);
                if (!flags.gradient) continue;
                for (std::size_t k = 0; k < 3; ++k) {
                    s.gradient[3 * at + k] = 2.0 * dot(phi + (k + 1) * stride + row, x + row, nbf);
                }
                if (!flags.meta) continue;
                double gradient_products = 0.0;
                for (std::size_t k = 0; k < 3; ++k) {
                    gradient_products += dot(phi + (k + 1) * stride + row, x + (k + 1) * stride + row, nbf);
                }
                s.tau[at] = 0.5 * gradient_products;
                s.lapl[at] = 2.0 * (dot(phi + 4 * stride + row, x + row, nbf) + gradient_products);
            }
        }
        if (flags.gradient) {
            for (std::size_t p = 0; p < np; ++p) {
                const double* ga = &s.gradient[3 * nspin * p];
                if (polarized) {
                    const double* gb = ga + 3;
                    s.sigma[3 * p] = ga[0] * ga[0] + ga[1] * ga[1] + ga[2] * ga[2];
                    s.sigma[3 * p + 1] = ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2];
                    s.sigma[3 * p + 2] = gb[0] * gb[0] + gb[1] * gb[1] + gb[2] * gb[2];
                } else {
                    s.sigma[p] = ga[0] * ga[0] + ga[1] * ga[1] + ga[2] * ga[2];
                }
            }
        }

        // The functionals, all adding into the same zeroed accumulators.
        auto first = [](std::vector<double>& v, std::size_t count) {
            std::fill_n(v.begin(), std::min(count, v.size()), 0.0);
            return std::span<double>(v.data(), std::min(count, v.size()));
        };
        const XcAccumulators out{first(s.zk, np), first(s.vrho, nspin * np), first(s.vsigma, three * np),
                                 first(s.vtau, nspin * np), first(s.vlapl, nspin * np)};
        const XcDensities in{std::span<const double>(s.rho.data(), nspin * np),
                             std::span<const double>(s.sigma.data(), std::min(three * np, s.sigma.size())),
                             std::span<const double>(s.tau.data(), std::min(nspin * np, s.tau.size())),
                             std::span<const double>(s.lapl.data(), std::min(nspin * np, s.lapl.size()))};
        for (const std::optional<XcFunctional>* f :
             {&context.exchange, &context.correlation, &context.exchange_correlation}) {
            if (*f) evaluate_xc_batch(out, **f, polarized, in);
        }

        // Matrix of each spin: V += A^T Z + Z^T A with A the value (and gradient) rows of the basis and
        // Z the rows weighted by the potentials, so that every term is symmetric in the two functions.
        for (std::size_t spin = 0; spin < nspin && nbf > 0; ++spin) {
            double* z = s.potential.data();
            for (std::size_t p = 0; p < np; ++p) {
                const std::size_t row = p * nbf;
                const std::size_t at = nspin * p + spin;
                const double w = context.grid_weights[start + p];
                const double half_vrho = 0.5 * s.vrho[at];
                double g[3] = {0.0, 0.0, 0.0};
                if (flags.gradient) {
                    const double* own = &s.gradient[3 * at];
                    if (polarized) {
                        const double* other = &s.gradient[3 * (nspin * p + (1 - spin))];
                        const double vs_own = s.vsigma[3 * p + 2 * spin];
                        const double vs_mixed = s.vsigma[3 * p + 1];
                        for (std::size_t k = 0; k < 3; ++k) g[k] = 2.0 * vs_own * own[k] + vs_mixed * other[k];
                    } else {
                        for (std::size_t k = 0; k < 3; ++k) g[k] = 2.0 * s.vsigma[p] * own[k];
                    }
                }
                const double* __restrict value = phi + row;
                const double* __restrict dx = phi + stride + row;
                const double* __restrict dy = phi + 2 * stride + row;
                const double* __restrict dz = phi + 3 * stride + row;
                double* __restrict z0 = z + row;
                if (!flags.gradient) {
                    for (std::size_t m = 0; m < nbf; ++m) z0[m] = w * (half_vrho * value[m]);
                } else if (!flags.meta) {
                    for (std::size_t m = 0; m < nbf; ++m) {
                        z0[m] = w * (half_vrho * value[m] + (g[0] * dx[m] + g[1] * dy[m] + g[2] * dz[m]));
                    }
                } else {
                    const double* __restrict laplacian = phi + 4 * stride + row;
                    double* __restrict zx = z + stride + row;
                    double* __restrict zy = z + 2 * stride + row;
                    double* __restrict zz = z + 3 * stride + row;
                    const double vl = s.vlapl[at];
                    const double c = w * (0.25 * s.vtau[at] + vl);
                    for (std::size_t m = 0; m < nbf; ++m) {
                        z0[m] = w * (half_vrho * value[m] + (g[0] * dx[m] + g[1] * dy[m] + g[2] * dz[m]) +
                                     vl * laplacian[m]);
                        zx[m] = c * dx[m];
                        zy[m] = c * dy[m];
                        zz[m] = c * dz[m];
                    }
                }
            }
            double* v = context.xc_matrix.data.data() + spin * nbf * ld_matrix + spin * nbf;
            cblas_dsyr2k(CblasRowMajor, CblasUpper, CblasTrans, static_cast<int>(nbf), static_cast<int>(npotential * np),
                         1.0, phi, static_cast<int>(nbf), z, static_cast<int>(nbf), 1.0, v, static_cast<int>(ld_matrix));
        }

        for (std::size_t p = 0; p < np; ++p) {
            const double rho = polarized ? s.rho[2 * p] + s.rho[2 * p + 1] : s.rho[p];
            energy += context.grid_weights[start + p] * s.zk[p] * rho;
        }
    }

    // The lower triangle of each spin block mirrors the upper one exactly.
    for (std::size_t spin = 0; spin < nspin; ++spin) {
        double* v = context.xc_matrix.data.data() + spin * nbf * ld_matrix + spin * nbf;
        for (std::size_t i = 0; i < nbf; ++i) {
            for (std::size_t j = i + 1; j < nbf; ++j) v[j * ld_matrix + i] = v[i * ld_matrix + j];
        }
    }
    context.xc_energy = energy;
}

}  // namespace vemo

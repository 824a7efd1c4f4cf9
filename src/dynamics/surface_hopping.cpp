/*
 * Advances surface hopping by one time step for a whole ensemble of trajectories.
 * surface_hopping_step records the new energies or eigenvectors, then in each substep fills the
 * hop probabilities and draws targets from them, and finally accepts the hops and refreshes the
 * accelerations. The method's history, the amplitudes and the random generator live in the
 * SurfaceHopping data and carry over between steps, so the step must run once per time step, after
 * the potentials have been evaluated at the new positions. Until the NaN-filled history holds
 * enough steps, the probabilities stay zero and no trajectory hops.
 */
#include "dynamics/surface_hopping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vemo {

namespace {

// Marks history that has not been recorded yet; the readiness tests look for it with isnan on the
// first element.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// dc/dt of the amplitudes c (nstate values) into f, with the energies E (adiabatic: nstate eigenvalues)
// or the potential matrix H (diabatic: nstate^2) and, adiabatic, the couplings T held fixed.
template <bool adiabatic>
inline void amplitude_slope(std::size_t nstate, const double* energies, const double* couplings, const Complex* c,
                            Complex* f) {
    for (std::size_t a = 0; a < nstate; ++a) {
        double sum_re = 0.0;
        double sum_im = 0.0;
        if constexpr (adiabatic) {
            // f_a = -i E_a c_a - sum_b T_ab c_b
            for (std::size_t b = 0; b < nstate; ++b) {
                sum_re += couplings[a * nstate + b] * c[b].real();
                sum_im += couplings[a * nstate + b] * c[b].imag();
            }
            const double e = energies[a];
            // Multiplying by -i turns (x + iy) into (y - ix), so the real slope takes the
            // imaginary part of the amplitude and the imaginary slope takes minus the real part.
            // The coupling sum is real times complex and needs no such swap.
            f[a] = Complex(e * c[a].imag() - sum_re, -(e * c[a].real()) - sum_im);
        } else {
            // f_a = -i sum_b H_ab c_b
            for (std::size_t b = 0; b < nstate; ++b) {
                sum_re += energies[a * nstate + b] * c[b].real();
                sum_im += energies[a * nstate + b] * c[b].imag();
            }
            f[a] = Complex(sum_im, -sum_re);
        }
    }
}

// One substep of the amplitudes of one trajectory over h, with its energies (eigenvalues when
// adiabatic, the potential matrix otherwise).
template <bool adiabatic>
void integrate_amplitudes(FewestSwitchesState& fs, std::size_t nstate, std::size_t j, const double* energies,
                          double h) {
    // The amplitudes are updated in place, while the slopes and the temporary are scratch space
    // shared by all trajectories. Two trajectories can therefore not be integrated at the same
    // time with one FewestSwitchesState.
    Complex* c = fs.amplitudes.row(j);
    const double* couplings = adiabatic ? fs.couplings.row(j) : nullptr;
    if (fs.integrator == Integrator::rk1) {
        Complex* k = fs.slopes.data();
        amplitude_slope<adiabatic>(nstate, energies, couplings, c, k);
        // An Euler step. The slopes of all states were finished before this loop, so no slope sees
        // an amplitude that has already been advanced.
        for (std::size_t a = 0; a < nstate; ++a) c[a] = c[a] + h * k[a];
        return;
    }
    Complex* temp = fs.temporary.data();
    Complex* k1 = fs.slopes.data();
    // The four slope vectors lie one after another in fs.slopes, which must hold 4 * nstate values
    // here but only nstate for rk1.
    Complex* k2 = k1 + nstate;
    Complex* k3 = k2 + nstate;
    Complex* k4 = k3 + nstate;
    amplitude_slope<adiabatic>(nstate, energies, couplings, c, k1);
    for (std::size_t a = 0; a < nstate; ++a) temp[a] = c[a] + (h / 2.0) * k1[a];
    amplitude_slope<adiabatic>(nstate, energies, couplings, temp, k2);
    for (std::size_t a = 0; a < nstate; ++a) temp[a] = c[a] + (h / 2.0) * k2[a];
    amplitude_slope<adiabatic>(nstate, energies, couplings, temp, k3);
    for (std::size_t a = 0; a < nstate; ++a) temp[a] = c[a] + h * k3[a];
    amplitude_slope<adiabatic>(nstate, energies, couplings, temp, k4);
    for (std::size_t a = 0; a < nstate; ++a) {
        // The classical Runge-Kutta weights 1/6, 1/3, 1/3, 1/6. The result is not renormalised,
        // which is why the hop probabilities divide by the population of the current state.
        c[a] = c[a] + (h / 6.0) * k1[a] + (h / 3.0) * k2[a] + (h / 3.0) * k3[a] + (h / 6.0) * k4[a];
    }
}

double non_negative(double p) { return p > 0.0 ? p : 0.0; }  // NaN counts as 0

// T_kl = (S_kl - S_lk) / (2 nsub h) with S_kl = sum_r U_prev[r][k] U_cur[r][l]: the same in every
// substep of a step, so it is computed once per step.
void fewest_switches_couplings(SurfaceHopping& hop, std::size_t ntraj, std::size_t nstate, double h) {
    FewestSwitchesState& fs = std::get<FewestSwitchesState>(hop.method);
    // This is twice the full time step, since the eigenvectors compared are one whole step apart
    // and not one substep. With nsub = 10 and h = 0.1 it is 2, so S_01 = 0.01 and S_10 = -0.01
    // give T_01 = 0.01.
    const double denominator = 2.0 * static_cast<double>(hop.nsub) * h;
    for (std::size_t j = 0; j < ntraj; ++j) {
        const double* previous = fs.previous_eigenvectors.row(j);
        const double* current = fs.current_eigenvectors.row(j);
        double* t = fs.couplings.row(j);
        for (std::size_t k = 0; k < nstate; ++k) {
            for (std::size_t l = 0; l < nstate; ++l) {
                double s_kl = 0.0;
                double s_lk = 0.0;
                for (std::size_t r = 0; r < nstate; ++r) {
                    s_kl += previous[r * nstate + k] * current[r * nstate + l];
                    s_lk += previous[r * nstate + l] * current[r * nstate + k];
                }
                // The difference makes T antisymmetric with a zero diagonal, so the coupling moves
                // population between states without creating any.
                t[k * nstate + l] = (s_kl - s_lk) / denominator;
            }
        }
    }
}

// Propagates the amplitudes of each trajectory by one substep, then turns the population flowing
// out of its current state into hop probabilities. The energies and couplings stay those of the
// new step during all substeps. The caller must have zeroed the probabilities, because entries
// skipped here are not written.
void fewest_switches_probabilities(SurfaceHopping& hop, TrajectoryState& state, std::size_t nstate, double h) {
    FewestSwitchesState& fs = std::get<FewestSwitchesState>(hop.method);
    const bool adiabatic = hop.adiabatic;
    const Matrix& energies = adiabatic ? state.electronic.eigenvalues : state.electronic.potential;
    for (std::size_t j = 0; j < state.kinematics.ntraj; ++j) {
        if (adiabatic) {
            integrate_amplitudes<true>(fs, nstate, j, energies.row(j), h);
        } else {
            integrate_amplitudes<false>(fs, nstate, j, energies.row(j), h);
        }

        // The state is the one held at the start of the step. A target drawn in an earlier substep
        // does not change it until accept_hops runs.
        const std::size_t s = state.kinematics.states[j];
        const Complex* c = fs.amplitudes.row(j);
        const double norm = c[s].real() * c[s].real() + c[s].imag() * c[s].imag();
        // With almost no population on the current state the division below would blow up, so the
        // row stays zero and the trajectory cannot hop in this substep.
        if (norm < 1e-14) continue;
        double* p = hop.probabilities.row(j);
        for (std::size_t k = 0; k < nstate; ++k) {
            if (k == s) continue;
            if (adiabatic) {
                const double overlap = c[s].real() * c[k].real() + c[s].imag() * c[k].imag();  // Re(conj(c_s) c_k)
                // The quotient is the share of the current state's population that flows to k
                // during h. A negative value means that population flows back from k, and it gives
                // no hop.
                p[k] = non_negative(2.0 * h * overlap * fs.couplings(j, s * nstate + k) / norm);
            } else {
                const double flux = c[s].imag() * c[k].real() - c[s].real() * c[k].imag();  // Im(c_s conj(c_k))
                p[k] = non_negative(2.0 * h * flux * energies(j, s * nstate + k) / norm);
            }
        }
    }
}

// Gives a hop probability only at the step where a gap passes its minimum (adiabatic) or where two
// diabatic levels cross. The other entries keep the zeros set by the caller.
void landau_zener_probabilities(SurfaceHopping& hop, TrajectoryState& state, std::size_t nstate, double h) {
    LandauZenerState& lz = std::get<LandauZenerState>(hop.method);
    // A minimum needs three recorded steps and a crossing only two, so adiabatic hops can start at
    // the third history update and diabatic ones at the second. One element is enough to test,
    // because an update overwrites a whole level.
    if (hop.adiabatic ? std::isnan(lz.oldest.data[0]) : std::isnan(lz.middle.data[0])) return;
    for (std::size_t j = 0; j < state.kinematics.ntraj; ++j) {
        const std::size_t s = state.kinematics.states[j];
        const double* old_level = lz.oldest.row(j);
        const double* mid_level = lz.middle.row(j);
        const double* new_level = lz.newest.row(j);
        double* p = hop.probabilities.row(j);
        for (std::size_t k = 0; k < nstate; ++k) {
            if (k == s) continue;
            if (hop.adiabatic) {
                const double z_old = std::fabs(old_level[k] - old_level[s]);
                const double z_mid = std::fabs(mid_level[k] - mid_level[s]);
                const double z_new = std::fabs(new_level[k] - new_level[s]);
                const double falling = (z_mid - z_old) / h;
                const double rising = (z_new - z_mid) / h;
                // The gap must shrink and then stop shrinking, which places the minimum near the
                // middle step. A flat end counts here, and the next step then starts from a change
                // that is not negative, so the same minimum is not used twice. The negated test
                // also rejects NaN.
                if (!(falling < 0.0 && rising >= 0.0)) continue;
                const double curvature = (rising - falling) / h;
                if (!(curvature > 1e-14)) continue;
                const double slope = (z_new - z_old) / (2.0 * h);
                // The lowest point of the parabola through the three gaps. Gaps of 0.4, 0.2, 0.2
                // with h = 1 give curvature 0.2 and slope -0.1, hence 0.2 - 0.01 / 0.4 = 0.175.
                // The fit can dip below zero, which a gap cannot, and the square root below needs
                // a value that is not negative.
                const double z_min = std::max(0.0, z_mid + slope * slope / (-2.0 * curvature));
                // Gaps of 0.3, 0.2, 0.3 with h = 1 give z_min = 0.2 and curvature 0.2, so the
                // probability is exp(-1.571 * 0.2), about 0.73. A smaller gap or a sharper minimum
                // brings it closer to 1.
                p[k] = std::exp(-(M_PI / 2.0) * std::sqrt(z_min * z_min * z_min / curvature));
            } else {
                const double d_mid = mid_level[s * nstate + s] - mid_level[k * nstate + k];
                const double d_new = new_level[s * nstate + s] - new_level[k * nstate + k];
                // The difference has to change sign or arrive at zero. A step that starts exactly
                // at zero matches neither case, so a crossing that lands on zero is counted once.
                if (!((d_mid > 0.0 && d_new <= 0.0) || (d_mid < 0.0 && d_new >= 0.0))) continue;
                const double rate = std::fabs(d_new - d_mid) / h;
                if (!(rate > 1e-14)) continue;
                const double coupling = new_level[s * nstate + k];
                // A difference going from 0.1 to -0.1 with h = 1 has rate 0.2, and with a coupling
                // of 0.1 the probability is 1 - exp(-0.314), about 0.27. Without coupling it is 0,
                // and the trajectory stays on its diabatic state.
                p[k] = 1.0 - std::exp(-2.0 * M_PI * (coupling * coupling) / rate);
            }
        }
    }
}

// Every trajectory still on its own state draws one uniform; the running sum of its probabilities
// picks the target.
void draw_targets(SurfaceHopping& hop, const TrajectoryKinematics& kinematics, std::size_t nstate) {
    for (std::size_t j = 0; j < kinematics.ntraj; ++j) {
        // A trajectory that found its target in an earlier substep draws no more, so at most one
        // hop per step is possible and the random numbers used depend on the hops already drawn.
        if (hop.targets[j] != kinematics.states[j]) continue;
        double* p = hop.probabilities.row(j);
        double sum = 0.0;
        for (std::size_t k = 0; k < nstate; ++k) sum += p[k];
        // Separate probabilities can add up to more than 1; scaling them keeps their ratios and
        // lets the states late in the order still be reached.
        if (sum > 1.0) {
            for (std::size_t k = 0; k < nstate; ++k) p[k] /= sum;
        }
        const double r = generator_uniform(hop.generator);
        double running = 0.0;
        for (std::size_t k = 0; k < nstate; ++k) {
            running += p[k];
            // From state 0 with p = (0, 0.2, 0.5), r = 0.6 passes 0.2 and stops at 0.7, so state 2
            // is chosen; r = 0.8 chooses nothing and the trajectory stays. The strict comparison
            // keeps a zero probability from being picked when r is 0.
            if (running > r) {
                hop.targets[j] = k;
                break;
            }
        }
    }
}

}  // namespace

// Sums in double, so that large counts cannot wrap around. It has to follow the allocations in
// make_surface_hopping. For 1000 trajectories, 2 states and adiabatic fewest switches with four
// slopes, 8-byte reals and 16-byte complex values give 24000 + 32160 + 96000 = 152160 bytes.
double surface_hopping_bytes(const std::optional<SurfaceHoppingOptions>& options, std::uint64_t ntraj,
                             std::uint64_t nstate, bool adiabatic) {
    if (!options) return 0.0;
    const double n = static_cast<double>(ntraj);
    const double s = static_cast<double>(nstate);
    const double real = sizeof(double);
    const double complex = sizeof(Complex);
    // The targets and the hop probabilities.
    double bytes = n * sizeof(std::uint64_t) + n * s * real;
    if (const auto* fs = std::get_if<FewestSwitchesOptions>(&*options)) {
        // The amplitudes, the integrator's slopes and temporary, and (adiabatic) the couplings and the
        // eigenvectors of two steps.
        bytes += n * s * complex + ((fs->integrator == Integrator::rk1 ? 1.0 : 4.0) + 1.0) * s * complex;
        if (adiabatic) bytes += 3.0 * n * s * s * real;
    } else {
        // Three levels of nstate eigenvalues (adiabatic) or nstate^2 matrix elements.
        bytes += 3.0 * n * (adiabatic ? s : s * s) * real;
    }
    return bytes;
}

// Expects initial_state below nstate, as it is used directly as the column of the unit amplitude.
SurfaceHopping make_surface_hopping(const std::optional<SurfaceHoppingOptions>& options, std::uint64_t ntraj,
                                    std::uint64_t nstate, std::uint64_t initial_state, bool adiabatic,
                                    double time_step) {
    SurfaceHopping hop;
    if (!options) return hop;
    const std::size_t levels = adiabatic ? nstate : nstate * nstate;
    std::uint32_t seed = 1;
    hop.targets.assign(ntraj, initial_state);
    if (const auto* fs_options = std::get_if<FewestSwitchesOptions>(&*options)) {
        FewestSwitchesState fs;
        fs.amplitudes = ComplexMatrix(ntraj, nstate, Complex(0.0, 0.0));
        for (std::size_t j = 0; j < ntraj; ++j) fs.amplitudes(j, initial_state) = Complex(1.0, 0.0);
        fs.integrator = fs_options->integrator;
        fs.slopes.resize((fs.integrator == Integrator::rk1 ? 1 : 4) * nstate);
        fs.temporary.resize(nstate);
        if (adiabatic) {
            fs.couplings = Matrix(ntraj, nstate * nstate);
            fs.previous_eigenvectors = Matrix(ntraj, nstate * nstate, kNaN);
            fs.current_eigenvectors = Matrix(ntraj, nstate * nstate, kNaN);
        }
        hop.method = std::move(fs);
        hop.nsub = fs_options->nstep;
        seed = fs_options->seed;
    } else {
        const auto& lz_options = std::get<LandauZenerOptions>(*options);
        hop.method = LandauZenerState{Matrix(ntraj, levels, kNaN), Matrix(ntraj, levels, kNaN), Matrix(ntraj, levels, kNaN)};
        // Landau-Zener looks at whole steps only, so its substep is the full time step.
        hop.nsub = 1;
        seed = lz_options.seed;
    }
    hop.probabilities = Matrix(ntraj, nstate);
    hop.generator = seed_generator(seed);
    hop.adiabatic = adiabatic;
    hop.enabled = true;
    hop.time_step = time_step;
    return hop;
}

void surface_hopping_history_update(SurfaceHopping& hop, const Matrix& energies, const Matrix& eigenvectors) {
    if (auto* lz = std::get_if<LandauZenerState>(&hop.method)) {
        // The two swaps rotate the buffers without allocating: middle becomes oldest, newest
        // becomes middle, and the former oldest lands in newest, where it is overwritten.
        std::swap(lz->oldest, lz->middle);
        std::swap(lz->middle, lz->newest);
        std::copy(energies.data.begin(), energies.data.end(), lz->newest.data.begin());
        return;
    }
    FewestSwitchesState& fs = std::get<FewestSwitchesState>(hop.method);
    if (eigenvectors.rows == 0 || eigenvectors.cols == 0 || fs.current_eigenvectors.empty()) return;
    std::swap(fs.previous_eigenvectors, fs.current_eigenvectors);
    std::copy(eigenvectors.data.begin(), eigenvectors.data.end(), fs.current_eigenvectors.data.begin());
    // After the first update there is no earlier step to align with.
    if (std::isnan(fs.previous_eigenvectors.data[0])) return;
    // Keep the phase of every adiabatic state continuous from step to step.
    const std::size_t nstate = static_cast<std::size_t>(std::sqrt(static_cast<double>(eigenvectors.cols)) + 0.5);
    for (std::size_t j = 0; j < eigenvectors.rows; ++j) {
        double* current = fs.current_eigenvectors.row(j);
        const double* previous = fs.previous_eigenvectors.row(j);
        for (std::size_t k = 0; k < nstate; ++k) {
            double overlap = 0.0;
            for (std::size_t r = 0; r < nstate; ++r) overlap += current[r * nstate + k] * previous[r * nstate + k];
            // The sign of an eigenvector is arbitrary, and an unnoticed flip between steps would
            // look like a strong coupling. Only the copy kept here is flipped; the accelerations
            // use each eigenvector twice, so its sign drops out there.
            if (overlap < 0.0) {
                for (std::size_t r = 0; r < nstate; ++r) current[r * nstate + k] = -current[r * nstate + k];
            }
        }
    }
}

void accept_hops(TrajectoryState& state) {
    SurfaceHopping& hop = state.hopping;
    TrajectoryKinematics& kin = state.kinematics;
    const std::size_t ndim = kin.momenta.cols;
    for (std::size_t j = 0; j < kin.ntraj; ++j) {
        const std::uint64_t s = kin.states[j];
        const std::uint64_t target = hop.targets[j];
        if (target == s) continue;
        if (!hop.adiabatic) {
            kin.states[j] = target;
            continue;
        }
        double* p = kin.momenta.row(j);
        double kinetic = 0.0;
        for (std::size_t l = 0; l < ndim; ++l) kinetic += p[l] * p[l] / (2.0 * kin.mass);
        const double* e = state.electronic.eigenvalues.row(j);
        const double available = e[s] - e[target] + kinetic;
        // A hop from 0.3 up to 0.5 with kinetic energy 0.1 leaves -0.1 and is refused. The lower
        // limit on the kinetic energy protects the division below, so even a downward hop is
        // refused for a trajectory at rest. The negated comparison refuses NaN as well.
        if (ndim == 0 || kinetic < 1e-14 || !(available >= 0.0)) continue;  // frustrated hop
        // Energies of 0.5 and 0.3 with kinetic energy 0.1 leave 0.3 available, so the momenta grow
        // by sqrt(3), about 1.73, and keep their direction.
        const double scale = std::sqrt(available / kinetic);
        for (std::size_t l = 0; l < ndim; ++l) p[l] *= scale;
        kin.states[j] = target;
    }
}

void surface_hopping_step(TrajectoryState& state) {
    SurfaceHopping& hop = state.hopping;
    const TrajectoryElectronic& electronic = state.electronic;
    const std::size_t nstate = potential_nstate(state.potential);
    // The history comes first, since the readiness test, the couplings and the Landau-Zener gaps
    // below all read the step recorded here.
    surface_hopping_history_update(hop, hop.adiabatic ? electronic.eigenvalues : electronic.potential,
                                   electronic.eigenvectors);
    // A target equal to the state means no hop, so resetting it drops refused hops of the last
    // step and lets each trajectory draw again.
    hop.targets = state.kinematics.states;
    const auto* fs = std::get_if<FewestSwitchesState>(&hop.method);
    const double h = hop.time_step / static_cast<double>(hop.nsub);
    // Adiabatic fewest switches waits for two sets of eigenvectors before it integrates anything.
    const bool fs_ready = fs != nullptr && !(hop.adiabatic && std::isnan(fs->previous_eigenvectors.data[0]));
    if (fs_ready && hop.adiabatic && hop.nsub > 0) fewest_switches_couplings(hop, state.kinematics.ntraj, nstate, h);
    for (std::uint64_t sub = 0; sub < hop.nsub; ++sub) {
        // The probability functions write only the entries that allow a hop, so values of the
        // previous substep would otherwise be drawn again.
        std::fill(hop.probabilities.data.begin(), hop.probabilities.data.end(), 0.0);
        if (fs != nullptr) {
            if (fs_ready) fewest_switches_probabilities(hop, state, nstate, h);
        } else {
            landau_zener_probabilities(hop, state, nstate, h);
        }
        // Runs even while the history is incomplete. All probabilities are zero then, but each
        // trajectory still uses up one random number per substep.
        draw_targets(hop, state.kinematics, nstate);
    }
    accept_hops(state);
    // The force depends on the occupied state, so the next step must start from accelerations of
    // the states just accepted. The positions have not moved, so the stored derivatives and
    // eigenvectors still apply.
    trajectory_accelerations(state.electronic, state.kinematics, state.potential);
}

}  // namespace vemo

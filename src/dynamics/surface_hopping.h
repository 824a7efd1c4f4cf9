#pragma once
// Surface hopping between electronic states: Tully's fewest switches and Landau-Zener, each in the
// adiabatic or the diabatic representation.

#include "dynamics/trajectory.h"

namespace vemo {

// The surface-hopping data of a fresh ensemble (nothing when `options` is absent): NaN histories, unit
// amplitudes on `initial_state`, the hop generator seeded from the method's seed.
SurfaceHopping make_surface_hopping(const std::optional<SurfaceHoppingOptions>& options, std::uint64_t ntraj,
                                    std::uint64_t nstate, std::uint64_t initial_state, bool adiabatic,
                                    double time_step);

// The bytes make_surface_hopping allocates for these options (0 without surface hopping).
double surface_hopping_bytes(const std::optional<SurfaceHoppingOptions>& options, std::uint64_t ntraj,
                             std::uint64_t nstate, bool adiabatic);

// Records a new step: for Landau-Zener its energies (eigenvalues when adiabatic, potential matrices
// otherwise), for fewest switches its eigenvectors with their phases aligned to the previous step.
void surface_hopping_history_update(SurfaceHopping& hopping, const Matrix& energies, const Matrix& eigenvectors);

// Hop acceptance for every trajectory whose target differs from its state. Adiabatic: the momenta are
// rescaled so that E_state + K is conserved; a hop without the kinetic energy for it is frustrated and
// leaves state and momenta unchanged. Diabatic: the state changes, the momenta do not.
void accept_hops(TrajectoryState& state);

// The hopping step after the velocity Verlet step: history, substeps with probabilities and draws, hop
// acceptance with momentum rescaling, and the accelerations of the new states.
void surface_hopping_step(TrajectoryState& state);

}  // namespace vemo

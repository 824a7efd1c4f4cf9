#pragma once
// The classical ensemble: its records, the per-step kernels (potentials, eigenstates and derivatives of
// every trajectory, accelerations, ensemble averages) and the velocity Verlet propagation.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/io.h"
#include "core/matrix.h"
#include "dynamics/output.h"
#include "dynamics/potential.h"
#include "dynamics/random.h"
#include "dynamics/symmetric_eigensolver.h"
#include "input/options.h"

namespace vemo {

// Positions, momenta and accelerations (ntraj x ndim each) and the current electronic state of each
// trajectory.
struct TrajectoryKinematics {
    Matrix positions;
    Matrix momenta;
    Matrix accelerations;
    std::vector<std::uint64_t> states;
    std::uint64_t ntraj = 0;
    double mass = 0.0;
};

// The potential data of every trajectory at the current positions, one row per trajectory.
struct TrajectoryElectronic {
    Matrix potential;     // ntraj x nstate^2
    Matrix eigenvalues;   // ntraj x nstate, ascending (adiabatic only)
    Matrix eigenvectors;  // ntraj x nstate^2, eigenvector k in column k (adiabatic only)
    Matrix derivatives;   // ntraj x ndim * nstate^2: column l * nstate^2 + e holds dV_e/dx_l
    std::vector<Dual> dual_scratch;  // one trajectory's Dual coordinates and potential elements
    std::optional<SymmetricEigensolver> solver;  // made at the first adiabatic evaluation, then reused
    bool adiabatic = true;
};

// Landau-Zener history: the three latest energy levels of every trajectory, oldest first
// (ntraj x nstate when adiabatic, ntraj x nstate^2 potential matrices otherwise), NaN at the start.
struct LandauZenerState {
    Matrix oldest;
    Matrix middle;
    Matrix newest;
};

// Fewest-switches data: electronic amplitudes, the integrator scratch of one trajectory, the couplings
// and the eigenvectors of the previous and the current step (NaN until the first steps have filled
// them). The energies are read from the trajectories' electronic data.
struct FewestSwitchesState {
    ComplexMatrix amplitudes;  // ntraj x nstate
    ComplexVector slopes;      // nstate per stage: 1 stage for rk1, 4 for rk4
    ComplexVector temporary;   // nstate
    Integrator integrator = Integrator::rk4;
    Matrix couplings;              // ntraj x nstate^2
    Matrix previous_eigenvectors;  // ntraj x nstate^2
    Matrix current_eigenvectors;   // ntraj x nstate^2
};

struct SurfaceHopping {
    std::variant<FewestSwitchesState, LandauZenerState> method;
    std::uint64_t nsub = 0;       // electronic substeps per time step
    Matrix probabilities;         // ntraj x nstate
    std::vector<std::uint64_t> targets;
    Xoshiro256 generator;         // the hop draws
    bool adiabatic = true;
    bool enabled = false;
    double time_step = 0.0;
};

struct TrajectoryState {
    TrajectoryKinematics kinematics;
    TrajectoryElectronic electronic;
    Potential potential;
    SurfaceHopping hopping;
};

// Ensemble averages at one time; every field is present only when it was computed.
struct ClassicalObservables : ObservableVectors {
    std::optional<double> potential_energy;
    std::optional<double> kinetic_energy;
};

// Fills the potential matrices of all trajectories at time t, their eigenstates when adiabatic
// (LapackError when an eigenproblem fails; a trajectory whose matrix is not finite gets NaN energies
// and eigenvectors instead) and the coordinate derivatives.
void evaluate_trajectory_potentials(TrajectoryElectronic& electronic, const Matrix& positions,
                                    const Potential& potential, double t);

// The force of each trajectory's current state divided by the mass.
void trajectory_accelerations(const TrajectoryElectronic& electronic, TrajectoryKinematics& kinematics,
                              const Potential& potential);

// Ensemble averages: the quantities whose write path is given, or all of them with `compute_all`. The
// potential energies are those of the electronic data, which always belong to the current positions at
// time t.
ClassicalObservables trajectory_observables(const TrajectoryState& state, const ClassicalWriteOptions& write,
                                            bool compute_all);

// The bytes of the series that propagate_trajectories keeps for the files: `rows` rows of the
// columns each requested series has.
double classical_history_bytes(const ClassicalWriteOptions& write, std::uint64_t rows, std::uint64_t ndim,
                               std::uint64_t nstate);

// `iterations` velocity Verlet steps with surface hopping after each, the table (when `print`), the
// time-series files; returns the averages at the final time. A trajectory whose energy is not finite
// at some step (step 0 included) ends the run there with its message and InvalidInput. The series are
// counted with require_memory ("THE RECORDED SERIES") before they are allocated.
ClassicalObservables propagate_trajectories(Io& io, const ClassicalDynamicsOptions& options,
                                            TrajectoryState& state, bool print);

}  // namespace vemo

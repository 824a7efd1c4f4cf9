#pragma once
// Option records of the six target kinds, read from an input file and then read-only. Optional fields
// are std::optional; unions are std::variant whose alternative index is the member's tag.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vemo {

using Text = std::string;  // a byte string; never assumed to be UTF-8 or free of zero bytes

struct Bounds {
    double min = 0.0;
    double max = 0.0;
};

// ---------------------------------------------------------------- quantum-chemistry targets

struct HartreeFockWriteOptions {
    std::optional<Text> coefficients;
    std::optional<Text> density;
    std::optional<Text> fock;
};

struct DftGridOptions {
    std::uint64_t radial = 50;
    std::uint64_t angular = 302;
};

struct DftOptions {
    std::optional<Text> exchange;
    std::optional<Text> correlation;
    std::optional<Text> exchange_correlation;
    DftGridOptions grid;
};

struct AnalyticGradient {};
struct NumericGradient {
    double step = 1e-5;
};
// "analytic" (tag 0) or "numeric" (tag 1).
using GradientOptions = std::variant<AnalyticGradient, NumericGradient>;

// The Hessian's default step is larger than the gradient's: a second difference divides the energies'
// rounding noise by the step squared, which at 1e-5 bohr moves water's frequencies by several cm^-1.
// At 1e-3 bohr, where that noise and the h^2 error of the differences are of one size, the vibrational
// frequencies of water in STO-3G and 6-31G* agree with those of differences of the analytic gradient
// to 0.007 cm^-1.
inline constexpr double kDefaultHessianStep = 1e-3;

struct NumericHessian {
    double step = kDefaultHessianStep;
};
// The single member "numeric".
using HessianOptions = std::variant<NumericHessian>;

struct ResponseOptions {
    double threshold = 1e-8;
    std::uint32_t iterations = 100;
    std::optional<std::uint32_t> diis = 8;
};

struct HartreeFockOptions {
    Text system;
    Text basis;
    HartreeFockWriteOptions write;
    double threshold = 1e-8;
    std::optional<DftOptions> dft;
    std::optional<GradientOptions> gradient;
    std::optional<HessianOptions> hessian;
    std::optional<ResponseOptions> response;
    std::optional<std::uint32_t> diis = 8;
    std::uint32_t iterations = 100;
    bool generalized = false;
};

struct CiAnalyticGradient {
    std::uint32_t state = 0;
};
struct CiNumericGradient {
    double step = 1e-5;
    std::uint32_t state = 0;
};
using CiGradientOptions = std::variant<CiAnalyticGradient, CiNumericGradient>;

struct CiNumericHessian {
    double step = kDefaultHessianStep;
    std::uint32_t state = 0;
};
using CiHessianOptions = std::variant<CiNumericHessian>;

struct ConfigurationInteractionOptions {
    HartreeFockOptions hartree_fock;
    std::vector<std::uint32_t> excitations{1, 2};
    std::optional<CiGradientOptions> gradient;
    std::optional<CiHessianOptions> hessian;
};

struct MollerPlessetOptions {
    HartreeFockOptions hartree_fock;
    std::optional<GradientOptions> gradient;
    std::optional<HessianOptions> hessian;
    std::uint32_t order = 2;
};

// Which integrals are computed ("calculate").
struct IntegralSelection {
    bool kinetic = true;
    bool overlap = true;
    bool coulomb = true;
    bool nuclear = true;
    bool hmatrix = true;
    bool kinetic_d1 = false;
    bool overlap_d1 = false;
    bool coulomb_d1 = false;
    bool nuclear_d1 = false;
    bool hmatrix_d1 = false;
};

// Matrix files of the computed integrals ("write").
struct IntegralsWriteOptions {
    std::optional<Text> kinetic;
    std::optional<Text> overlap;
    std::optional<Text> coulomb;
    std::optional<Text> nuclear;
    std::optional<Text> hmatrix;
    std::optional<Text> kinetic_d1;
    std::optional<Text> overlap_d1;
    std::optional<Text> coulomb_d1;
    std::optional<Text> nuclear_d1;
    std::optional<Text> hmatrix_d1;
};

struct MolecularIntegralsOptions {
    Text system;
    Text basis;
    IntegralsWriteOptions write;
    IntegralSelection calculate;
    bool spin = false;
};

// ---------------------------------------------------------------- dynamics targets

struct FilePotentialOptions {
    Text path;
    std::uint32_t ndim = 0;
};
struct HarmonicPotentialOptions {
    std::vector<double> k{1.0};
};
struct TimeLinearPotentialOptions {
    double a = 10.0;
    double g = 2.0;
};
struct Tully1PotentialOptions {
    double A = 0.01;
    double B = 1.6;
    double C = 0.005;
    double D = 1.0;
};
struct CustomPotentialOptions {
    std::vector<std::vector<Text>> matrix;
    std::uint32_t ndim = 0;
    bool time_dependent = false;
};
// Tags: file 0, harmonic 1, time_linear 2, tully_1 3, custom 4.
using PotentialOptions = std::variant<FilePotentialOptions, HarmonicPotentialOptions, TimeLinearPotentialOptions,
                                      Tully1PotentialOptions, CustomPotentialOptions>;

enum class Integrator : std::uint8_t { rk1 = 0, rk4 = 1 };
enum class PlannerEffort : std::uint8_t { estimate = 0, measure = 1, patient = 2, exhaustive = 3 };

struct FewestSwitchesOptions {
    std::uint32_t seed = 1;
    std::uint32_t nstep = 10;
    Integrator integrator = Integrator::rk4;
};
struct LandauZenerOptions {
    std::uint32_t seed = 1;
};
// Tags: fewest_switches 0, landau_zener 1.
using SurfaceHoppingOptions = std::variant<FewestSwitchesOptions, LandauZenerOptions>;

struct ClassicalInitialConditions {
    std::vector<double> position;
    std::vector<double> momentum;
    std::vector<double> gamma;
    std::uint32_t state = 0;
    std::uint32_t seed = 1;
};

struct ClassicalWriteOptions {
    std::optional<Text> kinetic_energy;
    std::optional<Text> momentum;
    std::optional<Text> population;
    std::optional<Text> position;
    std::optional<Text> potential_energy;
    std::optional<Text> total_energy;
};

struct ClassicalDynamicsOptions {
    ClassicalInitialConditions initial_conditions;
    PotentialOptions potential;
    double time_step = 0.0;
    double mass = 0.0;
    ClassicalWriteOptions write;
    std::uint32_t iterations = 0;
    std::uint32_t trajectories = 0;
    std::optional<SurfaceHoppingOptions> surface_hopping;
    std::uint32_t log_interval = 1;
    bool adiabatic = true;
};

struct QuantumInitialConditions {
    std::vector<double> position;
    std::vector<double> momentum;
    std::vector<double> gamma;
    std::uint32_t state = 0;
    bool adiabatic = false;
};

struct QuantumWriteOptions {
    std::optional<Text> acf;
    std::optional<Text> kinetic_energy;
    std::optional<Text> momentum;
    std::optional<Text> norm;
    std::optional<Text> population;
    std::optional<Text> position;
    std::optional<Text> potential_energy;
    std::optional<Text> total_energy;
    std::optional<Text> wavefunction;
};

struct AbsorbingPotentialOptions {
    std::vector<Bounds> bounds;
    double exponent = 0.001;
    std::optional<double> stop_norm;
    bool track_population = false;
};

struct GridOptions {
    std::vector<Bounds> bounds;
    std::uint32_t npoint = 0;
};

struct SpectrumWriteOptions {
    std::optional<Text> acf;
    std::optional<Text> spectrum;
};

struct SpectrumOptions {
    double threshold = 1e-6;
    SpectrumWriteOptions write;
    std::uint32_t padding = 0;
};

struct ImaginaryTimeOptions {
    std::uint32_t nstate = 1;
};

struct FftOptions {
    PlannerEffort plan = PlannerEffort::measure;
};

struct QuantumDynamicsOptions {
    QuantumInitialConditions initial_conditions;
    PotentialOptions potential;
    double time_step = 0.0;
    double mass = 0.0;
    QuantumWriteOptions write;
    std::optional<AbsorbingPotentialOptions> absorbing_potential;
    GridOptions grid;
    std::optional<SpectrumOptions> spectrum;
    std::uint32_t iterations = 0;
    std::uint32_t log_interval = 1;
    std::optional<ImaginaryTimeOptions> imaginary;
    bool adiabatic = false;
    FftOptions fft;
};

// ---------------------------------------------------------------- targets

// One element of an input file's target list; the alternative index is the target's tag:
// classical_dynamics 0, configuration_interaction 1, hartree_fock 2, molecular_integrals 3,
// moller_plesset 4, quantum_dynamics 5.
using Target = std::variant<ClassicalDynamicsOptions, ConfigurationInteractionOptions, HartreeFockOptions,
                            MolecularIntegralsOptions, MollerPlessetOptions, QuantumDynamicsOptions>;

}  // namespace vemo

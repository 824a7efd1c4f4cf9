/*
 * Turns a correlated calculation into a function from a geometry file path to one energy, the form
 * that the finite-difference drivers call. At each call the returned function copies the caller's
 * options, points the copy at the displaced file, and runs the complete target on it with printing
 * off.
 */
#include "correlated/numeric_derivatives.h"

#include "correlated/configuration_interaction.h"
#include "correlated/moller_plesset.h"

namespace vemo {

namespace {

// The embedded reference of a rerun: the displaced geometry, no matrix files, everything else kept.
void displace_reference(HartreeFockOptions& reference, const std::string& xyz_path) {
    reference.system = xyz_path;
    reference.write = HartreeFockWriteOptions{};
}

}  // namespace

ConfigurationInteractionOptions ci_rerun_options(const ConfigurationInteractionOptions& options,
                                                 const std::string& xyz_path) {
    ConfigurationInteractionOptions rerun = options;
    displace_reference(rerun.hartree_fock, xyz_path);
    rerun.gradient.reset();
    rerun.hessian.reset();
    return rerun;
}

MollerPlessetOptions mp_rerun_options(const MollerPlessetOptions& options, const std::string& xyz_path) {
    MollerPlessetOptions rerun = options;
    displace_reference(rerun.hartree_fock, xyz_path);
    // Without these resets a rerun made for a numerical gradient would request that gradient again
    // and start reruns of its own, without end.
    rerun.gradient.reset();
    rerun.hessian.reset();
    return rerun;
}

RerunEnergy ci_rerun(Io& io, const ConfigurationInteractionOptions& options, std::uint32_t state) {
    // The same index goes into the run and selects the returned energy, so the run has to deliver
    // at least state + 1 energies.
    return [&io, &options, state](const std::string& xyz_path) {
        return run_configuration_interaction(io, ci_rerun_options(options, xyz_path), false, state).energies[state];
    };
}

RerunEnergy mp_rerun(Io& io, const MollerPlessetOptions& options) {
    return [&io, &options](const std::string& xyz_path) {
        return run_moller_plesset(io, mp_rerun_options(options, xyz_path), false).energy[0];
    };
}

}  // namespace vemo

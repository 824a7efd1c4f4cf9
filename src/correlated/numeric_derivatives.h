#pragma once
// The silent reruns behind the finite-difference gradients and Hessians of the correlated targets:
// the whole target (reference, integrals, determinant space, CI spectrum or perturbation series) on a
// displaced geometry file, of which only one energy is used.

#include <cstdint>
#include <string>

#include "core/io.h"
#include "input/options.h"
#include "scf/finite_difference.h"

namespace vemo {

// A copy of the target's options for a rerun: the embedded hartree_fock options read `xyz_path` and
// write no matrix file (their own gradient, Hessian and response stay), and the target's own gradient
// and Hessian are removed; the levels or the order are kept.
ConfigurationInteractionOptions ci_rerun_options(const ConfigurationInteractionOptions& options,
                                                 const std::string& xyz_path);
MollerPlessetOptions mp_rerun_options(const MollerPlessetOptions& options, const std::string& xyz_path);

// energies[state] of a configuration_interaction rerun and energy[0] of a moller_plesset rerun. The
// options must outlive the returned function.
RerunEnergy ci_rerun(Io& io, const ConfigurationInteractionOptions& options, std::uint32_t state);
RerunEnergy mp_rerun(Io& io, const MollerPlessetOptions& options);

}  // namespace vemo

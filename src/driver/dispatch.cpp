#include "driver/dispatch.h"

#include "correlated/configuration_interaction.h"
#include "correlated/moller_plesset.h"
#include "driver/dynamics_checks.h"
#include "driver/run_files.h"
#include "dynamics/classical.h"
#include "grid/quantum.h"
#include "scf/hartree_fock.h"
#include "system/molecular_integrals.h"

namespace vemo {

void run_target(Io& io, const Target& target) {
    // The targets only read their options. A quantum-chemistry result is a temporary: it is released
    // at the end of its statement, before the next target starts. The dynamics targets release what
    // they build themselves.
    constexpr bool print = true;
    if (target.index() == 0) check_classical_options(std::get<ClassicalDynamicsOptions>(target));
    if (target.index() == 5) check_quantum_options(std::get<QuantumDynamicsOptions>(target));
    // Before anything is computed: a result that cannot be written ends the run now, not at its end.
    check_result_folders(target);
    switch (target.index()) {
        case 0: run_classical_dynamics(io, std::get<ClassicalDynamicsOptions>(target)); break;
        case 1: run_configuration_interaction(io, std::get<ConfigurationInteractionOptions>(target), print); break;
        case 2: run_hartree_fock(io, std::get<HartreeFockOptions>(target), print); break;
        case 3: run_molecular_integrals(io, std::get<MolecularIntegralsOptions>(target), print); break;
        case 4: run_moller_plesset(io, std::get<MollerPlessetOptions>(target), print); break;
        case 5: run_quantum_dynamics(io, std::get<QuantumDynamicsOptions>(target)); break;
    }
}

}  // namespace vemo

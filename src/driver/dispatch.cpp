#include "driver/dispatch.h"

#include <string>

#include "core/error.h"
#include "driver/dynamics_checks.h"
#include "dynamics/classical.h"
#include "grid/quantum.h"
#include "system/molecular_integrals.h"

namespace vemo {

namespace {

[[noreturn]] void not_available(std::string_view kind) {
    log_error(std::string(kind) + " IS NOT AVAILABLE YET");
    throw Failure(Error::InvalidInput);
}

}  // namespace

void run_target(Io& io, const Target& target) {
    // Each target runs on a copy of its options, owned here; its result is released before the next
    // target starts (when the result goes out of scope).
    switch (target.index()) {
        case 0: {
            const ClassicalDynamicsOptions options = std::get<0>(target);
            check_classical_options(options);
            run_classical_dynamics(io, options);
            break;
        }
        case 1: not_available("CONFIGURATION_INTERACTION");
        case 2: not_available("HARTREE_FOCK");
        case 3: {
            const MolecularIntegralsOptions options = std::get<3>(target);
            System result = run_molecular_integrals(io, options, true);
            break;
        }
        case 4: not_available("MOLLER_PLESSET");
        case 5: {
            const QuantumDynamicsOptions options = std::get<5>(target);
            check_quantum_options(options);
            run_quantum_dynamics(io, options);
            break;
        }
    }
}

}  // namespace vemo

#include "driver/dispatch.h"

#include <string>

#include "core/error.h"

namespace vemo {

namespace {

[[noreturn]] void not_available(std::string_view kind) {
    log_error(std::string(kind) + " IS NOT AVAILABLE YET");
    throw Failure(Error::InvalidInput);
}

}  // namespace

void run_target(Io&, const Target& target) {
    // Each target runs on a copy of its options, owned here, and only reads it.
    switch (target.index()) {
        case 0: not_available("CLASSICAL_DYNAMICS");
        case 1: not_available("CONFIGURATION_INTERACTION");
        case 2: not_available("HARTREE_FOCK");
        case 3: not_available("MOLECULAR_INTEGRALS");
        case 4: not_available("MOLLER_PLESSET");
        case 5: not_available("QUANTUM_DYNAMICS");
    }
}

}  // namespace vemo

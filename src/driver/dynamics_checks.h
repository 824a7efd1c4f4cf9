#pragma once
// Checks of the values of the two dynamics targets' options, made before anything of the target is
// set up. The first check that fails writes its message to standard error and throws
// Failure(InvalidInput); later checks are not made. A NaN passes every floating-point check.

#include "input/options.h"

namespace vemo {

void check_classical_options(const ClassicalDynamicsOptions& options);
void check_quantum_options(const QuantumDynamicsOptions& options);

}  // namespace vemo

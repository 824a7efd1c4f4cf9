#pragma once

#include "core/io.h"
#include "input/options.h"

namespace vemo {

// Runs one target through the code of its kind, after the checks that come before the dynamics kinds
// and the check of every result path's folder (driver/run_files.h); the result of a quantum-chemistry
// target is released before this returns.
void run_target(Io& io, const Target& target);

}  // namespace vemo

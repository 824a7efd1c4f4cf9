#pragma once
// The nuclear derivatives of the correlated energies are not built yet: a target that asks for one ends
// at its derivative step with a message naming what is missing.

#include <string>
#include <string_view>

#include "core/error.h"

namespace vemo {

[[noreturn]] inline void derivative_not_available(std::string_view what) {
    log_error(std::string(what) + " IS NOT AVAILABLE YET");
    throw Failure(Error::InvalidInput);
}

}  // namespace vemo

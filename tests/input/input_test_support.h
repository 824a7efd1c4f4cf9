#pragma once
// Helpers of the input reader tests.

#include <ostream>
#include <string_view>

#include "core/error.h"
#include "input/parse.h"

namespace vemo {

// Error names in test failure messages.
inline void PrintTo(Error error, std::ostream* os) { *os << error_name(error); }

namespace testing {

// The error that reading `text` as an input file ends in, or Error::None.
inline Error document_error(std::string_view text) {
    try {
        (void)parse_targets(text);
    } catch (const Failure& failure) {
        return failure.error;
    }
    return Error::None;
}

}  // namespace testing
}  // namespace vemo

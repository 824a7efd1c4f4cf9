#pragma once
// The error a call fails with, or Error::None when it returns.

#include "core/error.h"

namespace vemo::testing {

template <class Call>
Error error_of(Call&& call) {
    try {
        call();
    } catch (const Failure& failure) {
        return failure.error;
    }
    return Error::None;
}

}  // namespace vemo::testing

#pragma once
// Reading an input file: one JSON object {"vemo": [targets...]} read strictly into option records.

#include <string_view>
#include <vector>

#include "input/options.h"

namespace vemo {

// Parses the whole input text into its targets, in file order; throws the error of the first rule
// broken (SyntaxError, UnexpectedToken, UnknownField, MissingField, ...).
std::vector<Target> parse_targets(std::string_view text);

}  // namespace vemo

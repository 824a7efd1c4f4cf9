#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/io.h"
#include "input/options.h"

namespace vemo {

// The whole program: start-up, banner, every input file in order, the total-time line or the final
// error line. Returns the exit status: 0 when the run completes, 1 when an error of the error set
// ends it, 2 when the integral library fails.
int run_main(int argc, char** argv);

// Runs one input file: reads it, parses all its targets (into `parsed`, which keeps the option records
// alive for the rest of the run) and runs them in order. A missing file prints its NOT FOUND line and
// is not an error; every other failure is thrown.
void run_input_file(Io& io, const std::string& path, std::deque<std::vector<Target>>& parsed);

}  // namespace vemo

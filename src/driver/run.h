#pragma once

namespace vemo {

// The whole program: start-up, banner, every input file in order, the total-time line or the final
// error line. Returns the exit status.
int run_main(int argc, char** argv);

}  // namespace vemo

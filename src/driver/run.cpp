#include "driver/run.h"

namespace vemo {

int run_main(int, char**) { return 0; }

}  // namespace vemo

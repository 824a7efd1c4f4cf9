/*
 * Hands the command line to run_main and returns its exit status.
 */
#include "driver/run.h"

int main(int argc, char** argv) { return vemo::run_main(argc, argv); }

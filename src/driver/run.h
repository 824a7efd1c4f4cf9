#pragma once

#include <exception>
#include <string>
#include <vector>

#include "core/io.h"
#include "input/options.h"

namespace vemo {

// The whole program: start-up, banner, every input file in order, the total-time line or the final
// error line. Returns the exit status: 0 when the run completes, 1 when an error of the error set
// ends it, 2 when the integral library fails.
int run_main(int argc, char** argv);

// One input file of the run, read and parsed before any target runs.
struct InputFile {
    std::string path;              // as given on the command line
    bool missing = false;          // the file does not exist: it gets its NOT FOUND line
    std::vector<Target> targets;   // the option records, alive for the rest of the run
    std::exception_ptr failure;    // the read or parse failure that ends the run at this file
    bool read_failed = false;      // the failure is the file's own read error
};

// Reads and parses the input files in order, up to and including the first that cannot be read
// (other than a missing one) or parsed; later files are not opened.
std::vector<InputFile> read_input_files(const std::vector<std::string>& paths);

// Before any target runs: the result paths of every target against the files the run reads and
// against each other (driver/run_files.h).
void check_input_files(const std::vector<InputFile>& files);

// Runs one input file: its NOT FOUND line when it is missing, its failure (after "CANNOT READ 'path'"
// for a read error), or its targets in order.
void run_input_file(Io& io, const InputFile& file);

}  // namespace vemo

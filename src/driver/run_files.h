#pragma once
// The files a run reads and the result files its targets write, compared before any target runs, so
// that no result replaces a file the run still needs and no target writes two results to one file.
// Files are compared as files, not as spellings: "./a.xyz" is "a.xyz", a link is the file it points
// to, and a hard link is the file it shares.

#include <span>
#include <string>
#include <vector>

#include "input/options.h"

namespace vemo {

// The files a target reads, as its options spell them: the molecule and a basis file that is not a
// built-in set (also of the reference of a correlated target), the table of a file potential.
std::vector<std::string> target_reads(const Target& target);

// The result paths a target writes, as its options spell them.
std::vector<std::string> target_results(const Target& target);

// The targets of one input file with the file's path, for the messages.
struct InputTargets {
    const std::string& path;
    const std::vector<Target>& targets;
};

// Ends the run with a message naming the paths and InvalidInput when a result path of any target is a
// file the run reads (one of `input_paths`, or a file one of the targets reads), or when two results
// of one target are one file. A later target may replace an earlier target's result. Existing files
// other than regular files (a device such as /dev/null) and open descriptors (/dev/stdout), which
// take one result after the other, may take several results of one target.
void check_result_paths(std::span<const std::string> input_paths, std::span<const InputTargets> files);

// Checks every result path of the target with check_output_path (core/io.h): its folder exists and is
// writable, an existing file there is writable and not a folder. The first that fails ends the run
// with "CANNOT WRITE 'path'" and its file error.
void check_result_folders(const Target& target);

}  // namespace vemo

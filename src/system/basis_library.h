#pragma once
// The 43 built-in basis sets, named after "builtin:" in a basis option, and the private temporary file
// through which the integral bridge reads one of them.
//
// The texts are the Gaussian 94 files of data/basis/, compiled into the executable; the def2 sets cover
// H-Kr, all-electron, without effective-core potentials.

#include <optional>
#include <string>
#include <string_view>

#include "core/temporary_folder.h"

namespace vemo {

// The prefix that selects a built-in set (case-sensitive).
inline constexpr std::string_view kBuiltinBasisPrefix = "builtin:";

// The look-up form of a set name: "*" becomes s, "+" becomes p, A-Z become a-z; every other byte stays.
std::string normalise_basis_name(std::string_view name);

// The Gaussian 94 text of the built-in set with this normalised name (byte-for-byte equal, 5 to 11
// bytes), or nothing.
std::optional<std::string_view> builtin_basis_text(std::string_view normalised_name);

// "BUILTIN BASIS SET '" + name + "' NOT FOUND" on standard error.
void log_builtin_basis_not_found(std::string_view name);

// A built-in set written to a file in a private temporary folder, so no file of the user's is ever
// touched. The file and the folder go away with the object on every path; `remove` deletes them at
// once and throws the file error when the deletion fails.
class TemporaryBasisFile {
public:
    // Throws the file error when the folder or the file cannot be made or written (the folder's
    // failure after its message).
    TemporaryBasisFile(std::string_view set_name, std::string_view text);

    const std::string& path() const { return path_; }
    void remove() { folder_.remove(); }

private:
    TemporaryFolder folder_;
    std::string path_;
};

// The basis path of a basis option: the option itself, or, after "builtin:", the set written to a
// temporary file held in `temporary`. An empty or unknown name logs the not-found message and throws
// InvalidInput; a failure to write the file throws its file error.
std::string resolve_basis_path(std::string_view basis, std::optional<TemporaryBasisFile>& temporary);

}  // namespace vemo

/*
 * Turns a basis option into a path that can be opened. An ordinary path passes through
 * resolve_basis_path unchanged, while a built-in name is normalised, looked up among the embedded
 * files and written to a temporary file. The caller's optional owns that file, so the returned
 * path is good only while the object stays in it.
 */
#include "system/basis_library.h"

#include "core/embedded.h"
#include "core/error.h"
#include "core/io.h"

namespace vemo {

namespace {

constexpr std::string_view kBasisFileSuffix = ".g94";
constexpr std::size_t kShortestSetName = 5;
constexpr std::size_t kLongestSetName = 11;

}  // namespace

// Each byte is replaced by one byte, so the length is kept: 6-31+G* becomes 6-31pgs.
std::string normalise_basis_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '*') {
            c = 's';
        } else if (c == '+') {
            c = 'p';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::optional<std::string_view> builtin_basis_text(std::string_view normalised_name) {
    if (normalised_name.size() < kShortestSetName || normalised_name.size() > kLongestSetName) return std::nullopt;
    const std::size_t file_name_size = normalised_name.size() + kBasisFileSuffix.size();
    for (const EmbeddedFile& file : embedded_basis_files()) {
        // Equal length with matching start and end makes the match exact: 6-31g needs 5 + 4 = 9
        // bytes, so 6-31gs.g94 with 10 is passed over.
        if (file.name.size() == file_name_size && file.name.starts_with(normalised_name) &&
            file.name.ends_with(kBasisFileSuffix)) {
            return file.text;
        }
    }
    return std::nullopt;
}

void log_builtin_basis_not_found(std::string_view name) {
    std::string message = "BUILTIN BASIS SET '";
    message.append(name);
    message.append("' NOT FOUND");
    log_error(message);
}

// folder_ is declared before path_, so it exists when hold_file is called on it.
TemporaryBasisFile::TemporaryBasisFile(std::string_view set_name, std::string_view text)
    : folder_("vemo-basis"), path_(folder_.hold_file(std::string(set_name) + std::string(kBasisFileSuffix))) {
    OutputFile file(path_);
    file.write(text);
    file.close();
}

std::string resolve_basis_path(std::string_view basis, std::optional<TemporaryBasisFile>& temporary) {
    if (!basis.starts_with(kBuiltinBasisPrefix)) return std::string(basis);
    const std::string name = normalise_basis_name(basis.substr(kBuiltinBasisPrefix.size()));
    const std::optional<std::string_view> text = builtin_basis_text(name);
    if (!text) {
        log_builtin_basis_not_found(name);
        throw Failure(Error::InvalidInput);
    }
    temporary.emplace(name, *text);
    return temporary->path();
}

}  // namespace vemo

#pragma once
// Data files built into the executable (see cmake/embed.cmake).

#include <span>
#include <string_view>

namespace vemo {

struct EmbeddedFile {
    std::string_view name;  // file name inside its data folder, e.g. "sto-3g.g94"
    std::string_view text;  // the file's bytes
};

// The Gaussian 94 texts of data/basis/, sorted by file name.
std::span<const EmbeddedFile> embedded_basis_files();
// The angular grid tables of data/lebedev/, sorted by file name.
std::span<const EmbeddedFile> embedded_lebedev_files();

}  // namespace vemo

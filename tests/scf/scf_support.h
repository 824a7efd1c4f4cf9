/*
 * Builds a HartreeFockOptions record from a molecule name and a basis name, resolving both to
 * files of the test data, so that a test states the two names and, if 1e-10 does not suit it, a
 * threshold.
 */
#pragma once
// Fixtures of the SCF tests: option records for the reference molecules.

#include <string>

#include "input/options.h"
#include "test_support.h"

namespace vemo::testing {

inline std::string molecule_path(const std::string& name) {
    return reference_path("molecules/" + name + ".xyz");
}
inline std::string basis_path(const std::string& name) { return basis_file_path(name + ".g94"); }

inline HartreeFockOptions scf_options(const std::string& molecule, const std::string& basis,
                                      double threshold = 1e-10) {
    HartreeFockOptions options;
    options.system = molecule_path(molecule);
    options.basis = basis_path(basis);
    options.threshold = threshold;
    return options;
}

}  // namespace vemo::testing

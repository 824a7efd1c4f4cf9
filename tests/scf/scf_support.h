#pragma once
// Fixtures of the SCF tests: option records for the reference molecules and a capture of standard
// error.

#include <fcntl.h>
#include <unistd.h>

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

// Collects what is written to file descriptor 2 while the object lives.
class StderrCapture {
public:
    StderrCapture() : path_(dir_.file("stderr")) {
        saved_ = dup(2);
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    // Stops the capture and returns what was written.
    std::string text() {
        restore();
        return read_text(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

}  // namespace vemo::testing

// Feeds arbitrary bytes to the Gaussian 94 basis-file reader: every text must end in element blocks or
// in InvalidFormat after its message, never in a crash, a hang or an out-of-bounds access. The blocks
// of an accepted text hold what the integral library can use: at least one element, no element twice,
// no shell without primitives, exponents within the range the integrals take, finite coefficients, one
// per exponent and not all zero, and labels of the shells the library can make. And an accepted text
// whose symbols the library knows gives exactly the shells of the library's own reader of the same text
// with LF line ends.

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/basis_file.h"
#include "bridge/library_shells.h"
#include "core/error.h"

namespace {

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

// The text with the carriage return removed that ends a line (before a line feed or at the end).
std::string with_lf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n')) continue;
        out.push_back(text[i]);
    }
    return out;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// An in-memory file that the library's reader opens by name.
int memory_file() {
    static const int fd = memfd_create("basis.g94", 0);
    if (fd < 0) violated("no in-memory file");
    return fd;
}

void check_blocks(const std::vector<vemo::BasisFileElement>& elements) {
    if (elements.empty()) violated("no element block");
    for (std::size_t e = 0; e < elements.size(); ++e) {
        for (std::size_t f = 0; f < e; ++f) {
            if (same_letters(elements[e].symbol, elements[f].symbol)) violated("an element listed twice");
        }
        for (const vemo::BasisFileShell& shell : elements[e].shells) {
            if (shell.exponents.empty()) violated("a shell without primitives");
            if (shell.exponents.size() != shell.coefficients.size()) violated("exponent and coefficient counts differ");
            if (std::string_view("SPDFGHIKMNOQRTUVspdfghikmnoqrtuv").find(shell.label) == std::string_view::npos)
                violated("a label of no shell the library can make");
            for (double a : shell.exponents) {
                if (!(a >= vemo::kSmallestExponent && a <= vemo::kLargestExponent))
                    violated("an exponent outside the range the integrals take");
            }
            bool nonzero = false;
            for (double c : shell.coefficients) {
                if (!std::isfinite(c)) violated("a coefficient that is not finite");
                nonzero = nonzero || c != 0.0;
            }
            if (!nonzero) violated("a shell whose coefficients are all zero");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<vemo::BasisFileElement> elements;
    try {
        elements = vemo::read_basis_file_text(text, "b.g94");
    } catch (const vemo::Failure& failure) {
        if (failure.error != vemo::Error::InvalidFormat) violated(std::string("reader error ") + failure.what());
        return 0;
    }
    check_blocks(elements);

    const std::optional<vemo::testing::ElementShells> ours = vemo::testing::library_shells_of(elements);
    if (!ours) return 0;  // the library would stop at an unknown symbol first
    const std::string lf = with_lf(text);
    const int fd = memory_file();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, lf.data(), lf.size(), 0) != static_cast<ssize_t>(lf.size()))
        violated("cannot write the in-memory file");
    vemo::testing::ElementShells library;
    try {
        library = vemo::testing::library_read("/proc/self/fd/" + std::to_string(fd));
    } catch (const std::exception& e) {
        violated(std::string("the library rejects an accepted file: ") + e.what());
    } catch (...) {
        violated("the library rejects an accepted file");
    }
    if (!vemo::testing::same_shells(*ours, library)) violated("the shells differ from the library's");
    return 0;
}

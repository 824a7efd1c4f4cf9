// The bridge's Gaussian 94 reader: the same shells as the integral library's own reader for every
// built-in set, with LF and with CRLF line ends, and the faults that the library would turn into wrong
// integrals or an assertion, each with its file, line and element.

#include "bridge/basis_file.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/library_shells.h"
#include "core/error.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::read_text;

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

TEST(BasisFile, EveryBuiltinSetGivesTheLibrarysShellsWithEitherLineEnd) {
    std::size_t sets = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testing::basis_file_path(""))) {
        if (entry.path().extension() != ".g94") continue;
        ++sets;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        const std::string text = read_text(path);
        const testing::ElementShells library = testing::library_read(path);
        for (const std::string& variant : {text, with_crlf(text)}) {
            const auto ours = testing::library_shells_of(read_basis_file_text(variant, path));
            ASSERT_TRUE(ours.has_value());
            EXPECT_TRUE(testing::same_shells(*ours, library));
        }
    }
    EXPECT_EQ(sets, 43u);
}

TEST(BasisFile, FaultsNameTheFileTheLineAndTheElement) {
    struct Case {
        const char* text;
        const char* message;  // after "error: BASIS FILE 'b.g94' "
    };
    const char* const h = "H 0\nS 1 1.00\n 1.0 1.0\n****\n";
    const Case cases[] = {
        {"H 0\nS 0 1.00\n****\n", "LINE 2: SHELL OF ELEMENT H HAS NO PRIMITIVES"},
        {"He 0\r\n! none\r\nSP 0 1.00\r\n****\r\n", "LINE 3: SHELL OF ELEMENT He HAS NO PRIMITIVES"},
        {"H 0\nS 2 1.00\n 1.0 0.5\n nan 0.5\n****\n", "LINE 4: EXPONENT OF ELEMENT H IS NOT A POSITIVE NUMBER"},
        {"H 0\nS 1 1.00\n 0.0 1.0\n****\n", "LINE 3: EXPONENT OF ELEMENT H IS NOT A POSITIVE NUMBER"},
        {"H 0\nS 2 1.00\n 1.0 0.5\n -0.5D+00 0.5\n****\n", "LINE 4: EXPONENT OF ELEMENT H IS NOT A POSITIVE NUMBER"},
        {"Li 0\nS 1 1.00\n 1.0D-400 1.0\n****\n", "LINE 3: EXPONENT OF ELEMENT Li IS NOT A POSITIVE NUMBER"},
        {"Li 0\nS 1 1.00\n 1.0D+400 1.0\n****\n", "LINE 3: EXPONENT OF ELEMENT Li IS NOT A POSITIVE NUMBER"},
        {"Li 0\nS 1 1.00\n x 1.0\n****\n", "LINE 3: EXPONENT OF ELEMENT Li IS NOT A POSITIVE NUMBER"},
        {"H 0\nS 1 1.00\n 1.0\n****\n", "LINE 3: CONTRACTION COEFFICIENT OF ELEMENT H IS MISSING OR NOT A NUMBER"},
        {"C 0\nSP 1 1.00\n 1.0 0.5\n****\n", "LINE 3: CONTRACTION COEFFICIENT OF ELEMENT C IS MISSING OR NOT A NUMBER"},
        {"H 0\nS 1 1.00\n 1.0 1e999\n****\n", "LINE 3: CONTRACTION COEFFICIENT OF ELEMENT H IS MISSING OR NOT A NUMBER"},
        {"H 0\nS 1 1.00\n 1.0 1.0\n****\nO 0\n****\nh 0\nS 1 1.00\n 2.0 1.0\n****\n",
         "LINE 7: ELEMENT h IS LISTED A SECOND TIME (FIRST IN LINE 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::StderrCapture capture;
        EXPECT_EQ(testing::error_of([&] { read_basis_file_text(c.text, "b.g94"); }), Error::InvalidFormat);
        EXPECT_EQ(capture.text(), std::string("error: BASIS FILE 'b.g94' ") + c.message + "\n");
    }
    // A shell with one primitive, an empty block and an element once each are fine.
    EXPECT_EQ(read_basis_file_text(std::string(h) + "O 0\n****\n", "b.g94").size(), 2u);
}

}  // namespace
}  // namespace vemo

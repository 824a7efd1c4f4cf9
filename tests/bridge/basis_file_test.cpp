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
        // Numbers the library's reader would cut short ("0.15abc" as 0.15, a count of 3.7 as 3) or take
        // and ignore (a scale factor).
        {"H 0\nS 1 1.00\n 0.15abc 1.0\n****\n", "LINE 3: EXPONENT OF ELEMENT H IS NOT A POSITIVE NUMBER"},
        {"H 0\nS 1 1.00\n 1.0 0.15abc\n****\n", "LINE 3: CONTRACTION COEFFICIENT OF ELEMENT H IS MISSING OR NOT A NUMBER"},
        {"C 0\nSP 1 1.00\n 1.0 0.5 0.5x\n****\n",
         "LINE 3: CONTRACTION COEFFICIENT OF ELEMENT C IS MISSING OR NOT A NUMBER"},
        {"H 0\nS 3.7 1.00\n 1.0 1.0\n 0.5 1.0\n 0.2 1.0\n****\n",
         "LINE 2: PRIMITIVE COUNT OF ELEMENT H IS MISSING OR NOT A WHOLE NUMBER"},
        {"H 0\nS -1 1.00\n 1.0 1.0\n****\n", "LINE 2: PRIMITIVE COUNT OF ELEMENT H IS MISSING OR NOT A WHOLE NUMBER"},
        {"H 0\nS\n 1.0 1.0\n****\n", "LINE 2: PRIMITIVE COUNT OF ELEMENT H IS MISSING OR NOT A WHOLE NUMBER"},
        {"H 0\n \t \n 1.0 1.0\n****\n", "LINE 2: PRIMITIVE COUNT OF ELEMENT H IS MISSING OR NOT A WHOLE NUMBER"},
        {"H 0\nS 1 2.00\n 1.0 1.0\n****\n", "LINE 2: SCALE FACTOR OF ELEMENT H IS NOT 1.00"},
        {"H 0\nS 1 1.00x\n 1.0 1.0\n****\n", "LINE 2: SCALE FACTOR OF ELEMENT H IS NOT 1.00"},
        {"H 0\nS 1 0.99999999999999989\n 1.0 1.0\n****\n", "LINE 2: SCALE FACTOR OF ELEMENT H IS NOT 1.00"},
        // Labels the library does not know, or whose shells it cannot make (l above 15).
        {"H 0\nJ 1 1.00\n 1.0 1.0\n****\n",
         "LINE 2: SHELL LABEL 'J' OF ELEMENT H IS NOT ONE OF S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U, V"},
        {"H 0\ne 1 1.00\n 1.0 1.0\n****\n",
         "LINE 2: SHELL LABEL 'e' OF ELEMENT H IS NOT ONE OF S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U, V"},
        {"H 0\nL 1 1.00\n 1.0 1.0 1.0\n****\n",
         "LINE 2: SHELL LABEL 'L' OF ELEMENT H IS NOT ONE OF S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U, V"},
        {"H 0\n0 1 1.00\n 1.0 1.0\n****\n",
         "LINE 2: SHELL LABEL '0' OF ELEMENT H IS NOT ONE OF S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U, V"},
        {"H 0\nZ 1 1.00\n 1.0 1.0\n****\n",
         "LINE 2: SHELL LABEL 'Z' OF ELEMENT H IS NOT ONE OF S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U, V"},
        {"H 0\nSp 1 1.00\n 1.0 1.0 1.0\n****\n",
         "LINE 2: SHELL LABEL 'Sp' OF ELEMENT H IS NOT ONE OF S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U, V"},
        // Exponents beyond what the integrals take: subnormal, tiny and huge.
        {"H 0\nS 1 1.00\n 1e-310 1.0\n****\n",
         "LINE 3: EXPONENT OF ELEMENT H IS OUTSIDE 1E-12 TO 1E20, THE RANGE THE INTEGRALS TAKE"},
        {"H 0\nS 2 1.00\n 1.0 0.5\n 9.9D-13 0.5\n****\n",
         "LINE 4: EXPONENT OF ELEMENT H IS OUTSIDE 1E-12 TO 1E20, THE RANGE THE INTEGRALS TAKE"},
        {"H 0\nS 1 1.00\n 1.01e20 1.0\n****\n",
         "LINE 3: EXPONENT OF ELEMENT H IS OUTSIDE 1E-12 TO 1E20, THE RANGE THE INTEGRALS TAKE"},
        {"H 0\nS 1 1.00\n 1e300 1.0\n****\n",
         "LINE 3: EXPONENT OF ELEMENT H IS OUTSIDE 1E-12 TO 1E20, THE RANGE THE INTEGRALS TAKE"},
        // Coefficients that make no function, and shells that the block or the file cut short.
        {"H 0\nS 2 1.00\n 1.0 0.0\n 0.5 -0.0\n****\n", "LINE 2: CONTRACTION COEFFICIENTS OF ELEMENT H ARE ALL ZERO"},
        {"C 0\nSP 2 1.00\n 1.0 0.5 0.0\n 0.5 0.5 0.0\n****\n",
         "LINE 2: P CONTRACTION COEFFICIENTS OF ELEMENT C ARE ALL ZERO"},
        {"H 0\nS 3 1.00\n 1.0 1.0\n****\n", "LINE 2: SHELL OF ELEMENT H HAS 3 PRIMITIVES, THE BLOCK ENDS AFTER 1"},
        {"H 0\nS 002 1.00\n 1.0 1.0\n! the end\n", "LINE 2: SHELL OF ELEMENT H HAS 2 PRIMITIVES, THE FILE ENDS AFTER 1"},
        {"H 0\nS 99999999999999999999999 1.00\n 1.0 1.0\n",
         "LINE 2: SHELL OF ELEMENT H HAS 99999999999999999999999 PRIMITIVES, THE FILE ENDS AFTER 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::StderrCapture capture;
        EXPECT_EQ(testing::error_of([&] { read_basis_file_text(c.text, "b.g94"); }), Error::InvalidFormat);
        EXPECT_EQ(capture.text(), std::string("error: BASIS FILE 'b.g94' ") + c.message + "\n");
    }
    // A shell with one primitive, an empty block and an element once each are fine.
    EXPECT_EQ(read_basis_file_text(std::string(h) + "O 0\n****\n", "b.g94").size(), 2u);
    // A scale factor of 1 in any spelling, or none, and the two ends of the exponent range.
    const std::vector<BasisFileElement> edges = read_basis_file_text(
        "H 0\nS 1 1.0D+00\n 1e-12 1.0\nS 1\n 1e20 1.0\ns 1 1 more\n 1.0 1.0\n****\n", "b.g94");
    ASSERT_EQ(edges.size(), 1u);
    ASSERT_EQ(edges[0].shells.size(), 3u);
    EXPECT_EQ(edges[0].shells[0].exponents, std::vector<double>{1e-12});
    EXPECT_EQ(edges[0].shells[1].exponents, std::vector<double>{1e20});
    EXPECT_EQ(edges[0].shells[2].line, 6u);
}

// A text without any element block is no basis set: empty (an empty file, /dev/null), or comments and
// block ends only.
TEST(BasisFile, ATextWithoutAnElementBlockIsRefused) {
    for (const char* text : {"", "! a comment\n\n", "****\n! nothing\n****\n"}) {
        SCOPED_TRACE(text);
        testing::StderrCapture capture;
        EXPECT_EQ(testing::error_of([&] { read_basis_file_text(text, "/dev/null"); }), Error::InvalidFormat);
        EXPECT_EQ(capture.text(), "error: BASIS FILE '/dev/null' HAS NO ELEMENT BLOCK\n");
    }
}

}  // namespace
}  // namespace vemo

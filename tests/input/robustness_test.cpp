// Inputs that stress the reader's structure rather than its rules: nesting far deeper than any record,
// and documents cut short at every byte.

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "input/json.h"
#include "input/input_test_support.h"

namespace vemo {
namespace {

using testing::document_error;

constexpr std::size_t deep = 200000;

std::string repeated(std::string_view piece, std::size_t count) {
    std::string s;
    s.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) s.append(piece);
    return s;
}

// The error of reading every token of `text`, or Error::None.
Error token_error(std::string_view text) {
    Tokenizer t(text);
    try {
        while (t.next().kind != TokenKind::EndOfDocument) {
        }
    } catch (const Failure& failure) {
        return failure.error;
    }
    return Error::None;
}

// The tokenizer keeps its nesting on the heap: any depth is read without touching the stack, and an
// unclosed container at the end of the text is UnexpectedEndOfInput, never a crash.
TEST(Robustness, NestingDeeperThanAnyRecord) {
    {
        const std::string text = repeated("[", deep) + "1" + repeated("]", deep);
        Tokenizer t(text);
        std::size_t opened = 0, closed = 0;
        for (Token token = t.next(); token.kind != TokenKind::EndOfDocument; token = t.next()) {
            opened += token.kind == TokenKind::ArrayBegin;
            closed += token.kind == TokenKind::ArrayEnd;
        }
        EXPECT_EQ(opened, deep);
        EXPECT_EQ(closed, deep);
    }
    EXPECT_EQ(token_error(repeated(R"({"a":[)", deep)), Error::UnexpectedEndOfInput);
    EXPECT_EQ(token_error(repeated("[", deep) + repeated("]", deep) + "]"), Error::SyntaxError);
    // In a document the first bracket where a record or a value belongs decides the error.
    const std::vector<std::pair<std::string, Error>> cases = {
        {R"({"vemo": )" + repeated("[", deep), Error::UnexpectedToken},
        {R"({"vemo": [{"hartree_fock": {"system": )" + repeated("[", deep), Error::UnexpectedToken},
        {R"({"vemo": [{"hartree_fock": {"system": "s", "basis": "b", "dft": )" + repeated(R"({"grid": )", deep),
         Error::UnknownField},
        {repeated("{", deep), Error::SyntaxError},  // a key must be a string
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(document_error(text), expected) << text.substr(0, 80);
    }
}

// A valid document cut at any byte is UnexpectedEndOfInput: the text always ends inside a value or
// before the document is complete. (Integers here are written as plain decimals, so no cut turns one
// into a fraction.)
TEST(Robustness, EveryPrefixOfADocumentEndsEarly) {
    const std::string text = R"({"vemo": [
 {"quantum_dynamics": {"initial_conditions": {"position": [0.5, -1e-3], "momentum": [0, 1], "gamma": [1, "2"]},
  "potential": {"tully_1": {"A": 0.01, "B": 1.6E+0}}, "grid": {"bounds": [[-10, 10], ["-5", "5"]], "npoint": 64},
  "time_step": 0.1, "mass": 2000, "iterations": 100, "fft": {"plan": "measure"}, "adiabatic": true,
  "absorbing_potential": {"bounds": [[-8, 8], [-4, 4]], "stop_norm": null},
  "write": {"norm": "n\u00e9\ud83d\ude00.dat", "acf": [97, 99, 102]}}},
 {"hartree_fock": {"\u0073ystem": "h2.xyz", "basis": "builtin:sto-3g", "gradient": {"analytic": {}}, "diis": null,
  "generalized": false}}
]})";
    ASSERT_EQ(document_error(text), Error::None);
    for (std::size_t length = 0; length < text.size(); ++length) {
        const std::string_view prefix = std::string_view(text).substr(0, length);
        EXPECT_EQ(document_error(prefix), Error::UnexpectedEndOfInput) << "cut after " << length << " bytes";
    }
}

}  // namespace
}  // namespace vemo

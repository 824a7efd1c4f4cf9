/*
 * Checks the JSON layer of the input reader: token order, look-ahead, string decoding, number
 * grammar and the choice between two error codes. A few tests drive a Tokenizer directly. The
 * others paste a raw JSON fragment into a complete document and run it through parse_targets, so
 * they see the text or error that a user's file would give. The fragments sit in fields that
 * accept them when well formed, which leaves the JSON itself as the cause of an expected failure.
 */
#include "input/json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "input/parse.h"
#include "input/input_test_support.h"

namespace vemo {
namespace {

using testing::document_error;

// An input file whose one target is a molecular_integrals target with the given "system" value.
std::string with_system(std::string_view value) {
    // The value is pasted in unquoted and unescaped, so callers supply the JSON quotes themselves
    // and can pass broken text. It comes last in the record, so nothing but closing brackets
    // follows it.
    return R"({"vemo": [{"molecular_integrals": {"basis": "b", "system": )" + std::string(value) + "}}]}";
}

// Throws on a document that does not parse, so it suits valid values; error cases go through
// document_error.
std::string system_of(std::string_view value) {
    return std::get<MolecularIntegralsOptions>(parse_targets(with_system(value)).at(0)).system;
}

struct Case {
    std::string text;
    Error expected;
};

TEST(Tokenizer, TokensAndLookAhead) {
    // The C++ escapes leave the two characters backslash and t inside the JSON string, while the
    // whitespace at both ends is real.
    Tokenizer t(" {\"a\" : [1, -2.5e3, true, false, null, \"x\\ty\"], \"b\": {}}\r\n\t");
    EXPECT_EQ(t.peek(), TokenKind::ObjectBegin);
    EXPECT_EQ(t.peek(), TokenKind::ObjectBegin);  // looking does not consume
    EXPECT_EQ(t.next().kind, TokenKind::ObjectBegin);
    Token key = t.next();
    EXPECT_EQ(key.kind, TokenKind::String);
    EXPECT_EQ(key.text, "a");
    // The colon has no token of its own: after the key, the next thing seen is the value. Commas
    // are passed over in the same way.
    EXPECT_EQ(t.peek(), TokenKind::ArrayBegin);
    EXPECT_EQ(t.next().kind, TokenKind::ArrayBegin);
    EXPECT_EQ(t.peek(), TokenKind::Number);
    EXPECT_EQ(t.next().text, "1");
    EXPECT_EQ(t.peek(), TokenKind::Number);
    // A number token carries its source text unconverted, which lets the reader pick the integer
    // or float rules later, by field.
    EXPECT_EQ(t.next().text, "-2.5e3");
    EXPECT_EQ(t.next().kind, TokenKind::True);
    EXPECT_EQ(t.next().kind, TokenKind::False);
    EXPECT_EQ(t.peek(), TokenKind::Null);
    EXPECT_EQ(t.next().kind, TokenKind::Null);
    EXPECT_EQ(t.next().text, "x\ty");
    EXPECT_EQ(t.peek(), TokenKind::ArrayEnd);
    EXPECT_EQ(t.next().kind, TokenKind::ArrayEnd);
    EXPECT_EQ(t.next().text, "b");
    EXPECT_EQ(t.next().kind, TokenKind::ObjectBegin);
    EXPECT_EQ(t.next().kind, TokenKind::ObjectEnd);
    EXPECT_EQ(t.next().kind, TokenKind::ObjectEnd);
    EXPECT_EQ(t.peek(), TokenKind::EndOfDocument);
    // Trailing whitespace is skipped before the end is reported, so it does not count as leftover
    // input.
    EXPECT_EQ(t.next().kind, TokenKind::EndOfDocument);
}

TEST(Tokenizer, StringWithoutEscapesIsAViewIntoTheInput) {
    const std::string input = "[\"plain\"]";
    Tokenizer t(input);
    t.next();
    const Token token = t.next();
    // The offset 2 skips the bracket and the opening quote. Equal addresses prove that no copy was
    // made, so such a token's text is usable just as long as the input string lives.
    EXPECT_EQ(token.text.data(), input.data() + 2);
    EXPECT_EQ(token.text, "plain");
}

TEST(Tokenizer, LookAheadSeesOnlyTheFirstByteOfALiteral) {
    Tokenizer t("[tru");
    t.next();
    // The look-ahead decides on the byte t alone, so it promises a kind that next() may still
    // refuse. Code that branches on peek() must be ready for next() to throw.
    EXPECT_EQ(t.peek(), TokenKind::True);
    try {
        t.next();
        FAIL() << "a cut literal was read";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.error, Error::UnexpectedEndOfInput);
    }
}

TEST(Tokenizer, StringEscapesAndUtf8Decode) {
    EXPECT_EQ(system_of(R"("\"\\\/\b\f\n\r\t")"), "\"\\/\b\f\n\r\t");
    EXPECT_EQ(system_of(R"("caf\u00e9")"), "caf\xC3\xA9");
    EXPECT_EQ(system_of(R"("\u00E9\u20ac")"), "\xC3\xA9\xE2\x82\xAC");
    // The surrogate pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
    // written as four UTF-8 bytes rather than two groups of three.
    EXPECT_EQ(system_of(R"("\uD83D\uDE00")"), "\xF0\x9F\x98\x80");
    // This pair gives U+10FFFF, the highest code point there is.
    EXPECT_EQ(system_of(R"("\udbff\udfff")"), "\xF4\x8F\xBF\xBF");
    // The explicit length 3 keeps the zero byte; a plain literal would end the expected string
    // after the a.
    EXPECT_EQ(system_of(R"("a\u0000b")"), std::string("a\0b", 3));
    EXPECT_EQ(system_of("\"raw \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \x7F\""),
              "raw \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \x7F");
    EXPECT_EQ(system_of("\"\xED\x9F\xBF\xEE\x80\x80\""), "\xED\x9F\xBF\xEE\x80\x80");  // around the surrogates
}

TEST(Tokenizer, RejectsWhatIsNotJson) {
    // The cases separate two errors: a byte that cannot stand where it does is SyntaxError, while
    // input that stops where more could follow is UnexpectedEndOfInput. So the bytes E2 82
    // followed by a quote are a syntax error, but the same two bytes at the end of the file are a
    // cut document. The raw UTF-8 group covers overlong forms (C0 AF), encoded surrogates (ED A0
    // 80) and values above U+10FFFF (F4 90 80 80). The literal with C3 is split in two because a
    // is a hex digit and would otherwise join the escape.
    const std::vector<Case> cases = {
        // strings
        {with_system("\"a\x01\""), Error::SyntaxError},
        {with_system("\"a\tb\""), Error::SyntaxError},
        {with_system(R"("\x")"), Error::SyntaxError},
        {with_system(R"("\U00e9")"), Error::SyntaxError},
        {with_system(R"("\u12G4")"), Error::SyntaxError},
        {with_system(R"("\uDE00")"), Error::SyntaxError},
        {with_system(R"("\uD83Dx")"), Error::SyntaxError},
        {with_system(R"("\uD83D\n")"), Error::SyntaxError},
        {with_system(R"("\uD83D\u0041")"), Error::SyntaxError},
        {with_system(R"("\uD83D\uD83D")"), Error::SyntaxError},
        {with_system("'single'"), Error::SyntaxError},
        // raw UTF-8
        {with_system("\"\x80\""), Error::SyntaxError},
        {with_system("\"\xC0\xAF\""), Error::SyntaxError},
        {with_system("\"\xC1\xBF\""), Error::SyntaxError},
        {with_system("\"\xE0\x80\x80\""), Error::SyntaxError},
        {with_system("\"\xED\xA0\x80\""), Error::SyntaxError},
        {with_system("\"\xF0\x80\x80\x80\""), Error::SyntaxError},
        {with_system("\"\xF4\x90\x80\x80\""), Error::SyntaxError},
        {with_system("\"\xF5\x80\x80\x80\""), Error::SyntaxError},
        {with_system("\"\xFF\""), Error::SyntaxError},
        {with_system("\"\xC3" "a\""), Error::SyntaxError},
        {with_system("\"\xE2\x82\""), Error::SyntaxError},
        // whitespace, comments, commas, keys
        {"\xEF\xBB\xBF{\"vemo\": []}", Error::SyntaxError},
        {"{\"vemo\":\f[]}", Error::SyntaxError},
        {"{\"vemo\":\xC2\xA0[]}", Error::SyntaxError},
        {"{\"vemo\": [] // note\n}", Error::SyntaxError},
        {"{\"vemo\": [] /* note */}", Error::SyntaxError},
        {"{\"vemo\": [],}", Error::SyntaxError},
        {"{\"vemo\" []}", Error::SyntaxError},
        {"{\"vemo\": [] \"x\": 1}", Error::SyntaxError},
        {"{'vemo': []}", Error::SyntaxError},
        {"{vemo: []}", Error::SyntaxError},
        {"{1: []}", Error::SyntaxError},
        {"{\"vemo\": [}", Error::SyntaxError},
        {"{\"vemo\": [{\"hartree_fock\": {\"system\": \"a\", \"basis\": \"b\"}]}", Error::SyntaxError},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"a\",, \"basis\": \"b\"}}]}", Error::SyntaxError},
        // literals
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"a\", \"basis\": \"b\", \"spin\": True}}]}",
         Error::SyntaxError},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"a\", \"basis\": \"b\", \"spin\": truex}}]}",
         Error::SyntaxError},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"a\", \"basis\": \"b\", \"spin\": nul}}]}",
         Error::SyntaxError},
        // ends early
        {with_system("\"abc"), Error::UnexpectedEndOfInput},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"\\", Error::UnexpectedEndOfInput},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"\\u12", Error::UnexpectedEndOfInput},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"\\uD83D", Error::UnexpectedEndOfInput},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"\\uD83D\\", Error::UnexpectedEndOfInput},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"\xE2\x82", Error::UnexpectedEndOfInput},
        {"{\"vemo\": [{\"molecular_integrals\": {\"spin\": fal", Error::UnexpectedEndOfInput},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"a\"", Error::UnexpectedEndOfInput},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\": \"a\",", Error::UnexpectedEndOfInput},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\"", Error::UnexpectedEndOfInput},
        {"{\"vemo\": [{\"molecular_integrals\": {\"system\":", Error::UnexpectedEndOfInput},
        {"{\"vemo\": []", Error::UnexpectedEndOfInput},
        {"{\"vemo\": [", Error::UnexpectedEndOfInput},
        {"{\"ve", Error::UnexpectedEndOfInput},
        {"{", Error::UnexpectedEndOfInput},
        {"", Error::UnexpectedEndOfInput},
        {" \t\r\n ", Error::UnexpectedEndOfInput},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(document_error(c.text), c.expected) << c.text;
    }
}

// A JSON number in the float field "threshold" of a hartree_fock target.
std::string with_threshold(std::string_view number) {
    // The number is directly followed by a closing brace, so an incomplete one such as 1e meets a
    // wrong byte and not the end of the input.
    return R"({"vemo": [{"hartree_fock": {"system": "a", "basis": "b", "threshold": )" + std::string(number) +
           "}}]}";
}

TEST(Tokenizer, NumberGrammar) {
    // A leading zero, a plus sign and a bare point are refused here although quoted strings in
    // number fields may use them; those are read by other rules after the tokenizer.
    const std::vector<Case> cases = {
        {"0", Error::None},         {"-0", Error::None},      {"-0.0e-0", Error::None}, {"1E5", Error::None},
        {"1e+5", Error::None},      {"12.50", Error::None},   {"01", Error::SyntaxError}, {"-01", Error::SyntaxError},
        {"+1", Error::SyntaxError}, {".5", Error::SyntaxError}, {"1.", Error::SyntaxError}, {"1.e5", Error::SyntaxError},
        {"-", Error::SyntaxError},  {"- 1", Error::SyntaxError}, {"1e", Error::SyntaxError}, {"1E+", Error::SyntaxError},
        {"0x10", Error::SyntaxError}, {"NaN", Error::SyntaxError}, {"Infinity", Error::SyntaxError},
        {"-Infinity", Error::SyntaxError}, {"1.5.3", Error::SyntaxError}, {"1_000", Error::SyntaxError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(document_error(with_threshold(c.text)), c.expected) << c.text;
    }
    // These documents stop right after the point and the minus sign. The same fragments are syntax
    // errors in the table above, where a brace follows them.
    EXPECT_EQ(document_error(R"({"vemo": [{"hartree_fock": {"system": "a", "basis": "b", "threshold": 1.)"),
              Error::UnexpectedEndOfInput);
    EXPECT_EQ(document_error(R"({"vemo": [{"hartree_fock": {"system": "a", "basis": "b", "threshold": -)"),
              Error::UnexpectedEndOfInput);
}

}  // namespace
}  // namespace vemo

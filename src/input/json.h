#pragma once
// A strict JSON tokenizer (RFC 8259 and nothing more) over a complete input text. The record readers
// pull tokens one by one and may look at the kind of the next token without consuming it; the first
// rule broken in reading order throws Failure(SyntaxError) or Failure(UnexpectedEndOfInput).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

enum class TokenKind {
    ObjectBegin,
    ObjectEnd,
    ArrayBegin,
    ArrayEnd,
    True,
    False,
    Null,
    Number,
    String,
    EndOfDocument,
};

struct Token {
    TokenKind kind = TokenKind::EndOfDocument;
    // Number: its text. String: its decoded bytes, a view into the input when the string has no escape,
    // otherwise into the tokenizer's buffer (valid until the next call of `next`).
    std::string_view text;
};

class Tokenizer {
public:
    explicit Tokenizer(std::string_view input) : input_(input) {}

    // Consumes and returns the next token. Object keys come as String tokens.
    Token next();
    // The kind of the next token, without consuming it. Only its first byte is looked at, so a
    // malformed literal, number or string is reported by the `next` that reads it.
    TokenKind peek();

private:
    enum class State {
        Value,        // a value is expected (document start, after ':', after ',' in an array)
        ArrayStart,   // after '[': a value or ']'
        ObjectStart,  // after '{': a key or '}'
        ObjectKey,    // after ',' in an object: a key
        Colon,        // after a key: ':'
        PostValue,    // after a value: ',', the closing bracket, or the end of the document
    };

    // Skips whitespace and separators up to the first byte of the next token (or the end of the
    // input) and returns the kind that byte starts.
    TokenKind advance();
    void skip_whitespace();
    void read_literal(std::string_view word);
    std::string_view read_number();
    std::string_view read_string();
    unsigned read_hex4();
    void after_value();

    std::string_view input_;
    std::size_t pos_ = 0;
    State state_ = State::Value;
    std::vector<char> stack_;  // '{' or '[' per open container
    std::string buffer_;       // decoded bytes of the last string with escapes
};

}  // namespace vemo

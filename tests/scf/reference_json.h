/*
 * Builds a tree of JsonValue nodes by recursive descent: the caller pulls a value's first token,
 * and the reader consumes the rest up to the matching end token. Text is copied into the nodes, so
 * the tree outlives the buffer it was parsed from.
 */
#pragma once
// Reads the reference-value files of tests/reference: a small JSON document model over the
// program's own tokenizer, enough for their objects, arrays, numbers and strings.

#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/json.h"
#include "test_support.h"

namespace vemo::testing {

struct JsonValue {
    TokenKind kind = TokenKind::Null;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // Lookups go through at(), so a missing key or an index past the end throws std::out_of_range
    // instead of yielding a default value.
    const JsonValue& operator[](const std::string& key) const { return members.at(key); }
    const JsonValue& operator[](std::size_t i) const { return items.at(i); }
    bool has(const std::string& key) const { return members.count(key) != 0; }
};

// Literals such as null leave only kind set. For [1, 2] the loop passes each element's first token
// down and stops at ArrayEnd.
inline JsonValue read_json_value(Tokenizer& tokens, Token token) {
    JsonValue value;
    value.kind = token.kind;
    if (token.kind == TokenKind::Number) {
        value.number = std::stod(std::string(token.text));
    } else if (token.kind == TokenKind::String) {
        value.text = std::string(token.text);
    } else if (token.kind == TokenKind::ArrayBegin) {
        for (Token next = tokens.next(); next.kind != TokenKind::ArrayEnd; next = tokens.next()) {
            value.items.push_back(read_json_value(tokens, next));
        }
    } else if (token.kind == TokenKind::ObjectBegin) {
        for (Token key = tokens.next(); key.kind != TokenKind::ObjectEnd; key = tokens.next()) {
            std::string name(key.text);
            // A repeated key keeps its last value.
            value.members[name] = read_json_value(tokens, tokens.next());
        }
    }
    return value;
}

inline JsonValue read_reference(const std::string& relative) {
    const std::string text = read_text(reference_path(relative));
    Tokenizer tokens(text);
    // Only the first top-level value is read.
    return read_json_value(tokens, tokens.next());
}

}  // namespace vemo::testing

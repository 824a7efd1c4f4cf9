// Feeds arbitrary bytes to the input reader: every input must end in targets or in a Failure of the
// reader's errors, never in a crash, a hang or an out-of-bounds access. The same bytes also go through
// the tokenizer alone, to the end of the document, so that nesting and token forms the records never
// reach are covered too, and the two readings must agree on whether the text is JSON at all.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "input/json.h"
#include "input/parse.h"

namespace {

[[noreturn]] void violated(const char* what, vemo::Error error) {
    std::fprintf(stderr, "invariant broken: %s (%s)\n", what, std::string(vemo::error_name(error)).c_str());
    std::abort();
}

bool is_json_error(vemo::Error e) { return e == vemo::Error::SyntaxError || e == vemo::Error::UnexpectedEndOfInput; }

bool is_reader_error(vemo::Error e) {
    switch (e) {
    case vemo::Error::SyntaxError:
    case vemo::Error::UnexpectedEndOfInput:
    case vemo::Error::UnexpectedToken:
    case vemo::Error::UnknownField:
    case vemo::Error::DuplicateField:
    case vemo::Error::MissingField:
    case vemo::Error::InvalidCharacter:
    case vemo::Error::InvalidNumber:
    case vemo::Error::Overflow:
    case vemo::Error::InvalidEnumTag:
        return true;
    default:
        return false;
    }
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t length = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + length > s.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Reads every token to the end of the document; the tokenizer's error, if any.
std::optional<vemo::Error> walk_tokens(std::string_view text) {
    vemo::Tokenizer t(text);
    std::size_t depth = 0;
    try {
        for (;;) {
            const vemo::TokenKind ahead = t.peek();
            const vemo::Token token = t.next();
            if (token.kind != ahead) violated("peek and next disagree", vemo::Error::SyntaxError);
            switch (token.kind) {
            case vemo::TokenKind::EndOfDocument:
                if (depth != 0) violated("document ended inside a container", vemo::Error::SyntaxError);
                return std::nullopt;
            case vemo::TokenKind::ObjectBegin:
            case vemo::TokenKind::ArrayBegin:
                ++depth;
                break;
            case vemo::TokenKind::ObjectEnd:
            case vemo::TokenKind::ArrayEnd:
                if (depth == 0) violated("closing bracket at depth zero", vemo::Error::SyntaxError);
                --depth;
                break;
            case vemo::TokenKind::String:
                if (!is_utf8(token.text)) violated("string token is not UTF-8", vemo::Error::SyntaxError);
                break;
            default:
                break;
            }
        }
    } catch (const vemo::Failure& failure) {
        if (!is_json_error(failure.error)) violated("tokenizer threw a non-JSON error", failure.error);
        return failure.error;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<vemo::Error> parse_error;
    try {
        (void)vemo::parse_targets(text);
    } catch (const vemo::Failure& failure) {
        if (!is_reader_error(failure.error)) violated("reader threw an error outside its set", failure.error);
        parse_error = failure.error;
    }
    const std::optional<vemo::Error> json_error = walk_tokens(text);
    // A document the reader accepts is JSON; JSON never makes the reader report a JSON error.
    if (!parse_error && json_error) violated("reader accepted a text the tokenizer rejects", *json_error);
    if (parse_error && is_json_error(*parse_error) && !json_error) violated("reader reported a JSON error in JSON", *parse_error);
    return 0;
}

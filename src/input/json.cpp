/*
 * Splits JSON text into tokens with a small state machine that enforces the grammar as it reads,
 * so structural errors surface at the token where they occur. One routine, shared by looking ahead
 * and by consuming, skips whitespace, colons and commas and classifies the next token by its first
 * byte. Consuming then reads the token's body, moves the position past it and sets the state that
 * decides what may follow. A stack of opening brackets tells objects from arrays once a value is
 * complete.
 */
#include "input/json.h"

#include "core/error.h"

namespace vemo {

namespace {

// Both helpers are declared as never returning, which is why switch cases below can end in a call
// to one without a break and not fall into the next case.
[[noreturn]] void syntax_error() { throw Failure(Error::SyntaxError); }
[[noreturn]] void end_of_input() { throw Failure(Error::UnexpectedEndOfInput); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit; read_hex4 tests for it before the cast to unsigned.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

void Tokenizer::skip_whitespace() {
    while (pos_ < input_.size()) {
        char c = input_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++pos_;
    }
}

// May move past separators and change state_, but stops in front of the token's first byte.
// Calling it again therefore gives the same kind, which lets peek be followed by next.
TokenKind Tokenizer::advance() {
    for (;;) {
        skip_whitespace();
        const bool end = pos_ == input_.size();
        // The zero byte only stands in at the end of the input; every state tests `end` before it
        // looks at c.
        const char c = end ? '\0' : input_[pos_];
        switch (state_) {
        case State::Colon:
            if (end) end_of_input();
            if (c != ':') syntax_error();
            ++pos_;
            state_ = State::Value;
            continue;
        case State::PostValue:
            // With no container open the top-level value is complete, so only whitespace may
            // follow: "1 2" fails at the 2.
            if (stack_.empty()) {
                if (end) return TokenKind::EndOfDocument;
                syntax_error();
            }
            if (end) end_of_input();
            if (c == ',') {
                ++pos_;
                // Going to ObjectKey or Value rather than to a start state is what rejects a
                // trailing comma: in "[1,]" the ']' arrives in state Value.
                state_ = stack_.back() == '{' ? State::ObjectKey : State::Value;
                continue;
            }
            if (c == '}' && stack_.back() == '{') return TokenKind::ObjectEnd;
            if (c == ']' && stack_.back() == '[') return TokenKind::ArrayEnd;
            syntax_error();
        case State::ObjectStart:
        case State::ObjectKey:
            if (end) end_of_input();
            if (c == '"') return TokenKind::String;
            if (c == '}' && state_ == State::ObjectStart) return TokenKind::ObjectEnd;
            syntax_error();
        case State::Value:
        case State::ArrayStart:
            if (end) end_of_input();
            switch (c) {
            case '{': return TokenKind::ObjectBegin;
            case '[': return TokenKind::ArrayBegin;
            case '"': return TokenKind::String;
            case 't': return TokenKind::True;
            case 'f': return TokenKind::False;
            case 'n': return TokenKind::Null;
            case ']':
                if (state_ == State::ArrayStart) return TokenKind::ArrayEnd;
                syntax_error();
            default:
                if (c == '-' || is_digit(c)) return TokenKind::Number;
                syntax_error();
            }
        }
    }
}

TokenKind Tokenizer::peek() { return advance(); }

void Tokenizer::after_value() { state_ = State::PostValue; }

Token Tokenizer::next() {
    Token token;
    token.kind = advance();
    switch (token.kind) {
    case TokenKind::EndOfDocument:
        break;
    case TokenKind::ObjectBegin:
    case TokenKind::ArrayBegin:
        // The bracket byte itself is stored, since advance compares the top of the stack with '{'
        // and '['.
        stack_.push_back(input_[pos_]);
        ++pos_;
        state_ = token.kind == TokenKind::ObjectBegin ? State::ObjectStart : State::ArrayStart;
        break;
    case TokenKind::ObjectEnd:
    case TokenKind::ArrayEnd:
        ++pos_;
        // The stack cannot be empty here, because advance reports a closing bracket only while its
        // matching opener is on top.
        stack_.pop_back();
        after_value();
        break;
    case TokenKind::True:
    case TokenKind::False:
    case TokenKind::Null:
        read_literal(token.kind == TokenKind::True ? "true" : token.kind == TokenKind::False ? "false" : "null");
        after_value();
        break;
    case TokenKind::Number:
        token.text = read_number();
        after_value();
        break;
    case TokenKind::String: {
        // The state before the string tells a key from a value; a key must be followed by a colon,
        // a value by a separator or a closer.
        const bool key = state_ == State::ObjectStart || state_ == State::ObjectKey;
        token.text = read_string();
        state_ = key ? State::Colon : State::PostValue;
        break;
    }
    }
    return token;
}

// Checks only the word's own letters. In "truex" the literal is accepted and the x is refused by
// the next advance, in state PostValue.
void Tokenizer::read_literal(std::string_view word) {
    for (char expected : word) {
        if (pos_ == input_.size()) end_of_input();
        if (input_[pos_] != expected) syntax_error();
        ++pos_;
    }
}

// The JSON number grammar. The number ends at the first byte that cannot continue it; whether that
// byte may follow a value is decided when the next token is read.
std::string_view Tokenizer::read_number() {
    const std::size_t start = pos_;
    const std::size_t n = input_.size();
    auto digits = [&] {
        while (pos_ < n && is_digit(input_[pos_])) ++pos_;
    };
    auto require_digit = [&] {
        if (pos_ == n) end_of_input();
        if (!is_digit(input_[pos_])) syntax_error();
    };
    if (input_[pos_] == '-') ++pos_;
    // Also guarantees that pos_ is inside the input for the unchecked read that follows.
    require_digit();
    // A leading zero ends the integer part, so "012" yields the number "0" and the next token
    // fails at the 1.
    if (input_[pos_] == '0') {
        ++pos_;
    } else {
        digits();
    }
    if (pos_ < n && input_[pos_] == '.') {
        ++pos_;
        require_digit();
        digits();
    }
    if (pos_ < n && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < n && (input_[pos_] == '+' || input_[pos_] == '-')) ++pos_;
        require_digit();
        digits();
    }
    return input_.substr(start, pos_ - start);
}

unsigned Tokenizer::read_hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos_ == input_.size()) end_of_input();
        const int digit = hex_value(input_[pos_]);
        if (digit < 0) syntax_error();
        // "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233.
        value = value * 16 + static_cast<unsigned>(digit);
        ++pos_;
    }
    return value;
}

// Reads a string from its opening quote. Raw bytes must be well-formed UTF-8 and not below 0x20.
std::string_view Tokenizer::read_string() {
    const std::size_t n = input_.size();
    ++pos_;
    const std::size_t start = pos_;
    std::size_t run = pos_;  // start of the raw bytes not yet copied to buffer_
    bool escaped = false;
    // Going through unsigned char keeps bytes from 0x80 up positive where char is signed, as the
    // range tests below need.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input_[i]); };
    auto continuation = [&](unsigned lo, unsigned hi) {
        if (pos_ == n) end_of_input();
        const unsigned b = byte(pos_);
        if (b < lo || b > hi) syntax_error();
        ++pos_;
    };
    for (;;) {
        if (pos_ == n) end_of_input();
        const unsigned c = byte(pos_);
        if (c == '"') {
            std::string_view result;
            // Without an escape the result is a view of the input and nothing is copied; otherwise
            // the raw bytes since the last escape are still missing from buffer_.
            if (escaped) {
                buffer_.append(input_.substr(run, pos_ - run));
                result = buffer_;
            } else {
                result = input_.substr(start, pos_ - start);
            }
            ++pos_;
            return result;
        }
        if (c < 0x20) syntax_error();
        if (c == '\\') {
            // Cleared at the first escape only, so later escapes of the same string add to what is
            // already decoded.
            if (!escaped) buffer_.clear();
            escaped = true;
            // Flushes the raw bytes before the backslash. For ab\ncd this copies "ab", the switch
            // adds the newline, and "cd" follows at the closing quote.
            buffer_.append(input_.substr(run, pos_ - run));
            ++pos_;
            if (pos_ == n) end_of_input();
            const char e = input_[pos_++];
            switch (e) {
            case '"': buffer_.push_back('"'); break;
            case '\\': buffer_.push_back('\\'); break;
            case '/': buffer_.push_back('/'); break;
            case 'b': buffer_.push_back('\b'); break;
            case 'f': buffer_.push_back('\f'); break;
            case 'n': buffer_.push_back('\n'); break;
            case 'r': buffer_.push_back('\r'); break;
            case 't': buffer_.push_back('\t'); break;
            case 'u': {
                unsigned cp = read_hex4();
                // A low surrogate is valid only as the second half of a pair, which is read below.
                if (cp >= 0xDC00 && cp <= 0xDFFF) syntax_error();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    for (char expected : {'\\', 'u'}) {
                        if (pos_ == n) end_of_input();
                        if (input_[pos_] != expected) syntax_error();
                        ++pos_;
                    }
                    const unsigned low = read_hex4();
                    if (low < 0xDC00 || low > 0xDFFF) syntax_error();
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(buffer_, cp);
                break;
            }
            default:
                syntax_error();
            }
            run = pos_;
            continue;
        }
        ++pos_;
        if (c < 0x80) continue;
        // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
        if (c >= 0xC2 && c <= 0xDF) {
            continuation(0x80, 0xBF);
        } else if (c == 0xE0) {
            // A second byte below A0 would encode a value under 0x800, which belongs in two bytes.
            continuation(0xA0, 0xBF);
            continuation(0x80, 0xBF);
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            continuation(0x80, 0xBF);
            continuation(0x80, 0xBF);
        } else if (c == 0xED) {
            // A second byte above 9F would encode a surrogate, D800 to DFFF.
            continuation(0x80, 0x9F);
            continuation(0x80, 0xBF);
        } else if (c == 0xF0) {
            // A second byte below 90 would encode a value under 0x10000, which fits in three
            // bytes.
            continuation(0x90, 0xBF);
            continuation(0x80, 0xBF);
            continuation(0x80, 0xBF);
        } else if (c >= 0xF1 && c <= 0xF3) {
            continuation(0x80, 0xBF);
            continuation(0x80, 0xBF);
            continuation(0x80, 0xBF);
        } else if (c == 0xF4) {
            // A second byte above 8F would exceed 0x10FFFF, the last Unicode code point.
            continuation(0x80, 0x8F);
            continuation(0x80, 0xBF);
            continuation(0x80, 0xBF);
        } else {
            // Reached by 80 to C1, a stray continuation or overlong lead, and by F5 to FF, which
            // never occur in UTF-8.
            syntax_error();
        }
    }
}

}  // namespace vemo

#include "bridge/expression_bridge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <iterator>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The formula compiler: the text is split into tokens (with the implicit products inserted), parsed by
// recursive descent and emitted as a postfix program for a small stack machine. Operations whose
// operands are all constants are computed at compilation by the same machine, so a folded formula gives
// the same value as an unfolded one. Nothing in the program can write the variables.

namespace vemo {

namespace {

enum class Op : std::uint8_t {
    Constant,  // push value
    Variable,  // push the variable at index operand
    // one operand, replaced by the result
    Negate, Square, Abs, Acos, Acosh, Asin, Asinh, Atan, Atanh, Ceil, Cos, Cosh, Cot, Csc, Deg2grad, Deg2rad,
    Erf, Erfc, Exp, Expm1, Floor, Frac, Grad2deg, Log, Log10, Log1p, Log2, Ncdf, Not, Rad2deg, Round, Sec, Sgn,
    Sin, Sinc, Sinh, Sqrt, Tan, Tanh, Trunc,
    // two operands, replaced by the result
    Add, Sub, Mul, Div, Mod, Pow, Lt, Le, Gt, Ge, Eq, Ne, And, Nand, Or, Nor, Xor, Xnor, Min, Max, Atan2, Hypot,
    Logn, Root, Roundn, Equal, Nequal, Shl, Shr,
    // three operands, replaced by the result
    Clamp, Iclamp, Inrange,
    JumpIfFalse,  // pop; continue at operand when the value is zero
    Jump,         // continue at operand
    Return,       // the value on top is the result
};

struct Instruction {
    Op op;
    std::uint32_t operand = 0;
    double value = 0.0;
};

}  // namespace

struct ExpressionHandle {
    std::vector<Instruction> code;
    std::vector<double> values;  // r1 ... rN, then t
    std::vector<double> stack;   // the machine's stack, as deep as the program needs
};

namespace {

double truth(bool b) { return b ? 1.0 : 0.0; }

// equal and nequal compare relative to the larger magnitude (at least 1) with a tolerance of 1e-10.
bool near_equal(double a, double b) {
    return std::fabs(a - b) <= std::max(1.0, std::max(std::fabs(a), std::fabs(b))) * 1e-10;
}
bool near_unequal(double a, double b) {
    return std::fabs(a - b) > std::max(1.0, std::max(std::fabs(a), std::fabs(b))) * 1e-10;
}

// Rounds to n decimal places, n floored and limited to 0 ... 16; halves away from zero.
double round_places(double x, double n) {
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
    double k = std::floor(n);
    if (!(k >= 0.0)) k = 0.0;
    if (k > 16.0) k = 16.0;
    const double p = powers[static_cast<int>(k)];
    return std::round(x * p) / p;
}

// The snap of x to the nearer bound when lo < x < hi (to hi when both are as near); x otherwise.
double inverse_clamp(double lo, double x, double hi) {
    if (x <= lo || x >= hi) return x;
    return (x - lo) < (hi - x) ? lo : hi;
}

double run(const Instruction* code, const double* values, double* stack) {
    const Instruction* pc = code;
    double* top = stack;  // the next free slot; top[-1] is the value on top
    for (;;) {
        const Instruction& in = *pc++;
        switch (in.op) {
            case Op::Constant: *top++ = in.value; break;
            case Op::Variable: *top++ = values[in.operand]; break;

            case Op::Negate: top[-1] = -top[-1]; break;
            case Op::Square: top[-1] = top[-1] * top[-1]; break;
            case Op::Abs: top[-1] = std::fabs(top[-1]); break;
            case Op::Acos: top[-1] = std::acos(top[-1]); break;
            case Op::Acosh: top[-1] = std::acosh(top[-1]); break;
            case Op::Asin: top[-1] = std::asin(top[-1]); break;
            case Op::Asinh: top[-1] = std::asinh(top[-1]); break;
            case Op::Atan: top[-1] = std::atan(top[-1]); break;
            case Op::Atanh: top[-1] = std::atanh(top[-1]); break;
            case Op::Ceil: top[-1] = std::ceil(top[-1]); break;
            case Op::Cos: top[-1] = std::cos(top[-1]); break;
            case Op::Cosh: top[-1] = std::cosh(top[-1]); break;
            case Op::Cot: top[-1] = 1.0 / std::tan(top[-1]); break;
            case Op::Csc: top[-1] = 1.0 / std::sin(top[-1]); break;
            case Op::Deg2grad: top[-1] = top[-1] * (10.0 / 9.0); break;
            case Op::Deg2rad: top[-1] = top[-1] * 0.017453292519943295769236907684886; break;
            case Op::Erf: top[-1] = std::erf(top[-1]); break;
            case Op::Erfc: top[-1] = std::erfc(top[-1]); break;
            case Op::Exp: top[-1] = std::exp(top[-1]); break;
            case Op::Expm1: top[-1] = std::expm1(top[-1]); break;
            case Op::Floor: top[-1] = std::floor(top[-1]); break;
            case Op::Frac: top[-1] = top[-1] - std::trunc(top[-1]); break;
            case Op::Grad2deg: top[-1] = top[-1] * (9.0 / 10.0); break;
            case Op::Log: top[-1] = std::log(top[-1]); break;
            case Op::Log10: top[-1] = std::log10(top[-1]); break;
            case Op::Log1p: top[-1] = std::log1p(top[-1]); break;
            case Op::Log2: top[-1] = std::log2(top[-1]); break;
            case Op::Ncdf: top[-1] = 0.5 * std::erfc(-top[-1] / std::sqrt(2.0)); break;
            case Op::Not: top[-1] = truth(top[-1] == 0.0); break;
            case Op::Rad2deg: top[-1] = top[-1] * 57.295779513082320876798154814105; break;
            case Op::Round: top[-1] = std::round(top[-1]); break;
            case Op::Sec: top[-1] = 1.0 / std::cos(top[-1]); break;
            case Op::Sgn: top[-1] = top[-1] > 0.0 ? 1.0 : (top[-1] < 0.0 ? -1.0 : 0.0); break;
            case Op::Sin: top[-1] = std::sin(top[-1]); break;
            case Op::Sinc: top[-1] = top[-1] == 0.0 ? 1.0 : std::sin(top[-1]) / top[-1]; break;
            case Op::Sinh: top[-1] = std::sinh(top[-1]); break;
            case Op::Sqrt: top[-1] = std::sqrt(top[-1]); break;
            case Op::Tan: top[-1] = std::tan(top[-1]); break;
            case Op::Tanh: top[-1] = std::tanh(top[-1]); break;
            case Op::Trunc: top[-1] = std::trunc(top[-1]); break;

#define VEMO_BINARY(name, expr)          \
    case Op::name: {                     \
        --top;                           \
        const double a = top[-1];        \
        const double b = top[0];         \
        top[-1] = (expr);                \
        break;                           \
    }
                VEMO_BINARY(Add, a + b)
                VEMO_BINARY(Sub, a - b)
                VEMO_BINARY(Mul, a * b)
                VEMO_BINARY(Div, a / b)
                VEMO_BINARY(Mod, std::fmod(a, b))
                VEMO_BINARY(Pow, std::pow(a, b))
                VEMO_BINARY(Lt, truth(a < b))
                VEMO_BINARY(Le, truth(a <= b))
                VEMO_BINARY(Gt, truth(a > b))
                VEMO_BINARY(Ge, truth(a >= b))
                VEMO_BINARY(Eq, truth(a == b))
                VEMO_BINARY(Ne, truth(a != b))
                VEMO_BINARY(And, truth(a != 0.0 && b != 0.0))
                VEMO_BINARY(Nand, truth(!(a != 0.0 && b != 0.0)))
                VEMO_BINARY(Or, truth(a != 0.0 || b != 0.0))
                VEMO_BINARY(Nor, truth(!(a != 0.0 || b != 0.0)))
                VEMO_BINARY(Xor, truth((a != 0.0) != (b != 0.0)))
                VEMO_BINARY(Xnor, truth((a != 0.0) == (b != 0.0)))
                VEMO_BINARY(Min, b < a ? b : a)
                VEMO_BINARY(Max, a < b ? b : a)
                VEMO_BINARY(Atan2, std::atan2(a, b))
                VEMO_BINARY(Hypot, std::hypot(a, b))
                VEMO_BINARY(Logn, std::log(a) / std::log(b))
                VEMO_BINARY(Root, std::pow(a, 1.0 / b))
                VEMO_BINARY(Roundn, round_places(a, b))
                VEMO_BINARY(Equal, truth(near_equal(a, b)))
                VEMO_BINARY(Nequal, truth(near_unequal(a, b)))
                VEMO_BINARY(Shl, a * std::pow(2.0, std::trunc(b)))
                VEMO_BINARY(Shr, a * (1.0 / std::pow(2.0, std::trunc(b))))
#undef VEMO_BINARY

#define VEMO_TERNARY(name, expr)         \
    case Op::name: {                     \
        top -= 2;                        \
        const double a = top[-1];        \
        const double b = top[0];         \
        const double c = top[1];         \
        top[-1] = (expr);                \
        break;                           \
    }
                VEMO_TERNARY(Clamp, b < a ? a : (b > c ? c : b))
                VEMO_TERNARY(Iclamp, inverse_clamp(a, b, c))
                VEMO_TERNARY(Inrange, truth(a <= b && b <= c))
#undef VEMO_TERNARY

            case Op::JumpIfFalse:
                if (*--top == 0.0) pc = code + in.operand;
                break;
            case Op::Jump: pc = code + in.operand; break;
            case Op::Return: return top[-1];
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Tokens

enum class Tok : std::uint8_t {
    Number, Name, Plus, Minus, Star, Slash, Percent, Caret, Lt, Le, Gt, Ge, Eq, Ne, Amp, Bar,
    Open, Close, Comma, Question, Colon, Semicolon, End,
};

struct Token {
    Tok kind;
    char bracket = 0;  // Open and Close: the opening bracket of the pair
    double number = 0.0;
    std::string_view name = {};
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\b'; }

// The operator words: a name that is one of them never takes part in an implicit product.
bool is_operator_word(std::string_view name) {
    return name == "and" || name == "nand" || name == "or" || name == "nor" || name == "xor" || name == "xnor" ||
           name == "not";
}

// Splits the lower-cased text into tokens; false on a character or number the language does not know or
// an unterminated block comment. A number or a closing bracket followed by a name (not an operator
// word) or an opening bracket gets a '*' between them.
bool tokenize(std::string_view s, std::vector<Token>& out) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto push = [&](Token token) {
        if (!out.empty() && (out.back().kind == Tok::Number || out.back().kind == Tok::Close) &&
            (token.kind == Tok::Open || (token.kind == Tok::Name && !is_operator_word(token.name)))) {
            out.push_back(Token{Tok::Star});
        }
        out.push_back(token);
    };
    for (;;) {
        // Blanks and comments: // and # to the end of the line, /* ... */.
        for (;;) {
            if (i < n && is_space(s[i])) {
                ++i;
            } else if (i < n && (s[i] == '#' || (s[i] == '/' && i + 1 < n && s[i + 1] == '/'))) {
                while (i < n && s[i] != '\n') ++i;
            } else if (i + 1 < n && s[i] == '/' && s[i + 1] == '*') {
                const std::size_t close = s.find("*/", i + 2);
                if (close == std::string_view::npos) return false;
                i = close + 2;
            } else {
                break;
            }
        }
        if (i == n) {
            out.push_back(Token{Tok::End});
            return true;
        }
        const char c = s[i];
        if (is_digit(c) || c == '.') {
            const std::size_t start = i;
            bool digits = false;
            while (i < n && is_digit(s[i])) ++i, digits = true;
            if (i < n && s[i] == '.') {
                ++i;
                while (i < n && is_digit(s[i])) ++i, digits = true;
            }
            if (!digits) return false;
            if (i < n && s[i] == 'e') {
                std::size_t j = i + 1;
                if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
                if (j == n || !is_digit(s[j])) return false;
                while (j < n && is_digit(s[j])) ++j;
                i = j;
            }
            if (i < n && s[i] == '.') return false;
            const std::string digits_text(s.substr(start, i - start));
            push(Token{Tok::Number, 0, std::strtod(digits_text.c_str(), nullptr)});
            continue;
        }
        if (is_letter(c)) {
            const std::size_t start = i;
            while (i < n && (is_letter(s[i]) || is_digit(s[i]) || s[i] == '_')) ++i;
            push(Token{Tok::Name, 0, 0.0, s.substr(start, i - start)});
            continue;
        }
        const char next = i + 1 < n ? s[i + 1] : '\0';
        Tok kind;
        std::size_t width = 1;
        char bracket = 0;
        switch (c) {
            case '+': kind = Tok::Plus; break;
            case '-': kind = Tok::Minus; break;
            case '*': kind = Tok::Star; break;
            case '/': kind = Tok::Slash; break;
            case '%': kind = Tok::Percent; break;
            case '^': kind = Tok::Caret; break;
            case '&': kind = Tok::Amp; break;
            case '|': kind = Tok::Bar; break;
            case ',': kind = Tok::Comma; break;
            case '?': kind = Tok::Question; break;
            case ':': kind = Tok::Colon; break;
            case ';': kind = Tok::Semicolon; break;
            case '<':
                kind = next == '=' ? Tok::Le : (next == '>' ? Tok::Ne : Tok::Lt);
                width = kind == Tok::Lt ? 1 : 2;
                break;
            case '>':
                kind = next == '=' ? Tok::Ge : Tok::Gt;
                width = kind == Tok::Ge ? 2 : 1;
                break;
            case '=':  // = and == both compare
                kind = Tok::Eq;
                width = next == '=' ? 2 : 1;
                break;
            case '!':
                if (next != '=') return false;
                kind = Tok::Ne;
                width = 2;
                break;
            case '(': case '[': case '{': kind = Tok::Open; bracket = c; break;
            case ')': kind = Tok::Close; bracket = '('; break;
            case ']': kind = Tok::Close; bracket = '['; break;
            case '}': kind = Tok::Close; bracket = '{'; break;
            default: return false;
        }
        push(Token{kind, bracket});
        i += width;
    }
}

// ---------------------------------------------------------------------------------------------------
// Parser and code generation

enum class Arity : std::uint8_t { One, Two, Three, Many };

struct Function {
    std::string_view name = {};
    Arity arity;
    Op op;  // for Many: the operation that combines the arguments left to right
};

constexpr Function functions[] = {
    {"abs", Arity::One, Op::Abs},           {"acos", Arity::One, Op::Acos},
    {"acosh", Arity::One, Op::Acosh},       {"asin", Arity::One, Op::Asin},
    {"asinh", Arity::One, Op::Asinh},       {"atan", Arity::One, Op::Atan},
    {"atanh", Arity::One, Op::Atanh},       {"ceil", Arity::One, Op::Ceil},
    {"cos", Arity::One, Op::Cos},           {"cosh", Arity::One, Op::Cosh},
    {"cot", Arity::One, Op::Cot},           {"csc", Arity::One, Op::Csc},
    {"deg2grad", Arity::One, Op::Deg2grad}, {"deg2rad", Arity::One, Op::Deg2rad},
    {"erf", Arity::One, Op::Erf},           {"erfc", Arity::One, Op::Erfc},
    {"exp", Arity::One, Op::Exp},           {"expm1", Arity::One, Op::Expm1},
    {"floor", Arity::One, Op::Floor},       {"frac", Arity::One, Op::Frac},
    {"grad2deg", Arity::One, Op::Grad2deg}, {"log", Arity::One, Op::Log},
    {"log10", Arity::One, Op::Log10},       {"log1p", Arity::One, Op::Log1p},
    {"log2", Arity::One, Op::Log2},         {"ncdf", Arity::One, Op::Ncdf},
    {"not", Arity::One, Op::Not},           {"rad2deg", Arity::One, Op::Rad2deg},
    {"round", Arity::One, Op::Round},       {"sec", Arity::One, Op::Sec},
    {"sgn", Arity::One, Op::Sgn},           {"sin", Arity::One, Op::Sin},
    {"sinc", Arity::One, Op::Sinc},         {"sinh", Arity::One, Op::Sinh},
    {"sqrt", Arity::One, Op::Sqrt},         {"tan", Arity::One, Op::Tan},
    {"tanh", Arity::One, Op::Tanh},         {"trunc", Arity::One, Op::Trunc},
    {"atan2", Arity::Two, Op::Atan2},       {"equal", Arity::Two, Op::Equal},
    {"hypot", Arity::Two, Op::Hypot},       {"logn", Arity::Two, Op::Logn},
    {"nequal", Arity::Two, Op::Nequal},     {"not_equal", Arity::Two, Op::Nequal},
    {"pow", Arity::Two, Op::Pow},           {"root", Arity::Two, Op::Root},
    {"roundn", Arity::Two, Op::Roundn},     {"shl", Arity::Two, Op::Shl},
    {"shr", Arity::Two, Op::Shr},           {"clamp", Arity::Three, Op::Clamp},
    {"iclamp", Arity::Three, Op::Iclamp},   {"inrange", Arity::Three, Op::Inrange},
    {"avg", Arity::Many, Op::Add},          {"mand", Arity::Many, Op::And},
    {"max", Arity::Many, Op::Max},          {"min", Arity::Many, Op::Min},
    {"mor", Arity::Many, Op::Or},           {"mul", Arity::Many, Op::Mul},
    {"sum", Arity::Many, Op::Add},
};

constexpr std::pair<std::string_view, double> constants[] = {
    {"pi", M_PI},
    {"epsilon", std::numeric_limits<double>::epsilon()},
    {"inf", std::numeric_limits<double>::infinity()},
    {"true", 1.0},
    {"false", 0.0},
};

// The binary operators, from the loosest level to the tightest. An operator word is a name token.
struct BinaryOperator {
    Tok token;
    std::string_view word;
    Op op;
};
constexpr BinaryOperator disjunctions[] = {
    {Tok::Bar, "", Op::Or},          {Tok::Name, "or", Op::Or},     {Tok::Name, "nor", Op::Nor},
    {Tok::Name, "xor", Op::Xor},     {Tok::Name, "xnor", Op::Xnor},
};
constexpr BinaryOperator conjunctions[] = {
    {Tok::Amp, "", Op::And}, {Tok::Name, "and", Op::And}, {Tok::Name, "nand", Op::Nand}};
constexpr BinaryOperator comparisons[] = {
    {Tok::Lt, "", Op::Lt}, {Tok::Le, "", Op::Le}, {Tok::Gt, "", Op::Gt},
    {Tok::Ge, "", Op::Ge}, {Tok::Eq, "", Op::Eq}, {Tok::Ne, "", Op::Ne},
};
constexpr BinaryOperator sums[] = {{Tok::Plus, "", Op::Add}, {Tok::Minus, "", Op::Sub}};
constexpr BinaryOperator products[] = {{Tok::Star, "", Op::Mul}, {Tok::Slash, "", Op::Div}, {Tok::Percent, "", Op::Mod}};
constexpr std::span<const BinaryOperator> binary_levels[] = {disjunctions, conjunctions, comparisons, sums, products};

// Deeper nesting of brackets, signs and powers than this fails to compile instead of exhausting the
// stack of the recursive parser.
constexpr int max_nesting = 400;

class Compiler {
public:
    Compiler(const std::vector<Token>& tokens, std::uint64_t n) : tokens_(tokens), n_(n) {}

    // The whole formula: one expression, optionally closed by ';'.
    bool compile() {
        if (!expression()) return false;
        accept(Tok::Semicolon);
        if (peek().kind != Tok::End) return false;
        code_.push_back(Instruction{Op::Return});
        return true;
    }

    std::vector<Instruction>& code() { return code_; }
    std::size_t max_depth() const { return max_depth_; }

private:
    const Token& peek() const { return tokens_[pos_]; }
    bool accept(Tok kind) {
        if (peek().kind != kind) return false;
        ++pos_;
        return true;
    }
    bool close(char bracket) {
        if (peek().kind != Tok::Close || peek().bracket != bracket) return false;
        ++pos_;
        return true;
    }

    void push_depth() {
        if (++depth_ > max_depth_) max_depth_ = depth_;
    }
    // True when the last k instructions are constants that no jump lands between.
    bool last_constants(std::size_t k) const {
        if (code_.size() < barrier_ + k) return false;
        for (std::size_t i = code_.size() - k; i < code_.size(); ++i) {
            if (code_[i].op != Op::Constant) return false;
        }
        return true;
    }
    // Applies op to the last `count` constants at compilation, with the evaluation machine itself.
    void fold(Op op, std::size_t count) {
        Instruction program[5];
        double stack[3];
        for (std::size_t i = 0; i < count; ++i) program[i] = code_[code_.size() - count + i];
        program[count] = Instruction{op};
        program[count + 1] = Instruction{Op::Return};
        const double value = run(program, nullptr, stack);
        code_.resize(code_.size() - count + 1);
        code_.back().value = value;
    }
    void emit_constant(double value) {
        code_.push_back(Instruction{Op::Constant, 0, value});
        push_depth();
    }
    void emit_operation(Op op, std::size_t operands) {
        if (last_constants(operands)) {
            fold(op, operands);
        } else if (op == Op::Pow && last_constants(1) && code_.back().value == 2.0) {
            code_.back() = Instruction{Op::Square};
        } else {
            code_.push_back(Instruction{op});
        }
        depth_ -= operands - 1;
    }
    std::size_t emit_jump(Op op) {
        code_.push_back(Instruction{op});
        if (op == Op::JumpIfFalse) --depth_;
        barrier_ = code_.size();
        return code_.size() - 1;
    }
    void land(std::size_t jump) {
        code_[jump].operand = static_cast<std::uint32_t>(code_.size());
        barrier_ = code_.size();
    }

    // The two branches after a condition: `first` separator `second`. Only the chosen one runs.
    bool branches(Tok separator) {
        const std::size_t if_false = emit_jump(Op::JumpIfFalse);
        if (!expression() || !accept(separator)) return false;
        const std::size_t to_end = emit_jump(Op::Jump);
        --depth_;  // the second branch starts from the depth the first one started from
        land(if_false);
        if (!expression()) return false;
        land(to_end);
        return true;
    }

    // c ? a : b binds loosest; a and b may hold further conditionals.
    bool expression() {
        if (!binary(0)) return false;
        if (accept(Tok::Question)) return branches(Tok::Colon);
        return true;
    }

    // The binary operators of one level, left-associative, between operands of the next level.
    bool binary(std::size_t level) {
        if (level == std::size(binary_levels)) return signed_operand();
        if (!binary(level + 1)) return false;
        for (;;) {
            const BinaryOperator* match = nullptr;
            for (const BinaryOperator& candidate : binary_levels[level]) {
                if (peek().kind == candidate.token && (candidate.token != Tok::Name || peek().name == candidate.word)) {
                    match = &candidate;
                    break;
                }
            }
            if (match == nullptr) return true;
            ++pos_;
            if (!binary(level + 1)) return false;
            emit_operation(match->op, 2);
        }
    }

    // A sign applies to the power that follows it: -2^2 is -4.
    bool signed_operand() {
        if (++nesting_ > max_nesting) return false;
        bool ok;
        if (accept(Tok::Minus)) {
            ok = signed_operand();
            if (ok) emit_operation(Op::Negate, 1);
        } else if (accept(Tok::Plus)) {
            ok = signed_operand();
        } else {
            ok = power();
        }
        --nesting_;
        return ok;
    }

    // ^ is right-associative and takes a signed exponent: 2^3^2 is 2^9, 2^-1 is 0.5.
    bool power() {
        if (!primary()) return false;
        if (!accept(Tok::Caret)) return true;
        if (!signed_operand()) return false;
        emit_operation(Op::Pow, 2);
        return true;
    }

    bool primary() {
        const Token token = peek();
        ++pos_;
        switch (token.kind) {
            case Tok::Number: emit_constant(token.number); return true;
            case Tok::Open: return expression() && close(token.bracket);
            case Tok::Name: return name(token.name);
            default: return false;
        }
    }

    bool name(std::string_view name) {
        if (name == "t") return variable(n_);
        if (name.size() > 1 && name[0] == 'r' && name[1] != '0') {
            std::uint64_t index = 0;
            const char* end = name.data() + name.size();
            const auto [last, error] = std::from_chars(name.data() + 1, end, index);
            if (error == std::errc() && last == end) return index <= n_ && variable(index - 1);
        }
        for (const auto& [constant, value] : constants) {
            if (name == constant) {
                emit_constant(value);
                return true;
            }
        }
        // Everything else is a function, its arguments in round brackets.
        if (peek().kind != Tok::Open || peek().bracket != '(') return false;
        ++pos_;
        if (name == "if") {
            // if(c, a, b); the statement form if (c) a else b is not part of the language.
            return expression() && accept(Tok::Comma) && branches(Tok::Comma) && close('(');
        }
        for (const Function& f : functions) {
            if (f.name == name) return call(f);
        }
        return false;
    }

    bool variable(std::uint64_t index) {
        code_.push_back(Instruction{Op::Variable, static_cast<std::uint32_t>(index)});
        push_depth();
        return true;
    }

    bool call(const Function& f) {
        const std::size_t fixed = f.arity == Arity::One ? 1 : (f.arity == Arity::Two ? 2 : 3);
        std::size_t count = 0;
        do {
            if (!expression()) return false;
            ++count;
            if (f.arity == Arity::Many && count > 1) emit_operation(f.op, 2);
        } while (accept(Tok::Comma));
        if (!close('(')) return false;
        if (f.arity != Arity::Many) {
            if (count != fixed) return false;
            emit_operation(f.op, fixed);
            return true;
        }
        if (f.name == "avg") {
            emit_constant(static_cast<double>(count));
            emit_operation(Op::Div, 2);
        } else if (count == 1 && f.op == Op::And) {  // mand(x) is the truth of x
            emit_constant(1.0);
            emit_operation(Op::And, 2);
        } else if (count == 1 && f.op == Op::Or) {
            emit_constant(0.0);
            emit_operation(Op::Or, 2);
        }
        return true;
    }

    const std::vector<Token>& tokens_;
    std::uint64_t n_;
    std::size_t pos_ = 0;
    std::vector<Instruction> code_;
    std::size_t depth_ = 0;
    std::size_t max_depth_ = 0;
    std::size_t barrier_ = 0;  // no folding across a jump target or a jump
    int nesting_ = 0;
};

}  // namespace

ExpressionHandle* expression_compile(const char* text, std::size_t length, std::uint64_t n) {
    // Variables are addressed by 32-bit indices (r1 ... rN, then t).
    if (n >= std::numeric_limits<std::uint32_t>::max()) return nullptr;
    try {
        std::string formula(text, length);
        for (char& c : formula) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        std::vector<Token> tokens;
        if (!tokenize(formula, tokens)) return nullptr;
        Compiler compiler(tokens, n);
        if (!compiler.compile()) return nullptr;
        auto* handle = new ExpressionHandle;
        handle->code = std::move(compiler.code());
        handle->values.assign(n + 1, 0.0);
        handle->stack.assign(compiler.max_depth(), 0.0);
        return handle;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

void expression_free(ExpressionHandle* handle) { delete handle; }

double expression_evaluate(ExpressionHandle* handle, const double* coordinates, double t) {
    if (handle == nullptr) return 0.0;
    const std::size_t n = handle->values.size() - 1;
    for (std::size_t i = 0; i < n; ++i) handle->values[i] = coordinates[i];
    handle->values[n] = t;
    return run(handle->code.data(), handle->values.data(), handle->stack.data());
}

double expression_derivative(ExpressionHandle* handle, const double* coordinates, std::uint64_t k, double t) {
    if (handle == nullptr || k > handle->values.size() - 1) return 0.0;
    const std::size_t n = handle->values.size() - 1;
    for (std::size_t i = 0; i < n; ++i) handle->values[i] = coordinates[i];
    handle->values[n] = t;
    double& variable = handle->values[k];  // coordinate k, or t when k = n
    const double v = variable;
    auto at = [&](double x) {
        variable = x;
        return run(handle->code.data(), handle->values.data(), handle->stack.data());
    };
    const double f_p2 = at(v + 2e-8);
    const double f_p1 = at(v + 1e-8);
    const double f_m1 = at(v + -1e-8);
    const double f_m2 = at(v + -2e-8);
    variable = v;
    return (8.0 * (f_p1 - f_m1) - f_p2 + f_m2) / 1.2000000000000002e-7;
}

std::uint64_t expression_variable_count(const ExpressionHandle* handle) {
    return handle == nullptr ? 0 : handle->values.size() - 1;
}

}  // namespace vemo

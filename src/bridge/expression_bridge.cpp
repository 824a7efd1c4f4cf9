#include "bridge/expression_bridge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The formula compiler. The text is split into tokens, the implicit products are inserted and split
// comparison operators joined, then a recursive-descent parser with precedence climbing emits code for
// an accumulator machine: the value being computed lives in a register, the others in the handle's
// slots (t, the constants and temporaries), and the coordinates are read where the caller keeps them.
// Operations whose operands are all constants are computed at compilation by the machine itself, so a
// folded formula gives the same value as an unfolded one. Nothing in the program can write a variable.
// Where the library this language comes from rewrites formulas (0*x to 0, reassociated constants),
// the formula is computed as written.

namespace vemo {

namespace {

// ---------------------------------------------------------------------------------------------------
// The arithmetic of the language

double truth(bool b) { return b ? 1.0 : 0.0; }

// The sign of a zero is kept: abs(-0) is -0.
double absolute(double v) { return v < 0.0 ? -v : v; }

double smaller(double a, double b) { return b < a ? b : a; }
double larger(double a, double b) { return a < b ? b : a; }

// A count taken from a double: truncated toward zero; NaN and values outside the 32-bit range give
// the lowest 32-bit integer, as the processor's conversion does.
int to_count(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT_MIN;
    return static_cast<int>(v);
}

// Halves away from zero: round(0.49999999999999994) is 1 (the sum 0.49999999999999994 + 0.5 rounds up).
double round_half(double v) { return v < 0.0 ? std::ceil(v - 0.5) : std::floor(v + 0.5); }

// v rounded to n decimal places, n floored and limited to 0 ... 16 (NaN and infinite n give 0 places).
double round_places(double v, double n) {
    static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
    int places = to_count(std::floor(n));
    if (places > 16) places = 16;
    if (places < 0) places = 0;
    const double p = powers[places];
    return v < 0.0 ? std::ceil(v * p - 0.5) / p : std::floor(v * p + 0.5) / p;
}

// The n-th root; a negative x has a real root only for an odd integer n.
double root(double x, double n) {
    if (x < 0.0) return n == std::trunc(n) && std::fmod(n, 2.0) != 0.0 ? -std::pow(-x, 1.0 / n) : std::nan("");
    return std::pow(x, 1.0 / n);
}

double shift_left(double x, double n) { return x * std::pow(2.0, static_cast<double>(to_count(n))); }
double shift_right(double x, double n) { return x * (1.0 / std::pow(2.0, static_cast<double>(to_count(n)))); }

double sinc(double v) { return std::fabs(v) >= std::numeric_limits<double>::epsilon() ? std::sin(v) / v : 1.0; }

// equal and not_equal compare relative to the larger magnitude (at least 1) with a tolerance of 1e-10.
bool near(double a, double b) {
    return absolute(a - b) <= larger(1.0, larger(absolute(a), absolute(b))) * 1e-10;
}
bool far(double a, double b) {
    return absolute(a - b) > larger(1.0, larger(absolute(a), absolute(b))) * 1e-10;
}

// x inside (lo, hi) moves to the nearer bound, to lo from the middle; outside it stays.
double inverse_clamp(double lo, double x, double hi) {
    if (x <= lo || x >= hi) return x;
    return 2.0 * x <= hi + lo ? lo : hi;
}

// x^n for an integer n >= 0 by the fixed sequence of products the language uses for integer powers.
double integer_power(double x, std::uint32_t n) {
    switch (n) {
        case 0: return 1.0;
        case 1: return x;
        case 2: return x * x;
        case 3: return x * x * x;
        case 4: { const double x2 = x * x; return x2 * x2; }
        case 5: return integer_power(x, 4) * x;
        case 6: { const double x3 = integer_power(x, 3); return x3 * x3; }
        case 7: return integer_power(x, 6) * x;
        case 8: { const double x4 = integer_power(x, 4); return x4 * x4; }
        case 9: return integer_power(x, 8) * x;
        case 10: { const double x5 = integer_power(x, 5); return x5 * x5; }
        default: {
            double result = 1.0;
            while (n != 0) {
                if (n % 2 == 1) {
                    result *= x;
                    --n;
                }
                x *= x;
                n /= 2;
            }
            return result;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The machine. An operand is the accumulator (A), a slot of the handle (S: t, constants, temporaries)
// or a coordinate where the caller keeps it (V). Every unary function f has the forms A, S and V, the
// scaled ones AM, SM and VM (s[a] * f(acc), s[b] * f(s[a]), s[b] * f(x[a])), and KS, KV, KSM, KVM of
// a scaled argument (f(s[d] * s[a]), f(s[d] * x[a]), s[b] * f(s[d] * s[a]), s[b] * f(s[d] * x[a])): the
// amplitude times a function of a scaled coordinate that potentials are made of; every
// binary operation the forms AS, SA, SS, AV, VA, VS, SV and VV (acc op slot, slot op acc, ...); the
// three-argument functions take their first two arguments from slots or coordinates and the last from
// the accumulator.

#define VEMO_UNARY(X)                                                                                    \
    X(Neg, -a) X(Abs, absolute(a)) X(Acos, std::acos(a)) X(Acosh, std::acosh(a)) X(Asin, std::asin(a))   \
    X(Asinh, std::asinh(a)) X(Atan, std::atan(a)) X(Atanh, std::atanh(a)) X(Ceil, std::ceil(a))          \
    X(Cos, std::cos(a)) X(Cosh, std::cosh(a)) X(Cot, 1.0 / std::tan(a)) X(Csc, 1.0 / std::sin(a))        \
    X(Deg2grad, a * (10.0 / 9.0)) X(Deg2rad, a * 0.017453292519943295769236907684886)                    \
    X(Erf, std::erf(a)) X(Erfc, std::erfc(a)) X(Exp, std::exp(a)) X(Expm1, std::expm1(a))                \
    X(Floor, std::floor(a)) X(Frac, a - std::trunc(a)) X(Grad2deg, a * (9.0 / 10.0)) X(Log, std::log(a)) \
    X(Log10, std::log10(a)) X(Log1p, std::log1p(a)) X(Log2, std::log(a) / M_LN2)                         \
    X(Ncdf, 0.5 * std::erfc(-(a / M_SQRT2))) X(Not, truth(a == 0.0))                                     \
    X(Rad2deg, a * 57.295779513082320876798154814105) X(Round, round_half(a)) X(Sec, 1.0 / std::cos(a))  \
    X(Sgn, a > 0.0 ? 1.0 : (a < 0.0 ? -1.0 : 0.0)) X(Sin, std::sin(a)) X(Sinc, sinc(a))                  \
    X(Sinh, std::sinh(a)) X(Sqrt, std::sqrt(a)) X(Tan, std::tan(a)) X(Tanh, std::tanh(a))                \
    X(Trunc, std::trunc(a)) X(Square, a * a) X(Cube, a * a * a)

#define VEMO_BINARY(X)                                                                                   \
    X(Add, a + b) X(Sub, a - b) X(Mul, a * b) X(Div, a / b) X(Mod, std::fmod(a, b)) X(Pow, std::pow(a, b)) \
    X(Lt, truth(a < b)) X(Le, truth(a <= b)) X(Gt, truth(a > b)) X(Ge, truth(a >= b))                    \
    X(Eq, truth(a == b)) X(Ne, truth(a != b))                                                            \
    X(And, truth(a != 0.0 && b != 0.0)) X(Nand, truth(a == 0.0 || b == 0.0))                             \
    X(Or, truth(a != 0.0 || b != 0.0)) X(Nor, truth(a == 0.0 && b == 0.0))                               \
    X(Xor, truth((a == 0.0) != (b == 0.0))) X(Xnor, truth((a != 0.0) == (b != 0.0)))                     \
    X(Min, smaller(a, b)) X(Max, larger(a, b)) X(Atan2, std::atan2(a, b))                                \
    X(Hypot, std::sqrt(a * a + b * b)) X(Logn, std::log(a) / std::log(b)) X(Root, root(a, b))            \
    X(Roundn, round_places(a, b)) X(Equal, truth(near(a, b))) X(NotEqual, truth(far(a, b)))              \
    X(Shl, shift_left(a, b)) X(Shr, shift_right(a, b))

#define VEMO_TERNARY(X)                                                                                  \
    X(Clamp, b < a ? a : (b > c ? c : b)) X(Iclamp, inverse_clamp(a, b, c))                              \
    X(Inrange, b < a ? 0.0 : (b > c ? 0.0 : 1.0)) X(Select, a != 0.0 ? b : c)

enum class Unary : std::uint8_t {
#define VEMO_NAME(name, expr) name,
    VEMO_UNARY(VEMO_NAME)
};
enum class Binary : std::uint8_t { VEMO_BINARY(VEMO_NAME) };
enum class Ternary : std::uint8_t { VEMO_TERNARY(VEMO_NAME) };
#undef VEMO_NAME

// The operand forms, in the order of the opcodes of each operation.
enum UnaryForm : std::uint32_t {
    OnAcc, OnSlot, OnCoordinate, ScaledAcc, ScaledSlot, ScaledCoordinate,
    OnScaledSlot, OnScaledCoordinate, ScaledOnScaledSlot, ScaledOnScaledCoordinate
};
constexpr std::uint32_t unary_forms = 10;
enum BinaryForm : std::uint32_t {
    AccSlot, SlotAcc, SlotSlot, AccCoordinate, CoordinateAcc, CoordinateSlot, SlotCoordinate, CoordinateCoordinate
};

enum class Op : std::uint32_t {
#define VEMO_UNARY_OP(name, expr) \
    name##A, name##S, name##V, name##AM, name##SM, name##VM, name##KS, name##KV, name##KSM, name##KVM,
#define VEMO_BINARY_OP(name, expr) name##AS, name##SA, name##SS, name##AV, name##VA, name##VS, name##SV, name##VV,
#define VEMO_TERNARY_OP(name, expr) name,
    VEMO_UNARY(VEMO_UNARY_OP) VEMO_BINARY(VEMO_BINARY_OP) VEMO_TERNARY(VEMO_TERNARY_OP)
#undef VEMO_UNARY_OP
#undef VEMO_BINARY_OP
#undef VEMO_TERNARY_OP
    LoadS,       // acc = s[a]
    LoadV,       // acc = x[a]
    PowerA,      // acc = acc^b, b a count
    PowerS,      // acc = s[a]^b
    PowerV,      // acc = x[a]^b
    InvPowerA,   // acc = 1 / acc^b
    InvPowerS,   // acc = 1 / s[a]^b
    InvPowerV,   // acc = 1 / x[a]^b
    JumpIfZero,  // continue a instructions further on when acc is 0
    Jump,        // continue a instructions further on
    Return,      // the result is acc
};

constexpr std::uint32_t unary_count = static_cast<std::uint32_t>(Unary::Cube) + 1;
constexpr std::uint32_t binary_count = static_cast<std::uint32_t>(Binary::Shr) + 1;

constexpr Op unary_op(Unary u, UnaryForm form) { return Op(unary_forms * static_cast<std::uint32_t>(u) + form); }
constexpr Op binary_op(Binary b, BinaryForm form) {
    return Op(unary_forms * unary_count + 8 * static_cast<std::uint32_t>(b) + form);
}
constexpr Op ternary_op(Ternary t) {
    return Op(unary_forms * unary_count + 8 * binary_count + static_cast<std::uint32_t>(t));
}

// An argument of a three-argument function: a slot, or a coordinate when this bit is set.
constexpr std::uint32_t coordinate_bit = 0x80000000u;

// The forms that do not read the accumulator first store it in slot c (a slot nothing reads when no
// value is to be kept): that keeps a value still needed when a new sub-expression starts. d is the
// factor's slot of a scaled argument.
struct Instruction {
    Op op;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 0;
    std::uint32_t d = 0;
};

// An instruction as it runs: the address of its operation's code in place of the operation.
struct Step {
    const void* code;
    std::uint32_t a, b, c, d;
};

std::atomic<const void* const*> operation_code{nullptr};

// Runs a program on the slots s and the coordinates x. Each step jumps straight to the next one's code
// (labels as values, a GCC and Clang extension), which keeps the branch prediction per instruction.
// Without a program it only publishes the code of the operations, in the order of Op.
double run(const Step* pc, double* s, const double* x) {
    static const void* const targets[] = {
#define VEMO_UNARY_TARGET(name, expr) \
    &&L_##name##A, &&L_##name##S, &&L_##name##V, &&L_##name##AM, &&L_##name##SM, &&L_##name##VM,        \
        &&L_##name##KS, &&L_##name##KV, &&L_##name##KSM, &&L_##name##KVM,
#define VEMO_BINARY_TARGET(name, expr)                                                                   \
    &&L_##name##AS, &&L_##name##SA, &&L_##name##SS, &&L_##name##AV, &&L_##name##VA, &&L_##name##VS,      \
        &&L_##name##SV, &&L_##name##VV,
#define VEMO_TERNARY_TARGET(name, expr) &&L_##name,
        VEMO_UNARY(VEMO_UNARY_TARGET) VEMO_BINARY(VEMO_BINARY_TARGET) VEMO_TERNARY(VEMO_TERNARY_TARGET)
#undef VEMO_UNARY_TARGET
#undef VEMO_BINARY_TARGET
#undef VEMO_TERNARY_TARGET
        &&L_LoadS, &&L_LoadV, &&L_PowerA, &&L_PowerS, &&L_PowerV, &&L_InvPowerA, &&L_InvPowerS, &&L_InvPowerV,
        &&L_JumpIfZero, &&L_Jump, &&L_Return,
    };
    double acc = 0.0;
    if (pc == nullptr) {
        operation_code.store(targets, std::memory_order_relaxed);
        return 0.0;
    }
#define VEMO_NEXT goto*(++pc)->code
#define VEMO_CASE(label, store, first, second, expr) \
    label : {                                        \
        store;                                       \
        const double a = (first);                    \
        const double b = (second);                   \
        (void)b;                                     \
        acc = (expr);                                \
        VEMO_NEXT;                                   \
    }
#define VEMO_KEEP s[pc->c] = acc
    goto* pc->code;

#define VEMO_UNARY_CODE(name, expr)                                 \
    VEMO_CASE(L_##name##A, (void)0, acc, 0.0, expr)                 \
    VEMO_CASE(L_##name##S, VEMO_KEEP, s[pc->a], 0.0, expr)          \
    VEMO_CASE(L_##name##V, VEMO_KEEP, x[pc->a], 0.0, expr)          \
    VEMO_CASE(L_##name##AM, (void)0, acc, s[pc->a], b * (expr))     \
    VEMO_CASE(L_##name##SM, VEMO_KEEP, s[pc->a], s[pc->b], b * (expr)) \
    VEMO_CASE(L_##name##VM, VEMO_KEEP, x[pc->a], s[pc->b], b * (expr)) \
    VEMO_CASE(L_##name##KS, VEMO_KEEP, s[pc->d] * s[pc->a], 0.0, expr)           \
    VEMO_CASE(L_##name##KV, VEMO_KEEP, s[pc->d] * x[pc->a], 0.0, expr)           \
    VEMO_CASE(L_##name##KSM, VEMO_KEEP, s[pc->d] * s[pc->a], s[pc->b], b * (expr)) \
    VEMO_CASE(L_##name##KVM, VEMO_KEEP, s[pc->d] * x[pc->a], s[pc->b], b * (expr))
#define VEMO_BINARY_CODE(name, expr)                                \
    VEMO_CASE(L_##name##AS, (void)0, acc, s[pc->a], expr)           \
    VEMO_CASE(L_##name##SA, (void)0, s[pc->a], acc, expr)           \
    VEMO_CASE(L_##name##SS, VEMO_KEEP, s[pc->a], s[pc->b], expr)    \
    VEMO_CASE(L_##name##AV, (void)0, acc, x[pc->a], expr)           \
    VEMO_CASE(L_##name##VA, (void)0, x[pc->a], acc, expr)           \
    VEMO_CASE(L_##name##VS, VEMO_KEEP, x[pc->a], s[pc->b], expr)    \
    VEMO_CASE(L_##name##SV, VEMO_KEEP, s[pc->a], x[pc->b], expr)    \
    VEMO_CASE(L_##name##VV, VEMO_KEEP, x[pc->a], x[pc->b], expr)
#define VEMO_ARGUMENT(k) ((k) & coordinate_bit ? x[(k) & ~coordinate_bit] : s[k])
#define VEMO_TERNARY_CODE(name, expr)                               \
    L_##name : {                                                    \
        const double a = VEMO_ARGUMENT(pc->a);                      \
        const double b = VEMO_ARGUMENT(pc->b);                      \
        const double c = acc;                                       \
        acc = (expr);                                               \
        VEMO_NEXT;                                                  \
    }
    VEMO_UNARY(VEMO_UNARY_CODE)
    VEMO_BINARY(VEMO_BINARY_CODE)
    VEMO_TERNARY(VEMO_TERNARY_CODE)
#undef VEMO_UNARY_CODE
#undef VEMO_BINARY_CODE
#undef VEMO_TERNARY_CODE
#undef VEMO_ARGUMENT

    VEMO_CASE(L_LoadS, VEMO_KEEP, s[pc->a], 0.0, a)
    VEMO_CASE(L_LoadV, VEMO_KEEP, x[pc->a], 0.0, a)
    VEMO_CASE(L_PowerA, (void)0, acc, 0.0, integer_power(a, pc->b))
    VEMO_CASE(L_PowerS, VEMO_KEEP, s[pc->a], 0.0, integer_power(a, pc->b))
    VEMO_CASE(L_PowerV, VEMO_KEEP, x[pc->a], 0.0, integer_power(a, pc->b))
    VEMO_CASE(L_InvPowerA, (void)0, acc, 0.0, 1.0 / integer_power(a, pc->b))
    VEMO_CASE(L_InvPowerS, VEMO_KEEP, s[pc->a], 0.0, 1.0 / integer_power(a, pc->b))
    VEMO_CASE(L_InvPowerV, VEMO_KEEP, x[pc->a], 0.0, 1.0 / integer_power(a, pc->b))
#undef VEMO_CASE
#undef VEMO_KEEP
L_JumpIfZero:
    if (acc == 0.0) {
        pc += pc->a;
        goto* pc->code;
    }
    VEMO_NEXT;
L_Jump:
    pc += pc->a;
    goto* pc->code;
L_Return:
    return acc;
#undef VEMO_NEXT
}

// The program as it runs.
std::vector<Step> link(const std::vector<Instruction>& code) {
    static const void* const* const operations = [] {
        run(nullptr, nullptr, nullptr);
        return operation_code.load(std::memory_order_relaxed);
    }();
    std::vector<Step> steps;
    steps.reserve(code.size());
    for (const Instruction& in : code) {
        steps.push_back(Step{operations[static_cast<std::uint32_t>(in.op)], in.a, in.b, in.c, in.d});
    }
    return steps;
}

// ---------------------------------------------------------------------------------------------------
// Number literals. The digits before and after the point are summed separately in double precision
// and scaled by exact powers of ten; an exponent (and a fraction length) outside -308 ... 308 is no
// number. Decimal literals therefore read as the language reads them, which is not always the nearest
// double: 0.5000000000000000000000000000000000000000 (forty digits) reads as 0.49999999999999989.

const double* powers_of_ten() {
    static const std::array<double, 309> table = [] {
        std::array<double, 309> t{};
        for (int k = 0; k < 309; ++k) {
            const std::string text = "1e" + std::to_string(k);
            std::from_chars(text.data(), text.data() + text.size(), t[static_cast<std::size_t>(k)]);
        }
        return t;
    }();
    return table.data();
}

double scale_by_ten(double d, int exponent) {
    const double* p = powers_of_ten();
    if (exponent >= -307) return exponent > 0 ? d * p[exponent] : d / p[-exponent];
    return d / p[307] / p[-exponent - 307];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a number token (digits, an optional point and fraction, an optional exponent); false
// when it is no number.
bool read_number(std::string_view s, double& value) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    double d = 0.0;
    bool digits = false;
    if (i < n && s[i] != '.') {
        const std::size_t start = i;
        while (i < n && is_digit(s[i])) d = d * 10.0 + (s[i++] - '0');
        digits = i != start;
    }
    if (i < n && s[i] == '.') {
        const std::size_t start = ++i;
        double fraction = 0.0;
        while (i < n && is_digit(s[i])) fraction = fraction * 10.0 + (s[i++] - '0');
        if (i != start) {
            digits = true;
            const std::size_t length = i - start;
            if (length > 308) return false;
            d += scale_by_ten(fraction, -static_cast<int>(length));
        }
    }
    int exponent = 0;
    if (i < n && s[i] == 'e') {
        ++i;
        bool negative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        if (i == n) return false;
        while (i < n && s[i] == '0') ++i;
        if (n - i > 4) return false;
        for (; i < n; ++i) {
            if (!is_digit(s[i])) return false;
            exponent = exponent * 10 + (s[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    if (i != n || !digits || exponent < -308 || exponent > 308) return false;
    value = exponent != 0 ? scale_by_ten(d, exponent) : d;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Tokens

enum class Tok : std::uint8_t {
    Number, Name, Plus, Minus, Star, Slash, Percent, Caret, Lt, Le, Gt, Ge, Eq, Ne, Bang,
    LParen, RParen, LBracket, RBracket, LBrace, RBrace, Comma, Colon, Question, Semicolon, End,
};

struct Token {
    Tok kind;
    std::string_view text = {};  // Name: the lower-case name
    double number = 0.0;
};

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\v' || c == '\f'; }
bool is_operator_char(char c) { return std::strchr("+-*/^<>=,!()[]{}%:?&|;", c) != nullptr && c != '\0'; }
// The characters a comment may hold.
bool is_text_char(char c) {
    return is_space(c) || is_operator_char(c) || is_letter(c) || is_digit(c) || c == '.' || c == '_' || c == '$' ||
           c == '~' || c == '\'';
}
bool is_open(Tok k) { return k == Tok::LParen || k == Tok::LBracket || k == Tok::LBrace; }
bool is_close(Tok k) { return k == Tok::RParen || k == Tok::RBracket || k == Tok::RBrace; }

// Words that never take part in an implicit product.
bool is_reserved(std::string_view w) {
    static constexpr std::string_view words[] = {
        "assert", "break",  "case",   "continue", "const", "default", "false", "for", "if",    "else",  "ilike",
        "in",     "like",   "and",    "nand",     "nor",   "not",     "null",  "or",  "repeat", "return", "shl",
        "shr",    "swap",   "switch", "true",     "until", "var",     "while", "xnor", "xor",   "&",     "|"};
    for (std::string_view r : words) {
        if (w == r) return true;
    }
    return false;
}

// Splits the lower-cased text into tokens; false on a character, number or comment the language does
// not accept, and on the forms it has no use for: assignments, <=>, << and >>, strings, ~ and names
// with a point.
bool scan(std::string_view s, std::vector<Token>& out) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        const char next = i + 1 < n ? s[i + 1] : '\0';
        if (is_space(c)) {
            ++i;
        } else if (c == '#' || (c == '/' && (next == '/' || next == '*'))) {
            const bool block = c == '/' && next == '*';
            i += c == '#' ? 1 : 2;
            for (;;) {
                if (i == n) {
                    if (block) return false;
                    break;
                }
                if (!is_text_char(s[i])) return false;
                if (!block && s[i] == '\n') {
                    ++i;
                    break;
                }
                if (block && s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
                    i += 2;
                    break;
                }
                ++i;
            }
        } else if (is_operator_char(c)) {
            const std::string_view two = s.substr(i, 2);
            if (s.substr(i, 3) == "<=>" || two == ":=" || two == "<<" || two == ">>" || two == "+=" || two == "-=" ||
                two == "*=" || two == "/=" || two == "%=") {
                return false;
            }
            Tok kind;
            std::size_t width = 1;
            switch (c) {
                case '<':
                    kind = next == '=' ? Tok::Le : (next == '>' ? Tok::Ne : Tok::Lt);
                    width = kind == Tok::Lt ? 1 : 2;
                    break;
                case '>':
                    kind = next == '=' ? Tok::Ge : Tok::Gt;
                    width = kind == Tok::Ge ? 2 : 1;
                    break;
                case '=':
                    kind = Tok::Eq;
                    width = next == '=' ? 2 : 1;
                    break;
                case '!':
                    kind = next == '=' ? Tok::Ne : Tok::Bang;
                    width = kind == Tok::Ne ? 2 : 1;
                    break;
                case '+': kind = Tok::Plus; break;
                case '-': kind = Tok::Minus; break;
                case '*': kind = Tok::Star; break;
                case '/': kind = Tok::Slash; break;
                case '%': kind = Tok::Percent; break;
                case '^': kind = Tok::Caret; break;
                case ',': kind = Tok::Comma; break;
                case ':': kind = Tok::Colon; break;
                case '?': kind = Tok::Question; break;
                case ';': kind = Tok::Semicolon; break;
                case '(': kind = Tok::LParen; break;
                case ')': kind = Tok::RParen; break;
                case '[': kind = Tok::LBracket; break;
                case ']': kind = Tok::RBracket; break;
                case '{': kind = Tok::LBrace; break;
                case '}': kind = Tok::RBrace; break;
                default: kind = Tok::Name; break;  // & and | are operator words
            }
            out.push_back(Token{kind, kind == Tok::Name ? s.substr(i, 1) : std::string_view{}});
            i += width;
        } else if (is_letter(c)) {
            const std::size_t start = i;
            while (i < n && (is_letter(s[i]) || is_digit(s[i]) || s[i] == '_' || s[i] == '.')) {
                if (s[i] == '.') return false;
                ++i;
            }
            out.push_back(Token{Tok::Name, s.substr(start, i - start)});
        } else if (is_digit(c) || (c == '.' && is_digit(next))) {
            // Digits and points, then an exponent: e, an optional sign and digits.
            const std::size_t start = i;
            bool point = false, exponent = false, exponent_digits = false, exponent_sign = false;
            while (i < n) {
                const char d = s[i];
                if (d == '.') {
                    if (point) return false;
                    point = true;
                } else if (d == 'e') {
                    const char after = i + 1 < n ? s[i + 1] : '\0';
                    if (!(after == '+' || after == '-' || is_digit(after))) return false;
                    exponent = true;
                } else if (exponent && (d == '+' || d == '-') && !exponent_digits) {
                    if (exponent_sign) return false;
                    exponent_sign = true;
                } else if (exponent && is_digit(d)) {
                    exponent_digits = true;
                } else if (!is_digit(d)) {
                    break;
                }
                ++i;
            }
            Token token{Tok::Number, s.substr(start, i - start)};
            if (!read_number(token.text, token.number)) return false;
            out.push_back(token);
        } else if (c == '$') {
            // A special function $f00 ... $f99 (the whole call is at least 11 characters long).
            if (n - i < 11 || next != 'f' || !is_digit(s[i + 2]) || !is_digit(s[i + 3])) return false;
            out.push_back(Token{Tok::Name, s.substr(i, 4)});
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Inserts the implicit products: between a number and a name or an opening bracket, a name and a
// number, a closing bracket and a number or a name, and two names, unless a name is a reserved word.
std::vector<Token> insert_products(const std::vector<Token>& in) {
    std::vector<Token> out;
    out.reserve(in.size() * 2);
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (i > 0) {
            const Token& a = in[i - 1];
            const Token& b = in[i];
            const bool a_name = a.kind == Tok::Name && !is_reserved(a.text) && a.text[0] != '$';
            const bool b_name = b.kind == Tok::Name && !is_reserved(b.text);
            const bool blocked = (a.kind == Tok::Name && !a_name) || (b.kind == Tok::Name && !b_name);
            const bool product = (a.kind == Tok::Number && (b_name || is_open(b.kind))) ||
                                 (a_name && (b.kind == Tok::Number || b_name)) ||
                                 (is_close(a.kind) && (b.kind == Tok::Number || b_name));
            if (product && !blocked) out.push_back(Token{Tok::Star});
        }
        out.push_back(in[i]);
    }
    return out;
}

// Joins operators written with a blank inside (< =, > =, = =, ! =, < >) and merges adjacent signs
// (+ - and - + into -, - - into +), each pair once from the left.
std::vector<Token> join_operators(const std::vector<Token>& in) {
    std::vector<Token> out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        if (i + 1 < in.size()) {
            const Tok a = in[i].kind, b = in[i + 1].kind;
            Tok joined = Tok::End;
            if (b == Tok::Eq && a == Tok::Lt) joined = Tok::Le;
            else if (b == Tok::Eq && a == Tok::Gt) joined = Tok::Ge;
            else if (b == Tok::Eq && a == Tok::Eq) joined = Tok::Eq;
            else if (b == Tok::Eq && a == Tok::Bang) joined = Tok::Ne;
            else if (a == Tok::Lt && b == Tok::Gt) joined = Tok::Ne;
            else if ((a == Tok::Plus && b == Tok::Minus) || (a == Tok::Minus && b == Tok::Plus)) joined = Tok::Minus;
            else if (a == Tok::Minus && b == Tok::Minus) joined = Tok::Plus;
            else if (b == Tok::Eq && (a == Tok::Plus || a == Tok::Minus || a == Tok::Star || a == Tok::Slash ||
                                      a == Tok::Percent || a == Tok::Colon)) {
                return {};  // an assignment
            } else if (a == Tok::Le && b == Tok::Gt) {
                return {};  // <=>
            }
            if (joined != Tok::End) {
                out.push_back(Token{joined});
                i += 2;
                continue;
            }
        }
        out.push_back(in[i++]);
    }
    return out;
}

// The checks on the whole token sequence: brackets match, and no pair or triple of tokens that can
// never stand next to each other (two numbers, an operator before a binary operator, + + + and the
// like) occurs.
bool tokens_fit(const std::vector<Token>& t) {
    auto in = [](Tok k, std::initializer_list<Tok> set) {
        for (Tok s : set) {
            if (k == s) return true;
        }
        return false;
    };
    std::vector<Tok> open;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Tok a = t[i].kind;
        if (a == Tok::Bang) return false;
        if (is_open(a)) open.push_back(a);
        if (is_close(a)) {
            const Tok expected = a == Tok::RParen ? Tok::LParen : (a == Tok::RBracket ? Tok::LBracket : Tok::LBrace);
            if (open.empty() || open.back() != expected) return false;
            open.pop_back();
        }
        if (i + 1 < t.size()) {
            const Tok b = t[i + 1].kind;
            bool bad;
            if (is_close(a)) {
                bad = false;
            } else if (is_open(a)) {
                bad = !(is_close(b) || is_open(b) ||
                        in(b, {Tok::Number, Tok::Name, Tok::Plus, Tok::Minus, Tok::Colon, Tok::Question}));
            } else if (is_close(b)) {
                bad = !in(a, {Tok::Number, Tok::Name, Tok::Semicolon, Tok::Colon, Tok::Question});
            } else if (a == Tok::Number && b == Tok::Number) {
                bad = true;
            } else {
                // Nothing but a sign or an operand may follow an operator, a comma or a colon.
                auto binary = [&](Tok k) {
                    return in(k, {Tok::Lt, Tok::Le, Tok::Gt, Tok::Ge, Tok::Eq, Tok::Ne, Tok::Comma, Tok::Slash,
                                  Tok::Star, Tok::Percent, Tok::Caret, Tok::Colon});
                };
                bad = (binary(a) || in(a, {Tok::Plus, Tok::Minus, Tok::Question})) && binary(b);
            }
            if (bad) return false;
        }
        if (i + 2 < t.size() && in(a, {Tok::Plus, Tok::Minus})) {
            const Tok b = t[i + 1].kind, c = t[i + 2].kind;
            if (in(b, {Tok::Plus, Tok::Minus}) && c == a) return false;  // + + +, - - -, + - +, - + -
        }
    }
    return open.empty();
}

// ---------------------------------------------------------------------------------------------------
// Functions

enum class Kind : std::uint8_t { Unary, Binary, Ternary };

struct Function {
    std::string_view name;
    Kind kind;
    std::uint8_t op;
};

constexpr Function functions[] = {
#define VEMO_U(text, name) {text, Kind::Unary, static_cast<std::uint8_t>(Unary::name)},
#define VEMO_B(text, name) {text, Kind::Binary, static_cast<std::uint8_t>(Binary::name)},
#define VEMO_T(text, name) {text, Kind::Ternary, static_cast<std::uint8_t>(Ternary::name)},
    VEMO_U("abs", Abs) VEMO_U("acos", Acos) VEMO_U("acosh", Acosh) VEMO_U("asin", Asin) VEMO_U("asinh", Asinh)
    VEMO_U("atan", Atan) VEMO_U("atanh", Atanh) VEMO_U("ceil", Ceil) VEMO_U("cos", Cos) VEMO_U("cosh", Cosh)
    VEMO_U("cot", Cot) VEMO_U("csc", Csc) VEMO_U("deg2grad", Deg2grad) VEMO_U("deg2rad", Deg2rad)
    VEMO_U("erf", Erf) VEMO_U("erfc", Erfc) VEMO_U("exp", Exp) VEMO_U("expm1", Expm1) VEMO_U("floor", Floor)
    VEMO_U("frac", Frac) VEMO_U("grad2deg", Grad2deg) VEMO_U("log", Log) VEMO_U("log10", Log10)
    VEMO_U("log1p", Log1p) VEMO_U("log2", Log2) VEMO_U("ncdf", Ncdf) VEMO_U("not", Not) VEMO_U("rad2deg", Rad2deg)
    VEMO_U("round", Round) VEMO_U("sec", Sec) VEMO_U("sgn", Sgn) VEMO_U("sin", Sin) VEMO_U("sinc", Sinc)
    VEMO_U("sinh", Sinh) VEMO_U("sqrt", Sqrt) VEMO_U("tan", Tan) VEMO_U("tanh", Tanh) VEMO_U("trunc", Trunc)
    VEMO_B("atan2", Atan2) VEMO_B("equal", Equal) VEMO_B("hypot", Hypot) VEMO_B("logn", Logn) VEMO_B("mod", Mod)
    VEMO_B("not_equal", NotEqual) VEMO_B("pow", Pow) VEMO_B("root", Root) VEMO_B("roundn", Roundn)
    VEMO_B("shl", Shl) VEMO_B("shr", Shr)
    VEMO_T("clamp", Clamp) VEMO_T("iclamp", Iclamp) VEMO_T("inrange", Inrange)
#undef VEMO_U
#undef VEMO_B
#undef VEMO_T
};

// The special functions $f00 ... $f99 as postfix recipes over their arguments x y z w (taken in that
// order): + - * / and the comparisons < { (<=) > } (>=), & (and) | (or), = (equal), 2 ... 9 (integer
// power), L log, G log10, S sin, C cos, ? (x ? y : z with all three evaluated).
constexpr std::string_view special_functions[100] = {
    "xy+z/", "xy+z*", "xy+z-", "xy+z+", "xy-z+", "xy-z/", "xy-z*", "xy*z+", "xy*z-", "xy*z/",      // 00
    "xy*z*", "xy/z+", "xy/z-", "xy/z/", "xy/z*", "xyz+/", "xyz-/", "xyz*/", "xyz//", "xyz+*",      // 10
    "xyz-*", "xyz**", "xyz/*", "xyz+-", "xyz--", "xyz/-", "xyz*-", "xyz*+", "xyz/+", "xyz++",      // 20
    "xyz-+", "xy2*z+", "xy3*z+", "xy4*z+", "xy5*z+", "xy6*z+", "xy7*z+", "xy8*z+", "xy9*z+",       // 30
    "xyL*z+", "xyL*z-", "xyG*z+", "xyG*z-", "xyS*z+", "xyS*z-", "xyC*z+", "xyC*z-", "xyz?",        // 39
    "xyz+w/+", "xyz+w*+", "xyz-w/+", "xyz-w*+", "xyz*w/+", "xyz*w*+", "xyz/w++", "xyz/w/+",        // 48
    "xyz/w*+", "xyz+w/-", "xyz+w*-", "xyz-w/-", "xyz-w*-", "xyz*w/-", "xyz*w*-", "xyz/w/-",        // 56
    "xyz/w*-", "xy+z*w-", "xy-z*w-", "xy*z*w-", "xy/z*w-", "xy+z/w-", "xy-z/w-", "xy*z/w-",        // 64
    "xy/z/w-", "xy*zw*+", "xy*zw*-", "xy*zw/+", "xy*zw/-", "xy/zw/+", "xy/zw/-", "xy/zw*-",        // 72
    "xyzw*+/", "xyzw*-/", "xyzw*+*", "xyzw*-*",                                                    // 80
    "xy2*zw2*+", "xy3*zw3*+", "xy4*zw4*+", "xy5*zw5*+", "xy6*zw6*+", "xy7*zw7*+", "xy8*zw8*+",     // 84
    "xy9*zw9*+", "xy&zw?", "xy|zw?", "xy<zw?", "xy{zw?", "xy>zw?", "xy}zw?", "xy=zw?", "xyS*zwC*+", // 91
};

// ---------------------------------------------------------------------------------------------------
// Parser and code generation

// Deeper nesting of brackets, signs, powers, conditionals and function arguments than this fails to
// compile instead of exhausting the stack of the recursive parser.
constexpr int max_nesting = 400;

// Where a value of the expression being compiled is: a constant known at compilation, a slot, a
// coordinate (slot is its index), or the accumulator (at most one value at a time).
struct Value {
    enum Where : std::uint8_t { Constant, Slot, Coordinate, Acc } where;
    std::uint32_t slot = 0;
    double constant = 0.0;
};

// The slots of a handle: t, one that stores go to when nothing is kept, then constants and temporaries.
constexpr std::uint32_t time_slot = 0;
constexpr std::uint32_t scratch_slot = 1;

class Compiler {
public:
    Compiler(const std::vector<Token>& tokens, std::uint64_t n) : tokens_(tokens), n_(n) {
        slots_.assign(2, 0.0);
        temporary_.assign(2, false);
    }

    // The whole formula: one expression, optionally closed by ';'.
    bool compile() {
        if (!expression(0)) return false;
        if (current().kind == Tok::Semicolon) advance();
        if (current().kind != Tok::End) return false;
        to_acc(pop());
        emit(Op::Return);
        // A jump to the end returns at once.
        for (std::size_t i = 0; i < code_.size(); ++i) {
            if (code_[i].op == Op::Jump && code_[i + code_[i].a].op == Op::Return) code_[i].op = Op::Return;
        }
        return true;
    }

    std::vector<Instruction>& code() { return code_; }
    std::vector<double>& slots() { return slots_; }

private:
    // ---- Tokens: a product the parser implies (after a variable or a bracket, before a bracket) is
    // a '*' standing before the current token.
    const Token& current() const { return implied_product_ ? star_ : tokens_[pos_]; }
    void advance() {
        if (implied_product_) implied_product_ = false;
        else ++pos_;
    }
    bool expect(Tok kind) {
        if (current().kind != kind) return false;
        advance();
        return true;
    }
    void imply_product_before_bracket() {
        if (is_open(current().kind)) implied_product_ = true;
    }

    // ---- Values and code
    void push(Value v) {
        if (v.where == Value::Acc) acc_index_ = static_cast<std::ptrdiff_t>(stack_.size());
        stack_.push_back(v);
    }
    void push_constant(double c) { push(Value{Value::Constant, 0, c}); }
    void push_acc() { push(Value{Value::Acc}); }
    Value pop() {
        const Value v = stack_.back();
        stack_.pop_back();
        if (v.where == Value::Acc) acc_index_ = -1;
        return v;
    }
    std::size_t emit(Op op, std::uint32_t a = 0, std::uint32_t b = 0) {
        code_.push_back(Instruction{op, a, b, spilled_to_, 0});
        spilled_to_ = scratch_slot;
        return code_.size() - 1;
    }
    std::uint32_t constant_slot(double c) {
        std::uint64_t bits;
        std::memcpy(&bits, &c, sizeof bits);
        const auto [it, added] = constants_.try_emplace(bits, static_cast<std::uint32_t>(slots_.size()));
        if (added) {
            slots_.push_back(c);
            temporary_.push_back(false);
        }
        return it->second;
    }
    std::uint32_t slot_of(const Value& v) { return v.where == Value::Constant ? constant_slot(v.constant) : v.slot; }
    std::uint32_t new_temporary() {
        if (!free_temporaries_.empty()) {
            const std::uint32_t t = free_temporaries_.back();
            free_temporaries_.pop_back();
            return t;
        }
        slots_.push_back(0.0);
        temporary_.push_back(true);
        return static_cast<std::uint32_t>(slots_.size() - 1);
    }
    void release(const Value& v) {
        if (v.where == Value::Slot && temporary_[v.slot]) free_temporaries_.push_back(v.slot);
    }
    // Moves the value held in the accumulator, if any, to a temporary before the accumulator is written:
    // the next instruction (one that does not read the accumulator) stores it first.
    void spill() {
        if (acc_index_ < 0) return;
        stack_[static_cast<std::size_t>(acc_index_)] = Value{Value::Slot, store_accumulator()};
        acc_index_ = -1;
    }
    std::uint32_t store_accumulator() {
        spilled_to_ = new_temporary();
        return spilled_to_;
    }
    void to_acc(const Value& v) {
        if (v.where == Value::Acc) return;
        spill();
        if (v.where == Value::Coordinate) emit(Op::LoadV, v.slot);
        else emit(Op::LoadS, slot_of(v));
        release(v);
    }

    // Computes an operation on constants with the machine itself.
    static double fold(Op op, std::initializer_list<double> arguments) {
        double s[4] = {};  // the arguments, then the slot for stores
        std::size_t k = 0;
        for (double a : arguments) s[k++] = a;
        std::vector<Instruction> program;
        if (k == 3) program.push_back(Instruction{Op::LoadS, 2, 0, 3});
        program.push_back(Instruction{op, 0, 1, 3});
        program.push_back(Instruction{Op::Return});
        return run(link(program).data(), s, nullptr);
    }

    void unary(Unary u) {
        const Value a = pop();
        if (a.where == Value::Constant) {
            push_constant(fold(unary_op(u, OnSlot), {a.constant}));
            return;
        }
        if (a.where == Value::Acc) {
            if (!scaled_argument(u)) emit(unary_op(u, OnAcc));
        } else {
            spill();
            emit(unary_op(u, a.where == Value::Coordinate ? OnCoordinate : OnSlot), a.slot);
            release(a);
        }
        push_acc();
    }

    // f(k * x) right after the product k * x of a slot and a coordinate or slot: one instruction.
    bool scaled_argument(Unary u) {
        if (code_.size() <= barrier_) return false;
        Instruction& last = code_.back();
        UnaryForm form;
        std::uint32_t k, operand;
        if (last.op == binary_op(Binary::Mul, SlotCoordinate)) {
            form = OnScaledCoordinate, k = last.a, operand = last.b;
        } else if (last.op == binary_op(Binary::Mul, CoordinateSlot)) {
            form = OnScaledCoordinate, k = last.b, operand = last.a;
        } else if (last.op == binary_op(Binary::Mul, SlotSlot)) {
            form = OnScaledSlot, k = last.a, operand = last.b;
        } else {
            return false;
        }
        last = Instruction{unary_op(u, form), operand, 0, last.c, k};
        return true;
    }

    void binary(Binary op) {
        const Value b = pop();
        const Value a = pop();
        if (a.where == Value::Constant && b.where == Value::Constant) {
            push_constant(fold(binary_op(op, SlotSlot), {a.constant, b.constant}));
            return;
        }
        // x^c for an integer constant c with |c| <= 60 is a product of factors x (1 / the product for c < 0).
        if (op == Binary::Pow && b.where == Value::Constant && std::fabs(b.constant) <= 60.0 &&
            std::fmod(b.constant, 1.0) == 0.0) {
            push(a);
            power(static_cast<std::uint32_t>(std::fabs(b.constant)), b.constant < 0.0);
            return;
        }
        const bool va = a.where == Value::Coordinate, vb = b.where == Value::Coordinate;
        // c * f(x) (or f(x) * c) right after f: one instruction.
        const bool scale = a.where == Value::Acc ? !vb : (b.where == Value::Acc && !va);
        if (op == Binary::Mul && scale && code_.size() > barrier_) {
            Instruction& last = code_.back();
            const auto index = static_cast<std::uint32_t>(last.op);
            const std::uint32_t form = index % unary_forms;
            const bool plain = form < ScaledAcc, plain_scaled_argument = form == OnScaledSlot || form == OnScaledCoordinate;
            if (index < unary_forms * unary_count && (plain || plain_scaled_argument)) {
                last.op = Op(index - form + (plain ? form + ScaledAcc : form + 2));
                (form == OnAcc ? last.a : last.b) = slot_of(a.where == Value::Acc ? b : a);
                release(a);
                release(b);
                push_acc();
                return;
            }
        }
        if (a.where == Value::Acc) {
            emit(binary_op(op, vb ? AccCoordinate : AccSlot), slot_of(b));
        } else if (b.where == Value::Acc) {
            emit(binary_op(op, va ? CoordinateAcc : SlotAcc), slot_of(a));
        } else {
            spill();
            const BinaryForm form =
                va ? (vb ? CoordinateCoordinate : CoordinateSlot) : (vb ? SlotCoordinate : SlotSlot);
            emit(binary_op(op, form), slot_of(a), slot_of(b));
        }
        release(a);
        release(b);
        push_acc();
    }

    // The value on top raised to an integer power by a fixed sequence of products, or its inverse.
    void power(std::uint32_t count, bool inverse) {
        const Value a = pop();
        if (count == 0) {
            release(a);
            push_constant(1.0);
        } else if (a.where == Value::Constant) {
            const double p = integer_power(a.constant, count);
            push_constant(inverse ? 1.0 / p : p);
        } else if (!inverse && (count == 2 || count == 3)) {
            push(a);
            unary(count == 2 ? Unary::Square : Unary::Cube);
        } else if (a.where == Value::Acc) {
            emit(inverse ? Op::InvPowerA : Op::PowerA, 0, count);
            push_acc();
        } else {
            spill();
            if (a.where == Value::Coordinate) emit(inverse ? Op::InvPowerV : Op::PowerV, a.slot, count);
            else emit(inverse ? Op::InvPowerS : Op::PowerS, a.slot, count);
            release(a);
            push_acc();
        }
    }

    void ternary(Ternary op) {
        Value c = pop();
        Value b = pop();
        Value a = pop();
        if (a.where == Value::Constant && b.where == Value::Constant && c.where == Value::Constant) {
            push_constant(fold(ternary_op(op), {a.constant, b.constant, c.constant}));
            return;
        }
        // The first two arguments are read from slots, the last from the accumulator.
        for (Value* v : {&a, &b}) {
            if (v->where == Value::Acc) *v = Value{Value::Slot, store_accumulator()};
        }
        auto argument = [&](const Value& v) {
            return v.where == Value::Coordinate ? v.slot | coordinate_bit : slot_of(v);
        };
        const std::uint32_t sa = argument(a), sb = argument(b);
        to_acc(c);
        emit(ternary_op(op), sa, sb);
        release(a);
        release(b);
        push_acc();
    }

    // ---- Grammar. expression(level) parses operators of at least the given binding level; the
    // levels from the loosest: or nor xor xnor | (1), and nand & (3), comparisons (5), + - (7),
    // * / % (10), ^ (12, right-associative). A sign takes a power (level 11), so -2^2 is -4.
    struct Operator {
        Tok token;
        std::string_view word;  // for an operator word
        int left;               // the level it binds at
        int right;              // the least level of its right operand
        Binary op;
    };
    static constexpr Operator operators[] = {
        {Tok::Lt, "", 5, 6, Binary::Lt},       {Tok::Le, "", 5, 6, Binary::Le},
        {Tok::Gt, "", 5, 6, Binary::Gt},       {Tok::Ge, "", 5, 6, Binary::Ge},
        {Tok::Eq, "", 5, 6, Binary::Eq},       {Tok::Ne, "", 5, 6, Binary::Ne},
        {Tok::Plus, "", 7, 8, Binary::Add},    {Tok::Minus, "", 7, 8, Binary::Sub},
        {Tok::Star, "", 10, 11, Binary::Mul},  {Tok::Slash, "", 10, 11, Binary::Div},
        {Tok::Percent, "", 10, 11, Binary::Mod}, {Tok::Caret, "", 12, 12, Binary::Pow},
        {Tok::Name, "and", 3, 4, Binary::And}, {Tok::Name, "&", 3, 4, Binary::And},
        {Tok::Name, "nand", 3, 4, Binary::Nand}, {Tok::Name, "or", 1, 2, Binary::Or},
        {Tok::Name, "|", 1, 2, Binary::Or},    {Tok::Name, "nor", 1, 2, Binary::Nor},
        {Tok::Name, "xor", 1, 2, Binary::Xor}, {Tok::Name, "xnor", 1, 2, Binary::Xnor},
    };
    static const Operator* binary_operator(const Token& t) {
        for (const Operator& o : operators) {
            if (o.token == t.kind && (t.kind != Tok::Name || o.word == t.text)) return &o;
        }
        return nullptr;
    }

    bool expression(int level) {
        struct Nesting {
            int& depth;
            explicit Nesting(int& d) : depth(++d) {}
            ~Nesting() { --depth; }
        } nesting(depth_);
        if (depth_ > max_nesting) return false;
        if (!branch(level)) return false;
        for (;;) {
            const Operator* o = binary_operator(current());
            if (o == nullptr || o->left < level) return true;
            advance();
            if (!expression(o->right)) return false;
            binary(o->op);
            // c ? a : b binds loosest: its condition is everything before the '?'.
            if (level == 0 && current().kind == Tok::Question) {
                advance();
                if (!conditional(Tok::Colon)) return false;
            }
        }
    }

    bool branch(int level) {
        const Token token = current();
        switch (token.kind) {
            case Tok::Number:
                push_constant(token.number);
                advance();
                break;
            case Tok::Name:
                if (!symbol(token.text)) return false;
                break;
            case Tok::LParen:
            case Tok::LBracket:
            case Tok::LBrace: {
                const Tok close = token.kind == Tok::LParen ? Tok::RParen
                                  : token.kind == Tok::LBracket ? Tok::RBracket : Tok::RBrace;
                advance();
                if (!expression(0) || !expect(close)) return false;
                imply_product_before_bracket();  // (a)(b) is (a)*(b)
                break;
            }
            case Tok::Minus:
                advance();
                if (!expression(11)) return false;
                unary(Unary::Neg);
                break;
            case Tok::Plus:
                advance();
                if (!expression(13)) return false;
                break;
            default: return false;
        }
        if (level == 0 && current().kind == Tok::Question) {
            advance();
            return conditional(Tok::Colon);
        }
        return true;
    }

    // The two branches after a condition on top of the stack: `first` separator `second`. Only the
    // chosen one runs; a constant condition keeps only the chosen branch's code.
    bool conditional(Tok separator) {
        const Value condition = pop();
        if (condition.where == Value::Constant) {
            const bool first = condition.constant != 0.0;
            if (!(first ? expression(0) : discarded_expression())) return false;
            if (!expect(separator)) return false;
            return first ? discarded_expression() : expression(0);
        }
        to_acc(condition);
        const std::size_t if_false = emit(Op::JumpIfZero);
        if (!expression(0)) return false;
        to_acc(pop());
        const std::size_t to_end = emit(Op::Jump);
        code_[if_false].a = static_cast<std::uint32_t>(code_.size() - if_false);
        barrier_ = code_.size();
        if (!expect(separator) || !expression(0)) return false;
        to_acc(pop());
        code_[to_end].a = static_cast<std::uint32_t>(code_.size() - to_end);
        barrier_ = code_.size();
        push_acc();
        return true;
    }

    // Parses an expression (so that it must be well-formed) and drops its code.
    bool discarded_expression() {
        const std::size_t code_size = code_.size(), stack_size = stack_.size();
        const std::ptrdiff_t acc_index = acc_index_;
        const std::vector<std::uint32_t> free_temporaries = free_temporaries_;
        const std::uint32_t spilled_to = spilled_to_;
        const std::size_t barrier = barrier_;
        const bool ok = expression(0);
        spilled_to_ = spilled_to;
        barrier_ = barrier;
        code_.resize(code_size);
        stack_.resize(stack_size);
        if (acc_index >= 0) stack_[static_cast<std::size_t>(acc_index)] = Value{Value::Acc};
        acc_index_ = acc_index;
        free_temporaries_ = free_temporaries;
        return ok;
    }

    // Arguments in round brackets, separated by commas; count them. At most `most` (0: no limit);
    // `after` runs after each argument.
    template <typename After>
    bool arguments(std::size_t most, std::size_t& count, After after) {
        advance();  // the name
        if (!expect(Tok::LParen) || current().kind == Tok::RParen) return false;
        count = 0;
        for (;;) {
            if (most != 0 && count == most) return false;
            if (!expression(0)) return false;
            ++count;
            after(count);
            if (expect(Tok::RParen)) return true;
            if (!expect(Tok::Comma)) return false;
        }
    }

    bool symbol(std::string_view name) {
        if (name == "t") return variable(Value{Value::Slot, time_slot});
        if (name.size() > 1 && name[0] == 'r' && name[1] != '0') {
            std::uint64_t index = 0;
            const char* end = name.data() + name.size();
            const auto [last, error] = std::from_chars(name.data() + 1, end, index);
            if (error == std::errc() && last == end) {
                return index <= n_ && variable(Value{Value::Coordinate, static_cast<std::uint32_t>(index - 1)});
            }
        }
        if (name == "pi") return constant(M_PI);
        if (name == "epsilon") return constant(1e-10);
        if (name == "inf") return constant(std::numeric_limits<double>::infinity());
        if (name == "if") return if_function();
        if (name[0] == '$') return special_function(static_cast<std::size_t>((name[2] - '0') * 10 + (name[3] - '0')));
        for (const Function& f : functions) {
            if (f.name == name) return call(f);
        }
        if (name == "sum" || name == "mul" || name == "avg" || name == "mand" || name == "mor") {
            return folded_function(name);
        }
        if (name == "min" || name == "max") return extremum(name == "min" ? Binary::Min : Binary::Max);
        return false;
    }

    bool variable(const Value& v) {
        push(v);
        advance();
        imply_product_before_bracket();  // r1(2) is r1*(2)
        return true;
    }
    bool constant(double value) {
        push_constant(value);
        advance();
        imply_product_before_bracket();
        return true;
    }

    bool call(const Function& f) {
        std::size_t count;
        if (!arguments(4, count, [](std::size_t) {})) return false;
        switch (f.kind) {
            case Kind::Unary: if (count != 1) return false; unary(static_cast<Unary>(f.op)); break;
            case Kind::Binary: if (count != 2) return false; binary(static_cast<Binary>(f.op)); break;
            case Kind::Ternary: if (count != 3) return false; ternary(static_cast<Ternary>(f.op)); break;
        }
        return true;
    }

    // sum, mul, avg, mand and mor combine their arguments from the left. Of six or more arguments the
    // sum starts from 0 (so that it is never -0).
    bool folded_function(std::string_view name) {
        const Binary op = name == "mul"    ? Binary::Mul
                          : name == "mand" ? Binary::And
                          : name == "mor"  ? Binary::Or
                                           : Binary::Add;
        std::size_t count;
        if (!arguments(0, count, [&](std::size_t k) { if (k > 1) binary(op); })) return false;
        if (name == "mand" && count == 1) {
            push_constant(1.0);
            binary(Binary::And);
        } else if (name == "mor" && count == 1) {
            push_constant(0.0);
            binary(Binary::Or);
        } else if ((name == "sum" || name == "avg") && count >= 6) {
            push_constant(0.0);
            binary(Binary::Add);
        }
        if (name == "avg" && count > 1) {
            push_constant(static_cast<double>(count));
            binary(Binary::Div);
        }
        return true;
    }

    // min and max of four arguments pair them, (a, b) with (c, d); of five they take the fifth last;
    // otherwise they combine from the left. The pairing shows with NaN: max(0, 0, NaN, 1) is 0.
    bool extremum(Binary op) {
        std::size_t count;
        if (!arguments(0, count, [](std::size_t) {})) return false;
        if (count == 1) return true;
        spill();  // every argument in a slot or a constant, so that they can be taken in any order
        std::vector<Value> v(stack_.end() - static_cast<std::ptrdiff_t>(count), stack_.end());
        stack_.resize(stack_.size() - count);
        auto combine = [&](const Value& a, const Value& b) {
            push(a);
            push(b);
            binary(op);
        };
        if (count == 4 || count == 5) {
            combine(v[0], v[1]);
            combine(v[2], v[3]);
            binary(op);
            if (count == 5) {
                push(v[4]);
                binary(op);
            }
            return true;
        }
        push(v[0]);
        for (std::size_t k = 1; k < count; ++k) {
            push(v[k]);
            binary(op);
        }
        return true;
    }

    // if(c, a, b); the statement form if (c) a else b is not part of the language.
    bool if_function() {
        advance();
        if (!expect(Tok::LParen) || !expression(0) || !expect(Tok::Comma)) return false;
        return conditional(Tok::Comma) && expect(Tok::RParen);
    }

    bool special_function(std::size_t id) {
        advance();
        if (!expect(Tok::LParen)) return false;
        bool first = true;
        for (const char step : special_functions[id]) {
            switch (step) {
                case 'x': case 'y': case 'z': case 'w':
                    if (!first && !expect(Tok::Comma)) return false;
                    if (!expression(0)) return false;
                    first = false;
                    break;
                case '+': binary(Binary::Add); break;
                case '-': binary(Binary::Sub); break;
                case '*': binary(Binary::Mul); break;
                case '/': binary(Binary::Div); break;
                case '<': binary(Binary::Lt); break;
                case '{': binary(Binary::Le); break;
                case '>': binary(Binary::Gt); break;
                case '}': binary(Binary::Ge); break;
                case '&': binary(Binary::And); break;
                case '|': binary(Binary::Or); break;
                case '=': binary(Binary::Equal); break;
                case 'L': unary(Unary::Log); break;
                case 'G': unary(Unary::Log10); break;
                case 'S': unary(Unary::Sin); break;
                case 'C': unary(Unary::Cos); break;
                case '?': ternary(Ternary::Select); break;
                default: power(static_cast<std::uint32_t>(step - '0'), false); break;  // an integer power
            }
        }
        return expect(Tok::RParen);
    }

    const std::vector<Token>& tokens_;
    std::uint64_t n_;
    std::size_t pos_ = 0;
    bool implied_product_ = false;
    const Token star_{Tok::Star};
    int depth_ = 0;

    std::vector<Instruction> code_;
    std::vector<double> slots_;          // t, the scratch slot, then constants and temporaries
    std::vector<bool> temporary_;        // per slot
    std::vector<std::uint32_t> free_temporaries_;
    std::unordered_map<std::uint64_t, std::uint32_t> constants_;  // by bit pattern
    std::vector<Value> stack_;
    std::ptrdiff_t acc_index_ = -1;  // the stack entry held in the accumulator, if any
    std::size_t barrier_ = 0;        // no instruction before this is merged with a later one (a jump lands here)
    std::uint32_t spilled_to_ = scratch_slot;  // where the next instruction stores the accumulator
};

}  // namespace

struct ExpressionHandle {
    std::vector<Step> code;
    std::vector<double> slots;        // t, constants, temporaries
    std::vector<double> coordinates;  // r1 ... rN as the derivative perturbs them
};

ExpressionHandle* expression_compile(const char* text, std::size_t length, std::uint64_t n) {
    // Slots are addressed by 32-bit indices, coordinates by 31-bit ones.
    if (n >= coordinate_bit) return nullptr;
    try {
        std::string formula(text, length);
        for (char& c : formula) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        std::vector<Token> tokens;
        if (!scan(formula, tokens) || tokens.empty()) return nullptr;
        tokens = join_operators(insert_products(tokens));
        if (tokens.empty()) return nullptr;
        for (Token& t : tokens) {
            if (t.kind == Tok::Name && (t.text == "true" || t.text == "false")) {
                t = Token{Tok::Number, {}, t.text == "true" ? 1.0 : 0.0};
            }
        }
        if (!tokens_fit(tokens)) return nullptr;
        tokens.push_back(Token{Tok::End});
        Compiler compiler(tokens, n);
        if (!compiler.compile()) return nullptr;
        if (compiler.slots().size() >= coordinate_bit) return nullptr;
        auto* handle = new ExpressionHandle;
        handle->code = link(compiler.code());
        handle->slots = std::move(compiler.slots());
        handle->coordinates.assign(static_cast<std::size_t>(n), 0.0);
        return handle;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

void expression_free(ExpressionHandle* handle) { delete handle; }

// The program reads the coordinates where the caller keeps them.
double expression_evaluate(ExpressionHandle* handle, const double* coordinates, double t) {
    if (handle == nullptr) return 0.0;
    handle->slots[time_slot] = t;
    return run(handle->code.data(), handle->slots.data(), coordinates);
}

double expression_derivative(ExpressionHandle* handle, const double* coordinates, std::uint64_t k, double t) {
    const std::size_t n = handle == nullptr ? 0 : handle->coordinates.size();
    if (handle == nullptr || k > n) return 0.0;
    std::copy(coordinates, coordinates + n, handle->coordinates.begin());
    handle->slots[time_slot] = t;
    double& variable = k < n ? handle->coordinates[k] : handle->slots[time_slot];
    const double v = variable;
    auto at = [&](double x) {
        variable = x;
        return run(handle->code.data(), handle->slots.data(), handle->coordinates.data());
    };
    const double f_p2 = at(v + 2e-8);
    const double f_p1 = at(v + 1e-8);
    const double f_m1 = at(v + -1e-8);
    const double f_m2 = at(v + -2e-8);
    variable = v;
    return (8.0 * (f_p1 - f_m1) - f_p2 + f_m2) / 1.2000000000000002e-7;
}

std::uint64_t expression_variable_count(const ExpressionHandle* handle) {
    return handle == nullptr ? 0 : handle->coordinates.size();
}

}  // namespace vemo

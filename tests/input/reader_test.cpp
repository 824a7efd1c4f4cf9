/*
 * Checks the input reader by feeding it JSON text and comparing either the options records it
 * returns or the error it ends in. Small builders wrap option fragments into complete documents,
 * so a test spells out just the keys it is about. Accepted input goes through parse_targets and is
 * unpacked to one record type; rejected input goes through document_error, mostly in tables run by
 * expect_errors. The tests move from the outer document, through the rules for single values, to
 * the keys and defaults of the individual records. They share no mutable state and can run in any
 * order.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "input/parse.h"
#include "input/input_test_support.h"

namespace vemo {
namespace {

using testing::document_error;

// Wraps bare options in one target of the given kind: document("hartree_fock", X) gives {"vemo":
// [{"hartree_fock": {X}}]}. Nothing is escaped or checked, so callers can pass broken JSON on
// purpose.
std::string document(std::string_view kind, std::string_view options) {
    return R"({"vemo": [{")" + std::string(kind) + R"(": {)" + std::string(options) + "}}]}";
}

// A hartree_fock target with its two required keys and `more` after them.
std::string hf_document(std::string_view more) {
    // The comma is added only when something follows it; with an empty `more` it would be left
    // dangling before the closing brace and the document would no longer be valid JSON.
    return document("hartree_fock", R"("system": "m.xyz", "basis": "b.g94")" +
                                        (more.empty() ? std::string() : ", " + std::string(more)));
}

// Reads the document and copies the record out before the temporary target list is destroyed. A
// rejected document throws Failure from here, so the value tables ask document_error first.
// std::get also throws if the target came back as another kind.
HartreeFockOptions hf(std::string_view more = "") {
    return std::get<HartreeFockOptions>(parse_targets(hf_document(more)).at(0));
}

// The required keys of a classical_dynamics target, without outer braces or a trailing comma so
// that `with` can append to them. Appending a key that is already here gives DuplicateField, which
// one test below uses deliberately.
const char* const classical_required =
    R"("initial_conditions": {"position": [1], "momentum": [2], "gamma": [3]},
       "potential": {"harmonic": {}}, "time_step": 0.1, "mass": 2000, "iterations": 10, "trajectories": 5)";
// The quantum counterpart: it has a `grid` where the classical fragment has `trajectories`. Tests
// that need another grid must build the whole options text themselves, because a second `grid` key
// would be a duplicate.
const char* const quantum_required =
    R"("initial_conditions": {"position": [1], "momentum": [2], "gamma": [3]},
       "potential": {"harmonic": {}}, "time_step": 0.1, "mass": 1, "iterations": 10,
       "grid": {"bounds": [[-10, 10]], "npoint": 64})";

// Joins required and extra keys with a comma, or returns the required ones unchanged when `more`
// is empty, so that classical() and quantum() without an argument show the pure defaults.
std::string with(const char* required, std::string_view more) {
    return std::string(required) + (more.empty() ? std::string() : ", " + std::string(more));
}

// Like hf(), this returns a copy and throws if the text is rejected. The extra keys come after the
// required ones, so a bad extra key is met once all required keys have been read.
ClassicalDynamicsOptions classical(std::string_view more = "") {
    return std::get<ClassicalDynamicsOptions>(
        parse_targets(document("classical_dynamics", with(classical_required, more))).at(0));
}

// Starts from the quantum required keys. `more` is a list of top-level keys of the target, not a
// JSON object of its own.
QuantumDynamicsOptions quantum(std::string_view more = "") {
    return std::get<QuantumDynamicsOptions>(
        parse_targets(document("quantum_dynamics", with(quantum_required, more))).at(0));
}

// One row of an error table: a complete document and the outcome of reading it, where Error::None
// means it must be accepted.
struct Case {
    std::string text;
    Error expected;
};

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The document
// text is printed on failure because the rows have no names.
void expect_errors(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(document_error(c.text), c.expected) << c.text;
    }
}

// ---------------------------------------------------------------- the document

TEST(Document, Structure) {
    // A valid options object, spliced in below so that rows with two targets in one object fail
    // for that reason and not for a missing key.
    const std::string hf_options = R"({"system": "a", "basis": "b"})";
    // White space after the closing brace is accepted, while a second value, a comma or a letter
    // there is a SyntaxError. A target object holds exactly one known key: an empty one, a
    // repeated kind and a second kind all give UnexpectedToken. The repeat is therefore not
    // DuplicateField, as it would be for a key inside a record or at the top level.
    expect_errors({
        {R"({"vemo": []})", Error::None},
        {"{\"vemo\": []} \n \r\n\t", Error::None},
        {R"({"\u0076emo": []})", Error::None},
        {R"({"vemo": null})", Error::UnexpectedToken},
        {R"({"vemo": "[]"})", Error::UnexpectedToken},
        {R"({"vemo": {}})", Error::UnexpectedToken},
        {R"({"vemo": tru)", Error::UnexpectedToken},  // decided on the first byte
        {R"({})", Error::MissingField},
        {R"([])", Error::UnexpectedToken},
        {R"("vemo")", Error::UnexpectedToken},
        {R"(12)", Error::UnexpectedToken},
        {R"(null)", Error::UnexpectedToken},
        {R"(x)", Error::SyntaxError},
        {R"({"vemo": []}{})", Error::SyntaxError},
        {R"({"vemo": []},)", Error::SyntaxError},
        {R"({"vemo": []} x)", Error::SyntaxError},
        {R"({"vemo": [], "vemo": []})", Error::DuplicateField},
        {R"({"vemo": [], "Vemo": []})", Error::UnknownField},
        {R"({"other": 1, "vemo": []})", Error::UnknownField},
        {R"({"vemo": [], "other": })", Error::UnknownField},  // the key is judged before its value
        {R"({"vemo": [{}]})", Error::UnexpectedToken},
        {R"({"vemo": [null]})", Error::UnexpectedToken},
        {R"({"vemo": [1]})", Error::UnexpectedToken},
        {R"({"vemo": [{"hartree_fok": {}}]})", Error::UnknownField},
        {R"({"vemo": [{"hartree_fock": null}]})", Error::UnexpectedToken},
        {R"({"vemo": [{"hartree_fock": )" + hf_options + R"(, "hartree_fock": )" + hf_options + "}]}",
         Error::UnexpectedToken},
        {R"({"vemo": [{"hartree_fock": )" + hf_options + R"(, "moller_plesset": {}}]})", Error::UnexpectedToken},
    });
}

TEST(Document, TargetsInFileOrderWithTheirTags) {
    // The six target kinds appear once each, in an order that differs from that of the variant's
    // alternatives, so a reader that sorted the targets or confused two kinds would be caught.
    const auto targets = parse_targets(
        R"({"vemo": [{"moller_plesset": {"hartree_fock": {"system": "a", "basis": "b"}}},
                     {"hartree_fock": {"system": "c", "basis": "d"}},
                     {"classical_dynamics": {)" +
        std::string(classical_required) + R"(}},
                     {"quantum_dynamics": {)" +
        std::string(quantum_required) + R"(}},
                     {"molecular_integrals": {"system": "e", "basis": "f"}},
                     {"configuration_interaction": {"hartree_fock": {"system": "g", "basis": "h"}}}]})");
    // Must stop the test on failure, since the loop and the std::get calls below index into the
    // list.
    ASSERT_EQ(targets.size(), 6u);
    // Variant index expected at each file position. The alternatives run alphabetically by kind,
    // from classical_dynamics at 0 to quantum_dynamics at 5, so moller_plesset, first in the file,
    // has index 4. Reordering the variant's alternatives breaks this row.
    const std::size_t tags[] = {4, 2, 0, 5, 3, 1};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(targets[i].index(), tags[i]) << i;
    EXPECT_EQ(std::get<MollerPlessetOptions>(targets[0]).hartree_fock.system, "a");
    EXPECT_EQ(std::get<HartreeFockOptions>(targets[1]).basis, "d");
}

// Keys are judged as they are met, and a missing key can be known only when the object closes. So
// {"basis": "a", "iterations": -1} ends in Overflow at the -1, although `system` is absent as
// well.
TEST(Document, FirstErrorInReadingOrderWins) {
    expect_errors({
        // a misspelt key early wins over a missing key later
        {document("hartree_fock", R"("sytem": "a")"), Error::UnknownField},
        {document("hartree_fock", R"("basis": "a")"), Error::MissingField},
        {document("hartree_fock", R"("basis": "a", "iterations": -1)"), Error::Overflow},
        // a repeated key is reported before its value is read, even an equal or broken one
        {hf_document(R"("system": "m.xyz")"), Error::DuplicateField},
        {hf_document(R"("system": @)"), Error::DuplicateField},
        {hf_document(R"("diis": 4, "diis": 4)"), Error::DuplicateField},
        // a bad value before a missing key
        {document("hartree_fock", R"("system": 1)"), Error::UnexpectedToken},
        // one bad target rejects the whole file
        {R"({"vemo": [{"hartree_fock": {"system": "a", "basis": "b"}}, {"hartree_fock": {"system": "a"}}]})",
         Error::MissingField},
    });
}

// ---------------------------------------------------------------- value kinds

struct IntegerCase {
    // A raw JSON fragment pasted in as the value, so a JSON string carries its own quotes: 2 and
    // "2" are different cases.
    const char* json;
    // Wide enough for the 64-bit table too; the 32-bit fields are widened when compared.
    std::uint64_t value;  // when expected is None
    Error expected;
};

// Uses `iterations`, a 32-bit unsigned field with maximum 4294967295. Numbers may be written as
// integers, as floats with a whole value, or as strings. The error tells the causes apart:
// InvalidNumber for a fraction, Overflow for a whole value out of range including negatives,
// InvalidCharacter for a malformed string, and UnexpectedToken for another JSON kind.
TEST(ValueKinds, IntegerRules) {
    // Near 2^32 half a binary128 unit is 2^-82, about 2e-25. An excess of 1e-28 over the maximum
    // is therefore lost in rounding and accepted, while one of about 1e-21 survives as a fraction
    // and gives InvalidNumber. Underscores must stand between digits, but may be doubled. The
    // prefix 0x alone does not make a string valid: "0x1E" is read as 30, yet "0x10" is rejected.
    const std::vector<IntegerCase> cases = {
        {"2", 2, Error::None},
        {"2.0", 2, Error::None},
        {R"("2")", 2, Error::None},
        {R"("+2")", 2, Error::None},
        {"1e3", 1000, Error::None},
        {"1E3", 1000, Error::None},
        {"-0", 0, Error::None},
        {"-0.0", 0, Error::None},
        {R"("-0")", 0, Error::None},
        {R"("-000")", 0, Error::None},
        {R"("-0_0")", 0, Error::None},
        {R"("007")", 7, Error::None},
        {R"("1_000")", 1000, Error::None},
        {R"("1__0")", 10, Error::None},
        {"4294967295", 4294967295u, Error::None},
        {"4294967295.0", 4294967295u, Error::None},
        {"4.294967295e9", 4294967295u, Error::None},
        {"1e-5000", 0, Error::None},  // rounds to zero in binary128
        {"-1e-5000", 0, Error::None},
        // within half a binary128 unit of the maximum: the value is taken as that integer
        {"4294967295.0000000000000000000000000001", 4294967295u, Error::None},
        {"0.99999999999999999999999999999999999999", 1, Error::None},
        {R"("1_0.5e1")", 105, Error::None},  // string float forms
        {R"("0x1.8p1")", 3, Error::None},
        {R"("0x1E")", 30, Error::None},
        {"2.5", 0, Error::InvalidNumber},
        {"-2.5", 0, Error::InvalidNumber},
        {"1e-3", 0, Error::InvalidNumber},
        {"4294967295.000000000000000000001", 0, Error::InvalidNumber},
        {"4294967296.5", 0, Error::InvalidNumber},  // fraction before range
        {"-1", 0, Error::Overflow},
        {"-1.0", 0, Error::Overflow},
        {R"("-1")", 0, Error::Overflow},
        {R"("-01x")", 0, Error::Overflow},  // read from left to right
        {"4294967296", 0, Error::Overflow},
        {"4294967296.0", 0, Error::Overflow},
        {"99999999999999999999999", 0, Error::Overflow},
        {"1e10", 0, Error::Overflow},
        {"1e5000", 0, Error::Overflow},
        {"-1e5000", 0, Error::Overflow},
        {R"("2 ")", 0, Error::InvalidCharacter},
        {R"(" 2")", 0, Error::InvalidCharacter},
        {R"("")", 0, Error::InvalidCharacter},
        {R"("+")", 0, Error::InvalidCharacter},
        {R"("-")", 0, Error::InvalidCharacter},
        {R"("_1")", 0, Error::InvalidCharacter},
        {R"("1_")", 0, Error::InvalidCharacter},
        {R"("+_1")", 0, Error::InvalidCharacter},
        {R"("0x10")", 0, Error::InvalidCharacter},
        {R"("two")", 0, Error::InvalidCharacter},
        {R"("1.5.")", 0, Error::InvalidCharacter},
        {R"("1e")", 0, Error::InvalidCharacter},
        {R"("inf.")", 0, Error::InvalidCharacter},
        {"true", 0, Error::UnexpectedToken},
        {"null", 0, Error::UnexpectedToken},
        {"[2]", 0, Error::UnexpectedToken},
        {"{}", 0, Error::UnexpectedToken},
    };
    // Each row is checked twice: the error first, then the value if the row is meant to be
    // accepted.
    for (const auto& c : cases) {
        const std::string text = hf_document(std::string(R"("iterations": )") + c.json);
        EXPECT_EQ(document_error(text), c.expected) << c.json;
        // The second condition keeps hf() from throwing when a row is wrongly rejected. The EXPECT
        // above has recorded that failure already, and an exception here would end the test before
        // the remaining rows ran.
        if (c.expected == Error::None && document_error(text) == Error::None) {
            EXPECT_EQ(hf(std::string(R"("iterations": )") + c.json).iterations, c.value) << c.json;
        }
    }
}

// `radial` is a 64-bit field, so the limit is 2^64 - 1 = 18446744073709551615. A double cannot
// hold that number and would round it to 2^64, which is out of range; the rows with a decimal
// point or exponent therefore fail if the reader goes through double. Just above the limit the
// fraction is again reported before the range.
TEST(ValueKinds, LongIntegerRange) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<IntegerCase> cases = {
        {"18446744073709551615", max, Error::None},
        {"18446744073709551615.0", max, Error::None},
        {"1.8446744073709551615e19", max, Error::None},
        {R"("18_446_744_073_709_551_615")", max, Error::None},
        {"18446744073709551616", 0, Error::Overflow},
        {"18446744073709551616.0", 0, Error::Overflow},
        {"18446744073709551616.5", 0, Error::InvalidNumber},
        {"-5", 0, Error::Overflow},
    };
    for (const auto& c : cases) {
        // The appended braces close `grid` and `dft`, which were opened in the literal; the
        // target's own brace comes from document().
        const std::string field = std::string(R"("dft": {"grid": {"radial": )") + c.json + "}}";
        EXPECT_EQ(document_error(hf_document(field)), c.expected) << c.json;
        // Same guard as in the 32-bit table. Accepting the document also means `dft` was given, so
        // the dereference below has a value.
        if (c.expected == Error::None && document_error(hf_document(field)) == Error::None) {
            EXPECT_EQ(hf(field).dft->grid.radial, c.value) << c.json;
        }
    }
}

// Unlike integers, floats have no range error: 1e400 becomes infinity and 1e-400 becomes zero.
// Strings also allow infinities, NaN, hexadecimal and underscores, but no surrounding blanks.
TEST(ValueKinds, FloatRules) {
    const double inf = std::numeric_limits<double>::infinity();
    struct FloatCase {
        const char* json;
        double value;
        Error expected;
    };
    // The tiny values test correct rounding in the subnormal range, down to the smallest positive
    // double. Hexadecimal strings scale by powers of two: "0X1.8P1" is 1.5 * 2 = 3 and "-0x.8" is
    // -8/16 = -0.5. In "0x1e" the e is a digit, giving 16 + 14 = 30, whereas the decimal "1e" is
    // an exponent without digits and is rejected. An underscore next to a point, as in "1_.5", is
    // an error.
    const std::vector<FloatCase> cases = {
        {"1", 1.0, Error::None},
        {"-2.5e-3", -2.5e-3, Error::None},
        {"0.1", 0.1, Error::None},
        {"2.2250738585072011e-308", 2.2250738585072011e-308, Error::None},
        {"1e400", inf, Error::None},
        {"-1e400", -inf, Error::None},
        {"1e-400", 0.0, Error::None},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min(), Error::None},
        {"1e-310", 1e-310, Error::None},
        {R"("2")", 2.0, Error::None},
        {R"("+1.5")", 1.5, Error::None},
        {R"("-Infinity")", -inf, Error::None},
        {R"("inf")", inf, Error::None},
        {R"("INFINITY")", inf, Error::None},
        {R"("-iNf")", -inf, Error::None},
        {R"("1_000.000_5")", 1000.0005, Error::None},
        {R"("1__0")", 10.0, Error::None},
        {R"(".5")", 0.5, Error::None},
        {R"("5.")", 5.0, Error::None},
        {R"("007.5E-1")", 0.75, Error::None},
        {R"("0x1p-2")", 0.25, Error::None},
        {R"("0X1.8P1")", 3.0, Error::None},
        {R"("-0x.8")", -0.5, Error::None},
        {R"("0xff")", 255.0, Error::None},
        {R"("1e999")", inf, Error::None},
        {R"("abc")", 0, Error::InvalidCharacter},
        {R"("infinite")", 0, Error::InvalidCharacter},
        {R"("nana")", 0, Error::InvalidCharacter},
        {R"("")", 0, Error::InvalidCharacter},
        {R"("-")", 0, Error::InvalidCharacter},
        {R"(".")", 0, Error::InvalidCharacter},
        {R"("1 ")", 0, Error::InvalidCharacter},
        {R"(" 1")", 0, Error::InvalidCharacter},
        {R"("_1")", 0, Error::InvalidCharacter},
        {R"("1_")", 0, Error::InvalidCharacter},
        {R"("1_.5")", 0, Error::InvalidCharacter},
        {R"("1._5")", 0, Error::InvalidCharacter},
        {R"("1e")", 0, Error::InvalidCharacter},
        {R"("1e+")", 0, Error::InvalidCharacter},
        {R"("0x")", 0, Error::InvalidCharacter},
        {R"("0x1e")", 30.0, Error::None},
        {R"("0x1p")", 0, Error::InvalidCharacter},
        {R"("1p3")", 0, Error::InvalidCharacter},
        {R"x("nan(1)")x", 0, Error::InvalidCharacter},
        {R"("1,5")", 0, Error::InvalidCharacter},
        {"null", 0, Error::UnexpectedToken},
        {"true", 0, Error::UnexpectedToken},
        {"[1]", 0, Error::UnexpectedToken},
    };
    for (const auto& c : cases) {
        // `threshold` serves as the test field because it is a plain double at the top level of
        // the target, so no extra braces are needed.
        const std::string field = std::string(R"("threshold": )") + c.json;
        EXPECT_EQ(document_error(hf_document(field)), c.expected) << c.json;
        if (c.expected == Error::None && document_error(hf_document(field)) == Error::None) {
            const double value = hf(field).threshold;
            // Compared exactly, not with a tolerance: the reader has to give the same double as
            // the compiler does for the literal in the table.
            EXPECT_EQ(value, c.value) << c.json;
            // 0.0 and -0.0 compare equal, so a wrong sign on an underflowed value such as 1e-400
            // shows up only here.
            EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.json;
        }
    }
    // NaN is unequal to itself and cannot go through the table's EXPECT_EQ. These spellings must
    // yield a NaN with the sign bit clear, whatever the case of the letters.
    for (const char* nan : {R"("nan")", R"("NaN")", R"("NAN")"}) {
        const double value = hf(std::string(R"("threshold": )") + nan).threshold;
        EXPECT_TRUE(std::isnan(value)) << nan;
        EXPECT_FALSE(std::signbit(value)) << nan;
    }
    // The sign is kept where arithmetic would not show it: on a NaN and, in the next check, on a
    // zero written as a JSON number.
    EXPECT_TRUE(std::signbit(hf(R"("threshold": "-nan")").threshold));
    EXPECT_TRUE(std::signbit(hf(R"("threshold": -0.0)").threshold));
}

// An enumeration is given by its exact lower-case name or by its integer value, as a number or a
// string. This is stricter than an integer field: 1.0, 1e0 and -0 are refused here, though
// `iterations` would accept them.
TEST(ValueKinds, Enumerations) {
    struct EnumCase {
        const char* json;
        PlannerEffort value;
        Error expected;
    };
    // 257 is there because a tag cut down to eight bits would become 1 and pass as `measure`.
    // Unknown names and out-of-range numbers share InvalidEnumTag, even a number too large for 64
    // bits; only a JSON kind that is neither string nor number gives UnexpectedToken. The {}
    // values of rejected rows are never compared.
    const std::vector<EnumCase> cases = {
        {R"("estimate")", PlannerEffort::estimate, Error::None},
        {R"("measure")", PlannerEffort::measure, Error::None},
        {"1", PlannerEffort::measure, Error::None},
        {R"("1")", PlannerEffort::measure, Error::None},
        {R"("patient")", PlannerEffort::patient, Error::None},
        {"2", PlannerEffort::patient, Error::None},
        {R"("+2")", PlannerEffort::patient, Error::None},
        {R"("exhaustive")", PlannerEffort::exhaustive, Error::None},
        {"3", PlannerEffort::exhaustive, Error::None},
        {"0", PlannerEffort::estimate, Error::None},
        {R"("Measure")", {}, Error::InvalidEnumTag},
        {R"("PATIENT")", {}, Error::InvalidEnumTag},
        {R"(" measure")", {}, Error::InvalidEnumTag},
        {"4", {}, Error::InvalidEnumTag},
        {"257", {}, Error::InvalidEnumTag},
        {"-1", {}, Error::InvalidEnumTag},
        {"1.0", {}, Error::InvalidEnumTag},
        {"1e0", {}, Error::InvalidEnumTag},
        {"-0", {}, Error::InvalidEnumTag},
        {R"("")", {}, Error::InvalidEnumTag},
        {R"("99999999999999999999999")", {}, Error::InvalidEnumTag},
        {"null", {}, Error::UnexpectedToken},
        {"true", {}, Error::UnexpectedToken},
        {"[1]", {}, Error::UnexpectedToken},
    };
    for (const auto& c : cases) {
        // The appended brace closes `fft`; `plan` is the key under test inside it.
        const std::string field = std::string(R"("fft": {"plan": )") + c.json + "}";
        const std::string text = document("quantum_dynamics", with(quantum_required, field));
        EXPECT_EQ(document_error(text), c.expected) << c.json;
        if (c.expected == Error::None && document_error(text) == Error::None) {
            EXPECT_EQ(quantum(field).fft.plan, c.value) << c.json;
        }
    }
}

// A text may be a JSON string or an array of byte values. The tests use molecular_integrals
// because both its required keys are texts.
TEST(ValueKinds, Texts) {
    // `system` is placed last so that the fragment under test can be appended directly. The member
    // is returned by value, as the target list it comes from is gone after the call.
    auto system = [](const std::string& json) {
        return std::get<MolecularIntegralsOptions>(
                   parse_targets(document("molecular_integrals", R"("basis": "b", "system": )" + json)).at(0))
            .system;
    };
    // The escape for code point U+00E9 must come out as its two UTF-8 bytes.
    EXPECT_EQ(system(R"("\u00e9")"), "\xC3\xA9");
    EXPECT_EQ(system("[104, 105]"), "hi");
    // Array elements follow the integer rules, so "105" and 1e2 count as bytes 105 and 100, giving
    // h, i, NUL, 0xFF, d. The explicit length 5 keeps the literal from ending at the NUL, and the
    // literal is split because \xFFd would be read as one longer hex escape.
    EXPECT_EQ(system(R"([104, "105", 0, 255, 1e2])"), std::string("hi\0\xFF" "d", 5));
    EXPECT_EQ(system("[]"), "");
    EXPECT_EQ(system(R"("")"), "");
    // A byte ranges from 0 to 255, so 256 and -1 overflow and 1.5 is not whole. A bare 104 is
    // refused: numbers are accepted inside an array but do not stand for a text by themselves.
    expect_errors({
        {document("molecular_integrals", R"("basis": "b", "system": [256])"), Error::Overflow},
        {document("molecular_integrals", R"("basis": "b", "system": [-1])"), Error::Overflow},
        {document("molecular_integrals", R"("basis": "b", "system": [1.5])"), Error::InvalidNumber},
        {document("molecular_integrals", R"("basis": "b", "system": [true])"), Error::UnexpectedToken},
        {document("molecular_integrals", R"("basis": "b", "system": [[1]])"), Error::UnexpectedToken},
        {document("molecular_integrals", R"("basis": "b", "system": 104)"), Error::UnexpectedToken},
        {document("molecular_integrals", R"("basis": "b", "system": true)"), Error::UnexpectedToken},
        {document("molecular_integrals", R"("basis": "b", "system": {})"), Error::UnexpectedToken},
        {document("molecular_integrals", R"("basis": "b", "system": null)"), Error::UnexpectedToken},
        {document("molecular_integrals", R"("basis": null, "system": "a")"), Error::UnexpectedToken},
    });
}

TEST(ValueKinds, KeysAreComparedAfterDecodingAndCaseSensitively) {
    EXPECT_EQ(std::get<HartreeFockOptions>(
                  parse_targets(document("hartree_fock", R"("\u0073ystem": "a", "basis": "b")")).at(0))
                  .system,
              "a");
    // Decoding also applies to the duplicate check, so an escaped and a plain spelling of `system`
    // collide. The key with a trailing NUL must not match, as it would in a comparison that stops
    // at the first zero byte.
    expect_errors({
        {document("hartree_fock", R"("System": "a", "basis": "b")"), Error::UnknownField},
        {document("hartree_fock", R"("system\u0000": "a", "basis": "b")"), Error::UnknownField},
        {document("hartree_fock", R"("system": "a", "basis": "b", "\u0073ystem": "c")"), Error::DuplicateField},
    });
}

// Booleans take only true and false. There is no conversion from strings or from 1, in contrast to
// the number fields, which accept strings.
TEST(ValueKinds, Booleans) {
    EXPECT_TRUE(hf(R"("generalized": true)").generalized);
    EXPECT_FALSE(hf(R"("generalized": false)").generalized);
    expect_errors({
        {hf_document(R"("generalized": "true")"), Error::UnexpectedToken},
        {hf_document(R"("generalized": 1)"), Error::UnexpectedToken},
        {hf_document(R"("generalized": null)"), Error::UnexpectedToken},
        {document("molecular_integrals", R"("system": "a", "basis": "b", "spin": 1)"), Error::UnexpectedToken},
    });
}

// ---------------------------------------------------------------- quantum-chemistry records

TEST(HartreeFockRecord, DefaultsOfAMinimalTarget) {
    // Only `system` and `basis` are given, so everything else checked here is a default. Changing
    // a default changes the meaning of existing input files that leave the key out.
    const HartreeFockOptions r = hf();
    EXPECT_EQ(r.system, "m.xyz");
    EXPECT_EQ(r.basis, "b.g94");
    EXPECT_EQ(r.threshold, 1e-8);
    EXPECT_EQ(r.iterations, 100u);
    // The default is a present 8, not an empty optional; the next test depends on that difference.
    EXPECT_EQ(r.diis, std::optional<std::uint32_t>(8));
    EXPECT_FALSE(r.generalized);
    EXPECT_FALSE(r.dft || r.gradient || r.hessian || r.response);
    EXPECT_FALSE(r.write.coefficients || r.write.density || r.write.fock);
}

// `diis` has three distinct states: left out gives 8, null gives an empty optional, and 0 gives a
// present zero. Code that tests just whether the optional is set would treat 0 as given.
TEST(HartreeFockRecord, DiisDistinguishesNullFromOmission) {
    EXPECT_EQ(hf().diis, std::optional<std::uint32_t>(8));
    EXPECT_EQ(hf(R"("diis": null)").diis, std::nullopt);
    EXPECT_EQ(hf(R"("diis": 0)").diis, std::optional<std::uint32_t>(0));
    // The response record has a `diis` of its own with the same three states, and its default
    // applies as soon as the record exists, even as {}.
    EXPECT_EQ(hf(R"("response": {})").response->diis, std::optional<std::uint32_t>(8));
    EXPECT_EQ(hf(R"("response": {"diis": null})").response->diis, std::nullopt);
    EXPECT_EQ(hf(R"("response": {"diis": 3})").response->diis, std::optional<std::uint32_t>(3));
}

TEST(HartreeFockRecord, SubRecordsAndUnions) {
    // One document sets several sub-records at once, mixing given values, nulls and empty objects.
    // `iterations` and `threshold` occur both at the top and inside `response`, with different
    // values, so a value stored in the wrong record is noticed.
    const HartreeFockOptions r = hf(R"("write": {"density": "d.txt", "fock": null},
        "dft": {}, "gradient": {"numeric": {"step": 0.001}}, "hessian": {"numeric": {}},
        "response": {"threshold": 1e-6, "iterations": 7}, "iterations": 5, "threshold": "1e-9")");
    EXPECT_EQ(r.write.density, std::optional<Text>("d.txt"));
    EXPECT_FALSE(r.write.fock || r.write.coefficients);
    // An empty object switches the option on with its defaults, whereas leaving it out or writing
    // null leaves the optional empty. It has to be set before the members below are read.
    ASSERT_TRUE(r.dft);
    EXPECT_FALSE(r.dft->exchange || r.dft->correlation || r.dft->exchange_correlation);
    EXPECT_EQ(r.dft->grid.radial, 50u);
    EXPECT_EQ(r.dft->grid.angular, 302u);
    ASSERT_TRUE(r.gradient);
    // Index 1 is the numeric gradient and index 0 the analytic one, so the index shows which key
    // was chosen.
    ASSERT_EQ(r.gradient->index(), 1u);
    EXPECT_EQ(std::get<NumericGradient>(*r.gradient).step, 0.001);
    ASSERT_TRUE(r.hessian);
    // The Hessian's default step is not the gradient's (second differences of noisy energies).
    EXPECT_EQ(std::get<NumericHessian>(*r.hessian).step, 1e-3);
    EXPECT_EQ(r.response->threshold, 1e-6);
    EXPECT_EQ(r.response->iterations, 7u);
    EXPECT_EQ(r.iterations, 5u);
    EXPECT_EQ(r.threshold, 1e-9);

    EXPECT_EQ(hf(R"("gradient": {"analytic": {}})").gradient->index(), 0u);
    EXPECT_EQ(std::get<NumericGradient>(*hf(R"("gradient": {"numeric": {}})").gradient).step, 1e-5);
    // All four keys must accept null, or hf() would throw; the value itself is checked for the
    // gradient only.
    EXPECT_FALSE(hf(R"("gradient": null, "hessian": null, "dft": null, "response": null)").gradient);
    // Giving one member of a record leaves the others at their defaults: `angular` becomes 590
    // while `radial` stays 50.
    const HartreeFockOptions d = hf(R"("dft": {"exchange": "lda_x", "grid": {"angular": 590}})");
    EXPECT_EQ(d.dft->exchange, std::optional<Text>("lda_x"));
    EXPECT_EQ(d.dft->grid.radial, 50u);
    EXPECT_EQ(d.dft->grid.angular, 590u);

    // A union must name exactly one known member, whose value is an object: {}, two members, a
    // string or a null member are all UnexpectedToken. Null is accepted for optional records such
    // as `dft`, but not for `write` or `grid`, which always exist and only have optional or
    // defaulted members.
    expect_errors({
        {hf_document(R"("gradient": {"analytic": {"step": 1}})"), Error::UnknownField},
        {hf_document(R"("gradient": {"analytic": null})"), Error::UnexpectedToken},
        {hf_document(R"("gradient": {"analytic": []})"), Error::UnexpectedToken},
        {hf_document(R"("gradient": {"analytic": {}, "numeric": {}})"), Error::UnexpectedToken},
        {hf_document(R"("gradient": {})"), Error::UnexpectedToken},
        {hf_document(R"("gradient": "analytic")"), Error::UnexpectedToken},
        {hf_document(R"("gradient": {"exact": {}})"), Error::UnknownField},
        {hf_document(R"("hessian": {"analytic": {}})"), Error::UnknownField},
        {hf_document(R"("write": null)"), Error::UnexpectedToken},
        {hf_document(R"("write": {"orbitals": "x"})"), Error::UnknownField},
        {hf_document(R"("dft": {"grid": null})"), Error::UnexpectedToken},
        {hf_document(R"("dft": {"grid": {"radial": 1.5}})"), Error::InvalidNumber},
        {hf_document(R"("response": {"iterations": -3})"), Error::Overflow},
    });
}

TEST(CorrelatedRecords, ConfigurationInteraction) {
    // The required `hartree_fock` record is built in, so `more` has to bring its own leading
    // comma, unlike the argument of hf().
    auto ci = [](std::string_view more) {
        return std::get<ConfigurationInteractionOptions>(
            parse_targets(document("configuration_interaction",
                                   R"("hartree_fock": {"system": "a", "basis": "b"})" + std::string(more)))
                .at(0));
    };
    const ConfigurationInteractionOptions r = ci("");
    EXPECT_EQ(r.excitations, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(r.hartree_fock.iterations, 100u);
    EXPECT_EQ(r.hartree_fock.diis, std::optional<std::uint32_t>(8));
    EXPECT_FALSE(r.gradient || r.hessian);
    // An empty list is kept as given and does not fall back to the default of 1 and 2.
    EXPECT_TRUE(ci(R"(, "excitations": [])").excitations.empty());
    // Elements follow the integer rules, so "1" and 2.0 are accepted, and the order is that of the
    // file: no sorting takes place.
    EXPECT_EQ(ci(R"(, "excitations": [3, "1", 2.0])").excitations, (std::vector<std::uint32_t>{3, 1, 2}));
    // These gradient and Hessian records carry a `state` besides any step, with default 0. They
    // are types separate from the Hartree-Fock ones, so their defaults need their own checks.
    EXPECT_EQ(std::get<CiAnalyticGradient>(*ci(R"(, "gradient": {"analytic": {}})").gradient).state, 0u);
    EXPECT_EQ(std::get<CiAnalyticGradient>(*ci(R"(, "gradient": {"analytic": {"state": 2}})").gradient).state, 2u);
    const auto numeric = std::get<CiNumericGradient>(*ci(R"(, "gradient": {"numeric": {}})").gradient);
    EXPECT_EQ(numeric.step, 1e-5);
    EXPECT_EQ(numeric.state, 0u);
    // `state` is written before `step` here; keys are matched by name and not by position.
    const auto hessian = std::get<CiNumericHessian>(*ci(R"(, "hessian": {"numeric": {"state": 1, "step": 0.01}})").hessian);
    EXPECT_EQ(hessian.step, 0.01);
    EXPECT_EQ(hessian.state, 1u);
    const auto default_hessian = std::get<CiNumericHessian>(*ci(R"(, "hessian": {"numeric": {}})").hessian);
    EXPECT_EQ(default_hessian.step, 1e-3);
    EXPECT_EQ(default_hessian.state, 0u);
    // The nested record keeps its own required keys, so a `hartree_fock` without `basis` is a
    // MissingField. A bare 1.0 for `excitations` fails as a non-array before any integer rule
    // applies, while -1 inside the array is an Overflow. The analytic gradient takes `state` but
    // no `step`.
    expect_errors({
        {document("configuration_interaction", R"("excitations": [1], "gradient": null)"), Error::MissingField},
        {document("configuration_interaction", R"("hartree_fock": null)"), Error::UnexpectedToken},
        {document("configuration_interaction", R"("hartree_fock": {"system": "a"})"), Error::MissingField},
        {document("configuration_interaction", R"("hartree_fock": {"system": "a", "basis": "b"}, "excitations": 1.0)"),
         Error::UnexpectedToken},
        {document("configuration_interaction", R"("hartree_fock": {"system": "a", "basis": "b"}, "excitations": [-1])"),
         Error::Overflow},
        {document("configuration_interaction",
                  R"("hartree_fock": {"system": "a", "basis": "b"}, "gradient": {"analytic": {"step": 0.01}})"),
         Error::UnknownField},
        {document("configuration_interaction",
                  R"("hartree_fock": {"system": "a", "basis": "b"}, "hessian": {"analytic": {}})"),
         Error::UnknownField},
    });
}

TEST(CorrelatedRecords, MollerPlesset) {
    // The nested record is given "diis": null on purpose, to show that an explicit null survives
    // one level down and is not replaced by the default 8.
    auto mp = [](std::string_view more) {
        return std::get<MollerPlessetOptions>(
            parse_targets(document("moller_plesset", R"("hartree_fock": {"system": "a", "basis": "b", "diis": null})" +
                                                         std::string(more)))
                .at(0));
    };
    EXPECT_EQ(mp("").order, 2u);
    EXPECT_EQ(mp("").hartree_fock.diis, std::nullopt);
    // 3.0 is whole and therefore a valid order; 2.5 in the error table below is not.
    EXPECT_EQ(mp(R"(, "order": 3.0)").order, 3u);
    EXPECT_EQ(mp(R"(, "gradient": {"analytic": {}})").gradient->index(), 0u);
    EXPECT_EQ(std::get<NumericHessian>(*mp(R"(, "hessian": {"numeric": {"step": 2e-4}})").hessian).step, 2e-4);
    EXPECT_EQ(std::get<NumericHessian>(*mp(R"(, "hessian": {"numeric": {}})").hessian).step, 1e-3);
    EXPECT_EQ(std::get<NumericGradient>(*mp(R"(, "gradient": {"numeric": {}})").gradient).step, 1e-5);
    expect_errors({
        {document("moller_plesset", R"("order": 2)"), Error::MissingField},
        {document("moller_plesset", R"("hartree_fock": {"system": "a", "basis": "b"}, "order": 2.5)"),
         Error::InvalidNumber},
        {document("moller_plesset", R"("hartree_fock": {"system": "a", "basis": "b"}, "gradient": {"analytic": {"x": 1}})"),
         Error::UnknownField},
    });
}

TEST(IntegralsRecord, CalculateAndWrite) {
    auto mi = [](std::string_view more) {
        return std::get<MolecularIntegralsOptions>(
            parse_targets(document("molecular_integrals", R"("system": "a", "basis": "b")" + std::string(more)))
                .at(0));
    };
    // Lists the ten switches in a fixed order, the five integrals first and their _d1 counterparts
    // after them, so that one comparison covers them all. Keep this order in step with the
    // expected vectors below.
    auto flags = [](const IntegralSelection& s) {
        return std::vector<bool>{s.kinetic,    s.overlap,    s.coulomb,    s.nuclear,    s.hmatrix,
                                 s.kinetic_d1, s.overlap_d1, s.coulomb_d1, s.nuclear_d1, s.hmatrix_d1};
    };
    const MolecularIntegralsOptions r = mi("");
    // By default the five plain integrals are on and the five _d1 ones off.
    EXPECT_EQ(flags(r.calculate), (std::vector<bool>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(r.spin);
    EXPECT_FALSE(r.write.kinetic || r.write.coulomb_d1 || r.write.hmatrix);
    EXPECT_EQ(flags(mi(R"(, "calculate": {})").calculate), flags(r.calculate));
    // `calculate` changes the defaults and does not replace them: naming `kinetic_d1` turns on the
    // sixth switch and leaves the first five on. To skip an integral it must be set to false, as
    // in the next check.
    EXPECT_EQ(flags(mi(R"(, "calculate": {"kinetic_d1": true})").calculate),
              (std::vector<bool>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(flags(mi(R"(, "calculate": {"kinetic": false})").calculate),
              (std::vector<bool>{0, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    // File names follow the text rules, so [99] is the one-character name "c", and a null leaves
    // that output unset.
    const MolecularIntegralsOptions w = mi(R"(, "spin": true, "write": {"hmatrix_d1": "h1.txt", "overlap": null, "coulomb": [99]})");
    EXPECT_TRUE(w.spin);
    EXPECT_EQ(w.write.hmatrix_d1, std::optional<Text>("h1.txt"));
    EXPECT_EQ(w.write.coulomb, std::optional<Text>("c"));
    EXPECT_FALSE(w.write.overlap);
    // `calculate` itself cannot be null although {} is fine, and its members take real booleans
    // only.
    expect_errors({
        {document("molecular_integrals", R"("system": "a")"), Error::MissingField},
        {document("molecular_integrals", R"("system": "a", "basis": "b", "calculate": null)"), Error::UnexpectedToken},
        {document("molecular_integrals", R"("system": "a", "basis": "b", "calculate": {"kinetic": 1})"),
         Error::UnexpectedToken},
        {document("molecular_integrals", R"("system": "a", "basis": "b", "write": {"kinetic_d2": "x"})"),
         Error::UnknownField},
    });
}

// ---------------------------------------------------------------- dynamics records

TEST(ClassicalRecord, DefaultsOfAMinimalTarget) {
    // classical() adds nothing to the required keys. The values given there are checked along with
    // the defaults, so edits to the shared fragment have to be matched here.
    const ClassicalDynamicsOptions r = classical();
    EXPECT_EQ(r.log_interval, 1u);
    EXPECT_TRUE(r.adiabatic);
    EXPECT_FALSE(r.surface_hopping);
    EXPECT_FALSE(r.write.kinetic_energy || r.write.momentum || r.write.population || r.write.position ||
                 r.write.potential_energy || r.write.total_energy);
    EXPECT_EQ(r.initial_conditions.state, 0u);
    EXPECT_EQ(r.initial_conditions.seed, 1u);
    EXPECT_EQ(r.initial_conditions.position, std::vector<double>{1.0});
    EXPECT_EQ(r.initial_conditions.gamma, std::vector<double>{3.0});
    EXPECT_EQ(r.time_step, 0.1);
    EXPECT_EQ(r.mass, 2000.0);
    EXPECT_EQ(r.iterations, 10u);
    EXPECT_EQ(r.trajectories, 5u);
    // Checks the chosen alternative before std::get, which would throw on any other. The
    // fragment's {"harmonic": {}} leaves `k` out, so the next line sees its default, a single 1.0.
    ASSERT_EQ(r.potential.index(), 1u);
    EXPECT_EQ(std::get<HarmonicPotentialOptions>(r.potential).k, std::vector<double>{1.0});
}

// Covers the two hopping methods. Each check takes an empty or partial record, so the keys left
// out show their defaults.
TEST(ClassicalRecord, SurfaceHopping) {
    const auto fs = std::get<FewestSwitchesOptions>(*classical(R"("surface_hopping": {"fewest_switches": {}})").surface_hopping);
    EXPECT_EQ(fs.seed, 1u);
    EXPECT_EQ(fs.nstep, 10u);
    EXPECT_EQ(fs.integrator, Integrator::rk4);
    // The integrator follows the enumeration rules: 0 and "rk1" mean the same, and rk4 is the
    // default.
    EXPECT_EQ(std::get<FewestSwitchesOptions>(
                  *classical(R"("surface_hopping": {"fewest_switches": {"integrator": 0}})").surface_hopping)
                  .integrator,
              Integrator::rk1);
    EXPECT_EQ(std::get<FewestSwitchesOptions>(
                  *classical(R"("surface_hopping": {"fewest_switches": {"integrator": "rk1", "nstep": 4}})").surface_hopping)
                  .nstep,
              4u);
    EXPECT_EQ(std::get<LandauZenerOptions>(*classical(R"("surface_hopping": {"landau_zener": {"seed": 9}})").surface_hopping)
                  .seed,
              9u);
    EXPECT_FALSE(classical(R"("surface_hopping": null, "adiabatic": false)").surface_hopping);
    EXPECT_FALSE(classical(R"("adiabatic": false)").adiabatic);
    auto cd = [](std::string_view more) { return document("classical_dynamics", with(classical_required, more)); };
    // The members do not share keys: `nstep` belongs to fewest_switches and is unknown in
    // landau_zener. An integrator of 2 is refused, so the tag numbers are not the orders in the
    // names.
    expect_errors({
        {cd(R"("surface_hopping": {"landau_zener": {"nstep": 5}})"), Error::UnknownField},
        {cd(R"("surface_hopping": {"tully": {}})"), Error::UnknownField},
        {cd(R"("surface_hopping": {"fewest_switches": {"integrator": "rk2"}})"), Error::InvalidEnumTag},
        {cd(R"("surface_hopping": {"fewest_switches": {"integrator": 2}})"), Error::InvalidEnumTag},
        {cd(R"("surface_hopping": {"fewest_switches": {"integrator": "RK4"}})"), Error::InvalidEnumTag},
        {cd(R"("surface_hopping": {"fewest_switches": {"seed": -1}})"), Error::Overflow},
        {cd(R"("surface_hopping": {"fewest_switches": {"nstep": -2}})"), Error::Overflow},
    });
}

TEST(ClassicalRecord, RequiredKeysAndKinds) {
    const std::string ic = R"("initial_conditions": {"position": [1], "momentum": [2], "gamma": [3]})";
    // Leaves out `iterations` and `trajectories`, so the rows can add either one, both or neither.
    const std::string rest = R"("potential": {"harmonic": {}}, "time_step": 0.1, "mass": 1)";
    // Some rows lack required keys on purpose and still expect another error: with "state": -1 the
    // Overflow comes first, while `iterations` and `trajectories` would be missed only at the
    // closing brace. The lists in `initial_conditions` accept neither a bare number nor a string
    // in place of an array.
    expect_errors({
        {document("classical_dynamics", ic + ", " + rest + R"(, "iterations": 1)"), Error::MissingField},
        {document("classical_dynamics", ic + ", " + rest + R"(, "trajectories": 1)"), Error::MissingField},
        {document("classical_dynamics", rest + R"(, "iterations": 1, "trajectories": 1)"), Error::MissingField},
        {document("classical_dynamics", with(classical_required, R"("trajectories": 2)")), Error::DuplicateField},
        {document("classical_dynamics", with(classical_required, R"("write": null)")), Error::UnexpectedToken},
        {document("classical_dynamics", with(classical_required, R"("write": {"norm": "n"})")), Error::UnknownField},
        {document("classical_dynamics", with(classical_required, R"("log_interval": -1)")), Error::Overflow},
        {document("classical_dynamics",
                  R"("initial_conditions": {"position": [1], "momentum": [2], "gamma": 1.0}, )" + rest +
                      R"(, "iterations": 1, "trajectories": 1)"),
         Error::UnexpectedToken},
        {document("classical_dynamics",
                  R"("initial_conditions": {"position": [1], "momentum": [2]}, )" + rest +
                      R"(, "iterations": 1, "trajectories": 1)"),
         Error::MissingField},
        {document("classical_dynamics",
                  R"("initial_conditions": {"position": [1], "momentum": [2], "gamma": [1], "state": -1}, )" + rest),
         Error::Overflow},
        {document("classical_dynamics",
                  R"("initial_conditions": {"position": "1", "momentum": [2], "gamma": [1]}, )" + rest),
         Error::UnexpectedToken},
        {document("classical_dynamics", R"("initial_conditions": null)"), Error::UnexpectedToken},
    });
    const ClassicalDynamicsOptions r = classical(R"("write": {"population": "p.dat", "total_energy": null})");
    EXPECT_EQ(r.write.population, std::optional<Text>("p.dat"));
    EXPECT_FALSE(r.write.total_energy);
    // Position has two entries while momentum and gamma have none, and the target is still
    // accepted: the reader does not compare the lengths of these lists.
    const auto empty = std::get<ClassicalDynamicsOptions>(
        parse_targets(document("classical_dynamics",
                               R"("initial_conditions": {"position": [0.5, "1e1"], "momentum": [], "gamma": [],
                                  "state": 1, "seed": 42}, )" +
                                   rest + R"(, "iterations": 1, "trajectories": 1)"))
            .at(0));
    EXPECT_EQ(empty.initial_conditions.position, (std::vector<double>{0.5, 10.0}));
    EXPECT_TRUE(empty.initial_conditions.gamma.empty());
    EXPECT_EQ(empty.initial_conditions.seed, 42u);
    EXPECT_EQ(empty.initial_conditions.state, 1u);
}

TEST(PotentialUnion, MembersAndDefaults) {
    // Puts the potential last in an otherwise complete target and returns the variant. The shared
    // required fragment cannot be used, as it already contains a `potential`.
    auto potential = [](std::string_view json) {
        const std::string more = R"("potential": )" + std::string(json);
        return std::get<ClassicalDynamicsOptions>(
                   parse_targets(document("classical_dynamics",
                                          R"("initial_conditions": {"position": [1], "momentum": [2], "gamma": [3]},
                                             "time_step": 0.1, "mass": 1, "iterations": 1, "trajectories": 1, )" +
                                              more))
                       .at(0))
            .potential;
    };
    const auto file = std::get<FilePotentialOptions>(potential(R"({"file": {"path": "v.dat", "ndim": 2}})"));
    EXPECT_EQ(file.path, "v.dat");
    EXPECT_EQ(file.ndim, 2u);
    EXPECT_EQ(std::get<HarmonicPotentialOptions>(potential(R"({"harmonic": {"k": [0.5, 2]}})")).k,
              (std::vector<double>{0.5, 2.0}));
    // As with `excitations`, an explicit empty list stays empty instead of becoming the default
    // 1.0.
    EXPECT_TRUE(std::get<HarmonicPotentialOptions>(potential(R"({"harmonic": {"k": []}})")).k.empty());
    const auto linear = std::get<TimeLinearPotentialOptions>(potential(R"({"time_linear": {}})"));
    EXPECT_EQ(linear.a, 10.0);
    EXPECT_EQ(linear.g, 2.0);
    EXPECT_EQ(std::get<TimeLinearPotentialOptions>(potential(R"({"time_linear": {"g": 3}})")).g, 3.0);
    // The keys of this model are the capital letters A to D, and those of time_linear are small;
    // as keys are case-sensitive, the error table below tries the wrong case for both.
    const auto tully = std::get<Tully1PotentialOptions>(potential(R"({"tully_1": {}})"));
    EXPECT_EQ(tully.A, 0.01);
    EXPECT_EQ(tully.B, 1.6);
    EXPECT_EQ(tully.C, 0.005);
    EXPECT_EQ(tully.D, 1.0);
    EXPECT_EQ(std::get<Tully1PotentialOptions>(potential(R"({"tully_1": {"C": 0.1}})")).C, 0.1);
    // Matrix entries are texts, not numbers, so "0.1" stays a string. They may be byte arrays like
    // any other text: 114 and 49 spell "r1".
    const auto custom = std::get<CustomPotentialOptions>(
        potential(R"({"custom": {"matrix": [["r1^2", "0.1"], ["0.1", [114, 49]]], "ndim": 1}})"));
    ASSERT_EQ(custom.matrix.size(), 2u);
    EXPECT_EQ(custom.matrix[0], (std::vector<Text>{"r1^2", "0.1"}));
    EXPECT_EQ(custom.matrix[1][1], "r1");
    EXPECT_EQ(custom.ndim, 1u);
    EXPECT_FALSE(custom.time_dependent);
    // An empty matrix passes the reader even with "ndim": 1, which shows that the two are not
    // compared at this stage.
    EXPECT_TRUE(std::get<CustomPotentialOptions>(
                    potential(R"({"custom": {"matrix": [], "ndim": 1, "time_dependent": true}})"))
                    .time_dependent);

    // Same target as above, but returned as text, because expect_errors does the parsing itself.
    auto cd = [](std::string_view json) {
        return document("classical_dynamics",
                        R"("initial_conditions": {"position": [1], "momentum": [2], "gamma": [3]},
                           "time_step": 0.1, "mass": 1, "iterations": 1, "trajectories": 1, "potential": )" +
                            std::string(json));
    };
    // A matrix needs two array levels: ["r1"] fails as its row is a string, and [[1]] fails as its
    // entry is a number. Defaults do not cover everything, since `file` and `custom` have required
    // keys, but harmonic, tully_1 and time_linear may be empty.
    expect_errors({
        {cd(R"({"tully_1": {"a": 1}})"), Error::UnknownField},
        {cd(R"({"time_linear": {"A": 1}})"), Error::UnknownField},
        {cd(R"({"file": {"path": "v.dat"}})"), Error::MissingField},
        {cd(R"({"custom": {}})"), Error::MissingField},
        {cd(R"({"custom": {"matrix": ["r1"], "ndim": 1}})"), Error::UnexpectedToken},
        {cd(R"({"custom": {"matrix": [[1]], "ndim": 1}})"), Error::UnexpectedToken},
        {cd(R"({"morse": {}})"), Error::UnknownField},
        {cd(R"({"harmonic": {}, "tully_1": {}})"), Error::UnexpectedToken},
        {cd(R"({})"), Error::UnexpectedToken},
        {cd("null"), Error::UnexpectedToken},
        {cd(R"({"harmonic": null})"), Error::UnexpectedToken},
        {cd(R"({"harmonic": {"k": 1.0}})"), Error::UnexpectedToken},
    });
}

TEST(QuantumRecord, DefaultsOfAMinimalTarget) {
    // Shares many keys with the classical record but not all defaults: `adiabatic` is false here
    // and true there. `initial_conditions` has an `adiabatic` flag of its own, also false.
    const QuantumDynamicsOptions r = quantum();
    EXPECT_EQ(r.log_interval, 1u);
    EXPECT_FALSE(r.adiabatic);
    EXPECT_FALSE(r.initial_conditions.adiabatic);
    EXPECT_EQ(r.initial_conditions.state, 0u);
    EXPECT_FALSE(r.absorbing_potential || r.spectrum || r.imaginary);
    EXPECT_EQ(r.fft.plan, PlannerEffort::measure);
    EXPECT_FALSE(r.write.acf || r.write.norm || r.write.wavefunction);
    // Each dimension is a [min, max] pair read into a two-member record; the size is checked
    // before the element is used.
    ASSERT_EQ(r.grid.bounds.size(), 1u);
    EXPECT_EQ(r.grid.bounds[0].min, -10.0);
    EXPECT_EQ(r.grid.bounds[0].max, 10.0);
    EXPECT_EQ(r.grid.npoint, 64u);
}

TEST(QuantumRecord, OptionalRecordsAndBounds) {
    // {} requests one state, null requests no imaginary-time run at all.
    EXPECT_EQ(quantum(R"("imaginary": {})").imaginary->nstate, 1u);
    EXPECT_EQ(quantum(R"("imaginary": {"nstate": 3})").imaginary->nstate, 3u);
    EXPECT_FALSE(quantum(R"("imaginary": null)").imaginary);
    // The record is copied from a temporary that dies at the end of the statement, so `cap` must
    // stay a value. An explicit null for `stop_norm` leaves it unset.
    const auto cap = *quantum(R"("absorbing_potential": {"bounds": [[-5, 5]], "stop_norm": null})").absorbing_potential;
    ASSERT_EQ(cap.bounds.size(), 1u);
    EXPECT_EQ(cap.bounds[0].min, -5.0);
    EXPECT_EQ(cap.exponent, 0.001);
    EXPECT_FALSE(cap.stop_norm);
    EXPECT_FALSE(cap.track_population);
    // Bounds take numbers as strings too, so "-5" is a valid lower limit.
    const auto cap2 = *quantum(R"("absorbing_potential": {"bounds": [["-5", 5]], "stop_norm": 0.5,
                                  "track_population": true, "exponent": 0.01})")
                           .absorbing_potential;
    EXPECT_EQ(cap2.stop_norm, std::optional<double>(0.5));
    EXPECT_TRUE(cap2.track_population);
    EXPECT_EQ(cap2.exponent, 0.01);
    const auto spectrum = *quantum(R"("spectrum": {})").spectrum;
    EXPECT_EQ(spectrum.threshold, 1e-6);
    EXPECT_EQ(spectrum.padding, 0u);
    EXPECT_FALSE(spectrum.write.acf || spectrum.write.spectrum);
    const auto spectrum2 = *quantum(R"("spectrum": {"padding": 128, "write": {"spectrum": "s.dat"}})").spectrum;
    EXPECT_EQ(spectrum2.padding, 128u);
    EXPECT_EQ(spectrum2.write.spectrum, std::optional<Text>("s.dat"));
    // Two dimensions need two bounds and two entries per initial list, so the target is written
    // out in full. It also sets both `adiabatic` flags; the defaults are false, so a key the
    // reader dropped would show.
    const QuantumDynamicsOptions two = std::get<QuantumDynamicsOptions>(
        parse_targets(document("quantum_dynamics",
                               R"("initial_conditions": {"position": [1, 2], "momentum": [0, 0], "gamma": [1, 1],
                                  "adiabatic": true, "state": 1},
                                  "potential": {"harmonic": {}}, "time_step": 0.1, "mass": 1, "iterations": 10,
                                  "grid": {"bounds": [[-10, 10], [-5, 5]], "npoint": 64}, "adiabatic": true,
                                  "write": {"wavefunction": "psi.dat"}, "fft": {"plan": "patient"})"))
            .at(0));
    ASSERT_EQ(two.grid.bounds.size(), 2u);
    EXPECT_EQ(two.grid.bounds[1].min, -5.0);
    EXPECT_EQ(two.grid.bounds[1].max, 5.0);
    EXPECT_TRUE(two.adiabatic);
    EXPECT_TRUE(two.initial_conditions.adiabatic);
    EXPECT_EQ(two.write.wavefunction, std::optional<Text>("psi.dat"));
    EXPECT_EQ(two.fft.plan, PlannerEffort::patient);
    EXPECT_EQ(quantum(R"("fft": {"plan": 2})").fft.plan, PlannerEffort::patient);
    EXPECT_EQ(quantum(R"("fft": {})").fft.plan, PlannerEffort::measure);

    auto qd = [](std::string_view more) { return document("quantum_dynamics", with(quantum_required, more)); };
    // Replaces the whole grid value, which cannot be done by appending to the required fragment.
    // With "null" it also shows that the grid is not optional.
    auto qd_grid = [](std::string_view grid) {
        return document("quantum_dynamics",
                        R"("initial_conditions": {"position": [1], "momentum": [2], "gamma": [3]},
                           "potential": {"harmonic": {}}, "time_step": 0.1, "mass": 1, "iterations": 10,
                           "grid": )" + std::string(grid));
    };
    // A bound must have exactly two numbers, so one or three entries are UnexpectedToken. "half"
    // is a string in a number field and thus InvalidCharacter, not a wrong kind. `trajectories` is
    // known to the classical record only, and the `write` record inside `spectrum` has other keys
    // than the outer one.
    expect_errors({
        {qd_grid(R"({"bounds": [[-10]], "npoint": 64})"), Error::UnexpectedToken},
        {qd_grid(R"({"bounds": [[-10, 10, 3]], "npoint": 64})"), Error::UnexpectedToken},
        {qd_grid(R"({"bounds": [-10, 10], "npoint": 64})"), Error::UnexpectedToken},
        {qd_grid(R"({"bounds": [[-10, true]], "npoint": 64})"), Error::UnexpectedToken},
        {qd_grid(R"({"bounds": [[-10, 10]]})"), Error::MissingField},
        {qd_grid(R"({"npoint": 64})"), Error::MissingField},
        {qd_grid(R"({"bounds": [[-10, 10]], "npoint": -64})"), Error::Overflow},
        {qd_grid("null"), Error::UnexpectedToken},
        {document("quantum_dynamics", R"("initial_conditions": {"position": [1], "momentum": [2], "gamma": [3]},
                                         "potential": {"harmonic": {}}, "time_step": 0.1, "mass": 1, "iterations": 10)"),
         Error::MissingField},
        {qd(R"("absorbing_potential": {})"), Error::MissingField},
        {qd(R"("absorbing_potential": {"bounds": [[-5, 5]], "stop_norm": "half"})"), Error::InvalidCharacter},
        {qd(R"("fft": null)"), Error::UnexpectedToken},
        {qd(R"("fft": {"plan": "PATIENT"})"), Error::InvalidEnumTag},
        {qd(R"("imaginary": {"nstate": -1})"), Error::Overflow},
        {qd(R"("spectrum": {"padding": -1})"), Error::Overflow},
        {qd(R"("spectrum": {"write": {"norm": "x"}})"), Error::UnknownField},
        {qd(R"("write": {"acf": 1})"), Error::UnexpectedToken},
        {qd(R"("trajectories": 5)"), Error::UnknownField},
    });
}

}  // namespace
}  // namespace vemo

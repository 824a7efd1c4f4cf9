/*
 * Turns the text of a basis file into element blocks with their shells, or stops at the first
 * fault. A Reader serves one call: its main loop takes lines from a Lines cursor, gives the first
 * content line of a block to start_element and the others to read_shell, which pulls its primitive
 * lines from the same cursor. That cursor also supplies the line numbers of messages, so a fault
 * of an earlier line needs its number saved beforehand. Faults are logged and then thrown as
 * Failure, so no partial result leaves.
 */
#include "bridge/basis_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>

#include "core/error.h"

namespace vemo {

namespace {

// The lines of a text, numbered from 1, without their line feed and without a carriage return that
// ends them.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    // At the end of the text, line and number_ stay as they were. A final line feed opens no extra
    // line: "a\nb\n" gives "a" (pos_ becomes 2) and "b" (pos_ becomes 4, the size), then false.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        // Done before the caller tests for emptiness, so a blank CRLF line is skipped like a blank
        // LF line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = end + 1;
        ++number_;
        return true;
    }
    // The next line that is neither empty nor a comment.
    bool next_content(std::string_view& line) {
        while (next(line)) {
            if (!skipped(line)) return true;
        }
        return false;
    }
    std::size_t number() const { return number_; }

    // Looks at the first character only: a line of blanks, or one with a blank before its '!',
    // counts as content.
    static bool skipped(std::string_view line) { return line.empty() || line[0] == '!'; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

// The blank-separated fields of a line, as a stream in the classic locale splits them.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// A field that is wholly a number as the library's reader converts it (a stream in the classic locale,
// after a Fortran D exponent became E); nothing for a field with anything after the number ("0.15abc"),
// or that the stream cannot convert.
std::optional<double> number_of(std::string_view field) {
    std::string text(field);
    // Every d is replaced, not just that of an exponent: "1.5D+01" becomes "1.5E+01" and reads as
    // 15.
    std::replace(text.begin(), text.end(), 'd', 'e');
    std::replace(text.begin(), text.end(), 'D', 'E');
    std::istringstream in{text};
    // A new stream starts with the global locale, under which the decimal point could be another
    // character.
    in.imbue(std::locale::classic());
    double value = 0.0;
    // An overflow such as "1e999" sets the fail state, so it gives nothing rather than an
    // infinity.
    if (!(in >> value) || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return value;
}

// The angular-momentum letters of the shells the integral library can make (l = 0 ... 15), in order.
constexpr std::string_view kShellLetters = "SPDFGHIKMNOQRTUV";

bool known_label(std::string_view label) {
    if (label == "SP" || label == "sp") return true;
    return label.size() == 1 &&
           kShellLetters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])))) !=
               std::string_view::npos;
}

class Reader {
public:
    Reader(std::string_view text, std::string_view path) : lines_(text), path_(path) {}

    std::vector<BasisFileElement> read() {
        bool next_element = true;
        bool first_element = true;
        std::string_view line;
        while (lines_.next(line)) {
            if (Lines::skipped(line)) continue;
            if (line == "****") {
                // A file may open with "****" before its first element.
                if (first_element) continue;
                next_element = true;
                continue;
            }
            if (next_element) {
                next_element = false;
                first_element = false;
                start_element(line);
                continue;
            }
            read_shell(line);
        }
        // Also reached by a text of nothing but comments and "****" lines; with no line to blame,
        // the message names the file alone.
        if (elements_.empty()) {
            log_error("BASIS FILE '" + std::string(path_) + "' HAS NO ELEMENT BLOCK");
            throw Failure(Error::InvalidFormat);
        }
        return std::move(elements_);
    }

private:
    // Blames the line fetched last. That it does not return matters: callers dereference an
    // optional right after a check that ends here.
    [[noreturn]] void reject(const std::string& what) const { reject_at(lines_.number(), what); }
    [[noreturn]] void reject_at(std::size_t line, const std::string& what) const {
        log_basis_file_fault(path_, line, what);
        throw Failure(Error::InvalidFormat);
    }

    void start_element(std::string_view line) {
        const std::vector<std::string_view> fields = fields_of(line);
        BasisFileElement element;
        if (!fields.empty()) element.symbol = std::string(fields[0]);
        element.line = lines_.number();
        for (const BasisFileElement& earlier : elements_) {
            if (same_symbol(earlier.symbol, element.symbol)) {
                reject("ELEMENT " + element.symbol + " IS LISTED A SECOND TIME (FIRST IN LINE " +
                       std::to_string(earlier.line) + ")");
            }
        }
        elements_.push_back(std::move(element));
    }

    void read_shell(std::string_view shell_line) {
        // Not empty here, because read starts an element before it passes on a shell line. The
        // reference holds because elements_ does not grow in this method.
        BasisFileElement& element = elements_.back();
        // Saved now because the loop below moves the cursor; faults of the shell as a whole are
        // reported at this line.
        const std::size_t at = lines_.number();
        const std::vector<std::string_view> fields = fields_of(shell_line);
        const std::string of = " OF ELEMENT " + element.symbol;
        if (fields.size() < 2) reject("PRIMITIVE COUNT" + of + " IS MISSING OR NOT A WHOLE NUMBER");
        const std::string label(fields[0]);
        if (!known_label(label)) {
            reject("SHELL LABEL '" + label + "'" + of +
                   " IS NOT ONE OF S, P, SP, D, F, G, H, I, K, M, N, O, Q, R, T, U, V");
        }
        const std::string_view count_text = fields[1];
        std::size_t count = 0;
        // from_chars alone would take the 3 of "3.7" and stop at the point; this test also refuses
        // signs.
        if (count_text.find_first_not_of("0123456789") != std::string_view::npos) {
            reject("PRIMITIVE COUNT" + of + " IS MISSING OR NOT A WHOLE NUMBER");
        }
        const std::from_chars_result read = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
        // More primitives than a size can count are more than the file holds.
        if (read.ec == std::errc::result_out_of_range) count = std::numeric_limits<std::size_t>::max();
        if (fields.size() > 2) {
            const std::optional<double> scale = number_of(fields[2]);
            if (!scale || *scale != 1.0) reject("SCALE FACTOR" + of + " IS NOT 1.00");
        }
        if (count == 0) reject("SHELL" + of + " HAS NO PRIMITIVES");
        const bool sp = label == "SP" || label == "sp";
        BasisFileShell s{sp ? 'S' : label[0], at, {}, {}};
        // Filled only for an SP shell; otherwise its empty exponents make the check after the loop
        // pass over it.
        BasisFileShell p{'P', at, {}, {}};
        // Not reserved: the count is the file's word, the primitives are the lines that follow.
        for (std::size_t k = 0; k < count; ++k) {
            std::string_view line;
            // With "S 3 1.00", two primitives and "****", k is 2 and the message says HAS 3
            // PRIMITIVES, THE BLOCK ENDS AFTER 2. A shell line that comes too early is taken as a
            // primitive and fails at its exponent, since its label is no number.
            const bool more = lines_.next_content(line);
            if (!more || line == "****") {
                reject_at(at, "SHELL" + of + " HAS " + count_text_of(count_text) + " PRIMITIVES, THE " +
                                  (more ? "BLOCK" : "FILE") + " ENDS AFTER " + std::to_string(k));
            }
            const std::vector<std::string_view> numbers = fields_of(line);
            const std::optional<double> exponent = numbers.empty() ? std::nullopt : number_of(numbers[0]);
            if (!exponent || !(*exponent > 0.0) || !std::isfinite(*exponent)) {
                reject("EXPONENT" + of + " IS NOT A POSITIVE NUMBER");
            }
            if (*exponent < kSmallestExponent || *exponent > kLargestExponent) {
                reject("EXPONENT" + of + " IS OUTSIDE 1E-12 TO 1E20, THE RANGE THE INTEGRALS TAKE");
            }
            s.exponents.push_back(*exponent);
            s.coefficients.push_back(coefficient(numbers, 1, of));
            if (sp) {
                p.exponents.push_back(*exponent);
                p.coefficients.push_back(coefficient(numbers, 2, of));
            }
        }
        for (const BasisFileShell* shell : {&s, &p}) {
            // all_of is true for an empty range, so without this the unused p would have every
            // plain shell rejected.
            if (shell->exponents.empty()) continue;
            if (std::all_of(shell->coefficients.begin(), shell->coefficients.end(), [](double c) { return c == 0.0; })) {
                reject_at(at, std::string(sp ? (shell == &s ? "S " : "P ") : "") + "CONTRACTION COEFFICIENTS" + of +
                                  " ARE ALL ZERO");
            }
        }
        element.shells.push_back(std::move(s));
        if (sp) element.shells.push_back(std::move(p));
    }

    // Prints the digits as written without leading zeros ("007" gives "7"), because the parsed
    // count is capped when it does not fit.
    static std::string count_text_of(std::string_view digits) {
        const std::size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
    }

    double coefficient(const std::vector<std::string_view>& numbers, std::size_t at, const std::string& of) const {
        const std::optional<double> value = at < numbers.size() ? number_of(numbers[at]) : std::nullopt;
        if (!value) reject("CONTRACTION COEFFICIENT" + of + " IS MISSING OR NOT A NUMBER");
        return *value;
    }

    Lines lines_;
    // A view, like the text in lines_: both must outlive the Reader. The elements hold copies of
    // their symbols instead.
    std::string_view path_;
    std::vector<BasisFileElement> elements_;
};

}  // namespace

bool same_symbol(std::string_view a, std::string_view b) {
    // The sizes are compared first because equal without an end for b reads as many characters of
    // b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

void log_basis_file_fault(std::string_view path, std::size_t line, std::string_view what) {
    log_error("BASIS FILE '" + std::string(path) + "' LINE " + std::to_string(line) + ": " + std::string(what));
}

std::vector<BasisFileElement> read_basis_file_text(std::string_view text, std::string_view path) {
    return Reader(text, path).read();
}

}  // namespace vemo

/*
 * Turns basis-set text into a list of elements with their shells, in one forward pass. One cursor
 * over the text is shared by the loop that tells separators, element lines and shell lines apart
 * and by the shell reader, which takes its primitive lines from that same cursor, so the loop
 * resumes right after the shell. Shells are added to the last element of the list, so an element
 * line has to come before them. Errors leave as exceptions, and no partial list is returned.
 */
#include "bridge/basis_file.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <locale>
#include <sstream>

#include "core/error.h"

namespace vemo {

namespace {

// The lines of a text, numbered from 1, without their line feed and without a carriage return that
// ends them.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    // The line is a view into the text, not a copy. A final line feed adds no empty line: "a\nb\n"
    // gives two lines, while "a\n\nb" gives three.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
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
    // The number of the line handed out last, skipped lines included, so a message raised while a
    // primitive is read names that primitive's line.
    std::size_t number() const { return number_; }

    // Only the first character decides: a line with a blank before its '!' counts as content.
    static bool skipped(std::string_view line) { return line.empty() || line[0] == '!'; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

// A stream over one line that reads numbers as the library's reader does.
std::istringstream line_stream(std::string_view line) {
    std::istringstream in{std::string(line)};
    // Keeps '.' as the decimal point whatever the program's global locale is.
    in.imbue(std::locale::classic());
    return in;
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
                // Repeated separators only set the flag again, so they create no empty element.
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
        return std::move(elements_);
    }

private:
    [[noreturn]] void reject(const std::string& what) const {
        log_error("BASIS FILE '" + std::string(path_) + "' LINE " + std::to_string(lines_.number()) + ": " + what);
        throw Failure(Error::InvalidFormat);
    }
    [[noreturn]] void library_failure(const std::string& what) const {
        throw LibraryFailure("in file " + std::string(path_) + " " + what);
    }

    // Takes only the first field of the line; whatever follows the symbol is ignored.
    void start_element(std::string_view line) {
        std::istringstream fields = line_stream(line);
        BasisFileElement element;
        fields >> element.symbol;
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
        BasisFileElement& element = elements_.back();
        std::istringstream fields = line_stream(shell_line);
        std::string label;
        std::size_t count = 0;
        if (!(fields >> label >> count)) {
            library_failure("found the shell line \"" + std::string(shell_line) + "\" without a primitive count");
        }
        const bool sp = label == "SP" || label == "sp";
        if (!sp && label.size() != 1) {
            library_failure("found shell label \"" + label + "\", which the Gaussian 94 reader does not know");
        }
        if (count == 0) reject("SHELL OF ELEMENT " + element.symbol + " HAS NO PRIMITIVES");
        // For SP, s and p are filled side by side with the same exponents; any other label goes
        // into s alone, in the case it was written.
        BasisFileShell s{sp ? 'S' : label[0], {}, {}};
        BasisFileShell p{'P', {}, {}};
        // Not reserved: the count is the file's word, the primitives are the lines that follow.
        for (std::size_t k = 0; k < count; ++k) {
            std::string_view line;
            if (!lines_.next_content(line)) library_failure("ends inside the shell \"" + label + "\"");
            std::string numbers(line);
            // A stream does not accept a D exponent: "1.5D+01" becomes "1.5E+01" and reads as 15.
            std::replace(numbers.begin(), numbers.end(), 'd', 'e');
            std::replace(numbers.begin(), numbers.end(), 'D', 'E');
            std::istringstream in = line_stream(numbers);
            double exponent = 0.0;
            // Written as !(exponent > 0.0) so that a NaN is rejected too.
            if (!(in >> exponent) || !(exponent > 0.0) || !std::isfinite(exponent)) {
                reject("EXPONENT OF ELEMENT " + element.symbol + " IS NOT A POSITIVE NUMBER");
            }
            s.exponents.push_back(exponent);
            s.coefficients.push_back(coefficient(in, element));
            if (sp) {
                p.exponents.push_back(exponent);
                // Continues in the same stream, so the order of the calls matters: "0.5 0.1 0.2"
                // gives exponent 0.5, s coefficient 0.1 and p coefficient 0.2.
                p.coefficients.push_back(coefficient(in, element));
            }
        }
        element.shells.push_back(std::move(s));
        if (sp) element.shells.push_back(std::move(p));
    }

    double coefficient(std::istringstream& in, const BasisFileElement& element) const {
        double value = 0.0;
        if (!(in >> value)) reject("CONTRACTION COEFFICIENT OF ELEMENT " + element.symbol + " IS MISSING OR NOT A NUMBER");
        return value;
    }

    Lines lines_;
    std::string_view path_;
    std::vector<BasisFileElement> elements_;
};

}  // namespace

bool same_symbol(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast is needed because std::tolower is undefined for negative values, which a
               // plain char can hold.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<BasisFileElement> read_basis_file_text(std::string_view text, std::string_view path) {
    return Reader(text, path).read();
}

}  // namespace vemo

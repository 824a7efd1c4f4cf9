#include "dynamics/potential.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/format.h"
#include "core/memory_budget.h"
#include "core/number_text.h"

namespace vemo {

namespace {

[[noreturn]] void fail(Error error) { throw Failure(error); }

// A piece of a file or a formula as a message shows it, in single quotes: control bytes as \t, \r,
// \n or \xHH (a carriage return would otherwise hide the message), and no more than 64 bytes.
std::string quoted(std::string_view text) {
    constexpr std::size_t kShown = 64;
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += text.size() > kShown ? "'..." : "'";
    return out;
}

// ------------------------------------------------------------------------------------------------
// Table files

// The reader works through a buffer of this many bytes: a line that does not fit is too long.
constexpr std::size_t kLineLimit = 65536;

bool is_header_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "POTENTIAL FILE '<path>' LINE <line>: <what>" on standard error (without the line when it is 0,
// where no single line is at fault), then the error.
[[noreturn]] void reject_table(std::string_view path, std::size_t line, std::string_view what, Error error) {
    std::string message = "POTENTIAL FILE '" + std::string(path) + "'";
    if (line > 0) message += " LINE " + format_integer(line);
    message += ": ";
    message += what;
    log_error(message);
    fail(error);
}

// The next count on line 1, starting at `pos`; `what` names it in the messages.
std::uint64_t next_header_count(std::string_view path, std::string_view line, std::size_t& pos,
                                std::string_view what) {
    while (pos < line.size() && is_header_space(line[pos])) ++pos;
    if (pos == line.size()) reject_table(path, 1, "NO " + std::string(what), Error::InvalidFormat);
    std::size_t start = pos;
    while (pos < line.size() && !is_header_space(line[pos])) ++pos;
    const std::string_view text = line.substr(start, pos - start);
    try {
        return parse_decimal_unsigned(text);
    } catch (const Failure& failure) {
        reject_table(path, 1,
                     std::string(what) + " " + quoted(text) + " IS NOT A WHOLE NUMBER FROM 0 TO " +
                         format_integer(std::numeric_limits<std::uint64_t>::max()),
                     failure.error);
    }
}

// Walks the numbers of the data lines, which start at byte `start` of the file's text (line 2):
// `piece(line, text)` for each blank-separated piece in order, until it returns false. The table ends
// at a line longer than the reader's buffer: the walk stops there and returns that line's number (0
// when it stopped otherwise).
template <class Piece>
std::size_t for_each_piece(std::string_view text, std::size_t start, Piece&& piece) {
    std::size_t line_number = 2;
    std::size_t line_start = start;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        if (line_end - line_start > kLineLimit) return line_number;
        const std::string_view line = text.substr(line_start, line_end - line_start);
        std::size_t i = 0;
        while (i < line.size()) {
            if (line[i] == ' ') {
                ++i;
                continue;
            }
            const std::size_t piece_start = i;
            while (i < line.size() && line[i] != ' ') ++i;
            if (!piece(line_number, line.substr(piece_start, i - piece_start))) return 0;
        }
        line_start = line_end + 1;
        ++line_number;
    }
    return 0;
}

// The line of the table's value number `index` (counted from 0 in reading order).
std::size_t line_of_value(std::string_view text, std::size_t start, std::uint64_t index) {
    std::uint64_t seen = 0;
    std::size_t found = 0;
    for_each_piece(text, start, [&](std::size_t line, std::string_view) {
        if (seen++ < index) return true;
        found = line;
        return false;
    });
    return found;
}

// a^b, or false when it does not fit in 64 bits.
bool checked_power(std::uint64_t a, std::uint64_t b, std::uint64_t& result) {
    // Dividing the limit by a tests the next product before it can wrap. For a >= 2 the loop gives
    // up within 64 rounds however large b is; after a false return the result holds only a partial
    // product.
    result = 1;
    for (std::uint64_t i = 0; i < b; ++i) {
        if (a != 0 && result > std::numeric_limits<std::uint64_t>::max() / a) return false;
        result *= a;
    }
    return true;
}

// What the walk over the data lines found: how many numbers, the line of the first number beyond the
// table and the line too long to read that ended it (each 0 when there is none).
struct TableExtent {
    std::uint64_t stored = 0;
    std::size_t surplus_line = 0;
    std::size_t long_line = 0;
};

// Rejects a table whose contents do not fit its header: the wrong count of numbers, columns that are
// not the ndim coordinates and the nstate^2 matrix elements of a whole nstate >= 1, fewer than two
// points per dimension, a row count that is not points^ndim, or grid values that do not increase
// strictly. `text` and `start` locate the lines of the grid values in the messages.
void check_table(FilePotential& table, const TableExtent& extent, std::string_view path, std::string_view text,
                 std::size_t start) {
    const std::uint64_t count = table.rows * table.cols;
    const std::string shape = format_integer(count) + " OF " + format_integer(table.rows) + " ROWS AND " +
                              format_integer(table.cols) + " COLUMNS";
    if (extent.stored > count) {
        reject_table(path, extent.surplus_line, "MORE NUMBERS THAN THE " + shape, Error::InvalidFormat);
    }
    if (extent.stored < count) {
        if (extent.long_line > 0) {
            reject_table(path, extent.long_line,
                         "LONGER THAN " + format_integer(kLineLimit) + " BYTES: THE TABLE ENDS HERE WITH " +
                             format_integer(extent.stored) + " NUMBERS OF THE " + shape,
                         Error::InvalidFormat);
        }
        reject_table(path, 0, format_integer(extent.stored) + " NUMBERS, NOT THE " + shape, Error::InvalidFormat);
    }
    // The columns after the coordinates hold one nstate x nstate matrix: no surplus column is ignored,
    // so that a table written for another state count (V11 V12 V22 for two states) is not read as one
    // state.
    std::uint64_t nstate = 0;
    if (table.cols > table.ndim) {
        const std::uint64_t elements = table.cols - table.ndim;
        std::uint64_t s = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(elements)));
        while (s * s > elements) --s;
        while ((s + 1) * (s + 1) <= elements) ++s;
        if (s * s == elements) nstate = s;
    }
    if (nstate == 0) {
        reject_table(path, 1,
                     "COLUMN COUNT " + format_integer(table.cols) + " IS NOT NDIM + NSTATE^2 FOR NDIM " +
                         format_integer(table.ndim) + " AND A WHOLE NSTATE >= 1",
                     Error::InvalidFormat);
    }
    if (table.ndim == 0) {
        if (table.rows != 1) {
            reject_table(path, 1, "A TABLE OF NDIM 0 HAS ONE ROW, NOT " + format_integer(table.rows),
                         Error::InvalidFormat);
        }
        table.points = 1;
    } else {
        double root = std::round(std::pow(static_cast<double>(table.rows), 1.0 / static_cast<double>(table.ndim)));
        std::uint64_t power = 0;
        const std::uint64_t n = root >= 2.0 ? static_cast<std::uint64_t>(root) : 0;
        if (n < 2 || !checked_power(n, table.ndim, power) || power != table.rows) {
            reject_table(path, 1,
                         "ROW COUNT " + format_integer(table.rows) + " IS NOT N^NDIM GRID POINTS FOR NDIM " +
                             format_integer(table.ndim) + " AND N >= 2",
                         Error::InvalidFormat);
        }
        table.points = n;
    }
    std::uint64_t stride = table.rows;
    for (std::uint64_t k = 0; k < table.ndim; ++k) {
        stride /= table.points;
        for (std::uint64_t m = 1; m < table.points; ++m) {
            const std::uint64_t index = (m * stride) * table.cols + k;
            double previous = table.values[((m - 1) * stride) * table.cols + k];
            double current = table.values[index];
            if (!(current > previous)) {
                reject_table(path, line_of_value(text, start, index),
                             "THE GRID VALUES OF DIMENSION " + format_integer(k) + " DO NOT INCREASE STRICTLY",
                             Error::InvalidFormat);
            }
        }
    }
    table.nstate = nstate;
}

FilePotential read_table(Io& io, const FilePotentialOptions& options) {
    const std::string& path = options.path;
    const std::string text = io.read_file(path);
    const std::size_t first_end = text.find('\n');
    if ((first_end == std::string::npos ? text.size() : first_end) > kLineLimit) {
        reject_table(path, 1, "LONGER THAN " + format_integer(kLineLimit) + " BYTES", Error::StreamTooLong);
    }
    if (first_end == std::string::npos) {
        if (text.empty()) reject_table(path, 0, "THE FILE IS EMPTY", Error::EndOfStream);
        reject_table(path, 1, "NO LINE FEED AFTER THE ROW AND COLUMN COUNTS", Error::EndOfStream);
    }

    FilePotential table;
    table.ndim = options.ndim;
    std::string_view first(text.data(), first_end);
    std::size_t pos = 0;
    table.rows = next_header_count(path, first, pos, "ROW COUNT");
    table.cols = next_header_count(path, first, pos, "COLUMN COUNT");
    const std::uint64_t count = table.rows * table.cols;
    if (table.cols != 0 && (table.rows > std::numeric_limits<std::uint64_t>::max() / table.cols ||
                            count > std::numeric_limits<std::uint64_t>::max() / sizeof(double))) {
        reject_table(path, 1,
                     "A TABLE OF " + format_integer(table.rows) + " ROWS AND " + format_integer(table.cols) +
                         " COLUMNS HAS NO SIZE IN 64 BITS",
                     Error::OutOfMemory);
    }
    // Every stored number takes at least two bytes of the file (a digit and a separator), except the
    // last, so the table never holds more than this.
    const std::uint64_t capacity = std::min<std::uint64_t>(count, text.size() / 2 + 1);
    require_memory(static_cast<double>(capacity) * sizeof(double), "THE TABLE OF POTENTIAL FILE '" + path + "'");
    table.values.reserve(static_cast<std::size_t>(capacity));

    TableExtent extent;
    const std::size_t start = first_end + 1;
    extent.long_line = for_each_piece(text, start, [&](std::size_t line, std::string_view piece) {
        double value = 0.0;
        try {
            value = parse_float_text(piece);
        } catch (const Failure& failure) {
            reject_table(path, line, quoted(piece) + " IS NOT A NUMBER", failure.error);
        }
        if (extent.stored < count) {
            table.values.push_back(value);
        } else if (extent.surplus_line == 0) {
            extent.surplus_line = line;
        }
        ++extent.stored;
        return true;
    });
    check_table(table, extent, path, text, start);
    return table;
}

// ------------------------------------------------------------------------------------------------
// Evaluation, in double or Dual arithmetic

using std::exp;

// Coordinates missing from the point add nothing to the sum. For k = 2 and x = 3 the term is 0.5 *
// 2 * 9 = 9, and in Dual arithmetic its derivative is 6.
template <class T>
void evaluate_harmonic(const HarmonicPotential& p, T* out, const T* x, std::size_t d) {
    T v = T(0.0);
    const std::size_t n = std::min(d, p.k.size());
    for (std::size_t i = 0; i < n; ++i) v = v + T(p.k[i] * 0.5) * (x[i] * x[i]);
    out[0] = v;
}

// The point is not a parameter because the matrix depends on time alone. With a = 2 and t = 3 the
// diagonal is 2 and -2; at t = a both entries are 0 and only the coupling g remains.
template <class T>
void evaluate_time_linear(const TimeLinearPotential& p, T* out, double t) {
    const double v11 = p.a * (t - p.a);
    out[0] = T(v11);
    out[1] = T(p.g);
    out[2] = T(p.g);
    out[3] = T(-v11);
}

// Comparisons work on the plain value, so double and Dual evaluation take the same branch.
double value_of(double x) { return x; }
double value_of(const Dual& x) { return x.value; }

template <class T>
void evaluate_tully_1(const Tully1Potential& p, T* out, const T* point, std::size_t d) {
    const T x = d > 0 ? point[0] : T(0.0);
    const double xv = value_of(x);
    // Choosing between x and -x, instead of taking the absolute value of the number, keeps the
    // derivative attached to the coordinate.
    const T magnitude = xv >= 0.0 ? x : -x;
    const double sign = xv > 0.0 ? 1.0 : (xv < 0.0 ? -1.0 : 0.0);
    const T v11 = T(sign) * ((T(1.0) - exp(T(-p.B) * magnitude)) * T(p.A));
    const T v12 = exp(T(-p.D) * (x * x)) * T(p.C);
    out[0] = v11;
    out[1] = v12;
    out[2] = v12;
    out[3] = -v11;
}

// Multilinear interpolation of the table; outside the grid the edge cell is extended linearly.
template <class T>
void evaluate_file(const FilePotential& p, T* out, const T* x, std::size_t d) {
    constexpr std::size_t kMaxDim = 64;  // rows = points^ndim with points >= 2 fits in 64 bits
    const std::size_t ndim = p.ndim;
    const std::size_t elements = p.nstate * p.nstate;
    const std::size_t n = p.points;
    std::size_t upper[kMaxDim];
    std::size_t stride[kMaxDim];
    T factor[kMaxDim];
    std::size_t s = p.rows;
    for (std::size_t k = 0; k < ndim; ++k) {
        s /= n;
        stride[k] = s;
        const T xk = k < d ? x[k] : T(0.0);
        const double xv = value_of(xk);
        auto grid = [&](std::size_t m) { return p.values[(m * s) * p.cols + k]; };
        // The search ends at n when no grid value exceeds the coordinate, which includes a point
        // exactly on the last grid value.
        std::size_t lo = 0, hi = n;  // first m with grid(m) > xv
        while (lo < hi) {
            std::size_t mid = lo + (hi - lo) / 2;
            if (grid(mid) > xv) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        // Clamping keeps both i - 1 and i on the grid, so a point outside uses the edge cell. On
        // the grid 0, 1, 2 the point 2.5 gives lo = 3, i = 2, g0 = 1 and a factor of 1.5, which
        // continues the last cell's line.
        const std::size_t i = std::clamp<std::size_t>(lo, 1, n - 1);
        const double g0 = grid(i - 1);
        const double g1 = grid(i);
        upper[k] = i;
        factor[k] = (xk - T(g0)) * T(1.0 / (g1 - g0));
    }
    for (std::size_t e = 0; e < elements; ++e) out[e] = T(0.0);
    // A cell has 2^ndim corners; with ndim = 0 this is one corner of weight 1, the table's only
    // row.
    const std::size_t corners = std::size_t{1} << ndim;
    for (std::size_t c = 0; c < corners; ++c) {
        T w = T(1.0);
        std::size_t row = 0;
        for (std::size_t k = 0; k < ndim; ++k) {
            // The highest of the ndim bits belongs to coordinate 0, and a set bit picks the upper
            // grid point. In 2 dimensions c = 1 means lower in coordinate 0 and upper in
            // coordinate 1, with weight (1 - f0) * f1. The weights of all corners add up to 1.
            if ((c >> (ndim - 1 - k)) & 1) {
                w = w * factor[k];
                row += upper[k] * stride[k];
            } else {
                w = w * (T(1.0) - factor[k]);
                row += (upper[k] - 1) * stride[k];
            }
        }
        // The first ndim columns of a row are its coordinates, so the matrix elements start after
        // them.
        const double* values = p.values.data() + row * p.cols + ndim;
        for (std::size_t e = 0; e < elements; ++e) out[e] = out[e] + w * T(values[e]);
    }
}

// A custom potential matches no branch and would leave the output untouched, so callers must deal
// with that kind first.
template <class T>
void evaluate_builtin(const Potential& potential, T* out, const T* point, std::size_t d, double t) {
    std::visit(
        [&](const auto& p) {
            using Kind = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<Kind, HarmonicPotential>) {
                evaluate_harmonic(p, out, point, d);
            } else if constexpr (std::is_same_v<Kind, TimeLinearPotential>) {
                evaluate_time_linear(p, out, t);
            } else if constexpr (std::is_same_v<Kind, Tully1Potential>) {
                evaluate_tully_1(p, out, point, d);
            } else if constexpr (std::is_same_v<Kind, FilePotential>) {
                evaluate_file(p, out, point, d);
            }
        },
        potential.kind);
}

// The formulas' coordinates: the point itself when it is long enough, else the scratch holding the
// point's values and zeros for the rest.
const double* custom_coordinates(const CustomPotential& p, const double* point, std::size_t d) {
    // A short point is copied into the potential's own scratch, and the returned pointer then
    // holds these values only until the next short point is evaluated.
    if (d >= p.ndim) return point;
    std::copy(point, point + d, p.coordinates.begin());
    std::fill(p.coordinates.begin() + static_cast<std::ptrdiff_t>(d), p.coordinates.end(), 0.0);
    return p.coordinates.data();
}

CustomPotential make_custom(const CustomPotentialOptions& options) {
    const std::size_t n = options.matrix.size();
    for (const auto& row : options.matrix) {
        if (row.size() != n) fail(Error::NonSquareMatrix);
    }
    if (n != 0 && n > std::numeric_limits<std::size_t>::max() / n / sizeof(void*)) fail(Error::OutOfMemory);
    CustomPotential p;
    p.n = n;
    p.ndim = options.ndim;
    p.time_dependent = options.time_dependent;
    p.formulas.reserve(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const Text& formula = options.matrix[i][j];
            ExpressionHandle* handle = expression_compile(formula.data(), formula.size(), options.ndim);
            if (handle == nullptr) {
                log_error("FORMULA OF THE CUSTOM POTENTIAL AT ROW " + format_integer(i) + ", COLUMN " +
                          format_integer(j) + " DOES NOT COMPILE: " + quoted(formula));
                fail(Error::InitializationFailed);
            }
            p.formulas.emplace_back(handle);
        }
    }
    p.coordinates.assign(options.ndim, 0.0);
    return p;
}

}  // namespace

Potential potential_init(Io& io, const PotentialOptions& options) {
    try {
        switch (options.index()) {
            case 0: return Potential{read_table(io, std::get<0>(options))};
            case 1: return Potential{HarmonicPotential{std::get<1>(options).k}};
            case 2: return Potential{std::get<2>(options)};
            case 3: return Potential{std::get<3>(options)};
            default: return Potential{make_custom(std::get<4>(options))};
        }
    } catch (const std::bad_alloc&) {
        log_failed_allocation(false);
        throw Failure(Error::OutOfMemory);
    } catch (const std::length_error&) {
        log_failed_allocation(true);
        throw Failure(Error::OutOfMemory);
    }
}

std::size_t potential_ndim(const Potential& potential) {
    switch (potential.kind.index()) {
        case 0: return std::get<0>(potential.kind).ndim;
        case 1: return std::get<1>(potential.kind).k.size();
        case 2:
        // The time-linear kind counts as one-dimensional although its matrix reads no coordinate.
        case 3: return 1;
        default: return std::get<4>(potential.kind).ndim;
    }
}

std::size_t potential_nstate(const Potential& potential) {
    switch (potential.kind.index()) {
        case 0: return std::get<0>(potential.kind).nstate;
        case 1: return 1;
        case 2:
        case 3: return 2;
        default: return std::get<4>(potential.kind).n;
    }
}

bool potential_time_dependent(const Potential& potential) {
    switch (potential.kind.index()) {
        case 2: return true;
        case 4: return std::get<4>(potential.kind).time_dependent;
        default: return false;
    }
}

void potential_evaluate(const Potential& potential, double* out, const double* point, std::size_t d, double t) {
    if (const auto* custom = std::get_if<CustomPotential>(&potential.kind)) {
        const double* x = custom_coordinates(*custom, point, d);
        for (std::size_t e = 0; e < custom->formulas.size(); ++e) {
            out[e] = expression_evaluate(custom->formulas[e].get(), x, t);
        }
        return;
    }
    evaluate_builtin(potential, out, point, d, t);
}

void potential_evaluate_batch(const Potential& potential, Matrix& out, const Matrix& points, double t) {
    const std::size_t nstate = potential_nstate(potential);
    // A matrix that already has the right shape is reused, which saves an allocation when the
    // caller passes the same one at every step.
    if (out.rows != points.rows || out.cols != nstate * nstate) out = Matrix(points.rows, nstate * nstate);
    for (std::size_t i = 0; i < points.rows; ++i) potential_evaluate(potential, out.row(i), points.row(i), points.cols, t);
}

void potential_derivatives(const Potential& potential, double* out, const double* point, std::size_t d, double t,
                           std::vector<Dual>& scratch) {
    const std::size_t ndim = potential_ndim(potential);
    const std::size_t nstate = potential_nstate(potential);
    const std::size_t elements = nstate * nstate;
    if (const auto* custom = std::get_if<CustomPotential>(&potential.kind)) {
        // dV_e/dx_l = 0 + sum over m of (dV_e/dx_m) * seed_m, seed_m = 1 for m = l and 0 otherwise, so a
        // non-finite derivative in any coordinate spoils every coordinate's derivative.
        const double* x = custom_coordinates(*custom, point, d);
        // The bridge is called once per element and coordinate. The products with 0 are not
        // redundant: an infinite g times 0 is NaN, which is how it reaches the other coordinates.
        for (std::size_t e = 0; e < elements; ++e) {
            for (std::size_t l = 0; l < ndim; ++l) out[l * elements + e] = 0.0;
            for (std::size_t m = 0; m < ndim; ++m) {
                const double g = expression_derivative(custom->formulas[e].get(), x, m, t);
                for (std::size_t l = 0; l < ndim; ++l) out[l * elements + e] += g * (l == m ? 1.0 : 0.0);
            }
        }
        return;
    }
    const std::size_t used = std::min(d, ndim);
    // Growing may move the storage, so the pointers into it are taken afterwards. The first ndim
    // entries hold the coordinates, the rest the matrix.
    if (scratch.size() < ndim + elements) scratch.resize(ndim + elements);
    Dual* x = scratch.data();
    Dual* v = scratch.data() + ndim;
    for (std::size_t l = 0; l < ndim; ++l) {
        // The seed moves with l, so the coordinates are rebuilt for every pass. For a coordinate
        // the point lacks, no entry is seeded and its derivatives come out as 0.
        for (std::size_t m = 0; m < used; ++m) x[m] = Dual(point[m], m == l ? 1.0 : 0.0);
        evaluate_builtin(potential, v, x, used, t);
        for (std::size_t e = 0; e < elements; ++e) out[l * elements + e] = v[e].derivative;
    }
}

}  // namespace vemo

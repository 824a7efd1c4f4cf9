/*
 * Builds a model potential from its options and evaluates its matrix and coordinate derivatives at
 * given points. A table is read whole and checked against its header first, so the interpolation
 * can index it without further tests. The built-in kinds share templates that run in double for
 * values and in Dual for derivatives, which keeps one formula for both; user formulas go through
 * the expression bridge and branch off before those templates. The accessors switch on the
 * position of a kind in the variant, so reordering the variant changes what they return.
 */
#include "dynamics/potential.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/number_text.h"

namespace vemo {

namespace {

[[noreturn]] void fail(Error error) { throw Failure(error); }

// ------------------------------------------------------------------------------------------------
// Table files

// The reader works through a buffer of this many bytes: a line that does not fit is too long.
constexpr std::size_t kLineLimit = 65536;

bool is_header_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next count on line 1, starting at `pos`.
std::uint64_t next_header_count(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && is_header_space(line[pos])) ++pos;
    // A missing count ends here. Since pos is advanced for the caller, two calls in a row yield
    // the row count and then the column count; text after the second count is not looked at.
    if (pos == line.size()) fail(Error::InvalidFormat);
    std::size_t start = pos;
    while (pos < line.size() && !is_header_space(line[pos])) ++pos;
    return parse_decimal_unsigned(line.substr(start, pos - start));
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

// Rejects a table whose contents do not fit its header: the wrong count of numbers, too few columns
// for the coordinates and one matrix element, fewer than two points per dimension, a row count that is
// not points^ndim, or grid values that do not increase strictly.
void check_table(FilePotential& table, std::uint64_t stored) {
    if (stored != table.rows * table.cols) fail(Error::InvalidFormat);
    if (table.cols < table.ndim + 1) fail(Error::InvalidFormat);
    // Without coordinates the table is a single row holding a constant matrix.
    if (table.ndim == 0) {
        if (table.rows != 1) fail(Error::InvalidFormat);
        table.points = 1;
    } else {
        // The floating-point root is only a guess, confirmed by the exact power below. With 3
        // dimensions, 125 rows give 5 and pass, while 100 rows give 4.64, round to 5 and fail
        // because 125 is not 100. The negated comparison would also reject a NaN.
        double root = std::round(std::pow(static_cast<double>(table.rows), 1.0 / static_cast<double>(table.ndim)));
        if (!(root >= 2.0)) fail(Error::InvalidFormat);
        std::uint64_t n = static_cast<std::uint64_t>(root);
        std::uint64_t power = 0;
        if (!checked_power(n, table.ndim, power) || power != table.rows) fail(Error::InvalidFormat);
        table.points = n;
    }
    // The first coordinate varies slowest: 9 rows in 2 dimensions have strides 3 and 1, so
    // coordinate 0 is read from rows 0, 3, 6 and coordinate 1 from rows 0, 1, 2. The interpolation
    // takes its grid from the same entries, and its binary search and its division by the cell
    // width depend on their strict order.
    std::uint64_t stride = table.rows;
    for (std::uint64_t k = 0; k < table.ndim; ++k) {
        stride /= table.points;
        for (std::uint64_t m = 1; m < table.points; ++m) {
            double previous = table.values[((m - 1) * stride) * table.cols + k];
            double current = table.values[(m * stride) * table.cols + k];
            if (!(current > previous)) fail(Error::InvalidFormat);
        }
    }
    std::uint64_t elements = table.cols - table.ndim;
    // The square root of a large count can be off by rounding, so the two loops settle it in
    // integers. Five element columns give s = 2, and the fifth column is then unused.
    std::uint64_t s = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(elements)));
    while (s * s > elements) --s;
    while ((s + 1) * (s + 1) <= elements) ++s;
    table.nstate = s;
}

FilePotential read_table(Io& io, const FilePotentialOptions& options) {
    const std::string text = io.read_file(options.path);
    const std::size_t first_end = text.find('\n');
    // Length is tested before the missing line feed, so an overlong line without one reports
    // StreamTooLong rather than EndOfStream.
    if ((first_end == std::string::npos ? text.size() : first_end) > kLineLimit) fail(Error::StreamTooLong);
    if (first_end == std::string::npos) fail(Error::EndOfStream);

    FilePotential table;
    table.ndim = options.ndim;
    std::string_view first(text.data(), first_end);
    std::size_t pos = 0;
    table.rows = next_header_count(first, pos);
    table.cols = next_header_count(first, pos);
    const std::uint64_t count = table.rows * table.cols;
    // The product in count may have wrapped, but the first division test catches that case before
    // count is looked at. A column count of zero skips the test to avoid dividing by zero.
    if (table.cols != 0 && (table.rows > std::numeric_limits<std::uint64_t>::max() / table.cols ||
                            count > std::numeric_limits<std::uint64_t>::max() / sizeof(double))) {
        fail(Error::OutOfMemory);
    }
    // Every stored number takes at least two bytes of the file (a digit and a separator).
    table.values.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, text.size() / 2 + 1)));

    // Counts every number found, including those past the expected total, which are parsed but not
    // kept. A surplus therefore fails in check_table without the vector growing beyond the
    // header's count.
    std::uint64_t stored = 0;
    std::size_t line_start = first_end + 1;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        // The last line may lack its line feed.
        if (line_end == std::string::npos) line_end = text.size();
        if (line_end - line_start > kLineLimit) break;  // the table ends at a line too long to read
        std::string_view line(text.data() + line_start, line_end - line_start);
        std::size_t i = 0;
        while (i < line.size()) {
            if (line[i] == ' ') {
                ++i;
                continue;
            }
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ') ++i;
            double value = parse_float_text(line.substr(start, i - start));
            if (stored < count) table.values.push_back(value);
            // Only the total is tracked, so line breaks need not coincide with table rows and
            // empty lines do no harm.
            ++stored;
        }
        line_start = line_end + 1;
    }
    check_table(table, stored);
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
    // With the full capacity reserved, emplace_back never reallocates, so nothing can throw
    // between compiling a formula and handing its raw handle to an owner.
    p.formulas.reserve(n * n);
    for (const auto& row : options.matrix) {
        for (const Text& formula : row) {
            ExpressionHandle* handle = expression_compile(formula.data(), formula.size(), options.ndim);
            // Handles compiled so far are released with the vector when this throws.
            if (handle == nullptr) fail(Error::InitializationFailed);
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
            // Only a view of k is stored here; no force constants are copied.
            case 1: return Potential{HarmonicPotential{std::get<1>(options).k}};
            case 2: return Potential{std::get<2>(options)};
            case 3: return Potential{std::get<3>(options)};
            default: return Potential{make_custom(std::get<4>(options))};
        }
    } catch (const std::bad_alloc&) {
        throw Failure(Error::OutOfMemory);
    } catch (const std::length_error&) {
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

/*
 * Builds the points and weights for numerical integration over a molecule. Each atom gets radial
 * shells carrying a Lebedev angular table, and the weights are scaled by Becke cell functions so
 * that the overlapping atomic grids together count space once. The angular tables are parsed from
 * embedded text on first use and shared by later calls. An angular size without a usable table
 * throws before the grid is allocated.
 */
#include "scf/molecular_grid.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded.h"
#include "core/error.h"
#include "core/memory_budget.h"

namespace vemo {
namespace {

constexpr double kAngstromToBohr = 1.8897261259077824;
constexpr double kFourPi = 12.566370614359172;

// Reads one built-in table "lebedev_NNN.txt": the point count, then one "x y z w" line per point.
// Returns an empty table when the file is missing or malformed.
std::vector<double> parse_lebedev_file(std::size_t size) {
    std::string name = std::to_string(size);
    // Pads the size to three digits, so 50 gives lebedev_050.txt; sizes must have at most three
    // digits or the unsigned subtraction wraps.
    name = "lebedev_" + std::string(3 - name.size(), '0') + name + ".txt";
    for (const EmbeddedFile& file : embedded_lebedev_files()) {
        if (file.name != name) continue;
        const char* cursor = file.text.data();
        const char* end = cursor + file.text.size();
        // std::from_chars does not skip leading whitespace, so this has to run before every
        // number.
        auto skip_blanks = [&] {
            while (cursor < end && (*cursor == ' ' || *cursor == '\n' || *cursor == '\r' || *cursor == '\t')) ++cursor;
        };
        skip_blanks();
        std::size_t count = 0;
        auto [after_count, count_error] = std::from_chars(cursor, end, count);
        // The count in the file must equal the requested size, since it fixes how many values are
        // read below.
        if (count_error != std::errc() || count != size) return {};
        cursor = after_count;
        std::vector<double> values(4 * size);
        for (double& value : values) {
            skip_blanks();
            auto [next, error] = std::from_chars(cursor, end, value);
            if (error != std::errc()) return {};
            cursor = next;
        }
        return values;
    }
    return {};
}

// Slot i of both arrays belongs to kLebedevSizes[i]. A table that failed to parse leaves its slot
// unfilled, and lebedev_table detects that by the size.
struct LebedevTables {
    std::array<std::vector<double>, kLebedevSizes.size()> values;
    std::array<LebedevTable, kLebedevSizes.size()> tables;

    LebedevTables() {
        for (std::size_t i = 0; i < kLebedevSizes.size(); ++i) {
            values[i] = parse_lebedev_file(kLebedevSizes[i]);
            if (!values[i].empty()) tables[i] = LebedevTable{kLebedevSizes[i], values[i]};
        }
    }
};

// Becke's step function after three iterations of p(nu) = 1.5 nu - 0.5 nu^3.
double becke_step(double nu) {
    // The polynomial keeps -1, 0 and 1 fixed and steepens the middle, so the result falls smoothly
    // from 1 at nu = -1 through 0.5 at nu = 0 to 0 at nu = 1; nu = 0.5 already gives about 0.012.
    double f1 = 1.5 * nu - 0.5 * nu * nu * nu;
    double f2 = 1.5 * f1 - 0.5 * f1 * f1 * f1;
    double f3 = 1.5 * f2 - 0.5 * f2 * f2 * f2;
    return 0.5 * (1.0 - f3);
}

double distance(const double* a, const double* b) {
    double dx = a[0] - b[0];
    double dy = a[1] - b[1];
    double dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

const LebedevTable& lebedev_table(std::size_t nang) {
    static const LebedevTables tables;  // parsed on first use, thread-safe
    for (std::size_t i = 0; i < kLebedevSizes.size(); ++i) {
        // The second comparison rejects a listed size whose table could not be read.
        if (kLebedevSizes[i] == nang && tables.tables[i].size == nang) return tables.tables[i];
    }
    throw Failure(Error::InvalidLebedevGrid);
}

double atomic_grid_radius(std::int32_t atomic_number) {
    // Indexed by atomic number, with slot 0 as filler. Atomic number 1 gives 0.35 angstrom, about
    // 0.661 bohr; numbers outside 1 to 18 fall through to 1.50 angstrom.
    static constexpr std::array<double, 19> angstrom{0.0,  0.35, 0.32, 1.45, 1.05, 0.85, 0.65, 0.60, 0.60, 0.50,
                                                     0.50, 1.80, 1.50, 1.25, 1.15, 1.00, 1.00, 1.00, 1.00};
    if (atomic_number >= 1 && atomic_number < static_cast<std::int32_t>(angstrom.size())) return angstrom[atomic_number] * kAngstromToBohr;
    return 1.50 * kAngstromToBohr;
}

// Coordinates hold three values per atom, in bohr like the radii, in the order of the atomic
// numbers.
MolecularGrid build_molecular_grid(std::span<const std::int32_t> atomic_numbers, std::span<const double> coordinates,
                                   std::size_t nrad, std::size_t nang) {
    const LebedevTable& table = lebedev_table(nang);
    const std::size_t natoms = atomic_numbers.size();
    // Radial and angular counts come from the input: their product may not fit in 64 bits.
    const std::size_t npoints = checked_array_size({natoms, nrad, nang, 3}) / 3;
    // Checked before the allocations below: three coordinates and one weight per point.
    require_memory(static_cast<double>(npoints) * (4 * sizeof(double)), "THE DFT GRID");  // points and weights
    MolecularGrid grid;
    grid.points = Matrix(npoints, 3);
    grid.weights.assign(npoints, 0.0);

    // Internuclear distances and size-adjustment parameters, once per pair.
    Matrix pair_distance(natoms, natoms, 0.0);
    Matrix size_adjustment(natoms, natoms, 0.0);
    for (std::size_t a = 0; a < natoms; ++a) {
        for (std::size_t b = 0; b < natoms; ++b) {
            if (a == b) continue;
            pair_distance(a, b) = distance(&coordinates[3 * a], &coordinates[3 * b]);
            double ra = atomic_grid_radius(atomic_numbers[a]);
            double rb = atomic_grid_radius(atomic_numbers[b]);
            double u = (ra - rb) / (ra + rb);
            // Radii 0.65 and 0.35 give u = 0.3 and an adjustment of about -0.33, and the swapped
            // pair gives +0.33. The negative value lowers nu and so enlarges the cell of the
            // larger atom. The clamp to 0.5 in magnitude keeps nu from decreasing as mu grows.
            double adjust = u / (u * u - 1.0);
            size_adjustment(a, b) = std::max(-0.5, std::min(0.5, adjust));
        }
    }
    // Must come before the division by nrad.
    if (nrad == 0) return grid;

    std::vector<double> cell(natoms);
    std::vector<double> to_atom(natoms);
    const double h = M_PI / static_cast<double>(nrad);
    for (std::size_t atom = 0; atom < natoms; ++atom) {
        const double radius = atomic_grid_radius(atomic_numbers[atom]);
        const double* centre = &coordinates[3 * atom];
        for (std::size_t k = 0; k < nrad; ++k) {
            // Gauss-Chebyshev nodes; the half step keeps x off the ends, where r would be zero or
            // infinite. Shells run from the outermost inwards: nrad = 2 gives r of about 5.83 and
            // then 0.17 times the radius.
            const double x = std::cos((static_cast<double>(k) + 0.5) * h);
            const double r = radius * (1.0 + x) / (1.0 - x);
            // The square root cancels the Chebyshev weight function. The following factors are
            // dr/dx = 2 radius / (1 - x)^2, the r^2 of the volume element and the full solid
            // angle, which the angular weights divide up as fractions.
            double radial_weight = h * std::sqrt(1.0 - x * x);
            radial_weight *= 2.0 * radius;
            radial_weight *= r;
            radial_weight *= r;
            radial_weight /= (1.0 - x) * (1.0 - x);
            radial_weight *= kFourPi;
            for (std::size_t j = 0; j < nang; ++j) {
                const double* unit = table.xyzw.data() + 4 * j;
                // Points are grouped by atom, then shell, then direction: atom 1, k = 2, j = 3
                // with nrad = 10 and nang = 50 lands at 603.
                const std::size_t index = (atom * nrad + k) * nang + j;
                double* point = grid.points.row(index);
                point[0] = centre[0] + r * unit[0];
                point[1] = centre[1] + r * unit[1];
                point[2] = centre[2] + r * unit[2];
                if (natoms == 1) {
                    grid.weights[index] = unit[3] * radial_weight;  // the only cell function is 1
                    continue;
                }
                for (std::size_t c = 0; c < natoms; ++c) to_atom[c] = distance(point, &coordinates[3 * c]);
                double total = 0.0;
                for (std::size_t b = 0; b < natoms; ++b) {
                    double product = 1.0;
                    for (std::size_t c = 0; c < natoms; ++c) {
                        if (c == b) continue;
                        // By the triangle inequality mu lies between -1, at nucleus b, and 1, at
                        // nucleus c. The adjustment below vanishes at both ends, so it moves only
                        // the boundary between them.
                        double mu = (to_atom[b] - to_atom[c]) / pair_distance(b, c);
                        double nu = mu + size_adjustment(b, c) * (1.0 - mu * mu);
                        product *= becke_step(nu);
                    }
                    cell[b] = product;
                }
                for (std::size_t b = 0; b < natoms; ++b) total += cell[b];
                // Dividing by the total makes the shares of all atoms at this point sum to 1.
                // Midway between two equal atoms both cells are 0.5, so the point keeps half its
                // weight.
                grid.weights[index] = unit[3] * radial_weight * cell[atom] / total;
            }
        }
    }
    return grid;
}

}  // namespace vemo

/*
 * Turns energies into first and second derivatives by displacing atoms, writing each geometry to
 * an .xyz file and rerunning the calculation on it. A step is validated first; then
 * displaced_energy moves the caller's molecule, writes the file, runs the callback and undoes both
 * move and file before returning. The quotients divide by distances between positions as read back
 * from the files, so they rely on the molecule being undisplaced between energies. The Hessian can
 * then be mass-weighted and diagonalised into harmonic frequencies, which are converted to
 * wavenumbers only when printed.
 */
#include "scf/finite_difference.h"

#include <lapacke.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "scf/hartree_fock.h"

namespace vemo {

namespace {

// Entry Z - 1 belongs to atomic number Z, so carbon (6) is at index 5 with 12.0, which fixes the
// scale. The order must stay gapless, because atomic_mass takes its upper limit from the array's
// size.
constexpr std::array<double, 92> kAtomicMasses = {
    1.007825,   4.002602,   7.016004,   9.012182,   11.009305,  12.0,       14.003074,  15.994915,  18.998403,
    19.99244,   22.98977,   23.98504,   26.981538,  27.976927,  30.973762,  31.972071,  34.968853,  39.962383,
    38.963706,  39.962591,  44.955912,  47.947946,  50.94396,   51.940508,  54.938045,  55.934938,  58.933195,
    57.935343,  62.929598,  63.929142,  68.925574,  73.921178,  74.921595,  79.916521,  78.918338,  83.911498,
    84.911789,  87.905612,  88.905838,  89.904704,  92.906373,  97.905408,  97.907212,  101.904344, 102.905498,
    105.90348,  106.905092, 113.903365, 114.903879, 119.902202, 120.903816, 129.906224, 126.904473, 131.904155,
    132.905452, 137.905248, 138.906353, 139.905439, 140.907653, 141.907723, 144.912749, 151.919732, 152.92123,
    157.924104, 158.925347, 163.929175, 164.930322, 165.930293, 168.934213, 173.938862, 174.940772, 179.94655,
    180.947996, 183.950931, 186.955753, 191.96148,  192.962924, 194.964791, 196.966569, 201.970643, 204.974428,
    207.976652, 208.980399, 208.98243,  209.987148, 222.017578, 223.019736, 226.02541,  227.027747, 232.038055,
    231.035879, 238.050788,
};

// Applies the moves to the molecule for the lifetime of the object, undoing them in the same order.
class AppliedMoves {
public:
    // Only a view of the moves is kept, so the array behind it must outlive this object: the
    // destructor walks it again.
    AppliedMoves(Molecule& molecule, std::span<const Displacement> moves) : molecule_(molecule), moves_(moves) {
        for (const Displacement& move : moves_) coordinate(move) += move.step;
    }
    // A copy would subtract the steps a second time on destruction.
    AppliedMoves(const AppliedMoves&) = delete;
    AppliedMoves& operator=(const AppliedMoves&) = delete;
    ~AppliedMoves() {
        for (const Displacement& move : moves_) coordinate(move) -= move.step;
    }

private:
    // A flat coordinate index is 3 * atom + axis: 7 means atom 2, axis 1.
    double& coordinate(const Displacement& move) { return molecule_.coordinates(move.coordinate / 3, move.coordinate % 3); }
    Molecule& molecule_;
    std::span<const Displacement> moves_;
};

// Deletes one file when the object goes away; a failure to delete is ignored.
struct FileRemover {
    // A reference, not a copy: the string must be declared before the remover so that it is
    // destroyed after it.
    const std::string& path;
    ~FileRemover() { ::unlink(path.c_str()); }
};

void log_finite_difference_step() { log_error("FINITE-DIFFERENCE STEP MUST BE A FINITE NUMBER OTHER THAN 0"); }
void log_finite_difference_step_rounding() {
    log_error("FINITE-DIFFERENCE STEP IS TOO SMALL: A DISPLACED GEOMETRY ROUNDS TO THE UNDISPLACED ONE IN ITS .XYZ FILE");
}

// Rejects a step that leaves some coordinate where it was in the displaced geometry's file, in either
// direction: that rerun would read the undisplaced molecule and the difference quotient would be 0 or
// noise. Every coordinate is checked, moved as the displacements move it (coordinate + step). The
// values compared are those read back ("-0.00000000" and "0.00000000" are one position).
void check_step(const Molecule& molecule, double step) {
    for (double coordinate : molecule.coordinates.data) {
        const double unmoved = xyz_read_back(coordinate);
        // Both directions are tested because rounding can swallow just one. In units of the last
        // written decimal, a coordinate of 0.4 with step 0.3 gives 0.7, which rounds to 1, but
        // also 0.1, which rounds to 0 like 0.4 itself.
        if (xyz_read_back(coordinate + step) == unmoved || xyz_read_back(coordinate - step) == unmoved) {
            log_finite_difference_step_rounding();
            throw Failure(Error::InvalidInput);
        }
    }
}

// The distance between the two positions of coordinate k that the files of a central difference hold
// (+step and -step, rounded to the files' 8 decimals in Angstrom and read back): the nominal 2 step
// only to about three digits at the default step.
double written_spacing(const Molecule& molecule, std::size_t k, double step) {
    const double x = molecule.coordinates.data[k];
    return xyz_read_back(x + step) - xyz_read_back(x - step);
}

// Runs before the per-coordinate check, which would report a zero step as one that is too small. A
// negative step passes: it swaps the plus and minus points and flips the sign of the spacing,
// leaving the quotients unchanged.
void check_step(double step) {
    if (step == 0.0 || !std::isfinite(step)) {
        log_finite_difference_step();
        throw Failure(Error::InvalidInput);
    }
}

}  // namespace

DisplacementFiles::DisplacementFiles() : folder_("vemo-displaced") {}

// The counter advances on every call, so one object does not hand out the same name twice.
std::string DisplacementFiles::next_path() { return folder_.hold_file("geometry-" + format_integer(count_++) + ".xyz"); }

// Copies the options and changes only the geometry source and the requests beyond the energy, so a
// displaced point is computed with the same settings as the original run.
HartreeFockOptions rerun_options(const HartreeFockOptions& options, const std::string& xyz_path) {
    HartreeFockOptions rerun = options;
    rerun.system = xyz_path;
    rerun.gradient.reset();
    rerun.hessian.reset();
    rerun.write = HartreeFockWriteOptions{};
    return rerun;
}

namespace {

// The silent rerun of the hartree_fock target.
RerunEnergy hartree_fock_rerun(Io& io, const HartreeFockOptions& options) {
    // Captures by reference, so the callback must not outlive `io` and `options`; the wrappers
    // below use it only within their own call.
    return [&io, &options](const std::string& xyz_path) {
        return run_hartree_fock(io, rerun_options(options, xyz_path), false).energy[0];
    };
}

}  // namespace

double displaced_energy(Io& io, const RerunEnergy& rerun, Molecule& molecule, DisplacementFiles& files,
                        std::span<const Displacement> moves) {
    const std::string path = files.next_path();
    // Destruction runs in reverse: the file is deleted first, then the molecule is moved back,
    // also when writing or the rerun throws.
    const AppliedMoves applied(molecule, moves);
    const FileRemover remover{path};
    write_xyz(io, path, molecule.symbols, molecule.coordinates);
    return rerun(path);
}

Matrix numeric_gradient(Io& io, const HartreeFockOptions& options, Molecule molecule, double step, bool print) {
    return numeric_gradient(io, std::move(molecule), hartree_fock_rerun(io, options), step, print);
}

Matrix numeric_hessian(Io& io, const HartreeFockOptions& options, Molecule molecule, double step, bool print) {
    return numeric_hessian(io, std::move(molecule), hartree_fock_rerun(io, options), step, print);
}

// Takes two energies per coordinate, so three atoms need 18 reruns. The molecule is a by-value
// copy, and the displacements never reach the caller's.
Matrix numeric_gradient(Io& io, Molecule molecule, const RerunEnergy& rerun, double step, bool print) {
    check_step(step);
    check_step(molecule, step);
    DisplacementFiles files;
    const std::size_t natoms = molecule.symbols.size();
    Matrix gradient(natoms, 3, 0.0);
    if (print) vemo::print(io, "\n");
    for (std::size_t atom = 0; atom < natoms; ++atom) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            const std::size_t k = 3 * atom + axis;
            const Displacement plus[] = {{k, step}};
            const Displacement minus[] = {{k, -step}};
            const double e_plus = displaced_energy(io, rerun, molecule, files, plus);
            const double e_minus = displaced_energy(io, rerun, molecule, files, minus);
            // The energies belong to the rounded positions in the files, hence the written spacing
            // instead of 2 * step.
            gradient(atom, axis) = (e_plus - e_minus) / written_spacing(molecule, k, step);
            if (print) print_gradient_element(io, {atom, molecule.symbols[atom], axis, gradient(atom, axis)});
        }
    }
    return gradient;
}

// With n = 3 * atoms coordinates this takes 1 + 2 n^2 reruns: one reference, two per diagonal
// element and four per pair. Two atoms need 73.
Matrix numeric_hessian(Io& io, Molecule molecule, const RerunEnergy& rerun, double step, bool print) {
    check_step(step);
    check_step(molecule, step);
    DisplacementFiles files;
    const std::size_t size = 3 * molecule.symbols.size();
    Matrix hessian(size, size, 0.0);
    if (print) vemo::print(io, "\n");
    // No moves, but still through a file, so the reference carries the same coordinate rounding as
    // the displaced points.
    const double reference = displaced_energy(io, rerun, molecule, files, {});
    for (std::size_t i = 0; i < size; ++i) {
        const std::string_view symbol = molecule.symbols[i / 3];
        const Displacement plus[] = {{i, step}};
        const Displacement minus[] = {{i, -step}};
        const double e_plus = displaced_energy(io, rerun, molecule, files, plus);
        const double e_minus = displaced_energy(io, rerun, molecule, files, minus);
        // The second difference of three points whose spacings, as written, may differ.
        const double x = molecule.coordinates.data[i];
        const double written = xyz_read_back(x);
        const double above = xyz_read_back(x + step) - written;
        const double below = written - xyz_read_back(x - step);
        // The difference of the two one-sided slopes over half the total width. For E = x^2 at 0
        // with above = 0.2 and below = 0.1, the slopes are 0.2 and -0.1, giving 2 * 0.3 / 0.3 = 2,
        // the exact value. Equal spacings h reduce it to (e_plus - 2 reference + e_minus) / h^2.
        hessian(i, i) = 2.0 * ((e_plus - reference) / above - (reference - e_minus) / below) / (above + below);
        if (print) print_hessian_element(io, {i / 3, symbol, i % 3, i % 3, hessian(i, i)});
        // Only pairs above the diagonal are computed; the value is mirrored, which makes the
        // result exactly symmetric and halves the reruns.
        for (std::size_t j = i + 1; j < size; ++j) {
            const Displacement pp[] = {{i, step}, {j, step}};
            const Displacement pm[] = {{i, step}, {j, -step}};
            const Displacement mp[] = {{i, -step}, {j, step}};
            const Displacement mm[] = {{i, -step}, {j, -step}};
            const double e_pp = displaced_energy(io, rerun, molecule, files, pp);
            const double e_pm = displaced_energy(io, rerun, molecule, files, pm);
            const double e_mp = displaced_energy(io, rerun, molecule, files, mp);
            const double e_mm = displaced_energy(io, rerun, molecule, files, mm);
            const double value =
                (((e_pp - e_pm) - e_mp) + e_mm) / (written_spacing(molecule, i, step) * written_spacing(molecule, j, step));
            hessian(i, j) = value;
            hessian(j, i) = value;
            if (print) print_hessian_element(io, {i / 3, symbol, i % 3, j % 3, value});
        }
    }
    return hessian;
}

double atomic_mass(std::int32_t atomic_number) {
    // Checked while still signed, since 0 - 1 would become a huge index after the cast.
    if (atomic_number < 1 || atomic_number > static_cast<std::int32_t>(kAtomicMasses.size())) {
        throw Failure(Error::InvalidAtomicNumber);
    }
    return kAtomicMasses[static_cast<std::size_t>(atomic_number - 1)];
}

// Expects a Hessian of 3 rows and columns per atom, in the order of `atomic_numbers`. The result
// is in ascending order and not yet in cm^-1.
Vector harmonic_frequencies(const Matrix& hessian, std::span<const std::int32_t> atomic_numbers) {
    const std::size_t size = 3 * atomic_numbers.size();
    std::vector<double> masses(atomic_numbers.size());
    for (std::size_t a = 0; a < atomic_numbers.size(); ++a) masses[a] = atomic_mass(atomic_numbers[a]);
    Matrix weighted(size, size);
    for (std::size_t i = 0; i < size; ++i) {
        // Dividing by the root of both masses keeps the matrix symmetric, as the eigenvalue solver
        // requires; it reads only the upper triangle.
        for (std::size_t j = 0; j < size; ++j) weighted(i, j) = hessian(i, j) / std::sqrt(masses[i / 3] * masses[j / 3]);
    }
    Vector eigenvalues(size);
    if (size > 0) {
        const auto order = static_cast<lapack_int>(size);
        if (LAPACKE_dsyevd(LAPACK_ROW_MAJOR, 'V', 'U', order, weighted.data.data(), order, eigenvalues.data()) != 0) {
            throw Failure(Error::LapackError);
        }
    }
    for (double& value : eigenvalues) {
        // A negative eigenvalue means an imaginary frequency, which is returned as a negative
        // number: -4 becomes -2. The signed root also preserves the ascending order.
        const double sign = value > 0.0 ? 1.0 : (value < 0.0 ? -1.0 : 0.0);
        value = sign * std::sqrt(std::fabs(value));
    }
    return eigenvalues;
}

void print_mode_frequency(Io& io, std::uint64_t index, double wavenumber) {
    Report report(io);
    report << "MODE " << format_integer(index, 3) << ": " << format_fixed(wavenumber, 4, 12) << " cm^-1\n";
    report.flush();
}

void print_harmonic_frequencies(Io& io, std::string_view method, const Matrix& hessian,
                                std::span<const std::int32_t> atomic_numbers) {
    // Computed before the header, so a failure here throws with nothing printed.
    const Vector frequencies = harmonic_frequencies(hessian, atomic_numbers);
    Report header(io);
    header << "\n" << method << " NUMERICAL HARMONIC VIBRATIONAL FREQUENCIES\n";
    header.flush();
    // Modes are numbered from 1, and all 3 per atom are listed, including overall translations and
    // rotations; imaginary ones come first as negative values.
    for (std::size_t m = 0; m < frequencies.size(); ++m) print_mode_frequency(io, m + 1, frequencies[m] * kWavenumberFactor);
}

}  // namespace vemo

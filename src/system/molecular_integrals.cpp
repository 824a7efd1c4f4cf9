#include "system/molecular_integrals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/integral_bridge.h"
#include "core/error.h"
#include "core/format.h"
#include "core/memory_budget.h"
#include "system/basis_library.h"
#include "system/matrix_file.h"
#include "system/molecule.h"

namespace vemo {

namespace {

using IntegralFill = void (*)(std::span<double>, const MolecularSystem*);

// "LABEL" + the elapsed time since `start` + "\n", one message.
void print_timing(Io& io, std::string_view label, Nanoseconds start) {
    Report report(io);
    report << label << format_duration(io.now() - start) << "\n";
    report.flush();
}

// Computes the integral arrays of one run: the bridge fills spatial arrays, which are expanded to
// spin orbitals when asked for.
class IntegralRequests {
public:
    IntegralRequests(Io& io, System& system, bool spin, bool print)
        : io_(io), system_(system), spin_(spin), print_(print), n_(system.nbf), coordinates_(3 * system.atom_count()) {}

    void one_electron(std::optional<Matrix>& slot, IntegralFill fill, std::string_view label) {
        const Nanoseconds start = io_.now();
        Matrix spatial(n_, n_);
        require_engine(IntegralRequest::one_electron);
        fill(spatial.data, system_.handle.get());
        slot = spin_ ? spin_expand_matrix(spatial) : std::move(spatial);
        if (print_) print_timing(io_, label, start);
    }

    void two_electron(std::optional<Tensor>& slot, IntegralFill fill, std::string_view label) {
        tensor(slot, fill, IntegralRequest::coulomb, {n_, n_, n_, n_}, spin_expand_two_electron, label);
    }
    void one_electron_d1(std::optional<Tensor>& slot, IntegralFill fill, std::string_view label) {
        tensor(slot, fill, IntegralRequest::one_electron_d1, {coordinates_, n_, n_}, spin_expand_one_electron, label);
    }
    void two_electron_d1(std::optional<Tensor>& slot, IntegralFill fill, std::string_view label) {
        tensor(slot, fill, IntegralRequest::coulomb_d1, {coordinates_, n_, n_, n_, n_}, spin_expand_two_electron,
               label);
    }

private:
    // The engine of a request lives next to the arrays made so far, which the memory available counts.
    void require_engine(IntegralRequest kind) {
        require_memory(integral_engine_bytes(kind, system_.handle.get()), "THE INTEGRAL ENGINE");
    }

    void tensor(std::optional<Tensor>& slot, IntegralFill fill, IntegralRequest kind,
                std::initializer_list<std::size_t> extents, Tensor (*spin_expand)(const Tensor&),
                std::string_view label) {
        const Nanoseconds start = io_.now();
        Tensor spatial(extents);
        require_engine(kind);
        fill(spatial.data, system_.handle.get());
        slot = spin_ ? spin_expand(spatial) : std::move(spatial);
        if (print_) print_timing(io_, label, start);
    }

    Io& io_;
    System& system_;
    bool spin_;
    bool print_;
    std::size_t n_;
    std::size_t coordinates_;  // 3N
};

// Element-wise a + b into a new array of the shape of a (the core Hamiltonian and its derivatives).
template <class Array>
Array sum_of(const Array& a, const Array& b) {
    Array out = a;
    for (std::size_t i = 0; i < out.data.size(); ++i) out.data[i] += b.data[i];
    return out;
}

// One matrix file of the run: written when its path is given; the quantity must have been computed.
struct MatrixFileRequest {
    const std::optional<Text>& path;
    const std::vector<double>* data;  // null when the quantity is absent
    std::uint64_t rows;
    std::uint64_t cols;
    Error missing;
    std::string_view label;
};

MatrixFileRequest matrix_file(const std::optional<Text>& path, const std::optional<Matrix>& matrix, Error missing,
                              std::string_view label) {
    if (!matrix) return {path, nullptr, 0, 0, missing, label};
    return {path, &matrix->data, matrix->rows, matrix->cols, missing, label};
}

// A tensor written in place as a matrix whose columns are its last `column_ranks` extents.
MatrixFileRequest tensor_file(const std::optional<Text>& path, const std::optional<Tensor>& tensor,
                              std::size_t column_ranks, Error missing, std::string_view label) {
    if (!tensor) return {path, nullptr, 0, 0, missing, label};
    std::uint64_t rows = 1;
    std::uint64_t cols = 1;
    for (std::size_t r = 0; r < tensor->rank(); ++r) (r + column_ranks < tensor->rank() ? rows : cols) *= tensor->shape[r];
    return {path, &tensor->data, rows, cols, missing, label};
}

// The .xyz file, read once: the system's own reader (that of the finite-difference derivatives) reads
// all of it before the integral library is handed the same text, so every target sees one molecule,
// the one the file holds, and a file that can be read only once (a pipe) is read once.
struct MoleculeFile {
    std::string text;
    Molecule molecule;
};

MoleculeFile read_molecule_file(Io& io, const std::string& path) {
    MoleculeFile file;
    try {
        file.text = io.read_file(path);
    } catch (const Failure& failure) {
        // A folder fails as it does as an input file, a text without room as every array does; a file
        // that cannot be opened or read is one the bridge could not build a system from.
        if (failure.error == Error::IsDir || failure.error == Error::OutOfMemory) throw;
        throw Failure(Error::InitializationFailed);
    }
    file.molecule = parse_xyz(file.text, path);
    if (file.molecule.symbols.empty()) {
        log_system_has_no_atoms();
        throw Failure(Error::InvalidInput);
    }
    // The integral library reads the same atom lines (the third line on) and knows the elements of its
    // periodic table only.
    for (std::size_t i = 0; i < file.molecule.symbols.size(); ++i) {
        const std::string& symbol = file.molecule.symbols[i];
        if (element_atomic_number(symbol) > 0) continue;
        log_error("XYZ FILE '" + path + "' LINE " + std::to_string(i + 3) + ": ELEMENT SYMBOL '" + symbol +
                  "' IS NOT IN THE PERIODIC TABLE");
        throw Failure(Error::InvalidFormat);
    }
    return file;
}

// "ATOM 00 (H)": the numbering and spelling of the progress lines.
std::string atom_label(const System& system, std::size_t atom) {
    return format_integer(atom, 2, '0') + " (" + system.molecule.symbols[atom] + ")";
}

// Two atoms on one point (or so close that no basis placed on them is linearly independent, nor their
// repulsion finite) end the run before any integral. The distances are those of the coordinates the
// integrals use.
void check_atom_distances(const System& system) {
    constexpr double kClosest = 1e-8;  // bohr
    const std::vector<double>& r = system.coordinates;
    for (std::size_t i = 0; i < system.atom_count(); ++i) {
        for (std::size_t j = i + 1; j < system.atom_count(); ++j) {
            const double dx = r[3 * i] - r[3 * j];
            const double dy = r[3 * i + 1] - r[3 * j + 1];
            const double dz = r[3 * i + 2] - r[3 * j + 2];
            if (std::sqrt(dx * dx + dy * dy + dz * dz) < kClosest) {
                log_error("ATOMS " + atom_label(system, i) + " AND " + atom_label(system, j) +
                          " ARE LESS THAN 1E-8 BOHR APART");
                throw Failure(Error::InvalidInput);
            }
        }
    }
}

// The first atom that no basis function belongs to, for the methods that place its electrons.
void check_every_atom_has_functions(const System& system, std::string_view basis) {
    std::vector<bool> has_functions(system.atom_count(), false);
    for (std::int32_t atom : system.basis_atom_map) {
        if (atom >= 0) has_functions[static_cast<std::size_t>(atom)] = true;
    }
    for (std::size_t a = 0; a < has_functions.size(); ++a) {
        if (has_functions[a]) continue;
        log_error("BASIS SET '" + std::string(basis) + "' HAS NO FUNCTIONS FOR ELEMENT " + system.molecule.symbols[a] +
                  " (ATOM " + format_integer(a, 2, '0') + ")");
        throw Failure(Error::InvalidInput);
    }
}

// The bytes of every integral array the selection asks for, in the spatial basis of n functions or in
// the spin-orbital basis, where each array is expanded from a spatial one that lives next to it for a
// moment (the largest of them counts too).
double integral_bytes(const IntegralSelection& c, std::size_t n, std::size_t atoms, bool spin) {
    const double m = static_cast<double>(spin ? 2 * n : n);
    const double coordinates = 3.0 * static_cast<double>(atoms);
    const double matrix = m * m;
    const double tensor = matrix * matrix;
    const double matrices = (c.overlap ? 1.0 : 0.0) + (c.kinetic || c.hmatrix ? 1.0 : 0.0) +
                            (c.nuclear || c.hmatrix ? 1.0 : 0.0) + (c.hmatrix ? 1.0 : 0.0);
    const double derivatives = (c.overlap_d1 ? 1.0 : 0.0) + (c.kinetic_d1 || c.hmatrix_d1 ? 1.0 : 0.0) +
                               (c.nuclear_d1 || c.hmatrix_d1 ? 1.0 : 0.0) + (c.hmatrix_d1 ? 1.0 : 0.0);
    double values = matrices * matrix + derivatives * coordinates * matrix + (c.coulomb ? tensor : 0.0) +
                    (c.coulomb_d1 ? coordinates * tensor : 0.0);
    if (spin) {
        const double spatial = static_cast<double>(n) * static_cast<double>(n);
        double largest = matrices > 0.0 ? spatial : 0.0;
        if (derivatives > 0.0) largest = std::max(largest, coordinates * spatial);
        if (c.coulomb) largest = std::max(largest, spatial * spatial);
        if (c.coulomb_d1) largest = std::max(largest, coordinates * spatial * spatial);
        values += largest;
    }
    return values * sizeof(double);
}

// The shells must be within what the integral library takes for every request the selection makes,
// before any integral is computed; the derivatives take less.
void check_angular_momentum(const System& system, const IntegralSelection& c, std::string_view basis) {
    const HighestShell highest = system_highest_shell(system.handle.get());
    const std::pair<bool, IntegralRequest> requests[] = {
        {c.overlap || c.kinetic || c.nuclear || c.hmatrix, IntegralRequest::one_electron},
        {c.coulomb, IntegralRequest::coulomb},
        {c.overlap_d1 || c.kinetic_d1 || c.nuclear_d1 || c.hmatrix_d1, IntegralRequest::one_electron_d1},
        {c.coulomb_d1, IntegralRequest::coulomb_d1},
    };
    for (const auto& [asked, kind] : requests) {
        if (!asked) continue;
        const int limit = integral_max_angular_momentum(kind);
        if (highest.l <= limit) continue;
        const bool derivative = kind == IntegralRequest::one_electron_d1 || kind == IntegralRequest::coulomb_d1;
        log_error("BASIS FILE '" + std::string(basis) + "' LINE " + std::to_string(highest.line) + ": ANGULAR MOMENTUM " +
                  std::to_string(highest.l) + " (" + std::string(1, highest.label) + ") OF ELEMENT " + highest.symbol +
                  " IS ABOVE " + std::to_string(limit) + ", THE LARGEST THE INTEGRAL " +
                  (derivative ? "DERIVATIVES" : "LIBRARY") + " TAKE" + (derivative ? "" : "S"));
        throw Failure(Error::InvalidInput);
    }
}

bool any_base(const IntegralSelection& c) { return c.overlap || c.kinetic || c.nuclear || c.coulomb || c.hmatrix; }
bool any_derivative(const IntegralSelection& c) {
    return c.overlap_d1 || c.kinetic_d1 || c.nuclear_d1 || c.coulomb_d1 || c.hmatrix_d1;
}
bool any_path(const IntegralsWriteOptions& w) {
    return w.overlap || w.kinetic || w.nuclear || w.coulomb || w.hmatrix || w.overlap_d1 || w.kinetic_d1 ||
           w.nuclear_d1 || w.coulomb_d1 || w.hmatrix_d1;
}

}  // namespace

void log_system_path_empty() { log_error("MOLECULAR SYSTEM XYZ PATH IS EMPTY"); }
void log_system_has_no_atoms() { log_error("MOLECULAR SYSTEM XYZ FILE HAS NO ATOMS"); }
void log_basis_path_empty() { log_error("BASIS SET G94 PATH IS EMPTY"); }

System run_molecular_integrals(Io& io, const MolecularIntegralsOptions& options, bool print,
                               AtomFunctions atom_functions) {
    if (options.system.empty()) {
        log_system_path_empty();
        throw Failure(Error::InvalidInput);
    }
    if (options.basis.empty()) {
        log_basis_path_empty();
        throw Failure(Error::InvalidInput);
    }
    MoleculeFile molecule = read_molecule_file(io, options.system);
    // A built-in set lives in a private temporary file from here until the bridge has read it; the
    // file goes away on every path.
    std::optional<TemporaryBasisFile> builtin;
    const std::string basis_path = resolve_basis_path(options.basis, builtin);

    const Nanoseconds start = io.now();
    System system = create_system(molecule.text, basis_path);
    system.molecule = std::move(molecule.molecule);
    if (builtin) builtin->remove();
    check_atom_distances(system);
    if (atom_functions == AtomFunctions::required) check_every_atom_has_functions(system, options.basis);
    check_angular_momentum(system, options.calculate, options.basis);
    if (print) print_timing(io, "\nSYSTEM INITIALIZATION: ", start);

    const IntegralSelection& calculate = options.calculate;
    // Before the first array: all of them must fit, or none is computed.
    require_memory(integral_bytes(calculate, system.nbf, system.atom_count(), options.spin), "THE INTEGRALS");
    IntegralRequests requests(io, system, options.spin, print);

    if (print && (any_base(calculate) || any_derivative(calculate))) vemo::print(io, "\n");
    if (calculate.overlap) requests.one_electron(system.overlap, integral_overlap, "OVERLAP INTEGRALS: ");
    if (calculate.kinetic || calculate.hmatrix) {
        requests.one_electron(system.kinetic, integral_kinetic, "KINETIC INTEGRALS: ");
    }
    if (calculate.nuclear || calculate.hmatrix) {
        requests.one_electron(system.nuclear, integral_nuclear, "NUCLEAR INTEGRALS: ");
    }
    if (calculate.coulomb) requests.two_electron(system.coulomb, integral_coulomb, "COULOMB INTEGRALS: ");
    if (calculate.hmatrix) system.hmatrix = sum_of(*system.kinetic, *system.nuclear);

    if (print && any_derivative(calculate)) vemo::print(io, "\n");
    if (calculate.overlap_d1) {
        requests.one_electron_d1(system.overlap_d1, integral_overlap_d1, "OVERLAP INTEGRALS DERIVATIVE: ");
    }
    if (calculate.kinetic_d1 || calculate.hmatrix_d1) {
        requests.one_electron_d1(system.kinetic_d1, integral_kinetic_d1, "KINETIC INTEGRALS DERIVATIVE: ");
    }
    if (calculate.nuclear_d1 || calculate.hmatrix_d1) {
        requests.one_electron_d1(system.nuclear_d1, integral_nuclear_d1, "NUCLEAR INTEGRALS DERIVATIVE: ");
    }
    if (calculate.coulomb_d1) {
        requests.two_electron_d1(system.coulomb_d1, integral_coulomb_d1, "COULOMB INTEGRALS DERIVATIVE: ");
    }
    if (calculate.hmatrix_d1) system.hmatrix_d1 = sum_of(*system.kinetic_d1, *system.nuclear_d1);

    const IntegralsWriteOptions& write = options.write;
    if (print && any_path(write)) vemo::print(io, "\n");
    const MatrixFileRequest files[] = {
        matrix_file(write.overlap, system.overlap, Error::OverlapMatrixNotCalculated, "OVERLAP INTEGRALS WRITING: "),
        matrix_file(write.kinetic, system.kinetic, Error::KineticMatrixNotCalculated, "KINETIC INTEGRALS WRITING: "),
        matrix_file(write.nuclear, system.nuclear, Error::NuclearMatrixNotCalculated, "NUCLEAR INTEGRALS WRITING: "),
        tensor_file(write.coulomb, system.coulomb, 2, Error::CoulombMatrixNotCalculated, "COULOMB INTEGRALS WRITING: "),
        matrix_file(write.hmatrix, system.hmatrix, Error::hmatrixMatrixNotCalculated, "HMATRIX INTEGRALS WRITING: "),
        tensor_file(write.overlap_d1, system.overlap_d1, 1, Error::OverlapDerivativeMatrixNotCalculated,
                    "OVERLAP DERIVATIVE INTEGRALS WRITING: "),
        tensor_file(write.kinetic_d1, system.kinetic_d1, 1, Error::KineticDerivativeMatrixNotCalculated,
                    "KINETIC DERIVATIVE INTEGRALS WRITING: "),
        tensor_file(write.nuclear_d1, system.nuclear_d1, 1, Error::NuclearDerivativeMatrixNotCalculated,
                    "NUCLEAR DERIVATIVE INTEGRALS WRITING: "),
        tensor_file(write.coulomb_d1, system.coulomb_d1, 2, Error::CoulombDerivativeMatrixNotCalculated,
                    "COULOMB DERIVATIVE INTEGRALS WRITING: "),
        tensor_file(write.hmatrix_d1, system.hmatrix_d1, 1, Error::hmatrixDerivativeMatrixNotCalculated,
                    "HMATRIX DERIVATIVE INTEGRALS WRITING: "),
    };
    for (const MatrixFileRequest& file : files) {
        if (!file.path) continue;
        const Nanoseconds written_from = io.now();
        if (file.data == nullptr) throw Failure(file.missing);
        write_matrix(io, *file.path, *file.data, file.rows, file.cols);
        if (print) print_timing(io, file.label, written_from);
    }
    return system;
}

}  // namespace vemo

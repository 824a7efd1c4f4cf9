// Integral bridge over libint2 (see integral_bridge.h). This is the only file that includes libint2.
//
// One-electron derivatives: this libint2 build has no one-body derivative integrals, so they are formed
// here from order-0 integrals of shifted Cartesian shells. For a primitive Cartesian Gaussian
// x^lx y^ly z^lz exp(-a |r - A|^2), d/dA_x = 2a (lx + 1 component) - lx (lx - 1 component). A shell with
// coefficients c_k gets an "up" shell of l + 1 with coefficients 2 a_k c_k and a "down" shell of l - 1
// with c_k (coefficients used as given); paired with the Cartesian form of the partner shell and
// combined component by component, they give the Cartesian derivative block, which is then transformed
// to solid harmonics on each spherical side exactly as the engine transforms its own blocks.

#include "bridge/integral_bridge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <exception>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

// The library's headers trip GCC's may-be-uninitialized analysis on a variable they always set before
// use, and the move of the small vectors a shell is made of trips its string-overread analysis on a
// length it cannot bound; keep both warnings out of ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
#include <libint2.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "bridge/basis_file.h"
#include "core/error.h"
#include "core/io.h"
#include "core/memory_budget.h"

namespace vemo {

namespace {

constexpr double angstrom_per_bohr = 0.529177210903;
constexpr double engine_precision = 1e-14;
// The largest angular momentum of the library's solid-harmonic coefficients (its own limit).
constexpr int max_table_l = 10;
// exp(-x) is exactly 0 in double precision for x above about 745.13.
constexpr double exponent_underflow = 746.0;

std::size_t cartesian_count(int l) { return static_cast<std::size_t>((l + 1) * (l + 2) / 2); }

// Index of the Cartesian component x^lx y^ly z^lz among the components of l = lx + ly + lz, in the
// library's order (lx from l down to 0, then ly from l - lx down to 0).
std::size_t cartesian_index(int l, int lx, int ly) {
    const int rest = l - lx;
    return static_cast<std::size_t>(rest * (rest + 1) / 2 + (rest - ly));
}

// A library failure's text without the line ends some of its messages carry.
std::string library_message(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The library's global state for the length of one integral request: set up when it is not, torn down
// at the end on every path (which also restores its verbose flag, stream and solid-harmonic order).
class LibraryScope {
public:
    LibraryScope() { libint2::initialize(false); }
    ~LibraryScope() { libint2::finalize(); }
    LibraryScope(const LibraryScope&) = delete;
    LibraryScope& operator=(const LibraryScope&) = delete;
};

// Runs `work`, turning every failure raised inside the library into LibraryFailure. An allocation that
// fails is not the library's failure: it goes on as std::bad_alloc (OutOfMemory).
template <class Work>
void guarded(Work&& work) {
    try {
        work();
    } catch (const LibraryFailure&) {
        throw;
    } catch (const Failure&) {  // a fault of the basis file, after its message
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::length_error&) {  // an array larger than the allocator can describe
        throw std::bad_alloc();
    } catch (const std::exception& failure) {
        throw LibraryFailure(library_message(failure.what()));
    } catch (const char* text) {  // the shell-label conversion throws plain texts for unknown labels
        throw LibraryFailure(library_message(text));
    } catch (...) {
        throw LibraryFailure("unknown failure inside the integral library");
    }
}

// The end of an integral request whose allocation failed: the message of the memory check with the
// engine's estimate, and OutOfMemory.
[[noreturn]] void engine_out_of_memory(double bytes) {
    std::ostringstream message;
    message << "NOT ENOUGH MEMORY FOR THE INTEGRAL ENGINE: ";
    if (bytes < 1.8e19) {
        message << static_cast<std::uint64_t>(bytes);
    } else {
        message << bytes;
    }
    message << " BYTES NEEDED, " << memory_available() << " AVAILABLE";
    log_error(message.str());
    throw Failure(Error::OutOfMemory);
}

// An integral request of `kind`: `work` run as guarded runs it, inside the library's global state.
template <class Work>
void request(IntegralRequest kind, const MolecularSystem& system, Work&& work) {
    try {
        guarded([&] {
            LibraryScope scope;
            work();
        });
    } catch (const std::bad_alloc&) {
        engine_out_of_memory(integral_engine_bytes(kind, &system));
    }
}

template <class T>
void require_length(std::span<T> out, std::size_t needed, const char* function) {
    if (out.size() < needed)
        throw std::invalid_argument(std::string(function) + ": output array holds " + std::to_string(out.size()) +
                                    " elements, " + std::to_string(needed) + " are needed");
}

// One shell as the basis-function evaluators read it.
struct EvaluationShell {
    std::array<double, 3> origin{};
    int l = 0;
    bool pure = false;
    std::size_t first_primitive = 0;  // into the primitive arrays of the handle
    std::size_t primitive_count = 0;
    std::size_t first_function = 0;
    double min_alpha = 0.0;
};

}  // namespace

struct MolecularSystem {
    std::vector<libint2::Atom> atoms;
    libint2::BasisSet basis;
    std::vector<std::int32_t> shell_atom;  // first atom at each shell's origin, -1 when none
    // Evaluation data: per shell, and per primitive the exponent alpha and c, c*alpha, c*alpha*alpha.
    std::vector<EvaluationShell> evaluation_shells;
    std::vector<double> alpha, coeff, coeff_alpha, coeff_alpha2;
    std::size_t nbf = 0;
    int max_l = 0;
    std::size_t max_primitives = 0;
    HighestShell highest;  // the shell of max_l as the basis file gives it
};

void MolecularSystemDeleter::operator()(MolecularSystem* handle) const noexcept { system_destroy(handle); }

std::string_view integral_library_version() { return LIBINT_VERSION; }

// ---- handle -------------------------------------------------------------------------------------

namespace {

std::vector<std::int32_t> map_shells_to_atoms(const libint2::BasisSet& basis, const std::vector<libint2::Atom>& atoms) {
    std::vector<std::int32_t> map(basis.size(), -1);
    for (std::size_t s = 0; s < basis.size(); ++s) {
        const auto& origin = basis[s].O;
        for (std::size_t a = 0; a < atoms.size(); ++a) {
            if (atoms[a].x == origin[0] && atoms[a].y == origin[1] && atoms[a].z == origin[2]) {
                map[s] = static_cast<std::int32_t>(a);
                break;
            }
        }
    }
    return map;
}

void prepare_evaluation(MolecularSystem& system) {
    const auto& shell2bf = system.basis.shell2bf();
    for (std::size_t s = 0; s < system.basis.size(); ++s) {
        const libint2::Shell& shell = system.basis[s];
        const auto& contraction = shell.contr[0];  // the basis reader makes one contraction per shell
        EvaluationShell e;
        e.origin = shell.O;
        e.l = contraction.l;
        e.pure = contraction.pure;
        e.first_primitive = system.alpha.size();
        e.primitive_count = shell.alpha.size();
        e.first_function = shell2bf[s];
        e.min_alpha = std::numeric_limits<double>::infinity();  // a shell without primitives is 0 everywhere
        for (double a : shell.alpha) e.min_alpha = std::min(e.min_alpha, a);
        for (std::size_t k = 0; k < shell.alpha.size(); ++k) {
            const double a = shell.alpha[k];
            const double c = contraction.coeff[k];
            system.alpha.push_back(a);
            system.coeff.push_back(c);
            system.coeff_alpha.push_back(c * a);
            system.coeff_alpha2.push_back(c * a * a);
        }
        system.evaluation_shells.push_back(e);
    }
}

// Where a shell of the basis file came from, for the messages about it: its shell line, its label as
// written and the element symbol as the file spells it.
struct ShellSource {
    std::size_t line = 0;
    char label = 'S';
    const std::string* symbol = nullptr;
};

// The shells of each element, indexed by atomic number, as the library's Gaussian 94 reader makes
// them (s, p and SP shells Cartesian, l >= 2 spherical, the coefficients normalised by the shell),
// and where each came from.
struct ElementShells {
    std::vector<std::vector<libint2::Shell>> shells;
    std::vector<std::vector<ShellSource>> sources;
};

[[noreturn]] void reject_basis(const std::string& path, std::size_t line, const std::string& what) {
    log_basis_file_fault(path, line, what);
    throw Failure(Error::InvalidFormat);
}

// The smallest part of its terms that a contraction's norm may keep. Primitives that nearly cancel
// leave a norm of the size of the terms' rounding: the rounding of every integral over the shell then
// grows as the inverse square of this part (two primitives of exponents 1 and 1.0001 with coefficients
// 1 and -1 gave H2 a Hartree-Fock energy of +9 Eh, at 1.000001 -2e9 Eh). At 1e-5 the two-electron
// integrals still hold about six digits; the built-in sets keep 9e-4 and more.
constexpr double kSmallestKeptNorm = 1e-5;

// sum_ij c_i c_j S_ij over sum_ij |c_i c_j| S_ij for the coefficients of normalised primitives of
// angular momentum l, whose overlaps are S_ij = (2 sqrt(a_i a_j) / (a_i + a_j))^(l + 3/2).
double kept_norm(const BasisFileShell& shell, unsigned short l) {
    double largest = 0.0;
    for (double c : shell.coefficients) largest = std::max(largest, std::abs(c));
    double norm = 0.0;
    double terms = 0.0;
    for (std::size_t i = 0; i < shell.exponents.size(); ++i) {
        const double ci = shell.coefficients[i] / largest;
        for (std::size_t j = 0; j < shell.exponents.size(); ++j) {
            const double a = shell.exponents[i];
            const double b = shell.exponents[j];
            const double overlap = std::pow(2.0 * std::sqrt(a * b) / (a + b), l + 1.5);
            const double term = ci * (shell.coefficients[j] / largest) * overlap;
            norm += term;
            terms += std::abs(term);
        }
    }
    return norm / terms;
}

ElementShells element_shells(const std::vector<BasisFileElement>& elements, const std::string& path) {
    std::size_t largest = 0;
    for (const auto& element : libint2::chemistry::get_element_info())
        largest = std::max(largest, static_cast<std::size_t>(element.Z));
    ElementShells result;
    result.shells.resize(largest + 1);
    result.sources.resize(largest + 1);
    for (const BasisFileElement& element : elements) {
        const int z = element_atomic_number(element.symbol);
        if (z <= 0) reject_basis(path, element.line, "ELEMENT SYMBOL '" + element.symbol + "' IS NOT IN THE PERIODIC TABLE");
        for (const BasisFileShell& shell : element.shells) {
            // The reader lets only the labels of l = 0 ... 15 through, the shells the library can make.
            const unsigned short l = libint2::Shell::am_symbol_to_l(shell.label);
            libint2::svector<double> exponents(shell.exponents.begin(), shell.exponents.end());
            libint2::svector<double> coefficients(shell.coefficients.begin(), shell.coefficients.end());
            libint2::Shell made{std::move(exponents), {{l, l > 1, std::move(coefficients)}}, {{0.0, 0.0, 0.0}}};
            // Coefficients that cancel, or too large to square, leave no finite norm to divide by.
            const auto& normalised = made.contr[0].coeff;
            const bool finite = std::all_of(normalised.begin(), normalised.end(), [](double c) { return std::isfinite(c); });
            const bool zero = std::all_of(normalised.begin(), normalised.end(), [](double c) { return c == 0.0; });
            if (!finite || zero) {
                reject_basis(path, shell.line,
                             "SHELL OF ELEMENT " + element.symbol + " CANNOT BE NORMALIZED: ITS CONTRACTION HAS NO "
                             "FINITE NORM OTHER THAN 0");
            }
            if (!(kept_norm(shell, l) >= kSmallestKeptNorm)) {
                reject_basis(path, shell.line,
                             "SHELL OF ELEMENT " + element.symbol + " CANNOT BE NORMALIZED: ITS PRIMITIVES CANCEL "
                             "TO LESS THAN 1E-5 OF THEIR SIZE");
            }
            result.shells[static_cast<std::size_t>(z)].push_back(std::move(made));
            result.sources[static_cast<std::size_t>(z)].push_back({shell.line, shell.label, &element.symbol});
        }
    }
    return result;
}

// The first shell of the largest l among those placed on the atoms, in the order the basis places them.
HighestShell highest_shell(const std::vector<libint2::Atom>& atoms, const ElementShells& element) {
    HighestShell highest;
    for (const libint2::Atom& atom : atoms) {
        const auto z = static_cast<std::size_t>(atom.atomic_number);
        if (z >= element.shells.size()) continue;
        for (std::size_t s = 0; s < element.shells[z].size(); ++s) {
            const int l = element.shells[z][s].contr[0].l;
            if (l <= highest.l) continue;
            const ShellSource& source = element.sources[z][s];
            highest = {l, source.label, source.line, *source.symbol};
        }
    }
    return highest;
}

// The whole basis file, read once.
std::string read_basis_file(const std::string& path) {
    try {
        return read_whole_file(path);
    } catch (const Failure& failure) {
        if (failure.error != Error::OutOfMemory) log_cannot_read(path);  // the memory message names the file
        throw;
    }
}

}  // namespace

int element_atomic_number(std::string_view symbol) {
    for (const auto& element : libint2::chemistry::get_element_info()) {
        if (same_symbol(element.symbol, symbol)) return element.Z;
    }
    return 0;
}

MolecularSystemHandle system_create(std::string_view xyz_text, const std::string& basis_path) {
    MolecularSystemHandle handle(new MolecularSystem);
    guarded([&] {
        std::istringstream xyz{std::string(xyz_text)};
        handle->atoms = libint2::read_dotxyz(xyz, angstrom_per_bohr);
        const std::vector<BasisFileElement> elements = read_basis_file_text(read_basis_file(basis_path), basis_path);
        const ElementShells shells = element_shells(elements, basis_path);
        handle->highest = highest_shell(handle->atoms, shells);
        handle->basis = libint2::BasisSet(handle->atoms, shells.shells, "", false);
        handle->shell_atom = map_shells_to_atoms(handle->basis, handle->atoms);
        handle->nbf = handle->basis.empty() ? 0 : static_cast<std::size_t>(handle->basis.nbf());
        handle->max_l = handle->basis.empty() ? 0 : static_cast<int>(handle->basis.max_l());
        handle->max_primitives = handle->basis.max_nprim();
        prepare_evaluation(*handle);
    });
    return handle;
}

HighestShell system_highest_shell(const MolecularSystem* handle) { return handle ? handle->highest : HighestShell{}; }

void system_destroy(MolecularSystem* handle) noexcept { delete handle; }

// ---- accessors ----------------------------------------------------------------------------------

std::uint64_t system_atom_count(const MolecularSystem* handle) { return handle ? handle->atoms.size() : 0; }

std::int64_t system_basis_size(const MolecularSystem* handle) {
    return handle ? static_cast<std::int64_t>(handle->nbf) : 0;
}

void system_atomic_numbers(std::span<std::int32_t> out, const MolecularSystem* handle) {
    if (!handle) return;
    require_length(out, handle->atoms.size(), "system_atomic_numbers");
    for (std::size_t i = 0; i < handle->atoms.size(); ++i) out[i] = handle->atoms[i].atomic_number;
}

void system_coordinates(std::span<double> out, const MolecularSystem* handle) {
    if (!handle) return;
    require_length(out, 3 * handle->atoms.size(), "system_coordinates");
    for (std::size_t i = 0; i < handle->atoms.size(); ++i) {
        out[3 * i + 0] = handle->atoms[i].x;
        out[3 * i + 1] = handle->atoms[i].y;
        out[3 * i + 2] = handle->atoms[i].z;
    }
}

void system_basis_atom_map(std::span<std::int32_t> out, const MolecularSystem* handle) {
    if (!handle) return;
    require_length(out, handle->nbf, "system_basis_atom_map");
    const auto& shell2bf = handle->basis.shell2bf();
    for (std::size_t s = 0; s < handle->basis.size(); ++s)
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(shell2bf[s]), handle->basis[s].size(), handle->shell_atom[s]);
}

// ---- integrals ----------------------------------------------------------------------------------

namespace {

using PointCharges = std::vector<std::pair<double, std::array<double, 3>>>;

PointCharges atom_charges(const std::vector<libint2::Atom>& atoms) {
    PointCharges charges;
    charges.reserve(atoms.size());
    for (const auto& atom : atoms)
        charges.emplace_back(static_cast<double>(atom.atomic_number), std::array<double, 3>{atom.x, atom.y, atom.z});
    return charges;
}

// An engine of precision 1e-14 whose screening keeps every primitive combination that can reach it.
// The library's default screening estimates a combination by its contraction coefficients alone, which
// for a diffuse shell are small while its integrals are not: it drops the electron repulsion of an s
// primitive below an exponent of 3.4e-5 and of an h primitive below 0.093 (of an exponent of 0.049 the
// whole (gg|gg) block of 0.139 hartree, the diffuse g shell of scandium in aug-cc-pV5Z). The
// conservative estimate also counts the size of the primitive integrals.
libint2::Engine screened_engine(libint2::Operator op, std::size_t primitives, int l, int deriv_order) {
    libint2::Engine engine(op, primitives, l, deriv_order, engine_precision);
    engine.set(libint2::ScreeningMethod::Conservative);
    return engine;
}

// An engine for the shells of `system`; the nuclear attraction carries every atom's point charge.
libint2::Engine make_engine(libint2::Operator op, const MolecularSystem& system, int deriv_order) {
    libint2::Engine engine = screened_engine(op, system.max_primitives, system.max_l, deriv_order);
    if (op == libint2::Operator::nuclear) engine.set_params(atom_charges(system.atoms));
    return engine;
}

// One-electron matrix over the unique shell pairs, filled symmetrically.
void fill_one_body(libint2::Engine& engine, const MolecularSystem& system, double* out) {
    const auto& shells = system.basis;
    const auto& shell2bf = system.basis.shell2bf();
    const std::size_t n = system.nbf;
    const auto& results = engine.results();
    for (std::size_t s1 = 0; s1 < shells.size(); ++s1) {
        const std::size_t b1 = shell2bf[s1], n1 = shells[s1].size();
        for (std::size_t s2 = s1; s2 < shells.size(); ++s2) {
            const std::size_t b2 = shell2bf[s2], n2 = shells[s2].size();
            engine.compute(shells[s1], shells[s2]);
            const double* block = results[0];
            if (block == nullptr) continue;
            for (std::size_t f1 = 0; f1 < n1; ++f1)
                for (std::size_t f2 = 0; f2 < n2; ++f2) {
                    const double v = block[f1 * n2 + f2];
                    out[(b1 + f1) * n + b2 + f2] = v;
                    out[(b2 + f2) * n + b1 + f1] = v;
                }
        }
    }
}

void one_body_request(libint2::Operator op, std::span<double> out, const MolecularSystem* handle, const char* name) {
    if (!handle) return;
    require_length(out, handle->nbf * handle->nbf, name);
    if (handle->basis.empty()) return;
    request(IntegralRequest::one_electron, *handle, [&] {
        auto engine = make_engine(op, *handle, 0);
        fill_one_body(engine, *handle, out.data());
    });
}

// Visits the unique shell quartets (s1 s2|s3 s4): s2 >= s1, s3 >= s1, and s4 >= s2 when s3 = s1,
// else s4 >= s3. Together with the eightfold symmetry they reach every element once.
template <class Visit>
void for_unique_quartets(std::size_t nshell, Visit&& visit) {
    for (std::size_t s1 = 0; s1 < nshell; ++s1)
        for (std::size_t s2 = s1; s2 < nshell; ++s2)
            for (std::size_t s3 = s1; s3 < nshell; ++s3)
                for (std::size_t s4 = (s3 == s1 ? s2 : s3); s4 < nshell; ++s4) visit(s1, s2, s3, s4);
}

// Stores the chemists' integral (pq|rs) at its eight places in a physicists' tensor T[i][j][k][l] =
// <ij|kl> = (ik|jl).
struct EightfoldStore {
    std::size_t n, n2, n3;
    explicit EightfoldStore(std::size_t n_) : n(n_), n2(n_ * n_), n3(n_ * n_ * n_) {}
    void operator()(double* t, std::size_t p, std::size_t q, std::size_t r, std::size_t s, double v) const {
        t[p * n3 + r * n2 + q * n + s] = v;
        t[p * n3 + s * n2 + q * n + r] = v;
        t[q * n3 + r * n2 + p * n + s] = v;
        t[q * n3 + s * n2 + p * n + r] = v;
        t[r * n3 + p * n2 + s * n + q] = v;
        t[s * n3 + p * n2 + r * n + q] = v;
        t[r * n3 + q * n2 + s * n + p] = v;
        t[s * n3 + q * n2 + r * n + p] = v;
    }
};

void fill_two_body(libint2::Engine& engine, const MolecularSystem& system, double* out) {
    const auto& shells = system.basis;
    const auto& shell2bf = system.basis.shell2bf();
    const EightfoldStore store(system.nbf);
    const auto& results = engine.results();
    for_unique_quartets(shells.size(), [&](std::size_t s1, std::size_t s2, std::size_t s3, std::size_t s4) {
        engine.compute(shells[s1], shells[s2], shells[s3], shells[s4]);
        const double* block = results[0];
        if (block == nullptr) return;
        const std::size_t b1 = shell2bf[s1], b2 = shell2bf[s2], b3 = shell2bf[s3], b4 = shell2bf[s4];
        const std::size_t n1 = shells[s1].size(), n2 = shells[s2].size(), n3 = shells[s3].size(),
                          n4 = shells[s4].size();
        for (std::size_t f1 = 0; f1 < n1; ++f1)
            for (std::size_t f2 = 0; f2 < n2; ++f2)
                for (std::size_t f3 = 0; f3 < n3; ++f3)
                    for (std::size_t f4 = 0; f4 < n4; ++f4)
                        store(out, b1 + f1, b2 + f2, b3 + f3, b4 + f4, *block++);
    });
}

// Stores one derivative quartet block for every atom at one of the quartet's centres: the value for
// atom a and axis c is the sum of the blocks 3k + c over the centres k whose atom is a.
void scatter_two_body_d1(const libint2::Engine::target_ptr_vec& blocks, const std::array<std::int32_t, 4>& centre_atom,
                         const std::array<std::size_t, 4>& first, const std::array<std::size_t, 4>& count,
                         const EightfoldStore& store, std::size_t slice, double* out) {
    for (std::size_t k = 0; k < 4; ++k) {
        const std::int32_t atom = centre_atom[k];
        if (atom < 0) continue;
        bool seen = false;
        for (std::size_t j = 0; j < k; ++j) seen = seen || centre_atom[j] == atom;
        if (seen) continue;  // this atom was stored with its first centre
        std::array<bool, 4> on_atom{};
        for (std::size_t j = k; j < 4; ++j) on_atom[j] = centre_atom[j] == atom;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            double* t = out + (3 * static_cast<std::size_t>(atom) + axis) * slice;
            std::size_t e = 0;
            for (std::size_t f1 = 0; f1 < count[0]; ++f1)
                for (std::size_t f2 = 0; f2 < count[1]; ++f2)
                    for (std::size_t f3 = 0; f3 < count[2]; ++f3)
                        for (std::size_t f4 = 0; f4 < count[3]; ++f4, ++e) {
                            double v = 0.0;
                            for (std::size_t j = k; j < 4; ++j)
                                if (on_atom[j]) v += blocks[3 * j + axis][e];
                            store(t, first[0] + f1, first[1] + f2, first[2] + f3, first[3] + f4, v);
                        }
        }
    }
}

void fill_two_body_d1(libint2::Engine& engine, const MolecularSystem& system, double* out) {
    const auto& shells = system.basis;
    const auto& shell2bf = system.basis.shell2bf();
    const EightfoldStore store(system.nbf);
    const std::size_t slice = store.n3 * store.n;
    const auto& results = engine.results();
    for_unique_quartets(shells.size(), [&](std::size_t s1, std::size_t s2, std::size_t s3, std::size_t s4) {
        engine.compute(shells[s1], shells[s2], shells[s3], shells[s4]);
        if (results[0] == nullptr) return;
        scatter_two_body_d1(results,
                            {system.shell_atom[s1], system.shell_atom[s2], system.shell_atom[s3], system.shell_atom[s4]},
                            {shell2bf[s1], shell2bf[s2], shell2bf[s3], shell2bf[s4]},
                            {shells[s1].size(), shells[s2].size(), shells[s3].size(), shells[s4].size()}, store,
                            slice, out);
    });
}

void two_body_request(int deriv_order, std::span<double> out, const MolecularSystem* handle, const char* name) {
    if (!handle) return;
    const std::size_t n = handle->nbf;
    require_length(out, (deriv_order == 0 ? 1 : 3 * handle->atoms.size()) * n * n * n * n, name);
    if (handle->basis.empty()) return;
    request(deriv_order == 0 ? IntegralRequest::coulomb : IntegralRequest::coulomb_d1, *handle, [&] {
        auto engine = make_engine(libint2::Operator::coulomb, *handle, deriv_order);
        if (deriv_order == 0)
            fill_two_body(engine, *handle, out.data());
        else
            fill_two_body_d1(engine, *handle, out.data());
    });
}

// ---- one-electron derivatives from shifted Cartesian shells ----

// The Cartesian form of a shell and its raised and lowered shells.
struct ShiftedShells {
    libint2::Shell cartesian;
    libint2::Shell up;
    libint2::Shell down;  // only when l > 0
    int l = 0;
};

std::vector<ShiftedShells> make_shifted_shells(const libint2::BasisSet& basis) {
    std::vector<ShiftedShells> result;
    result.reserve(basis.size());
    for (const libint2::Shell& shell : basis) {
        const auto& contraction = shell.contr[0];
        ShiftedShells s;
        s.l = contraction.l;
        s.cartesian = shell;
        s.cartesian.contr[0].pure = false;
        libint2::svector<double> raised(shell.alpha.size());
        for (std::size_t k = 0; k < shell.alpha.size(); ++k) raised[k] = 2.0 * shell.alpha[k] * contraction.coeff[k];
        s.up = libint2::Shell(shell.alpha, {{s.l + 1, false, raised}}, shell.O, false);
        if (s.l > 0) s.down = libint2::Shell(shell.alpha, {{s.l - 1, false, contraction.coeff}}, shell.O, false);
        result.push_back(std::move(s));
    }
    return result;
}

// Raised and lowered component indices of every Cartesian component of l, per axis.
struct ComponentShifts {
    std::vector<std::array<std::size_t, 3>> up, down;
    std::vector<std::array<int, 3>> power;
};

std::vector<ComponentShifts> make_component_shifts(int max_l) {
    std::vector<ComponentShifts> table(static_cast<std::size_t>(max_l) + 1);
    for (int l = 0; l <= max_l; ++l) {
        auto& t = table[static_cast<std::size_t>(l)];
        for (int lx = l; lx >= 0; --lx)
            for (int ly = l - lx; ly >= 0; --ly) {
                const int lz = l - lx - ly;
                t.power.push_back({lx, ly, lz});
                t.up.push_back({cartesian_index(l + 1, lx + 1, ly), cartesian_index(l + 1, lx, ly + 1),
                                cartesian_index(l + 1, lx, ly)});
                t.down.push_back({lx > 0 ? cartesian_index(l - 1, lx - 1, ly) : 0,
                                  ly > 0 ? cartesian_index(l - 1, lx, ly - 1) : 0,
                                  lz > 0 ? cartesian_index(l - 1, lx, ly) : 0});
            }
    }
    return table;
}

// Derivatives of the blocks of one shell pair with respect to the centre of one of its shells, for the
// three axes, in the shells' own (spherical or Cartesian) form.
class PairDerivative {
public:
    PairDerivative(const MolecularSystem& system, libint2::Engine& engine)
        : system_(system), engine_(engine), shifted_(make_shifted_shells(system.basis)),
          shifts_(make_component_shifts(system.max_l)) {
        const std::size_t largest = cartesian_count(system.max_l + 1) * cartesian_count(system.max_l);
        raised_.resize(largest);
        lowered_.resize(largest);
        for (auto& c : cartesian_) c.resize(largest);
        for (auto& d : result_) d.resize(largest);
    }

    // Fills result(axis) with d<s1|O|s2>/d(centre of s1 when `second` is false, else of s2).
    void compute(std::size_t s1, std::size_t s2, bool second) {
        const ShiftedShells& a = shifted_[s1];
        const ShiftedShells& b = shifted_[s2];
        const std::size_t nc1 = cartesian_count(a.l), nc2 = cartesian_count(b.l);
        const ShiftedShells& moving = second ? b : a;
        const std::size_t nup = cartesian_count(moving.l + 1), ndown = moving.l > 0 ? cartesian_count(moving.l - 1) : 0;
        const std::size_t fixed_count = second ? nc1 : nc2;
        copy_block(second ? engine_.compute(a.cartesian, b.up) : engine_.compute(a.up, b.cartesian),
                   nup * fixed_count, raised_.data());
        if (moving.l > 0)
            copy_block(second ? engine_.compute(a.cartesian, b.down) : engine_.compute(a.down, b.cartesian),
                       ndown * fixed_count, lowered_.data());
        const ComponentShifts& shift = shifts_[static_cast<std::size_t>(moving.l)];
        for (std::size_t axis = 0; axis < 3; ++axis) {
            double* c = cartesian_[axis].data();
            for (std::size_t i = 0; i < nc1; ++i)
                for (std::size_t j = 0; j < nc2; ++j) {
                    // (component of the moving shell, component of the fixed one) in the raw blocks
                    const std::size_t m = second ? j : i;
                    const std::size_t f = second ? i : j;
                    const std::size_t up_at = second ? f * nup + shift.up[m][axis] : shift.up[m][axis] * nc2 + f;
                    double v = raised_[up_at];
                    const int power = shift.power[m][axis];
                    if (power > 0) {
                        const std::size_t down_at =
                            second ? f * ndown + shift.down[m][axis] : shift.down[m][axis] * nc2 + f;
                        v -= power * lowered_[down_at];
                    }
                    c[i * nc2 + j] = v;
                }
            const auto& ca = system_.basis[s1].contr[0];
            const auto& cb = system_.basis[s2].contr[0];
            if (ca.pure || cb.pure)
                libint2::solidharmonics::tform(ca, cb, c, result_[axis].data());
            else
                std::copy_n(c, nc1 * nc2, result_[axis].data());
        }
    }

    const double* result(std::size_t axis) const { return result_[axis].data(); }

private:
    static void copy_block(const libint2::Engine::target_ptr_vec& results, std::size_t count, double* to) {
        if (results[0] == nullptr)
            std::fill_n(to, count, 0.0);
        else
            std::copy_n(results[0], count, to);
    }

    const MolecularSystem& system_;
    libint2::Engine& engine_;
    std::vector<ShiftedShells> shifted_;
    std::vector<ComponentShifts> shifts_;
    std::vector<double> raised_, lowered_;
    std::array<std::vector<double>, 3> cartesian_, result_;
};

// One-electron derivative array. Each unique pair s1 <= s2 accumulates its centre terms (and, for the
// nuclear attraction, the terms of the moving point charges) into the block [s1][s2] of every
// coordinate; the lower triangle is then copied from the upper one, so every slice is symmetric.
void fill_one_body_d1(libint2::Operator op, const MolecularSystem& system, double* out) {
    const auto& shells = system.basis;
    const auto& shell2bf = system.basis.shell2bf();
    const std::size_t n = system.nbf, natoms = system.atoms.size();
    const bool nuclear = op == libint2::Operator::nuclear;
    libint2::Engine engine = screened_engine(op, system.max_primitives, system.max_l + 1, 0);
    PairDerivative derivative(system, engine);
    std::array<std::vector<double>, 3> centre_a;  // the first-centre derivatives while the second ones are formed
    for (auto& v : centre_a) v.resize(cartesian_count(system.max_l) * cartesian_count(system.max_l));

    auto add_block = [&](std::int32_t atom, std::size_t axis, std::size_t b1, std::size_t n1, std::size_t b2,
                         std::size_t n2, const double* block, double sign) {
        if (atom < 0) return;
        double* slice = out + (3 * static_cast<std::size_t>(atom) + axis) * n * n;
        for (std::size_t f1 = 0; f1 < n1; ++f1)
            for (std::size_t f2 = 0; f2 < n2; ++f2) slice[(b1 + f1) * n + b2 + f2] += sign * block[f1 * n2 + f2];
    };

    // Overlap and kinetic energy: one pass, the operator does not move. Nuclear attraction: one pass
    // per point charge j; its own derivative is minus the two centre derivatives of the one-charge
    // integral (translational invariance), so every term sums over the charges.
    const std::size_t passes = nuclear ? natoms : 1;
    for (std::size_t j = 0; j < passes; ++j) {
        if (nuclear) {
            const auto& atom = system.atoms[j];
            engine.set_params(PointCharges{{static_cast<double>(atom.atomic_number), {atom.x, atom.y, atom.z}}});
        }
        for (std::size_t s1 = 0; s1 < shells.size(); ++s1) {
            const std::size_t b1 = shell2bf[s1], n1 = shells[s1].size();
            const std::int32_t a1 = system.shell_atom[s1];
            for (std::size_t s2 = s1; s2 < shells.size(); ++s2) {
                const std::size_t b2 = shell2bf[s2], n2 = shells[s2].size();
                const std::int32_t a2 = system.shell_atom[s2];
                if (!nuclear && a1 == a2) continue;  // the derivative of a one-centre overlap or kinetic integral is 0
                derivative.compute(s1, s2, false);
                if (!nuclear) {
                    for (std::size_t axis = 0; axis < 3; ++axis) {
                        add_block(a1, axis, b1, n1, b2, n2, derivative.result(axis), 1.0);
                        add_block(a2, axis, b1, n1, b2, n2, derivative.result(axis), -1.0);
                    }
                    continue;
                }
                for (std::size_t axis = 0; axis < 3; ++axis)
                    std::copy_n(derivative.result(axis), n1 * n2, centre_a[axis].data());
                derivative.compute(s1, s2, true);
                for (std::size_t axis = 0; axis < 3; ++axis) {
                    const double* da = centre_a[axis].data();
                    const double* db = derivative.result(axis);
                    add_block(a1, axis, b1, n1, b2, n2, da, 1.0);
                    add_block(a2, axis, b1, n1, b2, n2, db, 1.0);
                    double* slice = out + (3 * j + axis) * n * n;
                    for (std::size_t f1 = 0; f1 < n1; ++f1)
                        for (std::size_t f2 = 0; f2 < n2; ++f2)
                            slice[(b1 + f1) * n + b2 + f2] -= da[f1 * n2 + f2] + db[f1 * n2 + f2];
                }
            }
        }
    }
    // Every element above the diagonal lies in a block [s1][s2] with s1 <= s2; mirror it.
    for (std::size_t k = 0; k < 3 * natoms; ++k) {
        double* slice = out + k * n * n;
        for (std::size_t mu = 0; mu < n; ++mu)
            for (std::size_t nu = mu + 1; nu < n; ++nu) slice[nu * n + mu] = slice[mu * n + nu];
    }
}

void one_body_d1_request(libint2::Operator op, std::span<double> out, const MolecularSystem* handle, const char* name) {
    if (!handle) return;
    require_length(out, 3 * handle->atoms.size() * handle->nbf * handle->nbf, name);
    if (handle->basis.empty()) return;
    request(IntegralRequest::one_electron_d1, *handle, [&] { fill_one_body_d1(op, *handle, out.data()); });
}

}  // namespace

void integral_overlap(std::span<double> out, const MolecularSystem* handle) {
    one_body_request(libint2::Operator::overlap, out, handle, "integral_overlap");
}
void integral_kinetic(std::span<double> out, const MolecularSystem* handle) {
    one_body_request(libint2::Operator::kinetic, out, handle, "integral_kinetic");
}
void integral_nuclear(std::span<double> out, const MolecularSystem* handle) {
    one_body_request(libint2::Operator::nuclear, out, handle, "integral_nuclear");
}
void integral_coulomb(std::span<double> out, const MolecularSystem* handle) {
    two_body_request(0, out, handle, "integral_coulomb");
}
void integral_overlap_d1(std::span<double> out, const MolecularSystem* handle) {
    one_body_d1_request(libint2::Operator::overlap, out, handle, "integral_overlap_d1");
}
void integral_kinetic_d1(std::span<double> out, const MolecularSystem* handle) {
    one_body_d1_request(libint2::Operator::kinetic, out, handle, "integral_kinetic_d1");
}
void integral_nuclear_d1(std::span<double> out, const MolecularSystem* handle) {
    one_body_d1_request(libint2::Operator::nuclear, out, handle, "integral_nuclear_d1");
}
void integral_coulomb_d1(std::span<double> out, const MolecularSystem* handle) {
    two_body_request(1, out, handle, "integral_coulomb_d1");
}

int integral_max_angular_momentum(IntegralRequest kind) {
    constexpr int one_electron = std::min({LIBINT2_MAX_AM_overlap, LIBINT2_MAX_AM_kinetic, LIBINT2_MAX_AM_elecpot});
    switch (kind) {
        case IntegralRequest::one_electron: return one_electron;
        case IntegralRequest::coulomb: return LIBINT2_MAX_AM_eri;
        case IntegralRequest::one_electron_d1: return one_electron - 1;  // the raised shells take one more
        case IntegralRequest::coulomb_d1: return LIBINT2_MAX_AM_eri1;
    }
    return 0;
}

double integral_engine_bytes(IntegralRequest kind, const MolecularSystem* handle) {
    if (handle == nullptr || handle->basis.empty()) return 0.0;
    const bool two_body = kind == IntegralRequest::coulomb || kind == IntegralRequest::coulomb_d1;
    const int rank = two_body ? 4 : 2;
    // The engine of the one-electron derivatives computes integrals of the shells raised by one.
    const int l = handle->max_l + (kind == IntegralRequest::one_electron_d1 ? 1 : 0);
    const double primitives = std::pow(static_cast<double>(handle->max_primitives), rank);
    // The work stack that the library's set-up asks for (known only up to the build's limit, which the
    // request would not pass), and room for two sets of Cartesian result blocks.
    double stack = 0.0;
    if (l <= integral_max_angular_momentum(kind) + (kind == IntegralRequest::one_electron_d1 ? 1 : 0)) {
        switch (kind) {
            case IntegralRequest::one_electron:
            case IntegralRequest::one_electron_d1:
                stack = static_cast<double>(std::max({libint2_need_memory_overlap(l), libint2_need_memory_kinetic(l),
                                                      libint2_need_memory_elecpot(l)}));
                break;
            case IntegralRequest::coulomb: stack = static_cast<double>(libint2_need_memory_eri(l)); break;
            case IntegralRequest::coulomb_d1: stack = static_cast<double>(libint2_need_memory_eri1(l)); break;
        }
    }
    const double blocks = kind == IntegralRequest::coulomb_d1 ? 12.0 : 1.0;
    const double results = 2.0 * blocks * std::pow(static_cast<double>(cartesian_count(l)), rank);
    return primitives * static_cast<double>(sizeof(Libint_t)) + (stack + results) * static_cast<double>(sizeof(double));
}

// ---- basis functions at a point -------------------------------------------------------------------

namespace {

using HarmonicTable = std::vector<libint2::solidharmonics::SolidHarmonicsCoefficients<double>>;

// The library's Cartesian-to-solid-harmonic coefficients for l = 0 ... 10, built once per process.
const HarmonicTable& harmonic_table() {
    static const HarmonicTable table = [] {
        HarmonicTable t;
        t.reserve(max_table_l + 1);
        for (int l = 0; l <= max_table_l; ++l) t.emplace_back(static_cast<unsigned char>(l));
        return t;
    }();
    return table;
}

enum class Kind { Value = 1, Gradient = 4, Laplacian = 5 };

// Scratch of one thread: exponentials, powers of the displacement and one Cartesian work array per output.
struct EvaluationScratch {
    std::vector<double> exponentials;
    std::vector<double> powers;  // 3 rows of max_l + 1
    std::vector<double> work;    // 5 rows of (max_l + 1)(max_l + 2)/2
    std::size_t row = 0, work_row = 0;

    void fit(const MolecularSystem& system) {
        row = static_cast<std::size_t>(system.max_l) + 1;
        work_row = cartesian_count(system.max_l);
        if (exponentials.size() < system.max_primitives) exponentials.resize(system.max_primitives);
        if (powers.size() < 3 * row) powers.resize(3 * row);
        if (work.size() < 5 * work_row) work.resize(5 * work_row);
    }
};

thread_local EvaluationScratch scratch;

template <Kind kind>
void evaluate(const MolecularSystem& system, const std::array<double*, 5>& out, double x, double y, double z) {
    constexpr bool gradient = kind != Kind::Value;
    constexpr bool laplacian = kind == Kind::Laplacian;
    constexpr std::size_t outputs = static_cast<std::size_t>(kind);
    if (system.max_l > max_table_l)
        throw LibraryFailure("solid harmonics above l = " + std::to_string(max_table_l) + " are not available");
    EvaluationScratch& s = scratch;
    s.fit(system);
    double* e = s.exponentials.data();
    double* px = s.powers.data();
    double* py = px + s.row;
    double* pz = py + s.row;
    std::array<double*, 5> work{};
    for (std::size_t k = 0; k < outputs; ++k) work[k] = s.work.data() + k * s.work_row;
    const HarmonicTable* table = nullptr;

    for (const EvaluationShell& shell : system.evaluation_shells) {
        const std::size_t mu = shell.first_function;
        const std::size_t nfunctions = shell.pure ? static_cast<std::size_t>(2 * shell.l + 1) : cartesian_count(shell.l);
        const double dx = x - shell.origin[0], dy = y - shell.origin[1], dz = z - shell.origin[2];
        const double r2 = dx * dx + dy * dy + dz * dz;
        if (shell.min_alpha * r2 > exponent_underflow) {  // every exponential is exactly 0
            for (std::size_t k = 0; k < outputs; ++k) std::fill_n(out[k] + mu, nfunctions, 0.0);
            continue;
        }
        double r0 = 0.0, r1 = 0.0, r2sum = 0.0;
        for (std::size_t k = 0; k < shell.primitive_count; ++k) {
            const std::size_t p = shell.first_primitive + k;
            e[k] = std::exp(-system.alpha[p] * r2);
            r0 += system.coeff[p] * e[k];
            if constexpr (gradient) r1 += system.coeff_alpha[p] * e[k];
            if constexpr (laplacian) r2sum += system.coeff_alpha2[p] * e[k];
        }
        const int l = shell.l;
        if (l == 0) {  // s: no powers, no transformation
            out[0][mu] = r0;
            if constexpr (gradient) {
                out[1][mu] = -2.0 * dx * r1;
                out[2][mu] = -2.0 * dy * r1;
                out[3][mu] = -2.0 * dz * r1;
            }
            if constexpr (laplacian) out[4][mu] = 4.0 * r2 * r2sum - 6.0 * r1;
            continue;
        }
        px[0] = py[0] = pz[0] = 1.0;
        for (int i = 1; i <= l; ++i) {
            px[i] = px[i - 1] * dx;
            py[i] = py[i - 1] * dy;
            pz[i] = pz[i - 1] * dz;
        }
        const double radial_laplacian = 4.0 * r2 * r2sum - 6.0 * r1 - 4.0 * l * r1;
        std::size_t c = 0;
        for (int a = l; a >= 0; --a)
            for (int b = l - a; b >= 0; --b, ++c) {
                const int cz = l - a - b;
                const double pyz = py[b] * pz[cz];
                const double p = px[a] * pyz;
                work[0][c] = p * r0;
                if constexpr (gradient) {
                    const double pxz = px[a] * pz[cz], pxy = px[a] * py[b];
                    work[1][c] = (a > 0 ? a * px[a - 1] * pyz * r0 : 0.0) - 2.0 * dx * p * r1;
                    work[2][c] = (b > 0 ? b * py[b - 1] * pxz * r0 : 0.0) - 2.0 * dy * p * r1;
                    work[3][c] = (cz > 0 ? cz * pz[cz - 1] * pxy * r0 : 0.0) - 2.0 * dz * p * r1;
                    if constexpr (laplacian) {
                        double bracket = 0.0;
                        if (a > 1) bracket += a * (a - 1) * px[a - 2] * pyz;
                        if (b > 1) bracket += b * (b - 1) * py[b - 2] * pxz;
                        if (cz > 1) bracket += cz * (cz - 1) * pz[cz - 2] * pxy;
                        work[4][c] = bracket * r0 + p * radial_laplacian;
                    }
                }
            }
        if (!shell.pure) {
            for (std::size_t k = 0; k < outputs; ++k) std::copy_n(work[k], c, out[k] + mu);
            continue;
        }
        if (table == nullptr) table = &harmonic_table();
        const auto& coefficients = (*table)[static_cast<std::size_t>(l)];
        for (std::size_t m = 0; m < nfunctions; ++m) {
            const double* values = coefficients.row_values(m);
            const unsigned char* index = coefficients.row_idx(m);
            const std::size_t nnz = coefficients.nnz(m);
            for (std::size_t k = 0; k < outputs; ++k) {
                double sum = 0.0;
                for (std::size_t i = 0; i < nnz; ++i) sum += values[i] * work[k][index[i]];
                out[k][mu + m] = sum;
            }
        }
    }
}

}  // namespace

void basis_values(std::span<double> value, const MolecularSystem* handle, double x, double y, double z) {
    if (!handle) return;
    require_length(value, handle->nbf, "basis_values");
    evaluate<Kind::Value>(*handle, {value.data(), nullptr, nullptr, nullptr, nullptr}, x, y, z);
}

void basis_values_gradient(std::span<double> value, std::span<double> dx, std::span<double> dy, std::span<double> dz,
                           const MolecularSystem* handle, double x, double y, double z) {
    if (!handle) return;
    for (auto out : {value, dx, dy, dz}) require_length(out, handle->nbf, "basis_values_gradient");
    evaluate<Kind::Gradient>(*handle, {value.data(), dx.data(), dy.data(), dz.data(), nullptr}, x, y, z);
}

void basis_values_laplacian(std::span<double> value, std::span<double> dx, std::span<double> dy, std::span<double> dz,
                            std::span<double> laplacian, const MolecularSystem* handle, double x, double y, double z) {
    if (!handle) return;
    for (auto out : {value, dx, dy, dz, laplacian}) require_length(out, handle->nbf, "basis_values_laplacian");
    evaluate<Kind::Laplacian>(*handle, {value.data(), dx.data(), dy.data(), dz.data(), laplacian.data()}, x, y, z);
}

}  // namespace vemo

#include "input/parse.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>

#include "core/error.h"
#include "core/number_text.h"
#include "input/json.h"

#if defined(__clang__)
// glibc's binary128 conversion; its header declares it for GCC only.
extern "C" __float128 strtof128(const char* text, char** end) noexcept;
#endif

namespace vemo {

namespace {

[[noreturn]] void fail(Error error) { throw Failure(error); }

// ---------------------------------------------------------------- number texts

// Nearest binary128 value (113-bit significand), for integers written as floats. JSON number texts
// are one of the string forms, so both go through the same check.
__float128 text_to_quad(std::string_view text) {
    const std::string c_text = checked_float_text(text);
    char* end = nullptr;
    const __float128 value = strtof128(c_text.c_str(), &end);
    if (end != c_text.c_str() + c_text.size()) fail(Error::InvalidCharacter);
    return value;
}

bool has_integral_value(__float128 value) {
    const __float128 two_112 = static_cast<__float128>(static_cast<unsigned __int128>(1) << 112);
    if (value >= two_112 || value <= -two_112) return true;  // infinities included
    return static_cast<__float128>(static_cast<__int128>(value)) == value;  // false for NaN
}

bool written_as_float(std::string_view text) {
    return text == "-0" || text.find_first_of(".eE") != std::string_view::npos;
}

// The integer rules for a number text or a string's bytes, with the unsigned range 0 to `max`.
std::uint64_t text_to_integer(std::string_view text, std::uint64_t max) {
    if (!written_as_float(text)) return parse_decimal_unsigned(text, max);
    const __float128 value = text_to_quad(text);
    if (!has_integral_value(value)) fail(Error::InvalidNumber);
    if (value > static_cast<__float128>(max) || value < 0) fail(Error::Overflow);
    return static_cast<std::uint64_t>(value);
}

// ---------------------------------------------------------------- value kinds

// The next token as the text of a number (a number, or a string holding one).
Token numeric_token(Tokenizer& t) {
    Token token = t.next();
    if (token.kind != TokenKind::Number && token.kind != TokenKind::String) fail(Error::UnexpectedToken);
    return token;
}

// Magnitudes out of range give an infinity, a subnormal value or zero, without error.
double parse_float(Tokenizer& t) { return parse_float_text(numeric_token(t).text); }

std::uint64_t parse_integer(Tokenizer& t, std::uint64_t max) { return text_to_integer(numeric_token(t).text, max); }

std::uint32_t parse_u32(Tokenizer& t) {
    return static_cast<std::uint32_t>(parse_integer(t, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t parse_u64(Tokenizer& t) { return parse_integer(t, std::numeric_limits<std::uint64_t>::max()); }

bool parse_boolean(Tokenizer& t) {
    switch (t.next().kind) {
    case TokenKind::True: return true;
    case TokenKind::False: return false;
    default: fail(Error::UnexpectedToken);
    }
}

template <class Enum>
struct EnumMember {
    std::string_view name;
    Enum value;
};

// A member name (exact), or a member's number written as a decimal integer.
template <class Enum>
Enum parse_enumeration(Tokenizer& t, std::initializer_list<EnumMember<Enum>> members) {
    const Token token = numeric_token(t);
    for (const auto& member : members) {
        if (token.text == member.name) return member.value;
    }
    if (token.text.empty() || written_as_float(token.text)) fail(Error::InvalidEnumTag);
    std::uint64_t number = 0;
    try {
        number = parse_decimal_unsigned(token.text);
    } catch (const Failure&) {
        fail(Error::InvalidEnumTag);
    }
    for (const auto& member : members) {
        if (number == static_cast<std::uint64_t>(member.value)) return member.value;
    }
    fail(Error::InvalidEnumTag);
}

// Reads an array, calling `element` for each value until the array closes.
template <class ReadElement>
void read_array(Tokenizer& t, ReadElement&& element) {
    if (t.peek() != TokenKind::ArrayBegin) fail(Error::UnexpectedToken);
    t.next();
    while (t.peek() != TokenKind::ArrayEnd) element();
    t.next();
}

// A string, or an array of byte values 0 to 255.
Text parse_text(Tokenizer& t) {
    switch (t.peek()) {
    case TokenKind::String:
        return Text(t.next().text);
    case TokenKind::ArrayBegin: {
        Text bytes;
        read_array(t, [&] { bytes.push_back(static_cast<char>(parse_integer(t, 255))); });
        return bytes;
    }
    default:
        fail(Error::UnexpectedToken);
    }
}

// null as absent, anything else by `read`.
template <class Read>
auto parse_optional(Tokenizer& t, Read&& read) -> std::optional<decltype(read(t))> {
    if (t.peek() == TokenKind::Null) {
        t.next();
        return std::nullopt;
    }
    return read(t);
}

std::optional<Text> parse_optional_text(Tokenizer& t) { return parse_optional(t, parse_text); }

std::vector<double> parse_float_list(Tokenizer& t) {
    std::vector<double> values;
    read_array(t, [&] { values.push_back(parse_float(t)); });
    return values;
}

std::vector<std::uint32_t> parse_integer_list(Tokenizer& t) {
    std::vector<std::uint32_t> values;
    read_array(t, [&] { values.push_back(parse_u32(t)); });
    return values;
}

// Pairs of exactly two numbers, min then max.
std::vector<Bounds> parse_bounds_list(Tokenizer& t) {
    std::vector<Bounds> bounds;
    read_array(t, [&] {
        if (t.peek() != TokenKind::ArrayBegin) fail(Error::UnexpectedToken);
        t.next();
        Bounds pair;
        pair.min = parse_float(t);
        pair.max = parse_float(t);
        if (t.next().kind != TokenKind::ArrayEnd) fail(Error::UnexpectedToken);
        bounds.push_back(pair);
    });
    return bounds;
}

std::vector<std::vector<Text>> parse_text_matrix(Tokenizer& t) {
    std::vector<std::vector<Text>> rows;
    read_array(t, [&] {
        std::vector<Text> row;
        read_array(t, [&] { row.push_back(parse_text(t)); });
        rows.push_back(std::move(row));
    });
    return rows;
}

// ---------------------------------------------------------------- records and unions

constexpr bool required = true;

struct Field {
    std::string_view key;
    bool required = false;
    std::function<void()> read;

    Field(std::string_view k, std::function<void()> r) : key(k), read(std::move(r)) {}
    Field(std::string_view k, bool req, std::function<void()> r) : key(k), required(req), read(std::move(r)) {}
};

// The keys of an object whose '{' has been read, in any order, up to its '}'. A key that is not a
// field gives UnknownField and a repeated key DuplicateField, both before the value is looked at;
// a required field not seen gives MissingField at the closing brace. Fields not seen keep the
// defaults the record was built with.
void read_fields(Tokenizer& t, std::span<const Field> fields) {
    std::uint64_t seen = 0;
    for (;;) {
        const Token key = t.next();
        if (key.kind == TokenKind::ObjectEnd) break;
        std::size_t index = 0;
        const Field* field = nullptr;
        for (const Field& candidate : fields) {
            if (candidate.key == key.text) {
                field = &candidate;
                break;
            }
            ++index;
        }
        if (field == nullptr) fail(Error::UnknownField);
        if (seen & (std::uint64_t{1} << index)) fail(Error::DuplicateField);
        seen |= std::uint64_t{1} << index;
        field->read();
    }
    std::size_t index = 0;
    for (const Field& field : fields) {
        if (field.required && !(seen & (std::uint64_t{1} << index))) fail(Error::MissingField);
        ++index;
    }
}

void read_record(Tokenizer& t, std::span<const Field> fields) {
    if (t.next().kind != TokenKind::ObjectBegin) fail(Error::UnexpectedToken);
    read_fields(t, fields);
}

void read_record(Tokenizer& t, std::initializer_list<Field> fields) {
    read_record(t, std::span<const Field>(fields.begin(), fields.size()));
}

// A record of output paths: every key an optional text, absent by default.
void read_paths(Tokenizer& t, std::initializer_list<std::pair<std::string_view, std::optional<Text>*>> paths) {
    std::vector<Field> fields;
    fields.reserve(paths.size());
    for (const auto& [key, path] : paths) {
        fields.emplace_back(key, [&t, path = path] { *path = parse_optional_text(t); });
    }
    read_record(t, fields);
}

struct Member {
    std::string_view name;
    std::function<void()> read;
};

// An object with exactly one key, the member's name, whose value the member reads.
void read_union(Tokenizer& t, std::initializer_list<Member> members) {
    if (t.next().kind != TokenKind::ObjectBegin) fail(Error::UnexpectedToken);
    const Token name = t.next();
    if (name.kind != TokenKind::String) fail(Error::UnexpectedToken);
    const Member* member = nullptr;
    for (const Member& candidate : members) {
        if (candidate.name == name.text) {
            member = &candidate;
            break;
        }
    }
    if (member == nullptr) fail(Error::UnknownField);
    member->read();
    if (t.next().kind != TokenKind::ObjectEnd) fail(Error::UnexpectedToken);
}

// ---------------------------------------------------------------- quantum-chemistry records

HartreeFockWriteOptions parse_hf_write(Tokenizer& t) {
    HartreeFockWriteOptions r;
    read_paths(t, {
        {"coefficients", &r.coefficients},
        {"density", &r.density},
        {"fock", &r.fock},
    });
    return r;
}

DftGridOptions parse_dft_grid(Tokenizer& t) {
    DftGridOptions r;
    read_record(t, {
        {"radial", [&] { r.radial = parse_u64(t); }},
        {"angular", [&] { r.angular = parse_u64(t); }},
    });
    return r;
}

std::optional<DftOptions> parse_dft_options(Tokenizer& t) {
    return parse_optional(t, [](Tokenizer& t) {
        DftOptions r;
        read_record(t, {
            {"exchange", [&] { r.exchange = parse_optional_text(t); }},
            {"correlation", [&] { r.correlation = parse_optional_text(t); }},
            {"exchange_correlation", [&] { r.exchange_correlation = parse_optional_text(t); }},
            {"grid", [&] { r.grid = parse_dft_grid(t); }},
        });
        return r;
    });
}

// A finite-difference request: "step" and, for the CI unions, "state".
template <class Numeric>
Numeric parse_numeric(Tokenizer& t) {
    Numeric r;
    if constexpr (requires(Numeric n) { n.state; }) {
        read_record(t, {
            {"step", [&] { r.step = parse_float(t); }},
            {"state", [&] { r.state = parse_u32(t); }},
        });
    } else {
        read_record(t, {{"step", [&] { r.step = parse_float(t); }}});
    }
    return r;
}

std::optional<GradientOptions> parse_hf_gradient_options(Tokenizer& t) {
    return parse_optional(t, [](Tokenizer& t) {
        GradientOptions r;
        read_union(t, {
            {"analytic", [&] { read_record(t, {}); r.emplace<AnalyticGradient>(); }},
            {"numeric", [&] { r = parse_numeric<NumericGradient>(t); }},
        });
        return r;
    });
}

std::optional<GradientOptions> parse_mp_gradient_options(Tokenizer& t) { return parse_hf_gradient_options(t); }

std::optional<HessianOptions> parse_hessian_options(Tokenizer& t) {
    return parse_optional(t, [](Tokenizer& t) {
        HessianOptions r;
        read_union(t, {{"numeric", [&] { r = parse_numeric<NumericHessian>(t); }}});
        return r;
    });
}

std::optional<ResponseOptions> parse_response_options(Tokenizer& t) {
    return parse_optional(t, [](Tokenizer& t) {
        ResponseOptions r;
        read_record(t, {
            {"threshold", [&] { r.threshold = parse_float(t); }},
            {"iterations", [&] { r.iterations = parse_u32(t); }},
            {"diis", [&] { r.diis = parse_optional(t, parse_u32); }},
        });
        return r;
    });
}

HartreeFockOptions parse_hartree_fock(Tokenizer& t) {
    HartreeFockOptions r;
    read_record(t, {
        {"system", required, [&] { r.system = parse_text(t); }},
        {"basis", required, [&] { r.basis = parse_text(t); }},
        {"write", [&] { r.write = parse_hf_write(t); }},
        {"threshold", [&] { r.threshold = parse_float(t); }},
        {"dft", [&] { r.dft = parse_dft_options(t); }},
        {"gradient", [&] { r.gradient = parse_hf_gradient_options(t); }},
        {"hessian", [&] { r.hessian = parse_hessian_options(t); }},
        {"response", [&] { r.response = parse_response_options(t); }},
        {"diis", [&] { r.diis = parse_optional(t, parse_u32); }},
        {"iterations", [&] { r.iterations = parse_u32(t); }},
        {"generalized", [&] { r.generalized = parse_boolean(t); }},
    });
    return r;
}

std::optional<CiGradientOptions> parse_ci_gradient_options(Tokenizer& t) {
    return parse_optional(t, [](Tokenizer& t) {
        CiGradientOptions r;
        read_union(t, {
            {"analytic",
             [&] {
                 CiAnalyticGradient analytic;
                 read_record(t, {{"state", [&] { analytic.state = parse_u32(t); }}});
                 r = analytic;
             }},
            {"numeric", [&] { r = parse_numeric<CiNumericGradient>(t); }},
        });
        return r;
    });
}

std::optional<CiHessianOptions> parse_ci_hessian_options(Tokenizer& t) {
    return parse_optional(t, [](Tokenizer& t) {
        CiHessianOptions r;
        read_union(t, {{"numeric", [&] { r = parse_numeric<CiNumericHessian>(t); }}});
        return r;
    });
}

ConfigurationInteractionOptions parse_configuration_interaction(Tokenizer& t) {
    ConfigurationInteractionOptions r;
    read_record(t, {
        {"hartree_fock", required, [&] { r.hartree_fock = parse_hartree_fock(t); }},
        {"excitations", [&] { r.excitations = parse_integer_list(t); }},
        {"gradient", [&] { r.gradient = parse_ci_gradient_options(t); }},
        {"hessian", [&] { r.hessian = parse_ci_hessian_options(t); }},
    });
    return r;
}

MollerPlessetOptions parse_moller_plesset(Tokenizer& t) {
    MollerPlessetOptions r;
    read_record(t, {
        {"hartree_fock", required, [&] { r.hartree_fock = parse_hartree_fock(t); }},
        {"gradient", [&] { r.gradient = parse_mp_gradient_options(t); }},
        {"hessian", [&] { r.hessian = parse_hessian_options(t); }},
        {"order", [&] { r.order = parse_u32(t); }},
    });
    return r;
}

IntegralsWriteOptions parse_integrals_write(Tokenizer& t) {
    IntegralsWriteOptions r;
    read_paths(t, {
        {"kinetic", &r.kinetic},
        {"overlap", &r.overlap},
        {"coulomb", &r.coulomb},
        {"nuclear", &r.nuclear},
        {"hmatrix", &r.hmatrix},
        {"kinetic_d1", &r.kinetic_d1},
        {"overlap_d1", &r.overlap_d1},
        {"coulomb_d1", &r.coulomb_d1},
        {"nuclear_d1", &r.nuclear_d1},
        {"hmatrix_d1", &r.hmatrix_d1},
    });
    return r;
}

IntegralSelection parse_integrals_calculate(Tokenizer& t) {
    IntegralSelection r;
    read_record(t, {
        {"kinetic", [&] { r.kinetic = parse_boolean(t); }},
        {"overlap", [&] { r.overlap = parse_boolean(t); }},
        {"coulomb", [&] { r.coulomb = parse_boolean(t); }},
        {"nuclear", [&] { r.nuclear = parse_boolean(t); }},
        {"hmatrix", [&] { r.hmatrix = parse_boolean(t); }},
        {"kinetic_d1", [&] { r.kinetic_d1 = parse_boolean(t); }},
        {"overlap_d1", [&] { r.overlap_d1 = parse_boolean(t); }},
        {"coulomb_d1", [&] { r.coulomb_d1 = parse_boolean(t); }},
        {"nuclear_d1", [&] { r.nuclear_d1 = parse_boolean(t); }},
        {"hmatrix_d1", [&] { r.hmatrix_d1 = parse_boolean(t); }},
    });
    return r;
}

MolecularIntegralsOptions parse_molecular_integrals(Tokenizer& t) {
    MolecularIntegralsOptions r;
    read_record(t, {
        {"system", required, [&] { r.system = parse_text(t); }},
        {"basis", required, [&] { r.basis = parse_text(t); }},
        {"write", [&] { r.write = parse_integrals_write(t); }},
        {"calculate", [&] { r.calculate = parse_integrals_calculate(t); }},
        {"spin", [&] { r.spin = parse_boolean(t); }},
    });
    return r;
}

// ---------------------------------------------------------------- dynamics records

Tully1PotentialOptions parse_tully_1(Tokenizer& t) {
    Tully1PotentialOptions r;
    read_record(t, {
        {"A", [&] { r.A = parse_float(t); }},
        {"B", [&] { r.B = parse_float(t); }},
        {"C", [&] { r.C = parse_float(t); }},
        {"D", [&] { r.D = parse_float(t); }},
    });
    return r;
}

CustomPotentialOptions parse_custom_potential(Tokenizer& t) {
    CustomPotentialOptions r;
    read_record(t, {
        {"matrix", required, [&] { r.matrix = parse_text_matrix(t); }},
        {"ndim", required, [&] { r.ndim = parse_u32(t); }},
        {"time_dependent", [&] { r.time_dependent = parse_boolean(t); }},
    });
    return r;
}

PotentialOptions parse_potential(Tokenizer& t) {
    PotentialOptions r;
    read_union(t, {
        {"file",
         [&] {
             FilePotentialOptions file;
             read_record(t, {
                 {"path", required, [&] { file.path = parse_text(t); }},
                 {"ndim", required, [&] { file.ndim = parse_u32(t); }},
             });
             r = std::move(file);
         }},
        {"harmonic",
         [&] {
             HarmonicPotentialOptions harmonic;
             read_record(t, {{"k", [&] { harmonic.k = parse_float_list(t); }}});
             r = std::move(harmonic);
         }},
        {"time_linear",
         [&] {
             TimeLinearPotentialOptions linear;
             read_record(t, {
                 {"a", [&] { linear.a = parse_float(t); }},
                 {"g", [&] { linear.g = parse_float(t); }},
             });
             r = linear;
         }},
        {"tully_1", [&] { r = parse_tully_1(t); }},
        {"custom", [&] { r = parse_custom_potential(t); }},
    });
    return r;
}

Integrator parse_integrator(Tokenizer& t) {
    return parse_enumeration<Integrator>(t, {{"rk1", Integrator::rk1}, {"rk4", Integrator::rk4}});
}

std::optional<SurfaceHoppingOptions> parse_surface_hopping(Tokenizer& t) {
    return parse_optional(t, [](Tokenizer& t) {
        SurfaceHoppingOptions r;
        read_union(t, {
            {"fewest_switches",
             [&] {
                 FewestSwitchesOptions fs;
                 read_record(t, {
                     {"seed", [&] { fs.seed = parse_u32(t); }},
                     {"nstep", [&] { fs.nstep = parse_u32(t); }},
                     {"integrator", [&] { fs.integrator = parse_integrator(t); }},
                 });
                 r = fs;
             }},
            {"landau_zener",
             [&] {
                 LandauZenerOptions lz;
                 read_record(t, {{"seed", [&] { lz.seed = parse_u32(t); }}});
                 r = lz;
             }},
        });
        return r;
    });
}

ClassicalInitialConditions parse_cd_initial_conditions(Tokenizer& t) {
    ClassicalInitialConditions r;
    read_record(t, {
        {"position", required, [&] { r.position = parse_float_list(t); }},
        {"momentum", required, [&] { r.momentum = parse_float_list(t); }},
        {"gamma", required, [&] { r.gamma = parse_float_list(t); }},
        {"state", [&] { r.state = parse_u32(t); }},
        {"seed", [&] { r.seed = parse_u32(t); }},
    });
    return r;
}

QuantumInitialConditions parse_qd_initial_conditions(Tokenizer& t) {
    QuantumInitialConditions r;
    read_record(t, {
        {"position", required, [&] { r.position = parse_float_list(t); }},
        {"momentum", required, [&] { r.momentum = parse_float_list(t); }},
        {"gamma", required, [&] { r.gamma = parse_float_list(t); }},
        {"state", [&] { r.state = parse_u32(t); }},
        {"adiabatic", [&] { r.adiabatic = parse_boolean(t); }},
    });
    return r;
}

ClassicalWriteOptions parse_cd_write(Tokenizer& t) {
    ClassicalWriteOptions r;
    read_paths(t, {
        {"kinetic_energy", &r.kinetic_energy},
        {"momentum", &r.momentum},
        {"population", &r.population},
        {"position", &r.position},
        {"potential_energy", &r.potential_energy},
        {"total_energy", &r.total_energy},
    });
    return r;
}

QuantumWriteOptions parse_qd_write(Tokenizer& t) {
    QuantumWriteOptions r;
    read_paths(t, {
        {"acf", &r.acf},
        {"kinetic_energy", &r.kinetic_energy},
        {"momentum", &r.momentum},
        {"norm", &r.norm},
        {"population", &r.population},
        {"position", &r.position},
        {"potential_energy", &r.potential_energy},
        {"total_energy", &r.total_energy},
        {"wavefunction", &r.wavefunction},
    });
    return r;
}

GridOptions parse_grid(Tokenizer& t) {
    GridOptions r;
    read_record(t, {
        {"bounds", required, [&] { r.bounds = parse_bounds_list(t); }},
        {"npoint", required, [&] { r.npoint = parse_u32(t); }},
    });
    return r;
}

std::optional<AbsorbingPotentialOptions> parse_absorbing_potential(Tokenizer& t) {
    return parse_optional(t, [](Tokenizer& t) {
        AbsorbingPotentialOptions r;
        read_record(t, {
            {"bounds", required, [&] { r.bounds = parse_bounds_list(t); }},
            {"exponent", [&] { r.exponent = parse_float(t); }},
            {"stop_norm", [&] { r.stop_norm = parse_optional(t, parse_float); }},
            {"track_population", [&] { r.track_population = parse_boolean(t); }},
        });
        return r;
    });
}

SpectrumWriteOptions parse_spectrum_write(Tokenizer& t) {
    SpectrumWriteOptions r;
    read_paths(t, {
        {"acf", &r.acf},
        {"spectrum", &r.spectrum},
    });
    return r;
}

std::optional<SpectrumOptions> parse_spectrum_options(Tokenizer& t) {
    return parse_optional(t, [](Tokenizer& t) {
        SpectrumOptions r;
        read_record(t, {
            {"threshold", [&] { r.threshold = parse_float(t); }},
            {"write", [&] { r.write = parse_spectrum_write(t); }},
            {"padding", [&] { r.padding = parse_u32(t); }},
        });
        return r;
    });
}

std::optional<ImaginaryTimeOptions> parse_imaginary_options(Tokenizer& t) {
    return parse_optional(t, [](Tokenizer& t) {
        ImaginaryTimeOptions r;
        read_record(t, {{"nstate", [&] { r.nstate = parse_u32(t); }}});
        return r;
    });
}

PlannerEffort parse_fft_plan(Tokenizer& t) {
    return parse_enumeration<PlannerEffort>(t, {{"estimate", PlannerEffort::estimate},
                                                {"measure", PlannerEffort::measure},
                                                {"patient", PlannerEffort::patient},
                                                {"exhaustive", PlannerEffort::exhaustive}});
}

FftOptions parse_fft_options(Tokenizer& t) {
    FftOptions r;
    read_record(t, {{"plan", [&] { r.plan = parse_fft_plan(t); }}});
    return r;
}

ClassicalDynamicsOptions parse_classical_dynamics(Tokenizer& t) {
    ClassicalDynamicsOptions r;
    read_record(t, {
        {"initial_conditions", required, [&] { r.initial_conditions = parse_cd_initial_conditions(t); }},
        {"potential", required, [&] { r.potential = parse_potential(t); }},
        {"time_step", required, [&] { r.time_step = parse_float(t); }},
        {"mass", required, [&] { r.mass = parse_float(t); }},
        {"write", [&] { r.write = parse_cd_write(t); }},
        {"iterations", required, [&] { r.iterations = parse_u32(t); }},
        {"trajectories", required, [&] { r.trajectories = parse_u32(t); }},
        {"surface_hopping", [&] { r.surface_hopping = parse_surface_hopping(t); }},
        {"log_interval", [&] { r.log_interval = parse_u32(t); }},
        {"adiabatic", [&] { r.adiabatic = parse_boolean(t); }},
    });
    return r;
}

QuantumDynamicsOptions parse_quantum_dynamics(Tokenizer& t) {
    QuantumDynamicsOptions r;
    read_record(t, {
        {"initial_conditions", required, [&] { r.initial_conditions = parse_qd_initial_conditions(t); }},
        {"potential", required, [&] { r.potential = parse_potential(t); }},
        {"time_step", required, [&] { r.time_step = parse_float(t); }},
        {"mass", required, [&] { r.mass = parse_float(t); }},
        {"write", [&] { r.write = parse_qd_write(t); }},
        {"absorbing_potential", [&] { r.absorbing_potential = parse_absorbing_potential(t); }},
        {"grid", required, [&] { r.grid = parse_grid(t); }},
        {"spectrum", [&] { r.spectrum = parse_spectrum_options(t); }},
        {"iterations", required, [&] { r.iterations = parse_u32(t); }},
        {"log_interval", [&] { r.log_interval = parse_u32(t); }},
        {"imaginary", [&] { r.imaginary = parse_imaginary_options(t); }},
        {"adiabatic", [&] { r.adiabatic = parse_boolean(t); }},
        {"fft", [&] { r.fft = parse_fft_options(t); }},
    });
    return r;
}

// ---------------------------------------------------------------- the document

// One element of the target list: an object with exactly one key, the target's kind.
Target parse_target(Tokenizer& t) {
    Target target;
    read_union(t, {
        {"classical_dynamics", [&] { target.emplace<0>(parse_classical_dynamics(t)); }},
        {"configuration_interaction", [&] { target.emplace<1>(parse_configuration_interaction(t)); }},
        {"hartree_fock", [&] { target.emplace<2>(parse_hartree_fock(t)); }},
        {"molecular_integrals", [&] { target.emplace<3>(parse_molecular_integrals(t)); }},
        {"moller_plesset", [&] { target.emplace<4>(parse_moller_plesset(t)); }},
        {"quantum_dynamics", [&] { target.emplace<5>(parse_quantum_dynamics(t)); }},
    });
    return target;
}

}  // namespace

std::vector<Target> parse_targets(std::string_view text) {
    Tokenizer t(text);
    std::vector<Target> targets;
    read_record(t, {{"vemo", required, [&] { read_array(t, [&] { targets.push_back(parse_target(t)); }); }}});
    // The tokenizer rejects anything but whitespace after the document's object.
    t.next();
    return targets;
}

}  // namespace vemo

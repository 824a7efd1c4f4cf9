// The configuration_interaction and moller_plesset targets on real molecules, against the energies of
// an independent program (same basis files and geometries, no frozen core, tightly converged).

#include <algorithm>
#include <cmath>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "correlated/analytic_gradient.h"
#include "correlated/configuration_interaction.h"
#include "correlated/determinants.h"
#include "correlated/diagonalise.h"
#include "correlated/moller_plesset.h"
#include "correlated/spin_orbitals.h"
#include "scf/nuclear.h"
#include "test_support.h"

namespace vemo {
namespace {

using testing::basis_file_path;
using testing::reference_path;
using testing::StringIo;

// The value of "key" in one flat JSON object's text (a string without its quotes, or a number).
std::string json_field(const std::string& object, const std::string& key) {
    // The quotes are part of the search, so a key that is merely a piece of a longer key does not
    // match.
    std::size_t at = object.find("\"" + key + "\"");
    if (at == std::string::npos) return {};
    at = object.find(':', at) + 1;
    while (object[at] == ' ' || object[at] == '"') ++at;
    // When the value is the last field and the caller has cut the object before its brace, nothing
    // may be found here: end is then npos, and substr clamps the huge count to the rest of the
    // text.
    const std::size_t end = object.find_first_of("\",\n}", at);
    return object.substr(at, end - at);
}

// The energy of one entry of psi4-correlated.json (its entries are flat objects).
double reference_energy(const std::string& molecule, const std::string& method, const std::string& basis) {
    // Static, so the file is read and kept on the first call and later lookups scan the same text.
    static const std::string text = testing::read_text(reference_path("psi4-correlated.json"));
    // Starting at index 1 passes over a brace that opens the whole document. After that an entry
    // runs from its opening brace to the next closing one, which holds because entries do not
    // nest.
    for (std::size_t open = text.find('{', 1); open != std::string::npos; open = text.find('{', open + 1)) {
        const std::string object = text.substr(open, text.find('}', open) - open);
        if (json_field(object, "molecule") == molecule && json_field(object, "method") == method &&
            json_field(object, "basis") == basis)
            return std::stod(json_field(object, "energy"));
    }
    // ADD_FAILURE does not stop the test. The NaN returned next also makes a caller's EXPECT_NEAR
    // fail, since no comparison with NaN holds.
    ADD_FAILURE() << "no reference " << molecule << " " << method << " " << basis;
    return NAN;
}

// The text with the duration after every "TIME:" label (and its blank) replaced by "T".
std::string mask_durations(const std::string& text) {
    // Copies the text piecewise; from is the end of what has been handled so far. For example
    // "CYCLE TIME: 1.5ms\n" becomes "CYCLE TIME: T\n", so outputs of runs with different timings
    // compare equal.
    std::string masked;
    std::size_t from = 0;
    for (std::size_t at = text.find("TIME:", from); at != std::string::npos; at = text.find("TIME:", from)) {
        // 5 is the length of "TIME:". The label and its blank lie before start and are copied
        // unchanged, so a change in that spacing still shows up in the comparison.
        std::size_t start = at + 5;
        if (start < text.size() && text[start] == ' ') ++start;
        // A duration is a run of letters, digits and dots. The cast is needed because isalnum is
        // undefined for negative char values.
        std::size_t end = start;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
        masked += text.substr(from, start - from) + (end > start ? "T" : "");  // a missing duration shows
        from = end;
    }
    return masked + text.substr(from);
}

// Settings for the reference calculation shared by the CI and MP helpers below. The convergence
// threshold of 1e-10 lies well under the 1e-8 to which energies are compared with the stored ones.
HartreeFockOptions reference_options(const std::string& molecule, const std::string& basis, bool generalized) {
    HartreeFockOptions options;
    options.system = reference_path("molecules/" + molecule + ".xyz");
    options.basis = basis_file_path(basis + ".g94");
    options.threshold = 1e-10;
    options.generalized = generalized;
    return options;
}

// The reference settings sit in the nested hartree_fock member, which several tests overwrite
// afterwards to change the molecule, the threshold or the functional.
ConfigurationInteractionOptions ci_options(const std::string& molecule, const std::string& basis, bool generalized,
                                           std::vector<std::uint32_t> levels) {
    ConfigurationInteractionOptions options;
    options.hartree_fock = reference_options(molecule, basis, generalized);
    options.excitations = std::move(levels);
    return options;
}

MollerPlessetOptions mp_options(const std::string& molecule, const std::string& basis, bool generalized,
                                std::uint32_t order) {
    MollerPlessetOptions options;
    options.hartree_fock = reference_options(molecule, basis, generalized);
    options.order = order;
    return options;
}

// Runs `body`, expects InvalidInput with `message` on standard error and nothing on standard output.
template <class Body>
void expect_rejected(Body body, const std::string& message) {
    // The callers ask for printed output, so an empty io.out at the end shows that the request was
    // refused before the reference calculation had printed anything.
    StringIo io;
    ::testing::internal::CaptureStderr();
    // Both outcomes handled here, a return and a Failure, go on to GetCapturedStderr, which must
    // run to end the capture. That is why the missing failure is reported with the non-fatal
    // ADD_FAILURE.
    try {
        body(io);
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.error, Error::InvalidInput);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(message), std::string::npos) << err;
    EXPECT_EQ(io.out, "");
}

// One row of the energy table. An order of 0 selects configuration interaction with the given
// levels; any other order selects the perturbation series, and levels is then not read.
struct EnergyCase {
    const char* molecule;
    const char* basis;
    const char* method;
    std::vector<std::uint32_t> levels;  // CI
    std::uint32_t order;                // MP
};

TEST(CorrelatedEnergies, MatchTheIndependentProgramForBothReferences) {
    // The FCI rows list levels up to or beyond the electron count. H2 has two electrons, so its
    // levels 3 and 4 add no determinants; H2O has ten and needs levels 1 to 10.
    const EnergyCase cases[] = {
        {"H2", "sto-3g", "CISD", {1, 2}, 0},
        {"H2", "sto-3g", "FCI", {1, 2, 3, 4}, 0},
        {"H2O", "sto-3g", "CISD", {1, 2}, 0},
        {"H2O", "sto-3g", "FCI", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
        {"H2", "sto-3g", "MP8", {}, 8},
        {"H2O", "sto-3g", "MP2", {}, 2},
        {"H2O", "sto-3g", "MP3", {}, 3},
        {"H2O", "sto-3g", "MP5", {}, 5},
        {"H2O", "sto-3g", "MP8", {}, 8},
        {"NH3", "sto-3g", "MP2", {}, 2},
    };
    // The same stored energy serves both kinds of reference: for these closed-shell molecules the
    // generalized calculation has to land on the restricted result.
    for (bool generalized : {false, true}) {
        for (const EnergyCase& c : cases) {
            SCOPED_TRACE(std::string(c.molecule) + "/" + c.basis + " " + c.method + (generalized ? " GHF" : " RHF"));
            StringIo io;
            const double expected = reference_energy(c.molecule, c.method, c.basis);
            if (c.order == 0) {
                const auto options = ci_options(c.molecule, c.basis, generalized, c.levels);
                const auto result = run_configuration_interaction(io, options, false);
                EXPECT_NEAR(result.energies[0], expected, 1e-8);
            } else {
                const auto options = mp_options(c.molecule, c.basis, generalized, c.order);
                const auto result = run_moller_plesset(io, options, false);
                EXPECT_NEAR(result.energy[0], expected, 1e-8);
            }
            // With the last argument false, neither target may write to standard output.
            EXPECT_EQ(io.out, "");
        }
    }
}

// A single run of order 8 has to print a line for each order from 2 to 8, and each one is checked
// against its own stored energy.
TEST(CorrelatedEnergies, EveryOrderOfTheSeriesIsPrinted) {
    StringIo io;
    const MollerPlessetResult result = run_moller_plesset(io, mp_options("H2", "sto-3g", false, 8), true);
    for (std::uint32_t m = 2; m <= 8; ++m) {
        const std::string method = "MP" + std::to_string(m);
        // The leading newline ties the match to the start of a line.
        const std::string line = "\n" + method + " TOTAL ENERGY: ";
        const std::size_t at = io.out.find(line);
        ASSERT_NE(at, std::string::npos) << method;
        // stod stops at the first character that cannot belong to the number, so the unit after
        // the energy does no harm.
        const double printed = std::stod(io.out.substr(at + line.size()));
        EXPECT_NEAR(printed, reference_energy("H2", method, "sto-3g"), 1e-8) << method;
    }
    // The list must end at the requested order and must not contain a first-order line. The blank
    // in "MP1 " keeps the pattern from matching a two-digit order such as MP10.
    EXPECT_EQ(io.out.find("\nMP9"), std::string::npos);
    EXPECT_EQ(io.out.find("MP1 "), std::string::npos);
}

// Water has 13 spatial orbitals in this basis against 7 in STO-3G, so the virtual space is much
// larger than in the table above.
TEST(CorrelatedEnergies, LargerBasisMp2) {
    StringIo io;
    const auto result = run_moller_plesset(io, mp_options("H2O", "6-31g", false, 2), false);
    EXPECT_NEAR(result.energy[0], reference_energy("H2O", "MP2", "6-31g"), 1e-8);
}

// Recomputes the second-order correction from the reference that the run itself returns. Both
// sides share the same orbitals and integrals, which allows a tolerance of 1e-12 instead of the
// 1e-8 used against stored energies.
TEST(MollerPlesset, SecondOrderEqualsTheClosedFormSum) {
    StringIo io;
    const MollerPlessetResult result = run_moller_plesset(io, mp_options("H2O", "sto-3g", false, 2), false);
    const HartreeFockResult& reference = result.reference;
    const Tensor g = molecular_two_electron_integrals(reference, true);
    const Vector eps = spin_orbital_energies(reference, true);
    // The sums rely on the occupied spin orbitals coming first: for water in STO-3G indices 0 to 9
    // are occupied and 10 to 13 are virtual.
    const std::size_t nocc = reference.system.nelectrons, nso = eps.size();
    double e2 = 0.0;
    for (std::size_t i = 0; i < nocc; ++i)
        for (std::size_t j = 0; j < nocc; ++j)
            for (std::size_t a = nocc; a < nso; ++a)
                for (std::size_t b = nocc; b < nso; ++b) {
                    // Antisymmetrised integral in physicists' order. It vanishes for i == j or a
                    // == b, so the loops need not exclude those terms.
                    const double anti = g(i, j, a, b) - g(i, j, b, a);
                    // The unrestricted loops meet each pair of occupied and each pair of virtual
                    // orbitals in both orders, four times in all, hence the factor 0.25. Occupied
                    // energies lie below virtual ones, so the denominator is negative and the
                    // correction lowers the energy.
                    e2 += 0.25 * anti * anti / (eps[i] + eps[j] - eps[a] - eps[b]);
                }
    EXPECT_NEAR(result.energy[0] - reference.energy[0], e2, 1e-12);
}

// Standard output as the separate messages it was written in.
struct MessageIo : StringIo {
    // The base class still receives the bytes, so out holds the joined text while this list keeps
    // the boundaries between writes. Each entry is a copy, because a string_view does not own its
    // bytes.
    std::vector<std::string> messages;
    void write_stdout(std::string_view bytes) override {
        StringIo::write_stdout(bytes);
        messages.emplace_back(bytes);
    }
};

TEST(ConfigurationInteraction, ReportsTheStepsAndTheLowestEnergy) {
    MessageIo io;
    const auto result = run_configuration_interaction(io, ci_options("H2", "sto-3g", false, {1, 2}), true);
    // What precedes this header is the output of the reference calculation, which is not compared
    // here.
    const std::size_t tail = io.out.find("\nHARTREE-FOCK CYCLE TIME: ");
    ASSERT_NE(tail, std::string::npos);
    const std::string masked = mask_durations(io.out.substr(tail));
    // Six determinants: two electrons in four spin orbitals give the reference, 2 * 2 = 4 singles
    // and one double.
    EXPECT_EQ(masked,
              "\nHARTREE-FOCK CYCLE TIME: T\n\nCI EXCITATIONS CONSIDERED: [1, 2]\n"
              "\nORBITAL TRANSFORMS TIME: T\nSLATER DETERMINANT TIME: T\n\nNUMBER OF DETERMINANTS: 6\n"
              "\nCI MATRIX ASSEMBLY TIME: T\nCI DIAGONALIZATION TIME: T\n"
              "\nFINAL CI ENERGY: " + format_fixed(result.energies[0], 14) + " Eh\n");
    // Each timing header is a message of its own, written before its step; the duration follows alone.
    const auto first = std::find_if(io.messages.begin(), io.messages.end(), [](const std::string& m) {
        return m.starts_with("\nHARTREE-FOCK CYCLE TIME: ");
    });
    ASSERT_NE(first, io.messages.end());
    std::vector<std::string> messages;
    for (auto m = first; m != io.messages.end(); ++m) {
        // A lone duration is masked as if it followed its header.
        messages.push_back(m->front() == ' ' ? mask_durations("TIME:" + *m).substr(5) : mask_durations(*m));
    }
    // Comparing the pieces and not just the joined text fixes the moment of each write: a header
    // merged with its duration would give the same text but fail here.
    const std::vector<std::string> expected = {
        "\nHARTREE-FOCK CYCLE TIME: T\n\nCI EXCITATIONS CONSIDERED: [", "1, ", "2]\n",
        "\nORBITAL TRANSFORMS TIME:", " T", "\nSLATER DETERMINANT TIME:", " T",
        "\n\nNUMBER OF DETERMINANTS: 6\n\nCI MATRIX ASSEMBLY TIME:", " T", "\nCI DIAGONALIZATION TIME:", " T\n",
        "\nFINAL CI ENERGY: " + format_fixed(result.energies[0], 14) + " Eh\n"};
    EXPECT_EQ(messages, expected);
    // Fatal assertion, because the loops below index six states without further checks.
    ASSERT_EQ(result.energies.size(), 6u);
    EXPECT_EQ(result.eigenvectors.rows, 6u);
    // Orthonormal eigenvectors, ascending energies.
    for (std::size_t s = 0; s < 6; ++s) {
        if (s > 0) {
            EXPECT_LE(result.energies[s - 1], result.energies[s]);
        }
        for (std::size_t t = 0; t < 6; ++t) {
            double dot = 0.0;
            for (std::size_t i = 0; i < 6; ++i) dot += result.eigenvectors(i, s) * result.eigenvectors(i, t);
            EXPECT_NEAR(dot, s == t ? 1.0 : 0.0, 1e-12);
        }
    }
}

TEST(ConfigurationInteraction, SpacesOfUnusualLevelLists) {
    StringIo io;
    // Levels beyond the electron count leave the reference alone: its energy is the Hartree-Fock energy.
    const auto alone = run_configuration_interaction(io, ci_options("H2", "sto-3g", false, {5}), false);
    // H2 has two electrons, so level 5 yields no excitation and the reference determinant is the
    // whole space.
    ASSERT_EQ(alone.energies.size(), 1u);
    EXPECT_NEAR(alone.energies[0], alone.reference.energy[0], 1e-10);

    // Singles do not couple to a converged reference: its energy is the lowest state.
    const auto singles = run_configuration_interaction(io, ci_options("H2O", "sto-3g", false, {1}), false);
    // Ten occupied and four virtual spin orbitals give 10 * 4 = 40 singles, plus the reference.
    EXPECT_EQ(singles.energies.size(), 41u);
    EXPECT_NEAR(singles.energies[0], singles.reference.energy[0], 1e-8);

    // A repeated level lists its determinants twice (the list keeps them; the target refuses such a
    // list): in the Hamiltonian of that list each copy adds a zero electronic eigenvalue.
    const Matrix h = orbital_one_electron_integrals(alone.reference);
    const Tensor g = orbital_two_electron_integrals(alone.reference, h.rows);
    const std::vector<std::uint32_t> level_twice = {1, 1};
    // Two electrons in four spin orbitals. With level 1 given twice the list holds 1 + 4 + 4 = 9
    // determinants. The integrals are over spatial orbitals, and the spin-blocked wrappers present
    // them as spin-orbital ones.
    Matrix twice = hamiltonian_matrix(excited_determinants(2, 4, level_twice), SpinBlockedMatrix<double>{h},
                                      SpinBlockedTensor<double>{g});
    const Vector twice_values = diagonalise_symmetric(twice);
    ASSERT_EQ(twice_values.size(), 9u);
    // Two copies of a determinant have identical rows, so their difference is an eigenvector with
    // eigenvalue 0; four repeated singles give four zeros. No nuclear repulsion has been added to
    // these values, which would shift the zeros away.
    EXPECT_EQ(std::count_if(twice_values.begin(), twice_values.end(), [](double e) { return std::abs(e) < 1e-10; }), 4);

    // Two electrons: CISD is already the full CI, and a generalized reference has the same space.
    const auto cisd = run_configuration_interaction(io, ci_options("H2", "6-31g", false, {1, 2}), false);
    const auto fci = run_configuration_interaction(io, ci_options("H2", "6-31g", true, {1, 2, 3, 4, 5, 6}), false);
    // H2 has eight spin orbitals in this basis. Choosing two of them gives 28, and the levels give
    // the same: 1 + 2 * 6 singles + 15 doubles.
    EXPECT_EQ(cisd.energies.size(), 28u);
    EXPECT_EQ(fci.energies.size(), 28u);
    EXPECT_NEAR(cisd.energies[0], fci.energies[0], 1e-8);
    EXPECT_EQ(io.out, "");
}

// A space above the dense limit is solved iteratively: the result holds the states up to the one the
// gradient names, their energies are those of the dense matrix of the same integrals, their vectors
// are its eigenvectors over the determinant list, and the analytic gradient of such a state is that of
// the dense dual pass over all pairs of determinants.
TEST(ConfigurationInteraction, LargeSpacesHoldTheStatesUpToTheOneNamed) {
    for (bool generalized : {false, true}) {
        SCOPED_TRACE(generalized ? "GHF" : "RHF");
        // The H2 settings are only a starting point: the next line puts in another molecule, and
        // the threshold is tightened because the comparisons below go down to 1e-12.
        ConfigurationInteractionOptions options = ci_options("H2", "sto-3g", generalized, {1, 2, 3});
        options.hartree_fock.system = std::string(VEMO_SOURCE_DIR) + "/examples/lih.xyz";
        options.hartree_fock.threshold = 1e-11;
        StringIo io;
        const auto energy_only = run_configuration_interaction(io, options, false);
        // States count from 0, so naming state 2 makes the solver return three of them, whereas
        // the run without a gradient returns just the lowest.
        options.gradient = CiAnalyticGradient{2};
        const auto result = run_configuration_interaction(io, options, false);
        const HartreeFockResult& reference = result.reference;
        // Four electrons in twelve spin orbitals with levels 1 to 3 give 1 + 32 + 168 + 224 = 425
        // determinants. The assertion that follows guards the purpose of the test: should the
        // dense limit be raised past this size, the iterative solver would no longer be exercised.
        const DeterminantList list = excited_determinants(4, 12, options.excitations);
        ASSERT_GT(list.size(), kDenseCiLimit);
        EXPECT_EQ(energy_only.energies.size(), 1u);
        EXPECT_EQ(energy_only.eigenvectors.cols, 1u);
        ASSERT_EQ(result.energies.size(), 3u);
        ASSERT_EQ(result.eigenvectors.rows, list.size());
        ASSERT_EQ(result.eigenvectors.cols, 3u);
        EXPECT_NEAR(energy_only.energies[0], result.energies[0], 1e-12);

        const Matrix h = orbital_one_electron_integrals(reference);
        const Tensor g = orbital_two_electron_integrals(reference, h.rows);
        Matrix dense = generalized
                           ? hamiltonian_matrix(list, h, g)
                           : hamiltonian_matrix(list, SpinBlockedMatrix<double>{h}, SpinBlockedTensor<double>{g});
        // The copy has to be made first: diagonalise_symmetric overwrites its argument with the
        // eigenvectors, and the residual below needs the original Hamiltonian.
        const Matrix hamiltonian = dense;
        const Vector values = diagonalise_symmetric(dense);
        // The eigenvalues of the dense matrix are electronic energies while the results are total
        // energies, so the repulsion is added or taken off wherever the two meet.
        const double nuclear = nuclear_repulsion_energy(reference.system);
        for (std::size_t s = 0; s < 3; ++s) {
            EXPECT_NEAR(result.energies[s], values[s] + nuclear, 1e-11) << s;
            // Norm of Hx - Ex for the returned vector. Unlike a comparison with the dense
            // eigenvector, it does not depend on the sign each solver happens to choose.
            double residual = 0.0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                double hx = 0.0;
                for (std::size_t j = 0; j < list.size(); ++j) hx += hamiltonian(i, j) * result.eigenvectors(j, s);
                residual += std::pow(hx - (result.energies[s] - nuclear) * result.eigenvectors(i, s), 2);
            }
            EXPECT_LT(std::sqrt(residual), 1e-10) << s;
        }
        Vector state(list.size());
        // After the diagonalisation column 2 of dense is the eigenvector of the state named in the
        // gradient request. Its sign is arbitrary but cancels, since the gradient is quadratic in
        // the state.
        for (std::size_t i = 0; i < list.size(); ++i) state[i] = dense(i, 2);
        const Matrix expected = configuration_interaction_gradient(reference, list, state);
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(result.gradients.at(0).data[i], expected.data[i], 1e-10);
    }
}

// The rows also cover a bad level behind a valid one and a repetition that is neither adjacent nor
// in sorted order, so a check of the first entry or of neighbours would not pass.
TEST(ConfigurationInteraction, RejectsBadLevelsBeforeTheReference) {
    struct Case {
        std::vector<std::uint32_t> levels;
        const char* message;
    };
    // A repeated level would list its determinants twice (water/STO-3G with [1, 1] printed a final
    // energy of -158.3 Eh, twice the reference's).
    const Case cases[] = {
        {{}, "CI EXCITATIONS LIST MUST NOT BE EMPTY"},
        {{1, 0}, "CI EXCITATION LEVEL MUST BE GREATER THAN 0"},
        {{1, 1}, "CI EXCITATION LEVEL 1 IS LISTED MORE THAN ONCE"},
        {{2, 1, 3, 2}, "CI EXCITATION LEVEL 2 IS LISTED MORE THAN ONCE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        expect_rejected(
            [&](Io& io) { run_configuration_interaction(io, ci_options("H2O", "sto-3g", false, c.levels), true); },
            c.message);
    }
}

// H2 in this basis has six determinants for levels 1 and 2, so states run from 0 to 5. Index 6 is
// the first one out of range and tests the boundary; the analytic row uses 7.
TEST(ConfigurationInteraction, DerivativeRequestsNameAStateOfTheSpace) {
    struct Case {
        std::optional<CiGradientOptions> gradient;
        std::optional<CiHessianOptions> hessian;
        const char* message;
    };
    // Each row sets one kind of derivative and leaves the other empty, so numeric gradient,
    // analytic gradient and numeric Hessian are shown to check the state separately.
    const Case cases[] = {
        {CiNumericGradient{1e-5, 6}, std::nullopt, "CI STATE MUST BE LESS THAN THE NUMBER OF DETERMINANTS"},
        {CiAnalyticGradient{7}, std::nullopt, "CI STATE MUST BE LESS THAN THE NUMBER OF DETERMINANTS"},
        {std::nullopt, CiNumericHessian{1e-5, 6}, "CI STATE MUST BE LESS THAN THE NUMBER OF DETERMINANTS"},
    };
    for (const Case& c : cases) {
        ConfigurationInteractionOptions options = ci_options("H2", "sto-3g", false, {1, 2});
        options.gradient = c.gradient;
        options.hessian = c.hessian;
        StringIo io;
        ::testing::internal::CaptureStderr();
        try {
            run_configuration_interaction(io, options, false);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& f) {
            EXPECT_EQ(f.error, Error::InvalidInput);
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

TEST(MollerPlesset, RejectsOrdersBelowTwoBeforeTheReference) {
    for (std::uint32_t order : {0u, 1u}) {
        expect_rejected([&](Io& io) { run_moller_plesset(io, mp_options("H2", "sto-3g", false, order), true); },
                        "MØLLER-PLESSET PERTURBATION ORDER MUST BE AT LEAST 2 (MP2)");
    }
}

// Moller-Plesset theory expands about a Hartree-Fock reference: a Kohn-Sham one is refused for the
// energy and every derivative before it runs (water/STO-3G with B3LYP gave an MP10 energy 0.40 Eh
// below the full CI of the basis), while configuration interaction still takes it.
TEST(MollerPlesset, RejectsAKohnShamReferenceBeforeItRuns) {
    // Empty optionals ask for no derivative: the first row is a plain energy run, and each of the
    // others requests one kind of derivative.
    struct Case {
        std::optional<GradientOptions> gradient;
        std::optional<HessianOptions> hessian;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {AnalyticGradient{}, std::nullopt},
        {NumericGradient{1e-3}, std::nullopt},
        {std::nullopt, NumericHessian{1e-3}},
    };
    DftOptions b3lyp;
    b3lyp.exchange_correlation = "hyb_gga_xc_b3lyp";
    for (const Case& c : cases) {
        MollerPlessetOptions options = mp_options("H2", "sto-3g", false, 2);
        options.hartree_fock.dft = b3lyp;
        options.gradient = c.gradient;
        options.hessian = c.hessian;
        expect_rejected([&](Io& io) { run_moller_plesset(io, options, true); },
                        "MØLLER-PLESSET PERTURBATION THEORY IS NOT SUPPORTED FOR DFT REFERENCES");
    }
    // The same functional and molecule go through configuration interaction, which has to complete
    // with the usual six states for H2.
    ConfigurationInteractionOptions ci = ci_options("H2", "sto-3g", false, {1, 2});
    ci.hartree_fock.dft = b3lyp;
    StringIo io;
    const ConfigurationInteractionResult result = run_configuration_interaction(io, ci, false);
    EXPECT_EQ(result.energies.size(), 6u);
}

// Helium has one spatial orbital in STO-3G and two electrons fill both of its spin orbitals. With
// no virtual orbital the corrections are empty sums, so the total must equal the reference
// exactly, not just within a tolerance.
TEST(MollerPlesset, NoVirtualSpaceLeavesTheReferenceEnergy) {
    testing::TempDir dir;
    const std::string xyz = dir.file("he.xyz");
    testing::write_text(xyz, "1\nhelium\nHe 0.0 0.0 0.0\n");
    // The helper's H2 geometry is replaced by the helium file on the next line; the basis and
    // order 4 stay in force.
    MollerPlessetOptions options = mp_options("H2", "sto-3g", false, 4);
    options.hartree_fock.system = xyz;
    StringIo io;
    const MollerPlessetResult result = run_moller_plesset(io, options, true);
    EXPECT_EQ(result.energy[0], result.reference.energy[0]);
    const std::string total = format_fixed(result.reference.energy[0], 14);
    // Orders without any contribution are still printed, each with the unchanged reference energy
    // to 14 decimals.
    for (int m = 2; m <= 4; ++m) {
        EXPECT_NE(io.out.find("\nMP" + std::to_string(m) + " TOTAL ENERGY: " + total + " Eh\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace vemo

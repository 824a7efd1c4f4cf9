#include "driver/run_files.h"

#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "core/format.h"
#include "core/io.h"

namespace vemo {

namespace {

// A basis that starts with this prefix is not treated as a file, so it cannot clash with a result.
constexpr std::string_view kBuiltinPrefix = "builtin:";

// An unset option adds nothing, but an option set to an empty string is added; callers deal with
// that case themselves.
void add(std::vector<std::string>& paths, const std::optional<Text>& path) {
    if (path) paths.push_back(*path);
}

void add_molecule_and_basis(std::vector<std::string>& paths, const Text& system, const Text& basis) {
    paths.push_back(system);
    if (!basis.starts_with(kBuiltinPrefix)) paths.push_back(basis);
}

void add_potential(std::vector<std::string>& paths, const PotentialOptions& potential) {
    // For every other kind of potential get_if returns null and no path is added.
    if (const auto* file = std::get_if<FilePotentialOptions>(&potential)) paths.push_back(file->path);
}

void add_hartree_fock_results(std::vector<std::string>& paths, const HartreeFockWriteOptions& write) {
    add(paths, write.coefficients);
    add(paths, write.density);
    add(paths, write.fock);
}

// What a path names: an existing file by its device and inode, a file that does not exist yet by the
// canonical path of its folder and its name.
struct FileIdentity {
    bool exists = false;
    // A regular file, or a path where a write creates one: a second result there would replace the
    // first. Not so for a device, or for a file behind an open descriptor, which takes each result
    // after the one before.
    bool regular = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;

    bool operator==(const FileIdentity& other) const {
        // An existing file never equals one that does not exist, so the unused fields of either
        // form are not compared. The regular flag takes no part in equality.
        if (exists != other.exists) return false;
        return exists ? device == other.device && inode == other.inode : name == other.name;
    }
};

FileIdentity identify(const std::string& path) {
    FileIdentity identity;
    std::string target = path;
    try {
        target = followed_path(path);
    } catch (const Failure&) {
        // A path that cannot be followed is compared as it is spelt; using it fails later with its error.
    }
    if (target.find('\0') != std::string::npos) {
        // Names no file (writing it fails with BadPathName): equal to no other path.
        identity.name = std::string(1, '\0') + path;
        return identity;
    }
    const bool descriptor = path_descriptor(target) >= 0;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        identity.exists = true;
        identity.regular = S_ISREG(st.st_mode) && !descriptor;
        identity.device = st.st_dev;
        identity.inode = st.st_ino;
        return identity;
    }
    identity.regular = !descriptor;  // a descriptor that is not open: writing it fails with its error
    const std::string folder = folder_of(target);
    const std::string name = target.substr(target.rfind('/') + 1);  // the whole path without a '/
    char canonical[PATH_MAX];
    if (::realpath(folder.c_str(), canonical) != nullptr) {
        identity.name = std::string(canonical) + "/" + name;
    } else if (!target.starts_with('/')) {
        char here[PATH_MAX];
        identity.name = (::getcwd(here, sizeof here) != nullptr ? std::string(here) : std::string()) + "/" + target;
    } else {
        identity.name = target;
    }
    return identity;
}

// A file of the run with the spelling that named it.
struct NamedFile {
    // Kept for the messages, which show the path as the user wrote it and not its resolved form.
    std::string path;
    FileIdentity identity;
};

[[noreturn]] void reject(const std::string& message) {
    log_error(message);
    throw Failure(Error::InvalidInput);
}

}  // namespace

std::vector<std::string> target_reads(const Target& target) {
    std::vector<std::string> paths;
    // The case numbers are positions in the Target variant and must agree with target_results and
    // run_target. Reordering the variant makes std::get throw; a new kind without a case would
    // report no files.
    switch (target.index()) {
        case 0: add_potential(paths, std::get<ClassicalDynamicsOptions>(target).potential); break;
        case 1: {
            // The correlated targets have no molecule or basis of their own here: both come from
            // the nested Hartree-Fock options.
            const HartreeFockOptions& reference = std::get<ConfigurationInteractionOptions>(target).hartree_fock;
            add_molecule_and_basis(paths, reference.system, reference.basis);
            break;
        }
        case 2: {
            const HartreeFockOptions& options = std::get<HartreeFockOptions>(target);
            add_molecule_and_basis(paths, options.system, options.basis);
            break;
        }
        case 3: {
            const MolecularIntegralsOptions& options = std::get<MolecularIntegralsOptions>(target);
            add_molecule_and_basis(paths, options.system, options.basis);
            break;
        }
        case 4: {
            const HartreeFockOptions& reference = std::get<MollerPlessetOptions>(target).hartree_fock;
            add_molecule_and_basis(paths, reference.system, reference.basis);
            break;
        }
        case 5: add_potential(paths, std::get<QuantumDynamicsOptions>(target).potential); break;
    }
    std::erase(paths, std::string());  // an empty path reads nothing: the target's own check rejects it
    return paths;
}

std::vector<std::string> target_results(const Target& target) {
    std::vector<std::string> paths;
    switch (target.index()) {
        case 0: {
            const ClassicalWriteOptions& write = std::get<ClassicalDynamicsOptions>(target).write;
            // The loop goes over addresses, so the optional paths are not copied; all the listed
            // members must share one type.
            for (const auto* path : {&write.kinetic_energy, &write.momentum, &write.population, &write.position,
                                     &write.potential_energy, &write.total_energy}) {
                add(paths, *path);
            }
            break;
        }
        case 1:
            // Results of the reference calculation count as results of this target.
            add_hartree_fock_results(paths, std::get<ConfigurationInteractionOptions>(target).hartree_fock.write);
            break;
        case 2: add_hartree_fock_results(paths, std::get<HartreeFockOptions>(target).write); break;
        case 3: {
            const IntegralsWriteOptions& write = std::get<MolecularIntegralsOptions>(target).write;
            // In the order the target writes them.
            for (const auto* path : {&write.overlap, &write.kinetic, &write.nuclear, &write.coulomb, &write.hmatrix,
                                     &write.overlap_d1, &write.kinetic_d1, &write.nuclear_d1, &write.coulomb_d1,
                                     &write.hmatrix_d1}) {
                add(paths, *path);
            }
            break;
        }
        case 4: add_hartree_fock_results(paths, std::get<MollerPlessetOptions>(target).hartree_fock.write); break;
        case 5: {
            const QuantumDynamicsOptions& options = std::get<QuantumDynamicsOptions>(target);
            const QuantumWriteOptions& write = options.write;
            for (const auto* path : {&write.acf, &write.kinetic_energy, &write.momentum, &write.norm,
                                     &write.population, &write.position, &write.potential_energy,
                                     &write.total_energy, &write.wavefunction}) {
                add(paths, *path);
            }
            // The spectrum has its own write options, with an autocorrelation path separate from
            // the one in the list above.
            if (options.spectrum) {
                add(paths, options.spectrum->write.acf);
                add(paths, options.spectrum->write.spectrum);
            }
            break;
        }
    }
    return paths;
}

void check_result_paths(std::span<const std::string> input_paths, std::span<const InputTargets> files) {
    std::vector<NamedFile> reads;
    for (const std::string& path : input_paths) reads.push_back({path, identify(path)});
    for (const InputTargets& file : files) {
        for (const Target& target : file.targets) {
            for (std::string& path : target_reads(target)) {
                FileIdentity identity = identify(path);
                reads.push_back({std::move(path), std::move(identity)});
            }
        }
    }
    // The files that standard output and standard error go to (a log the shell appends to): a result
    // that replaced one would take the earlier content and the report with it. A result path that leads
    // to the descriptor itself writes after what it holds instead.
    std::vector<NamedFile> streams;
    for (const auto& [fd, name] : {std::pair{1, "STANDARD OUTPUT"}, std::pair{2, "STANDARD ERROR"}}) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        FileIdentity identity;
        identity.exists = identity.regular = true;
        identity.device = st.st_dev;
        identity.inode = st.st_ino;
        streams.push_back({name, identity});
    }
    for (const InputTargets& file : files) {
        for (std::size_t t = 0; t < file.targets.size(); ++t) {
            const std::string label = file.path + "/#" + format_integer(t + 1);
            std::vector<NamedFile> results;
            for (std::string& path : target_results(file.targets[t])) {
                if (path.empty()) continue;  // names no file: writing it fails with its error
                NamedFile result{std::move(path), {}};
                result.identity = identify(result.path);
                for (const NamedFile& stream : streams) {
                    if (result.identity.regular && stream.identity == result.identity) {
                        reject("OUTPUT FILE '" + result.path + "' OF TARGET " + label +
                               " WOULD REPLACE THE FILE THAT " + stream.path + " GOES TO");
                    }
                }
                for (const NamedFile& read : reads) {
                    if (read.identity == result.identity) {
                        reject("OUTPUT FILE '" + result.path + "' OF TARGET " + label + " WOULD REPLACE '" +
                               read.path + "', WHICH THE RUN READS");
                    }
                }
                for (const NamedFile& earlier : results) {
                    if (earlier.identity == result.identity && result.identity.regular) {
                        reject("OUTPUT FILES '" + earlier.path + "' AND '" + result.path + "' OF TARGET " + label +
                               " ARE THE SAME FILE");
                    }
                }
                results.push_back(std::move(result));
            }
        }
    }
}

void check_result_folders(const Target& target) {
    // Empty paths are passed on here, whereas check_result_paths skips them.
    for (const std::string& path : target_results(target)) check_output_path(path);
}

}  // namespace vemo

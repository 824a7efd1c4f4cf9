#pragma once
// Private temporary folders: the built-in basis set handed to the integral library and the displaced
// geometries of the finite-difference derivatives live in folders made with mkdtemp under $TMPDIR
// (when it is set and not empty) or /tmp. A folder holds at most one file at a time and goes away with
// it when its owner does, on every path, and also when a signal ends the run (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, a timer, a fault, ...: every signal whose standard action ends the process): every
// folder is entered in a fixed registry that the signal handler reads without allocating.
//
// The same handler removes the unfinished files of the output files being written (core/io.h): a file
// is written under a temporary name next to its path and renamed over it only when it is complete.

#include <csignal>
#include <string>
#include <string_view>

namespace vemo {

// $TMPDIR when it is set and not empty, else /tmp; trailing slashes removed.
std::string temporary_root();

// Blocks the signals that end the run (those the handler below is for) on the calling thread for the
// lifetime of the object, so that the handler never sees a registry entry half-written, a folder that
// is not entered yet, or a file that was renamed but is still entered.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// Enters the unfinished file at `path` in the registry that the ending signals remove; returns its
// slot, or -1 when the path or the registry has no room. Call with signals blocked.
int enter_unfinished_file(const std::string& path);
// Removes the entry of `slot` (nothing for -1). Call with signals blocked.
void leave_unfinished_file(int slot);

class TemporaryFolder {
public:
    // Makes `temporary_root()/PREFIX-XXXXXX`. When it cannot be made, writes "CANNOT CREATE A
    // TEMPORARY FOLDER IN TMPDIR 'root'" (or "IN 'root'" when TMPDIR does not name it) on standard
    // error and throws the file error.
    explicit TemporaryFolder(std::string_view prefix);
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    // Removes the file and the folder; a failure to delete is ignored.
    ~TemporaryFolder();

    const std::string& path() const { return path_; }
    // The path of `name` in the folder, from now on the one file that goes away with the folder.
    std::string hold_file(std::string_view name);
    // Removes the file and the folder at once; throws the file error of a failed deletion.
    void remove();

private:
    std::string path_;
    std::string file_;
    int slot_ = -1;  // registry entry, -1 when the folder is not entered
};

// Every signal whose standard action ends the process (the real-time signals included) removes every
// temporary folder and unfinished output file and then ends the process by the same signal, with its
// usual status (and core file), for the lifetime of the object; the previous handlers are put back
// after. A signal that was ignored when the object was made stays ignored, and one that had a handler
// keeps it (the run's own empty handlers of SIGPIPE, SIGIO and SIGXFSZ, a sanitizer's of a fault).
class TemporaryFolderSignals {
public:
    TemporaryFolderSignals();
    ~TemporaryFolderSignals();
    TemporaryFolderSignals(const TemporaryFolderSignals&) = delete;
    TemporaryFolderSignals& operator=(const TemporaryFolderSignals&) = delete;

private:
    struct Caught {
        int signal_number = 0;
        struct sigaction previous {};
    };
    static constexpr int kMaxCaught = 64;
    Caught caught_[kMaxCaught];
    int count_ = 0;
};

}  // namespace vemo

#include "core/temporary_folder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/error.h"

namespace vemo {

namespace {

// The registry of the folders that exist, read by the signal handler on the main thread. Entries are
// changed only on the main thread while the ending signals are blocked there, so the handler never
// sees half a path.
// Nesting is shallow (a correlated rerun whose reference has its own numeric derivative, with a
// built-in basis set): a folder beyond the last entry simply goes unregistered.
struct RegistryEntry {
    volatile std::sig_atomic_t used;
    char folder[PATH_MAX];
    char file[PATH_MAX];  // empty when the folder holds no file
};

constexpr int kRegistrySize = 16;
RegistryEntry registry[kRegistrySize];

// The unfinished output files: one entry per file being written, rarely more than one at a time.
struct UnfinishedEntry {
    volatile std::sig_atomic_t used;
    char path[PATH_MAX];
};

UnfinishedEntry unfinished[kRegistrySize];

// Copies `path` with its terminating zero; false (and an empty entry) when it does not fit.
bool copy_path(char (&target)[PATH_MAX], const std::string& path) {
    if (path.size() >= PATH_MAX) {
        target[0] = '\0';
        return false;
    }
    std::memcpy(target, path.c_str(), path.size() + 1);
    return true;
}

// The signals whose standard action ends the process: from a terminal, kill, a timer, a limit of
// processor time, abort and the faults of the program itself, then the real-time signals. The handler
// is installed for them, and they are blocked while a registry entry changes: a fault that really
// happens there ends the process at once, as the kernel delivers it, while one that is sent waits for
// the entry to be whole. SIGPIPE, SIGIO and SIGXFSZ are not among them: the run gives them an empty
// handler, so that the write they come with fails with an error instead.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM,
                                  SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR, SIGILL, SIGTRAP,
                                  SIGABRT, SIGBUS,  SIGFPE,  SIGSEGV, SIGSYS};

void add_ending_signals(sigset_t& set) {
    for (const int signal_number : kEndingSignals) sigaddset(&set, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
}

int enter_folder(const std::string& folder) {
    for (int i = 0; i < kRegistrySize; ++i) {
        if (registry[i].used) continue;
        if (!copy_path(registry[i].folder, folder)) return -1;
        registry[i].file[0] = '\0';
        registry[i].used = 1;
        return i;
    }
    return -1;
}

// Only async-signal-safe calls: gettid, getpid, tgkill, unlink, rmdir, sigaction, raise.
extern "C" void remove_temporary_folders_and_end(int signal_number) {
    // The folders are made and entered on the main thread, with the ending signals blocked there; a
    // signal that the kernel hands to another thread (one of the linear-algebra library's) meanwhile
    // is passed on to the main thread, which takes it once the registry is whole again. A fault of
    // that thread comes back when the handler returns, until the main thread has ended the process.
    const pid_t process = getpid();
    if (static_cast<pid_t>(syscall(SYS_gettid)) != process) {
        const int saved_errno = errno;
        syscall(SYS_tgkill, process, process, signal_number);
        errno = saved_errno;
        return;
    }
    for (int i = 0; i < kRegistrySize; ++i) {
        if (unfinished[i].used) ::unlink(unfinished[i].path);
    }
    for (int i = kRegistrySize - 1; i >= 0; --i) {
        if (!registry[i].used) continue;
        if (registry[i].file[0] != '\0') ::unlink(registry[i].file);
        ::rmdir(registry[i].folder);
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal_number, &standard, nullptr);
    // Delivered with the standard action as soon as the handler returns and the signal is unblocked.
    raise(signal_number);
}

// Installs the handler for a signal that has its standard action; one that is ignored stays ignored,
// and one that already has a handler (a sanitizer's report of a fault) keeps it. True when installed.
bool catch_if_standard(int signal_number, struct sigaction& previous) {
    if (sigaction(signal_number, nullptr, &previous) != 0) return false;
    if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) return false;
    struct sigaction action {};
    action.sa_handler = remove_temporary_folders_and_end;
    sigemptyset(&action.sa_mask);
    add_ending_signals(action.sa_mask);
    return sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

SignalsBlocked::SignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    add_ending_signals(blocked);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int enter_unfinished_file(const std::string& path) {
    for (int i = 0; i < kRegistrySize; ++i) {
        if (unfinished[i].used) continue;
        if (!copy_path(unfinished[i].path, path)) return -1;
        unfinished[i].used = 1;
        return i;
    }
    return -1;
}

void leave_unfinished_file(int slot) {
    if (slot >= 0) unfinished[slot].used = 0;
}

std::string temporary_root() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string root = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    const std::string root = temporary_root();
    std::string pattern = root + "/" + std::string(prefix) + "-XXXXXX";
    const SignalsBlocked blocked;
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        const char* tmpdir = std::getenv("TMPDIR");
        const bool from_tmpdir = tmpdir != nullptr && *tmpdir != '\0';
        log_error(std::string("CANNOT CREATE A TEMPORARY FOLDER IN ") + (from_tmpdir ? "TMPDIR '" : "'") + root + "'");
        throw Failure(open_error(error));
    }
    path_ = pattern;
    slot_ = enter_folder(path_);
}

TemporaryFolder::~TemporaryFolder() {
    if (path_.empty()) return;
    const SignalsBlocked blocked;
    if (!file_.empty()) ::unlink(file_.c_str());
    ::rmdir(path_.c_str());
    if (slot_ >= 0) registry[slot_].used = 0;
}

std::string TemporaryFolder::hold_file(std::string_view name) {
    std::string file = path_ + "/" + std::string(name);
    const SignalsBlocked blocked;
    file_ = file;
    if (slot_ >= 0) copy_path(registry[slot_].file, file_);
    return file;
}

void TemporaryFolder::remove() {
    if (path_.empty()) return;
    int unlink_status = 0;
    int unlink_errno = 0;
    int rmdir_status = 0;
    int rmdir_errno = 0;
    const std::string folder = path_;
    const std::string file = file_;
    {
        const SignalsBlocked blocked;
        if (!file_.empty()) {
            unlink_status = ::unlink(file_.c_str());
            unlink_errno = errno;
        }
        rmdir_status = ::rmdir(path_.c_str());
        rmdir_errno = errno;
        if (slot_ >= 0) registry[slot_].used = 0;
        path_.clear();
        file_.clear();
        slot_ = -1;
    }
    if (unlink_status != 0) {
        log_error("CANNOT REMOVE '" + file + "'");
        throw Failure(open_error(unlink_errno));
    }
    if (rmdir_status != 0) {
        log_error("CANNOT REMOVE '" + folder + "'");
        throw Failure(open_error(rmdir_errno));
    }
}

TemporaryFolderSignals::TemporaryFolderSignals() {
    const auto install = [this](int signal_number) {
        if (count_ == kMaxCaught) return;
        Caught& entry = caught_[count_];
        if (catch_if_standard(signal_number, entry.previous)) {
            entry.signal_number = signal_number;
            ++count_;
        }
    };
    for (const int signal_number : kEndingSignals) install(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) install(signal_number);
}

TemporaryFolderSignals::~TemporaryFolderSignals() {
    for (int i = count_ - 1; i >= 0; --i) sigaction(caught_[i].signal_number, &caught_[i].previous, nullptr);
}

}  // namespace vemo

#pragma once
// The program-wide set of named errors. A failure is thrown as `Failure{Error::Name}` and travels up
// unchanged to `main`, which writes "error: <name>" and exits with status 1. It is caught only where a
// failure is absorbed by design (a missing input file, a failed DIIS extrapolation, a failed deletion
// of a temporary file, a failed write to standard error).

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace vemo {

#define VEMO_ERRORS(X)                                                                        \
    X(OutOfMemory) X(WriteFailed) X(FileNotFound) X(EndOfStream) X(InvalidCharacter) X(Overflow) \
    X(UnexpectedToken) X(InvalidNumber) X(InvalidEnumTag) X(DuplicateField) X(UnknownField)     \
    X(MissingField) X(SyntaxError) X(UnexpectedEndOfInput)                                      \
    X(InvalidInput) X(InvalidFormat) X(NonSquareMatrix) X(InitializationFailed) X(LapackError)  \
    X(OverlapMatrixNotCalculated) X(KineticMatrixNotCalculated) X(NuclearMatrixNotCalculated)   \
    X(CoulombMatrixNotCalculated) X(hmatrixMatrixNotCalculated)                                 \
    X(OverlapDerivativeMatrixNotCalculated) X(KineticDerivativeMatrixNotCalculated)             \
    X(NuclearDerivativeMatrixNotCalculated) X(CoulombDerivativeMatrixNotCalculated)             \
    X(hmatrixDerivativeMatrixNotCalculated)                                                     \
    X(OnlyClosedShellSupported) X(InvalidLebedevGrid)                                           \
    X(ExchFuncNotFound) X(CorrFuncNotFound) X(XcFuncNotFound) X(LibxcInitFailed)                \
    X(InvalidExchangeFunctional) X(InvalidCorrelationFunctional)                                \
    X(InvalidExchangeCorrelationFunctional) X(InvalidFunctionalCombination)                     \
    X(NoFunctionalSpecified) X(ScfDidNotConverge) X(InvalidAtomicNumber) X(CphfDidNotConverge)  \
    X(PlanCreationFailed) X(PlanDuplicationFailed)                                              \
    X(PermissionDenied) X(AccessDenied) X(IsDir) X(NotDir) X(NameTooLong) X(SymLinkLoop)        \
    X(ProcessFdQuotaExceeded) X(SystemFdQuotaExceeded) X(SystemResources) X(NoDevice)           \
    X(FileTooBig) X(BadPathName) X(FileBusy) X(DeviceBusy) X(WouldBlock) X(PathAlreadyExists)   \
    X(ReadOnlyFileSystem) X(NoSpaceLeft) X(FileLocksUnsupported) X(Unexpected)                  \
    X(InputOutput) X(Unseekable) X(StreamTooLong)

enum class Error : std::uint16_t {
    None = 0,
#define VEMO_ERROR_ENUMERATOR(name) name,
    VEMO_ERRORS(VEMO_ERROR_ENUMERATOR)
#undef VEMO_ERROR_ENUMERATOR
};

// The exact name a user sees, e.g. "ScfDidNotConverge"; "None" for Error::None.
std::string_view error_name(Error error);

// A failure of the program-wide set, thrown and caught by value.
struct Failure : std::exception {
    Error error;
    explicit Failure(Error e) : error(e) {}
    const char* what() const noexcept override;
};

// A failure inside the integral library, carrying the library's message. `main` writes the message
// and a line feed to standard error and exits with status 2, without the total-time line.
struct LibraryFailure : std::exception {
    std::string message;
    explicit LibraryFailure(std::string m) : message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// Writes one error log line to standard error: "error: " + message + "\n", coloured when standard
// error is a terminal or CLICOLOR_FORCE is set, and NO_COLOR is not. A failed write is ignored.
void log_error(std::string_view message);

// Writes bytes to standard error, repeating interrupted calls; a failed write is ignored.
void write_stderr(std::string_view bytes);

// Maps an errno of open/create to its error name.
Error open_error(int errno_value);
// Maps an errno of read to its error name.
Error read_error(int errno_value);

}  // namespace vemo

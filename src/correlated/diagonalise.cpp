/*
 * Passes a dense symmetric matrix to LAPACK, returning early for an empty one and turning a
 * non-zero solver status into an exception.
 */
#include "correlated/diagonalise.h"

#include <lapacke.h>

#include "core/error.h"

namespace vemo {

Vector diagonalise_symmetric(Matrix& a) {
    const std::size_t n = a.rows;
    Vector eigenvalues(n);
    if (n == 0) return eigenvalues;
    const auto order = static_cast<lapack_int>(n);
    if (LAPACKE_dsyevd(LAPACK_ROW_MAJOR, 'V', 'U', order, a.data.data(), order, eigenvalues.data()) != 0) {
        throw Failure(Error::LapackError);
    }
    return eigenvalues;
}

}  // namespace vemo

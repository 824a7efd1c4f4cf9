#pragma once
// Dual-number forms of the molecular-orbital integrals, for the analytic nuclear gradients: every
// element carries its value and its derivative with respect to one nuclear coordinate, and every
// product follows the product rule.

#include <cstddef>

#include "core/matrix.h"

namespace vemo {

// The value and the derivative of the four-index transformation of in + t in' with C + t C' at t = 0,
// for the first `rows` orbitals of the first index (extents {rows, n, n, n}): the value and derivative
// parts run through the four quarter transformations side by side (each quarter a matrix product:
// value' = C value, derivative' = C derivative + C' value). `in` is n^4; `in_derivative` and
// `c_derivative` point to n^4 and n x n values. Checks the memory of its four arrays first.
struct TransformedIntegrals {
    Tensor value, derivative;
};
TransformedIntegrals transform_integrals_with_derivative(const Tensor& in, const double* in_derivative,
                                                         const Matrix& coefficients, const double* c_derivative,
                                                         std::size_t rows);

// out[p][q][r][s] = sum C[mu][p] C[nu][q] C[la][r] C[si][s] in[mu][nu][la][si] in dual arithmetic, for an
// n^4 `in` and an n x n C. `out` must hold n^4 elements; it is overwritten. Throws OutOfMemory when n^4
// doubles cannot be addressed.
void transform_integrals_dual(DualTensor& out, const DualTensor& in, const DualMatrix& coefficients);

}  // namespace vemo

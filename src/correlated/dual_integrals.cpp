#include "correlated/dual_integrals.h"

#include <vector>

#include "core/error.h"
#include "correlated/transform.h"

namespace vemo {

void transform_integrals_dual(DualTensor& out, const DualTensor& in, const DualMatrix& coefficients) {
    const std::size_t n = in.shape.empty() ? 0 : in.shape[0];
    if (n == 0) return;
    if (n > kLargestTransformOrder) throw Failure(Error::OutOfMemory);
    const std::size_t size = in.data.size();

    std::vector<double> c(n * n), c_derivative(n * n);
    for (std::size_t i = 0; i < n * n; ++i) {
        c[i] = coefficients.data[i].value;
        c_derivative[i] = coefficients.data[i].derivative;
    }
    // Two generations of value and derivative arrays: quarter q reads one and writes the other.
    std::vector<double> value(size), derivative(size), next_value(size), next_derivative(size);
    for (std::size_t i = 0; i < size; ++i) {
        value[i] = in.data[i].value;
        derivative[i] = in.data[i].derivative;
    }
    for (int quarter = 0; quarter < 4; ++quarter) {
        transform_quarter(quarter, n, c.data(), value.data(), next_value.data());
        transform_quarter(quarter, n, c.data(), derivative.data(), next_derivative.data());
        transform_quarter(quarter, n, c_derivative.data(), value.data(), next_derivative.data(), 1.0);
        value.swap(next_value);
        derivative.swap(next_derivative);
    }
    for (std::size_t i = 0; i < size; ++i) out.data[i] = Dual{value[i], derivative[i]};
}

Dual slater_condon_dual(Determinant bra, Determinant ket, const DualMatrix& h, const DualTensor& eri) {
    return detail::slater_condon(bra, ket, h, eri);
}

}  // namespace vemo

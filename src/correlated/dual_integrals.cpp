/*
 * Carries two-electron integrals through a four-step basis transformation together with their
 * first derivative. Both the integrals and the coefficients depend on the differentiation
 * variable, so each step applies the product rule, using plain arrays for values and derivatives.
 * The entry point for dual numbers splits its input into such arrays, runs the same transformation
 * with all rows and joins the results again.
 */
#include "correlated/dual_integrals.h"

#include <algorithm>
#include <vector>

#include "core/error.h"
#include "correlated/transform.h"

namespace vemo {

TransformedIntegrals transform_integrals_with_derivative(const Tensor& in, const double* in_derivative,
                                                         const Matrix& coefficients, const double* c_derivative,
                                                         std::size_t rows) {
    const std::size_t n = checked_transform_order(in, rows, 4.0, "THE MOLECULAR-ORBITAL INTEGRAL DERIVATIVES");
    TransformedIntegrals result{Tensor({rows, n, n, n}), Tensor({rows, n, n, n})};
    if (rows == 0 || n == 0) return result;
    const double* c = coefficients.data.data();
    // Two generations of value and derivative arrays: quarter q reads one and writes the other. The
    // first quarter reads the n^4 input itself.
    std::vector<double> value(result.value.size()), derivative(value.size());
    std::vector<double>& next_value = result.value.data;
    std::vector<double>& next_derivative = result.derivative.data;
    transform_quarter(0, n, c, in.data.data(), value.data(), 0.0, rows);
    transform_quarter(0, n, c, in_derivative, derivative.data(), 0.0, rows);
    // Adds the second product-rule term to the one written just before, so the call with 0.0 has
    // to come first. With c = 2, c' = 0.5, g = 3 and g' = 1 the two terms give 2 * 1 + 0.5 * 3 =
    // 3.5.
    transform_quarter(0, n, c_derivative, in.data.data(), derivative.data(), 1.0, rows);
    for (int quarter = 1; quarter < 4; ++quarter) {
        transform_quarter(quarter, n, c, value.data(), next_value.data(), 0.0, rows);
        transform_quarter(quarter, n, c, derivative.data(), next_derivative.data(), 0.0, rows);
        transform_quarter(quarter, n, c_derivative, value.data(), next_derivative.data(), 1.0, rows);
        // Swaps only after all three calls, because the last one still reads the values of the
        // previous quarter.
        value.swap(next_value);
        derivative.swap(next_derivative);
    }
    // After three swaps the results sit in the working arrays.
    next_value.swap(value);
    next_derivative.swap(derivative);
    return result;
}

void transform_integrals_dual(DualTensor& out, const DualTensor& in, const DualMatrix& coefficients) {
    const std::size_t n = in.shape.empty() ? 0 : in.shape[0];
    if (n == 0) return;
    // Tested before the arrays of the input's size are allocated.
    if (n > kLargestTransformOrder) throw Failure(Error::OutOfMemory);
    Tensor value(in.shape);
    std::vector<double> derivative(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        value.data[i] = in.data[i].value;
        derivative[i] = in.data[i].derivative;
    }
    Matrix c(coefficients.rows, coefficients.cols);
    std::vector<double> c_derivative(coefficients.size());
    for (std::size_t i = 0; i < coefficients.size(); ++i) {
        c.data[i] = coefficients.data[i].value;
        c_derivative[i] = coefficients.data[i].derivative;
    }
    const TransformedIntegrals t =
        transform_integrals_with_derivative(value, derivative.data(), c, c_derivative.data(), n);
    // The loop follows the size of the output, so the caller must have shaped it beforehand; for
    // an empty input it is left untouched.
    for (std::size_t i = 0; i < out.size(); ++i) out.data[i] = Dual{t.value.data[i], t.derivative.data[i]};
}

}  // namespace vemo

#pragma once
// Dense arrays of the whole program: row-major matrices, rank-3 to rank-5 tensors (slowest extent
// first), their complex forms, and the dual numbers that carry one derivative through arithmetic.

#include <array>
#include <cassert>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "core/error.h"

namespace vemo {

// The element count of an array with these extents, every size that comes from input multiplied
// through here; throws Failure(OutOfMemory) when the count, or its size in bytes at `element` bytes
// per value, cannot be represented (an array that large can never be allocated).
inline std::size_t checked_array_size(std::span<const std::size_t> extents, std::size_t element = sizeof(double)) {
    std::size_t total = 1;
    for (std::size_t e : extents) {
        if (__builtin_mul_overflow(total, e, &total)) throw Failure(Error::OutOfMemory);
    }
    if (element != 0 && total > SIZE_MAX / element) throw Failure(Error::OutOfMemory);
    return total;
}
inline std::size_t checked_array_size(std::initializer_list<std::size_t> extents, std::size_t element = sizeof(double)) {
    return checked_array_size(std::span<const std::size_t>(extents.begin(), extents.size()), element);
}

using Vector = std::vector<double>;
using Complex = std::complex<double>;
using ComplexVector = std::vector<Complex>;

// Row-major rows x cols matrix: element (i, j) is data[i * cols + j].
template <class T>
struct BasicMatrix {
    std::vector<T> data;
    std::size_t rows = 0;
    std::size_t cols = 0;

    BasicMatrix() = default;
    BasicMatrix(std::size_t r, std::size_t c) : data(checked_array_size({r, c}, sizeof(T))), rows(r), cols(c) {}
    BasicMatrix(std::size_t r, std::size_t c, const T& fill)
        : data(checked_array_size({r, c}, sizeof(T)), fill), rows(r), cols(c) {}

    T& operator()(std::size_t i, std::size_t j) { return data[i * cols + j]; }
    const T& operator()(std::size_t i, std::size_t j) const { return data[i * cols + j]; }
    T* row(std::size_t i) { return data.data() + i * cols; }
    const T* row(std::size_t i) const { return data.data() + i * cols; }
    std::size_t size() const { return data.size(); }
    bool empty() const { return data.empty(); }
};

using Matrix = BasicMatrix<double>;
using ComplexMatrix = BasicMatrix<Complex>;

// Dense row-major array of rank 3, 4 or 5; shape[0] is the slowest extent.
template <class T>
struct BasicTensor {
    std::vector<T> data;
    std::vector<std::size_t> shape;

    BasicTensor() = default;
    explicit BasicTensor(std::vector<std::size_t> extents) : shape(std::move(extents)) {
        data.assign(checked_array_size(shape, sizeof(T)), T{});
    }

    std::size_t rank() const { return shape.size(); }
    std::size_t size() const { return data.size(); }
    bool empty() const { return data.empty(); }

    T& operator()(std::size_t i, std::size_t j, std::size_t k) { return data[(i * shape[1] + j) * shape[2] + k]; }
    const T& operator()(std::size_t i, std::size_t j, std::size_t k) const {
        return data[(i * shape[1] + j) * shape[2] + k];
    }
    T& operator()(std::size_t i, std::size_t j, std::size_t k, std::size_t l) {
        return data[((i * shape[1] + j) * shape[2] + k) * shape[3] + l];
    }
    const T& operator()(std::size_t i, std::size_t j, std::size_t k, std::size_t l) const {
        return data[((i * shape[1] + j) * shape[2] + k) * shape[3] + l];
    }
    T& operator()(std::size_t a, std::size_t i, std::size_t j, std::size_t k, std::size_t l) {
        return data[(((a * shape[1] + i) * shape[2] + j) * shape[3] + k) * shape[4] + l];
    }
    const T& operator()(std::size_t a, std::size_t i, std::size_t j, std::size_t k, std::size_t l) const {
        return data[(((a * shape[1] + i) * shape[2] + j) * shape[3] + k) * shape[4] + l];
    }
};

using Tensor = BasicTensor<double>;

// A value and its derivative with respect to one coordinate.
struct Dual {
    double value = 0.0;
    double derivative = 0.0;

    constexpr Dual() = default;
    constexpr Dual(double v) : value(v) {}  // NOLINT: a constant has derivative 0
    constexpr Dual(double v, double d) : value(v), derivative(d) {}

    Dual& operator+=(const Dual& o) { value += o.value; derivative += o.derivative; return *this; }
    Dual& operator-=(const Dual& o) { value -= o.value; derivative -= o.derivative; return *this; }
    Dual& operator*=(const Dual& o) { *this = *this * o; return *this; }
    Dual& operator/=(const Dual& o) { *this = *this / o; return *this; }

    friend Dual operator+(const Dual& a, const Dual& b) { return {a.value + b.value, a.derivative + b.derivative}; }
    friend Dual operator-(const Dual& a, const Dual& b) { return {a.value - b.value, a.derivative - b.derivative}; }
    friend Dual operator-(const Dual& a) { return {-a.value, -a.derivative}; }
    friend Dual operator*(const Dual& a, const Dual& b) {
        return {a.value * b.value, a.value * b.derivative + a.derivative * b.value};
    }
    friend Dual operator/(const Dual& a, const Dual& b) {
        return {a.value / b.value, (a.derivative * b.value - a.value * b.derivative) / (b.value * b.value)};
    }
};

inline Dual exp(const Dual& a) { double e = std::exp(a.value); return {e, e * a.derivative}; }
inline Dual log(const Dual& a) { return {std::log(a.value), a.derivative / a.value}; }
inline Dual sqrt(const Dual& a) { double s = std::sqrt(a.value); return {s, a.derivative / (2.0 * s)}; }
inline Dual sin(const Dual& a) { return {std::sin(a.value), std::cos(a.value) * a.derivative}; }
inline Dual cos(const Dual& a) { return {std::cos(a.value), -std::sin(a.value) * a.derivative}; }
inline Dual tanh(const Dual& a) {
    double t = std::tanh(a.value);
    return {t, (1.0 - t * t) * a.derivative};
}
inline Dual abs(const Dual& a) { return a.value < 0.0 ? -a : a; }

using DualMatrix = BasicMatrix<Dual>;
using DualTensor = BasicTensor<Dual>;

}  // namespace vemo

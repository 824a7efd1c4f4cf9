/*
 * Fills a System from the integral bridge and expands spatial arrays of n functions to 2n spin
 * orbitals. In every expanded index, 0 to n-1 belong to the first spin and n to 2n-1 to the
 * second. The expansions copy whole rows into zero-filled arrays, so spin-forbidden elements are
 * never written and stay 0.
 */
#include "system/system.h"

#include <algorithm>
#include <cstdint>

#include "core/error.h"

namespace vemo {

System create_system(std::string_view xyz_text, const std::string& basis_path) {
    System system;
    system.handle = system_create(xyz_text, basis_path);
    const MolecularSystem* handle = system.handle.get();
    const std::size_t atoms = system_atom_count(handle);
    const auto n = static_cast<std::size_t>(system_basis_size(handle));
    // The arrays get their final sizes from the handle's counts before the bridge calls below
    // receive them.
    system.atomic_numbers.resize(atoms);
    system.coordinates.resize(checked_array_size({3, atoms}));
    system.basis_atom_map.resize(n);
    system_atomic_numbers(system.atomic_numbers, handle);
    system_coordinates(system.coordinates, handle);
    system_basis_atom_map(system.basis_atom_map, handle);
    system.nbf = n;
    // The sum of the nuclear charges is the electron count of the neutral molecule, 8 + 1 + 1 = 10
    // for water.
    for (std::int32_t z : system.atomic_numbers) system.nelectrons += static_cast<std::uint64_t>(z);
    return system;
}

namespace {

// The n x n block `source` into the two diagonal blocks of the zero-filled 2n x 2n `target`.
template <class T>
void spin_expand_block(const T* source, std::size_t n, T* target) {
    const std::size_t m = 2 * n;
    for (std::size_t i = 0; i < n; ++i) {
        std::copy_n(source + i * n, n, target + i * m);
        // For n = 2, row i = 1 goes to offset 4 (row 1, column 0) above and to 3 * 4 + 2 = 14 (row
        // 3, column 2) here.
        std::copy_n(source + i * n, n, target + (i + n) * m + n);
    }
}

}  // namespace

// The matrix must be square, since rows alone sets both extents.
template <class T>
BasicMatrix<T> spin_expand_matrix(const BasicMatrix<T>& spatial) {
    const std::size_t m = 2 * spatial.rows;
    BasicMatrix<T> out(m, m);
    spin_expand_block(spatial.data.data(), spatial.rows, out.data.data());
    return out;
}

// The template body is visible only in this file, so each element type used elsewhere needs its
// instantiation here.
template Matrix spin_expand_matrix(const Matrix&);
template DualMatrix spin_expand_matrix(const DualMatrix&);

Tensor spin_expand_one_electron(const Tensor& spatial) {
    const std::size_t slices = spatial.shape[0];
    const std::size_t n = spatial.shape[1];
    const std::size_t m = 2 * n;
    Tensor out({slices, m, m});
    for (std::size_t s = 0; s < slices; ++s) {
        spin_expand_block(spatial.data.data() + s * n * n, n, out.data.data() + s * m * m);
    }
    return out;
}

template <class T>
BasicTensor<T> spin_expand_two_electron(const BasicTensor<T>& spatial) {
    // A rank 5 tensor carries a leading slice index, such as the coordinate of a derivative; rank
    // 4 is handled as a single slice.
    const bool sliced = spatial.rank() == 5;
    const std::size_t slices = sliced ? spatial.shape[0] : 1;
    const std::size_t n = spatial.shape[sliced ? 1 : 0];
    const std::size_t m = 2 * n;
    BasicTensor<T> out(sliced ? std::vector<std::size_t>{slices, m, m, m, m} : std::vector<std::size_t>{m, m, m, m});
    const std::size_t n4 = n * n * n * n;
    const std::size_t m4 = m * m * m * m;
    for (std::size_t s = 0; s < slices; ++s) {
        const T* source = spatial.data.data() + s * n4;
        T* target = out.data.data() + s * m4;
        for (std::size_t a = 0; a < 2; ++a) {
            for (std::size_t b = 0; b < 2; ++b) {
                for (std::size_t i = 0; i < n; ++i) {
                    for (std::size_t j = 0; j < n; ++j) {
                        for (std::size_t k = 0; k < n; ++k) {
                            const T* row = source + ((i * n + j) * n + k) * n;
                            // Indices 1 and 3 share spin a, indices 2 and 4 spin b. For n = 2, a =
                            // 0, b = 1 and i, j, k = 1, 0, 1, the source row at 10 lands at ((1 *
                            // 4 + 2) * 4 + 1) * 4 + 2 = 102.
                            const std::size_t at = (((i + a * n) * m + j + b * n) * m + k + a * n) * m + b * n;
                            std::copy_n(row, n, target + at);
                        }
                    }
                }
            }
        }
    }
    return out;
}

template Tensor spin_expand_two_electron(const Tensor&);

}  // namespace vemo

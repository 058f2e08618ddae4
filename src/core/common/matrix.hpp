#pragma once
// A dense row-major matrix of doubles: the IoU and similarity matrices that
// matching and the metrics share. One allocation for the whole matrix keeps
// the per-frame work cache friendly and lets the assignment solver read it
// without another copy.
#include <cstddef>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/allocation.hpp"

namespace kelvane {

// A read-only view of `rows` rows of `cols` doubles each, row-major and
// contiguous; it borrows the memory of a Matrix or of converted arguments.
struct MatrixView {
    const double* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;

    [[nodiscard]] double at(std::size_t row, std::size_t col) const noexcept { return data[row * cols + col]; }
    [[nodiscard]] std::span<const double> row(std::size_t index) const noexcept {
        return {data + index * cols, cols};
    }
    [[nodiscard]] std::span<const double> values() const noexcept { return {data, rows * cols}; }
};

struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> values;  // rows * cols entries, row by row

    Matrix() = default;
    Matrix(std::size_t row_count, std::size_t col_count)
        : rows(row_count), cols(col_count), values(allocate(row_count, col_count)) {}

    [[nodiscard]] double at(std::size_t row, std::size_t col) const noexcept {
        return values[row * cols + col];
    }
    [[nodiscard]] std::span<const double> row(std::size_t index) const noexcept {
        return std::span<const double>(values).subspan(index * cols, cols);
    }
    [[nodiscard]] std::span<double> row(std::size_t index) noexcept {
        return std::span<double>(values).subspan(index * cols, cols);
    }

    [[nodiscard]] MatrixView view() const noexcept { return {values.data(), rows, cols}; }

    // A product that wraps around would allocate a small buffer for a huge
    // matrix; treat it as the allocation failure it really is.
    [[nodiscard]] static std::size_t checked_size(std::size_t row_count, std::size_t col_count) {
        if (col_count != 0 && row_count > std::numeric_limits<std::size_t>::max() / col_count)
            fail_to_allocate(row_count, col_count);
        return row_count * col_count;
    }

private:
    static std::vector<double> allocate(std::size_t row_count, std::size_t col_count) {
        const std::size_t size = checked_size(row_count, col_count);
        try {
            return std::vector<double>(size);
        } catch (const std::bad_alloc&) {
            fail_to_allocate(row_count, col_count);
        } catch (const std::length_error&) {
            fail_to_allocate(row_count, col_count);
        }
    }

    [[noreturn]] static void fail_to_allocate(std::size_t row_count, std::size_t col_count) {
        throw_allocation_failure({row_count, col_count, sizeof(double)},
                                 "a " + std::to_string(row_count) + " x " + std::to_string(col_count) + " matrix");
    }
};

}  // namespace kelvane

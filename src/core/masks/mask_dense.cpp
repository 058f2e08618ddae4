#include "core/masks/mask_dense.hpp"

#include "core/masks/mask_runs.hpp"

namespace kelvane::mask {
namespace {

const unsigned char* column_start(const ByteGrid& grid, std::uint64_t column) noexcept {
    return grid.data + static_cast<std::ptrdiff_t>(column) * grid.column_stride;
}

}  // namespace

Rle encode(const ByteGrid& grid, const InterruptCheck& interrupt) {
    // Counted straight from the strided memory: a broadcast array can stand
    // for far more pixels than the bytes it occupies, so no dense copy.
    if (grid.rows == 0 || grid.columns == 0) return Rle::create(grid.rows, grid.columns, {0});
    InterruptPacer pacer(interrupt);
    RunBuilder runs;
    if (grid.row_stride == 0 && grid.column_stride == 0) {
        // One byte stands for every pixel.
        runs.add(grid.data[0] != 0, grid.rows * grid.columns);
        return Rle::create(grid.rows, grid.columns, std::move(runs).finish());
    }
    for (std::uint64_t c = 0; c < grid.columns; ++c) {
        const unsigned char* const column = column_start(grid, c);
        if (grid.row_stride == 0) {
            // Every row of the column is the same byte.
            runs.add(column[0] != 0, grid.rows);
        } else {
            for (std::uint64_t r = 0; r < grid.rows; ++r)
                runs.add(column[static_cast<std::ptrdiff_t>(r) * grid.row_stride] != 0, 1);
        }
        pacer.advance(grid.rows);
    }
    return Rle::create(grid.rows, grid.columns, std::move(runs).finish());
}

}  // namespace kelvane::mask

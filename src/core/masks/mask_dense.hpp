#pragma once
// Between run lengths and a dense grid of pixels: the runs cover the image
// column by column, while the grid is indexed row first.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/interrupt.hpp"
#include "core/masks/mask.hpp"

namespace kelvane::mask {

// A stretch of one column holding pixels of one state: rows `first_row` to
// `first_row + rows - 1` of column `column`.
struct ColumnSegment {
    std::uint64_t column;
    std::uint64_t first_row;
    std::uint64_t rows;
    bool foreground;
};

// Calls `visit(segment)` for every pixel of the mask exactly once, in run
// order (column by column, top to bottom): each run is cut where it passes
// from one column into the next, and zero-length runs give nothing.
template <class Visit>
void for_each_segment(std::span<const std::uint32_t> counts, std::uint64_t h, Visit&& visit) {
    std::uint64_t column = 0;
    std::uint64_t row = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        std::uint64_t left = counts[i];
        const bool foreground = i % 2 == 1;
        while (left > 0) {
            const std::uint64_t rows = left < h - row ? left : h - row;
            visit(ColumnSegment{column, row, rows, foreground});
            left -= rows;
            row += rows;
            if (row == h) {
                row = 0;
                ++column;
            }
        }
    }
}

// A read-only grid of bytes addressed through byte strides (any sign), as a
// NumPy array lays one out: element (r, c) is at data + r * row_stride +
// c * column_stride.
struct ByteGrid {
    const unsigned char* data;
    std::uint64_t rows;
    std::uint64_t columns;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t column_stride;
};

// The maximal runs of the grid, walked column by column, any non-zero byte
// foreground; h * w = 0 gives the single run 0. A run of more than
// 4294967295 pixels is written as 4294967295, 0, rest (see append_run).
// Every layout is read in place through its strides; contiguous columns and
// contiguous rows are read many bytes at a time. Polls `interrupt` every few
// million pixels.
[[nodiscard]] Rle encode(const ByteGrid& grid, const InterruptCheck& interrupt);

}  // namespace kelvane::mask

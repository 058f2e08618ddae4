#pragma once
// Between run lengths and a dense grid of pixels: the runs cover the image
// column by column, while the grid is indexed row first.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/masks/mask.hpp"

namespace kelvane::mask {

// One byte per pixel in run order (column by column): 0 background, 1
// foreground; h * w bytes.
[[nodiscard]] std::vector<std::uint8_t> expand(const Rle& rle);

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
// foreground; h * w = 0 gives the single run 0. A run counter is 32 bits, so
// a run of more than 4294967295 pixels wraps and the counts no longer cover
// the image, which the final check reports. Throws Error.
[[nodiscard]] Rle encode(const ByteGrid& grid);

}  // namespace kelvane::mask

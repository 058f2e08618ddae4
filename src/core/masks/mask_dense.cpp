#include "core/masks/mask_dense.hpp"

#include <algorithm>

namespace kelvane::mask {

std::vector<std::uint8_t> expand(const Rle& rle) {
    std::vector<std::uint8_t> pixels(rle.h * rle.w);
    auto cursor = pixels.begin();
    for (std::size_t i = 0; i < rle.counts.size(); ++i) {
        const auto value = static_cast<std::uint8_t>(i % 2);
        cursor = std::fill_n(cursor, rle.counts[i], value);
    }
    return pixels;
}

Rle encode(const ByteGrid& grid) {
    // Counted straight from the strided memory: a broadcast array can stand
    // for far more pixels than the bytes it occupies, so no dense copy.
    std::vector<std::uint32_t> counts;
    if (grid.rows == 0 || grid.columns == 0) return Rle::create(grid.rows, grid.columns, {0});
    bool previous = false;
    std::uint32_t run = 0;
    for (std::uint64_t c = 0; c < grid.columns; ++c) {
        const unsigned char* const column = grid.data + static_cast<std::ptrdiff_t>(c) * grid.column_stride;
        for (std::uint64_t r = 0; r < grid.rows; ++r) {
            const bool state = column[static_cast<std::ptrdiff_t>(r) * grid.row_stride] != 0;
            if (state == previous) {
                ++run;  // wraps past 4294967295 pixels, as the counter is 32 bits
            } else {
                counts.push_back(run);
                run = 1;
                previous = state;
            }
        }
    }
    counts.push_back(run);
    return Rle::create(grid.rows, grid.columns, std::move(counts));
}

}  // namespace kelvane::mask

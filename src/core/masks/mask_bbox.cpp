#include "core/masks/mask_bbox.hpp"

#include <algorithm>
#include <cstdint>

namespace kelvane::mask {
namespace {

struct PixelBox {
    std::uint64_t min_column;
    std::uint64_t min_row;
    std::uint64_t max_column;
    std::uint64_t max_row;
};

// A run that leaves its first column reaches the bottom of that column and
// the top of the next, so it spans every row.
PixelBox run_box(std::uint64_t first, std::uint64_t last, std::uint64_t h) noexcept {
    const std::uint64_t first_column = first / h;
    const std::uint64_t last_column = last / h;
    if (first_column == last_column) return {first_column, first % h, last_column, last % h};
    return {first_column, 0, last_column, h - 1};
}

}  // namespace

boxes::Box bounding_box(const Rle& rle) noexcept {
    bool found = false;
    PixelBox box{};
    std::uint64_t position = 0;
    for (std::size_t i = 0; i < rle.counts.size(); ++i) {
        const std::uint64_t length = rle.counts[i];
        if (i % 2 == 1 && length > 0) {
            const PixelBox run = run_box(position, position + length - 1, rle.h);
            if (!found) {
                box = run;
                found = true;
            } else {
                box = {std::min(box.min_column, run.min_column), std::min(box.min_row, run.min_row),
                       std::max(box.max_column, run.max_column), std::max(box.max_row, run.max_row)};
            }
        }
        position += length;
    }
    if (!found) return {0.0, 0.0, 0.0, 0.0};
    return {static_cast<double>(box.min_column), static_cast<double>(box.min_row),
            static_cast<double>(box.max_column + 1), static_cast<double>(box.max_row + 1)};
}

}  // namespace kelvane::mask

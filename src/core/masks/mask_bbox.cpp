/*
 * Converts a foreground pixel box with inclusive maxima into exclusive corners, so a single pixel
 * at row 2, column 5 gives (5, 2, 6, 3).
 */
#include "core/masks/mask_bbox.hpp"

namespace kelvane::mask {

boxes::Box bounding_box(const std::optional<PixelBox>& foreground) noexcept {
    if (!foreground) return {0.0, 0.0, 0.0, 0.0};
    const PixelBox& box = *foreground;
    return {static_cast<double>(box.min_column), static_cast<double>(box.min_row),
            static_cast<double>(box.max_column + 1), static_cast<double>(box.max_row + 1)};
}

}  // namespace kelvane::mask

#pragma once
// The bounding box of a mask's foreground, found from its runs alone.
#include <optional>

#include "core/boxes/boxes.hpp"
#include "core/masks/mask_footprint.hpp"

namespace kelvane::mask {

// (least column, least row, greatest column + 1, greatest row + 1) of the
// box of a mask's foreground runs, or all zeros without any.
[[nodiscard]] boxes::Box bounding_box(const std::optional<PixelBox>& foreground) noexcept;

// The same box as corner and extent, subtracted in double precision.
[[nodiscard]] constexpr boxes::Box corner_and_extent(const boxes::Box& xyxy) noexcept {
    return {xyxy[0], xyxy[1], xyxy[2] - xyxy[0], xyxy[3] - xyxy[1]};
}

}  // namespace kelvane::mask

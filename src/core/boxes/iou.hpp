#pragma once
// Intersection over union of axis-aligned 2D boxes.
#include <span>

#include "core/boxes/boxes.hpp"
#include "core/common/ieee.hpp"
#include "core/common/interrupt.hpp"
#include "core/common/matrix.hpp"

namespace kelvane::iou {

// The clamped area of one box: a side below zero (an inverted box) or NaN
// counts as zero.
[[nodiscard]] constexpr double area(const boxes::Box& box) noexcept {
    return ieee::max_num_zero(box[2] - box[0]) * ieee::max_num_zero(box[3] - box[1]);
}

// IoU with the first box's area precomputed; the matrix reuses it per row.
// The grouping (area_a + area_b) - inter is part of the result: IoU values
// must be bit-identical wherever they are computed.
[[nodiscard]] constexpr double iou_with_area(const boxes::Box& a, double area_a,
                                             const boxes::Box& b) noexcept {
    const double area_b = area(b);
    // The sign of a zero from min/max cannot reach the clamped difference.
    const double iw = ieee::max_num_zero(ieee::min_num_unsigned_zero(a[2], b[2]) -
                                         ieee::max_num_unsigned_zero(a[0], b[0]));
    const double ih = ieee::max_num_zero(ieee::min_num_unsigned_zero(a[3], b[3]) -
                                         ieee::max_num_unsigned_zero(a[1], b[1]));
    const double inter = iw * ih;
    const double union_area = (area_a + area_b) - inter;
    const double ratio = inter / union_area;
    // An ordered comparison: a NaN union falls through and gives NaN. Both
    // sides are computed so the loop over a row stays branch-free.
    return union_area <= 0.0 ? 0.0 : ratio;
}

[[nodiscard]] constexpr double iou(const boxes::Box& a, const boxes::Box& b) noexcept {
    return iou_with_area(a, area(a), b);
}

// One row per box of `a`, one column per box of `b`. `interrupt` is polled
// between rows, every few million entries; what it throws propagates.
[[nodiscard]] Matrix iou_matrix(std::span<const boxes::Box> a, std::span<const boxes::Box> b,
                                const InterruptCheck& interrupt = {});

}  // namespace kelvane::iou

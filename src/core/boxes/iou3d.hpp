#pragma once
// Volumetric intersection over union of oriented 3D boxes. The footprint of a
// box is a rotated rectangle in the horizontal x-z plane, the box extends
// along the vertical y axis; the footprints are intersected by polygon
// clipping and the area is multiplied by the vertical overlap.
//
// Each pair is computed relative to the centre of its first box (of `a`),
// which IoU does not depend on: in absolute coordinates the shoelace and
// clipping products of far-away boxes (map or UTM coordinates) lose
// precision with the square of the distance from the origin, relative to
// the boxes' size. A first box with a non-finite centre leaves the pair
// untranslated, and one centred at the origin changes no bit.
//
// Nothing is validated: zero, negative, infinite and NaN values flow through
// the arithmetic unchanged, so odd boxes give whatever it yields (NaN
// included). Every value is bit-identical between `iou_3d` and
// `iou_3d_matrix`.
#include <array>
#include <span>
#include <vector>

#include "core/common/interrupt.hpp"
#include "core/common/matrix.hpp"

namespace kelvane::iou3d {

// x, y, z (centre), l, w, h (full extents), yaw (radians about the y axis).
// At yaw 0, l runs along x and w along z.
using Box3d = std::array<double, 7>;

[[nodiscard]] double iou_3d(const Box3d& a, const Box3d& b) noexcept;

// One row per box of `a`, one column per box of `b`. `interrupt` is polled
// between rows, every few thousand entries; what it throws propagates.
[[nodiscard]] Matrix iou_3d_matrix(std::span<const Box3d> a, std::span<const Box3d> b,
                                   const InterruptCheck& interrupt = {});

}  // namespace kelvane::iou3d

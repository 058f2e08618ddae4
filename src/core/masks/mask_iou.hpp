#pragma once
// Overlap of run-length masks, computed on the runs alone (no pixels).
#include <optional>
#include <span>
#include <vector>

#include "core/common/interrupt.hpp"
#include "core/common/matrix.hpp"
#include "core/masks/mask_view.hpp"

namespace kelvane::mask {

// Intersection over union of two masks of the same size; with `crowd`, b is
// a crowd region and the result is the share of a's own foreground inside
// it (pycocotools' iscrowd). 0.0 when there is no overlap. Throws an
// InvalidValue Error on different sizes.
[[nodiscard]] double iou(const MaskView& a, const MaskView& b, bool crowd);

// One crowd flag per mask of the second set.
using CrowdFlags = std::vector<bool>;

// One row per mask of `a`, one column per mask of `b`; the first error in
// row-major order ends the whole matrix (InvalidValue). Pairs whose
// footprints are disjoint are not walked. Polls `interrupt` every few
// million steps of the walks.
[[nodiscard]] Matrix iou_matrix(std::span<const MaskView> a, std::span<const MaskView> b,
                                const std::optional<CrowdFlags>& is_crowd, const InterruptCheck& interrupt);

}  // namespace kelvane::mask

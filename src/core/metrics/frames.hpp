#pragma once
// The per-frame records the tracking metrics walk. Both are views: they
// borrow the converted arguments (and the box rows, which may borrow a
// caller's NumPy array) for one call and copy nothing.
#include <cstdint>
#include <span>

#include "core/boxes/boxes.hpp"
#include "core/common/matrix.hpp"

namespace kelvane::clear {

using Id = std::int64_t;

// One frame of the box path: gt_boxes[i] belongs to gt_ids[i], and
// pred_boxes[j] to pred_ids[j].
struct Frame {
    std::span<const Id> gt_ids;
    std::span<const boxes::Box> gt_boxes;
    std::span<const Id> pred_ids;
    std::span<const boxes::Box> pred_boxes;
};

// One frame of the similarity path: gt_ids.size() rows of pred_ids.size()
// scores, higher is better (an IoU matrix is one).
struct SimFrame {
    std::span<const Id> gt_ids;
    std::span<const Id> pred_ids;
    MatrixView similarity;
};

}  // namespace kelvane::clear

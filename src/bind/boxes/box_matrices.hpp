#pragma once
// The IoU matrix of two converted box-set arguments, shared by the IoU
// matrix functions and the matching of boxes. Ctrl-C ends a long one.
#include "bind/boxes/box_args.hpp"
#include "core/boxes/iou.hpp"
#include "core/boxes/iou3d.hpp"
#include "py/interrupt.hpp"

namespace kelvane::bind {

// Rows for `a`, columns for `b`, both read in `format`.
[[nodiscard]] inline Matrix iou_matrix_of(const PyBoxes& a, const PyBoxes& b, boxes::BoxFormat format) {
    const BoxRows<4> rows_a = a.as_boxes(format);
    const BoxRows<4> rows_b = b.as_boxes(format);
    return iou::iou_matrix(rows_a.rows(), rows_b.rows(), py::signal_check());
}

[[nodiscard]] inline Matrix iou_3d_matrix_of(const PyBoxes3d& a, const PyBoxes3d& b) {
    const BoxRows<7> rows_a = a.as_boxes();
    const BoxRows<7> rows_b = b.as_boxes();
    return iou3d::iou_3d_matrix(rows_a.rows(), rows_b.rows(), py::signal_check());
}

}  // namespace kelvane::bind

#pragma once
// The IoU matrix of two converted box-set arguments, shared by the IoU
// matrix functions and the matching of boxes. Ctrl-C ends a long one; the
// signal handlers that run at its polls may change the arrays it reads in
// place, so they are watched until the matrix is complete.
#include "bind/boxes/box_args.hpp"
#include "core/boxes/iou.hpp"
#include "core/boxes/iou3d.hpp"
#include "py/array_watch.hpp"

namespace kelvane::bind {

inline constexpr py::ArgumentName boxes_a_name{"boxes_a"};
inline constexpr py::ArgumentName boxes_b_name{"boxes_b"};

// Rows for `a`, columns for `b`, both read in `format`.
[[nodiscard]] inline Matrix iou_matrix_of(const PyBoxes& a, const PyBoxes& b, boxes::BoxFormat format) {
    const BoxRows<4> rows_a = a.as_boxes(format, boxes_a_name);
    const BoxRows<4> rows_b = b.as_boxes(format, boxes_b_name);
    const py::WatchedArrays<2> watched(
        std::array{py::ReadInPlace{a.array(), boxes_a_name}, py::ReadInPlace{b.array(), boxes_b_name}});
    return iou::iou_matrix(rows_a.rows(), rows_b.rows(), watched.signal_check());
}

[[nodiscard]] inline Matrix iou_3d_matrix_of(const PyBoxes3d& a, const PyBoxes3d& b) {
    const BoxRows<7> rows_a = a.as_boxes(boxes_a_name);
    const BoxRows<7> rows_b = b.as_boxes(boxes_b_name);
    const py::WatchedArrays<2> watched(
        std::array{py::ReadInPlace{a.array(), boxes_a_name}, py::ReadInPlace{b.array(), boxes_b_name}});
    return iou3d::iou_3d_matrix(rows_a.rows(), rows_b.rows(), watched.signal_check());
}

}  // namespace kelvane::bind

// C-ABI shims over kelvane::iou3d for the ctypes tests.
//
// kelvane_test_iou_3d(a, b) -> IoU
//   a, b   seven doubles each: x, y, z, l, w, h, yaw
//
// kelvane_test_iou_3d_matrix(a, rows, b, cols, out)
//   a      rows*7 doubles, row-major (may be null when rows == 0)
//   b      cols*7 doubles, row-major (may be null when cols == 0)
//   out    caller buffer of rows*cols doubles, filled row-major
#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "core/boxes/iou3d.hpp"

namespace {

std::vector<kelvane::iou3d::Box3d> read_boxes(const double* values, std::size_t count) {
    std::vector<kelvane::iou3d::Box3d> boxes(count);
    for (std::size_t i = 0; i < count; ++i) std::copy_n(values + i * 7, 7, boxes[i].begin());
    return boxes;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) double kelvane_test_iou_3d(const double* a,
                                                                             const double* b) {
    namespace iou3d = kelvane::iou3d;
    iou3d::Box3d box_a{};
    iou3d::Box3d box_b{};
    std::copy_n(a, 7, box_a.begin());
    std::copy_n(b, 7, box_b.begin());
    return iou3d::iou_3d(box_a, box_b);
}

extern "C" __attribute__((visibility("default"))) void kelvane_test_iou_3d_matrix(
    const double* a, std::size_t rows, const double* b, std::size_t cols, double* out) {
    const std::vector<kelvane::iou3d::Box3d> boxes_a = read_boxes(a, rows);
    const std::vector<kelvane::iou3d::Box3d> boxes_b = read_boxes(b, cols);
    const kelvane::Matrix matrix = kelvane::iou3d::iou_3d_matrix(boxes_a, boxes_b);
    std::copy(matrix.values.begin(), matrix.values.end(), out);
}

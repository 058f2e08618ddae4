// C-ABI shim over kelvane::iou::NonzeroIou for the ctypes tests.
//
// kelvane_test_nonzero_iou(a, rows, b, cols, out_rows, out_cols, out_values) -> count
//   a, b        rows*4 and cols*4 doubles (x1, y1, x2, y2), row-major (may be
//               null when empty)
//   out_*       caller buffers of rows*cols entries each: the entries found,
//               in the order visited
#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/boxes/nonzero_iou.hpp"

namespace {

std::vector<kelvane::boxes::Box> read_boxes(const double* values, std::size_t count) {
    std::vector<kelvane::boxes::Box> boxes(count);
    for (std::size_t i = 0; i < count; ++i) std::copy_n(values + i * 4, 4, boxes[i].begin());
    return boxes;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::size_t kelvane_test_nonzero_iou(
    const double* a, std::size_t rows, const double* b, std::size_t cols, std::size_t* out_rows,
    std::size_t* out_cols, double* out_values) {
    const std::vector<kelvane::boxes::Box> boxes_a = read_boxes(a, rows);
    const std::vector<kelvane::boxes::Box> boxes_b = read_boxes(b, cols);
    kelvane::iou::NonzeroIou workspace;
    std::size_t count = 0;
    workspace.for_each(boxes_a, boxes_b, [&](std::size_t row, std::size_t col, double value) {
        out_rows[count] = row;
        out_cols[count] = col;
        out_values[count] = value;
        ++count;
    });
    return count;
}

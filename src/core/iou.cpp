/*
 * Fills an a.size() by b.size() matrix with the IoU of every pair, computing the area of each box
 * in a once and reusing it across that box's row.
 */
#include "core/iou.hpp"

namespace kelvane::iou {

Matrix iou_matrix(std::span<const boxes::Box> a, std::span<const boxes::Box> b) {
    Matrix result(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const boxes::Box& box_a = a[i];
        const double area_a = area(box_a);
        const std::span<double> row = result.row(i);
        for (std::size_t j = 0; j < b.size(); ++j) row[j] = iou_with_area(box_a, area_a, b[j]);
    }
    return result;
}

}  // namespace kelvane::iou

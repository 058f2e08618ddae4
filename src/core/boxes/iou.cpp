#include "core/boxes/iou.hpp"

#include <vector>

#include "core/common/simd.hpp"

namespace kelvane::iou {
namespace {

// The second set by coordinate (structure of arrays), with its areas: the
// loop over a row then reads contiguous columns and compiles to vector
// instructions, with exactly the operations of iou_with_area.
struct Columns {
    std::vector<double> x1, y1, x2, y2, area;

    explicit Columns(std::span<const boxes::Box> set)
        : x1(set.size()), y1(set.size()), x2(set.size()), y2(set.size()), area(set.size()) {
        for (std::size_t j = 0; j < set.size(); ++j) {
            x1[j] = set[j][0];
            y1[j] = set[j][1];
            x2[j] = set[j][2];
            y2[j] = set[j][3];
            area[j] = iou::area(set[j]);
        }
    }
};

// The lane-wise twins of the scalar helpers in iou_with_area.
simd::V2d max_num_zero(simd::V2d x) noexcept {
    return simd::select2(simd::mask_of(x > 0.0), x, simd::broadcast(0.0));
}
simd::V2d min_num_unsigned_zero(simd::V2d a, simd::V2d b) noexcept {
    return simd::select2(simd::mask_of(a < b) | simd::mask_of(b != b), a, b);
}
simd::V2d max_num_unsigned_zero(simd::V2d a, simd::V2d b) noexcept {
    return simd::select2(simd::mask_of(a > b) | simd::mask_of(b != b), a, b);
}

// Two entries of a row at once; each lane is iou_with_area exactly.
void fill_pair(const boxes::Box& a, double area_a, const Columns& b, std::size_t j, double* out) noexcept {
    using simd::broadcast;
    using simd::load2;
    const simd::V2d iw = max_num_zero(min_num_unsigned_zero(broadcast(a[2]), load2(&b.x2[j])) -
                                      max_num_unsigned_zero(broadcast(a[0]), load2(&b.x1[j])));
    const simd::V2d ih = max_num_zero(min_num_unsigned_zero(broadcast(a[3]), load2(&b.y2[j])) -
                                      max_num_unsigned_zero(broadcast(a[1]), load2(&b.y1[j])));
    const simd::V2d inter = iw * ih;
    const simd::V2d union_area = (broadcast(area_a) + load2(&b.area[j])) - inter;
    const simd::V2d ratio = inter / union_area;
    simd::store2(out + j, simd::select2(simd::mask_of(union_area <= 0.0), broadcast(0.0), ratio));
}

void fill_row(const boxes::Box& a, const Columns& b, std::span<double> row) {
    const double area_a = area(a);
    const std::size_t count = row.size();
    std::size_t j = 0;
    for (; j + 2 <= count; j += 2) fill_pair(a, area_a, b, j, row.data());
    for (; j < count; ++j) {
        const boxes::Box box_b{b.x1[j], b.y1[j], b.x2[j], b.y2[j]};
        row[j] = iou_with_area(a, area_a, box_b);
    }
}

}  // namespace

Matrix iou_matrix(std::span<const boxes::Box> a, std::span<const boxes::Box> b, const InterruptCheck& interrupt) {
    Matrix result(a.size(), b.size());
    if (a.empty() || b.empty()) return result;
    const Columns columns(b);
    InterruptPacer pacer(interrupt);
    for (std::size_t i = 0; i < a.size(); ++i) {
        pacer.advance(b.size());
        fill_row(a[i], columns, result.row(i));
    }
    return result;
}

}  // namespace kelvane::iou

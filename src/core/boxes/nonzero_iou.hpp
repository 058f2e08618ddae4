#pragma once
// The nonzero entries of an IoU matrix, found without computing the others.
//
// Boxes overlap only a few of their neighbours, so nearly every entry of a
// frame's IoU matrix is +0.0. For boxes whose coordinates and areas are all
// finite an entry is +0.0 exactly when the two boxes do not overlap with a
// positive width and a positive height (see candidates()), and that is four
// comparisons, not a quotient. Every entry that can be nonzero is computed by
// iou_with_area, the very function that fills the matrix, so the values are
// the matrix's bit for bit. Sets with any non-finite coordinate or area (where
// NaN and infinite products decide the value) go through the full matrix.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/boxes/boxes.hpp"
#include "core/boxes/iou.hpp"

namespace kelvane::iou {

// A reusable workspace: the second set's columns and one row's candidates
// keep their buffers from call to call.
class NonzeroIou {
public:
    // visit(row, col, value) for every entry of iou_matrix(a, b) that is
    // not +0.0 (NaN included), row by row and in column order within a row.
    template <class Visit>
    void for_each(std::span<const boxes::Box> a, std::span<const boxes::Box> b, Visit&& visit) {
        if (a.empty() || b.empty()) return;
        if (!set_columns(a, b)) {
            visit_dense(iou_matrix(a, b), visit);
            return;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double area_a = area(a[i]);
            for (const std::uint32_t j : candidates(a[i])) {
                const double value = iou_with_area(a[i], area_a, b[j]);
                if (value != 0.0) visit(i, std::size_t{j}, value);
            }
        }
    }

private:
    // The columns of `b` for candidates(); false (and nothing kept) when a
    // coordinate or area of either set is not finite.
    [[nodiscard]] bool set_columns(std::span<const boxes::Box> a, std::span<const boxes::Box> b);
    // The columns whose box overlaps `box` with a positive width and height,
    // ascending: the only ones whose entry can be nonzero.
    [[nodiscard]] std::span<const std::uint32_t> candidates(const boxes::Box& box);

    template <class Visit>
    static void visit_dense(const Matrix& matrix, Visit& visit) {
        for (std::size_t i = 0; i < matrix.rows; ++i) {
            const std::span<const double> row = matrix.row(i);
            for (std::size_t j = 0; j < row.size(); ++j) {
                if (row[j] != 0.0) visit(i, j, row[j]);
            }
        }
    }

    std::vector<double> x1_, y1_, x2_, y2_;
    std::vector<std::uint32_t> hits_;
};

}  // namespace kelvane::iou

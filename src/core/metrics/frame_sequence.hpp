#pragma once
// A whole sequence as the whole-sequence metrics read it: every frame's ids
// as dense indices (one lookup per entry, once per call) and every frame's
// similarity rows, either borrowed from the caller's converted similarity
// frames or, for box frames, kept as their nonzero IoU cells only. A frame's
// matrix is mostly zeros (an object overlaps a few others), so the sparse
// form keeps memory proportional to the overlaps, not to G x P per frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/boxes/boxes.hpp"
#include "core/common/matrix.hpp"
#include "core/metrics/dense_ids.hpp"
#include "core/metrics/frames.hpp"

namespace kelvane::metrics {

// One cell of a frame's similarity rows.
struct FrameCell {
    std::size_t frame;
    std::size_t row;
    std::size_t col;
    double value;
};

// The nonzero (or NaN) cells of many frames' rows, one row after another.
// Rebuilding a row fills the cells left out with +0.0: an IoU is never -0.0,
// and no metric can tell a zero cell's sign anyway.
class SparseRows {
public:
    // Appends `rows`; returns the index of its first row.
    std::size_t append(MatrixView rows);
    // Writes rows [first, first + out.rows) into `out`, whose shape the caller set.
    void fill(std::size_t first, Matrix& out) const;
    // The cells of one row: columns and values.
    [[nodiscard]] std::span<const std::uint32_t> columns(std::size_t row) const noexcept {
        return {cols_.data() + begin(row), end(row) - begin(row)};
    }
    [[nodiscard]] std::span<const double> values(std::size_t row) const noexcept {
        return {values_.data() + begin(row), end(row) - begin(row)};
    }

private:
    [[nodiscard]] std::size_t begin(std::size_t row) const noexcept { return row == 0 ? 0 : row_end_[row - 1]; }
    [[nodiscard]] std::size_t end(std::size_t row) const noexcept { return row_end_[row]; }

    std::vector<std::size_t> row_end_;
    std::vector<std::uint32_t> cols_;
    std::vector<double> values_;
};

class FrameSequence {
public:
    // A similarity frame; its rows are borrowed and must outlive the sequence.
    void add(std::span<const clear::Id> gt_ids, std::span<const clear::Id> pred_ids, MatrixView similarity);
    // A box frame: its IoU matrix (only with both sides non-empty) is kept
    // as its nonzero cells; the boxes are not read again.
    void add(std::span<const clear::Id> gt_ids, std::span<const boxes::Box> gt_boxes,
             std::span<const clear::Id> pred_ids, std::span<const boxes::Box> pred_boxes);

    [[nodiscard]] std::size_t size() const noexcept { return gt_begin_.size() - 1; }
    [[nodiscard]] std::size_t gt_count() const noexcept { return gt_ids_.size(); }  // distinct ids
    [[nodiscard]] std::size_t pred_count() const noexcept { return pred_ids_.size(); }
    [[nodiscard]] std::span<const Index> gt(std::size_t t) const noexcept {
        return {gt_.data() + gt_begin_[t], gt_begin_[t + 1] - gt_begin_[t]};
    }
    [[nodiscard]] std::span<const Index> pred(std::size_t t) const noexcept {
        return {pred_.data() + pred_begin_[t], pred_begin_[t + 1] - pred_begin_[t]};
    }
    [[nodiscard]] bool from_boxes() const noexcept { return !first_row_.empty(); }
    [[nodiscard]] bool has_rows(std::size_t t) const noexcept { return !gt(t).empty() && !pred(t).empty(); }

    // Frame t's rows (G x P; nothing when a side is empty): the borrowed
    // view, or the kept cells rebuilt into `workspace`.
    [[nodiscard]] MatrixView similarity(std::size_t t, Matrix& workspace) const;
    // The nonzero cells of frame t in row order, whatever the frame kind:
    // `visit(row, col, value)`. Skipped zeros change no sum that starts at +0.0.
    template <class Visit>
    void for_each_nonzero(std::size_t t, Visit&& visit) const;

    // The first NaN or infinite cell of a frame with both sides, in frame,
    // row and column order.
    [[nodiscard]] std::optional<FrameCell> first_non_finite() const;

private:
    DenseIds gt_ids_;
    DenseIds pred_ids_;
    std::vector<Index> gt_{};
    std::vector<Index> pred_{};
    std::vector<std::size_t> gt_begin_{0};
    std::vector<std::size_t> pred_begin_{0};
    // Per frame: the borrowed rows, or the first kept row (box frames).
    std::vector<MatrixView> borrowed_;
    std::vector<std::size_t> first_row_;
    SparseRows kept_;
    std::optional<FrameCell> first_non_finite_kept_;
};

template <class Visit>
void FrameSequence::for_each_nonzero(std::size_t t, Visit&& visit) const {
    if (!has_rows(t)) return;
    const std::size_t rows = gt(t).size();
    if (!borrowed_.empty()) {
        const MatrixView& view = borrowed_[t];
        for (std::size_t i = 0; i < rows; ++i) {
            const std::span<const double> row = view.row(i);
            for (std::size_t j = 0; j < row.size(); ++j) {
                if (row[j] != 0.0) visit(i, j, row[j]);
            }
        }
        return;
    }
    for (std::size_t i = 0; i < rows; ++i) {
        const std::span<const std::uint32_t> cols = kept_.columns(first_row_[t] + i);
        const std::span<const double> values = kept_.values(first_row_[t] + i);
        for (std::size_t k = 0; k < cols.size(); ++k) visit(i, std::size_t{cols[k]}, values[k]);
    }
}

}  // namespace kelvane::metrics

#include "core/metrics/frame_sequence.hpp"

#include <algorithm>
#include <cmath>

#include "core/boxes/iou.hpp"
#include "core/common/error.hpp"

namespace kelvane::metrics {

std::size_t SparseRows::append(MatrixView rows) {
    const std::size_t first = row_end_.size();
    for (std::size_t i = 0; i < rows.rows; ++i) {
        const std::span<const double> row = rows.row(i);
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (row[j] == 0.0) continue;  // a NaN is kept
            cols_.push_back(static_cast<std::uint32_t>(j));
            values_.push_back(row[j]);
        }
        row_end_.push_back(values_.size());
    }
    return first;
}

void SparseRows::fill(std::size_t first, Matrix& out) const {
    std::fill(out.values.begin(), out.values.end(), 0.0);
    for (std::size_t i = 0; i < out.rows; ++i) {
        const std::span<double> row = out.row(i);
        const std::span<const std::uint32_t> cols = columns(first + i);
        const std::span<const double> vals = values(first + i);
        for (std::size_t k = 0; k < cols.size(); ++k) row[cols[k]] = vals[k];
    }
}

void FrameSequence::add(std::span<const clear::Id> gt_ids, std::span<const clear::Id> pred_ids,
                        MatrixView similarity) {
    if (!first_row_.empty()) throw_broken_invariant("a frame sequence mixes similarity and box frames");
    gt_ids_.intern(gt_ids, gt_);
    pred_ids_.intern(pred_ids, pred_);
    gt_begin_.push_back(gt_.size());
    pred_begin_.push_back(pred_.size());
    borrowed_.push_back(similarity);
}

void FrameSequence::add(std::span<const clear::Id> gt_ids, std::span<const boxes::Box> gt_boxes,
                        std::span<const clear::Id> pred_ids, std::span<const boxes::Box> pred_boxes) {
    if (!borrowed_.empty()) throw_broken_invariant("a frame sequence mixes similarity and box frames");
    if (gt_ids.size() != gt_boxes.size() || pred_ids.size() != pred_boxes.size() ||
        pred_ids.size() > PairSlots::none)
        throw_broken_invariant("a box frame whose ids and boxes differ in number");
    const std::size_t t = size();
    gt_ids_.intern(gt_ids, gt_);
    pred_ids_.intern(pred_ids, pred_);
    gt_begin_.push_back(gt_.size());
    pred_begin_.push_back(pred_.size());
    std::size_t first = 0;
    if (!gt_ids.empty() && !pred_ids.empty()) {
        const Matrix iou = iou::iou_matrix(gt_boxes, pred_boxes);
        first = kept_.append(iou.view());
        if (!first_non_finite_kept_) {
            const auto bad = std::find_if(iou.values.begin(), iou.values.end(),
                                          [](double value) { return !std::isfinite(value); });
            if (bad != iou.values.end()) {
                const auto k = static_cast<std::size_t>(bad - iou.values.begin());
                first_non_finite_kept_ = FrameCell{t, k / iou.cols, k % iou.cols, *bad};
            }
        }
    }
    first_row_.push_back(first);
}

MatrixView FrameSequence::similarity(std::size_t t, Matrix& workspace) const {
    if (!has_rows(t)) return {};
    if (!borrowed_.empty()) return borrowed_[t];
    workspace.rows = gt(t).size();
    workspace.cols = pred(t).size();
    workspace.values.resize(Matrix::checked_size(workspace.rows, workspace.cols));
    kept_.fill(first_row_[t], workspace);
    return workspace.view();
}

std::optional<FrameCell> FrameSequence::first_non_finite() const {
    if (borrowed_.empty()) return first_non_finite_kept_;
    for (std::size_t t = 0; t < size(); ++t) {
        if (!has_rows(t)) continue;
        const MatrixView& view = borrowed_[t];
        for (std::size_t i = 0; i < view.rows; ++i) {
            const std::span<const double> row = view.row(i);
            for (std::size_t j = 0; j < row.size(); ++j) {
                if (!std::isfinite(row[j])) return FrameCell{t, i, j, row[j]};
            }
        }
    }
    return std::nullopt;
}

}  // namespace kelvane::metrics

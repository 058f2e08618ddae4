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
#include "core/boxes/nonzero_iou.hpp"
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

// One nonzero (or NaN) cell of a frame's similarity rows. A frame's cells
// come in row-major order. The cells left out are zeros: skipping them
// changes no sum that starts at +0.0, no qualifying test above zero and no
// solver decision (which cannot tell +0.0 from -0.0), and an IoU is never -0.0.
struct Cell {
    Index row;
    Index col;
    double value;
};

// One frame's similarity as a metric reads it: its nonzero cells, and the
// dense rows, at hand for similarity frames and written out on demand for
// box frames (whose cells are all that is kept).
struct FrameRows {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::span<const Cell> cells;
    MatrixView dense;  // no data when only the cells are kept

    // The dense rows: the view at hand, or the cells written into `workspace`.
    [[nodiscard]] MatrixView dense_rows(Matrix& workspace) const;
};

class FrameSequence {
public:
    FrameSequence() = default;
    // The kept frames' spans point into the sequence's own chunks: a copy
    // would point into the original, so only moves (which keep the chunks'
    // buffers) are allowed.
    FrameSequence(const FrameSequence&) = delete;
    FrameSequence& operator=(const FrameSequence&) = delete;
    FrameSequence(FrameSequence&&) noexcept = default;
    FrameSequence& operator=(FrameSequence&&) noexcept = default;
    ~FrameSequence() = default;

    // Room for this many frames and id entries, so the per-entry arrays
    // are allocated once.
    void reserve(std::size_t frames, std::size_t gt_entries, std::size_t pred_entries);
    // A similarity frame; its rows are borrowed and must outlive the sequence.
    void add(const clear::SimFrame& frame);
    // A box frame: its IoU matrix (only with both sides non-empty) is kept
    // as its nonzero cells; neither the ids nor the boxes are read again.
    void add(const clear::Frame& frame);

    [[nodiscard]] std::size_t size() const noexcept { return gt_begin_.size() - 1; }
    [[nodiscard]] std::size_t gt_count() const noexcept { return gt_ids_.size(); }  // distinct ids
    [[nodiscard]] std::size_t pred_count() const noexcept { return pred_ids_.size(); }
    [[nodiscard]] std::span<const Index> gt(std::size_t t) const noexcept {
        return {gt_.data() + gt_begin_[t], gt_begin_[t + 1] - gt_begin_[t]};
    }
    [[nodiscard]] std::span<const Index> pred(std::size_t t) const noexcept {
        return {pred_.data() + pred_begin_[t], pred_begin_[t + 1] - pred_begin_[t]};
    }
    [[nodiscard]] bool from_boxes() const noexcept { return !kept_frames_.empty(); }
    [[nodiscard]] bool has_rows(std::size_t t) const noexcept { return !gt(t).empty() && !pred(t).empty(); }

    // Frame t's rows (G x P; nothing when a side is empty): the borrowed
    // view, or the kept cells written into `workspace`.
    [[nodiscard]] MatrixView similarity(std::size_t t, Matrix& workspace) const;
    // Frame t's nonzero cells in row-major order (none when a side is
    // empty): the kept ones, or a borrowed frame's gathered into `scratch`.
    [[nodiscard]] std::span<const Cell> cells(std::size_t t, std::vector<Cell>& scratch) const;
    // Both: the cells, and the borrowed rows where there are any.
    [[nodiscard]] FrameRows rows(std::size_t t, std::vector<Cell>& scratch) const;

    // The first NaN or infinite cell of a frame with both sides, in frame,
    // row and column order.
    [[nodiscard]] std::optional<FrameCell> first_non_finite() const;

private:
    // A copy of `cells` in the current chunk (a new one when it is full).
    [[nodiscard]] std::span<const Cell> keep(std::span<const Cell> cells);

    DenseIds gt_ids_;
    DenseIds pred_ids_;
    std::vector<Index> gt_{};
    std::vector<Index> pred_{};
    std::vector<std::size_t> gt_begin_{0};
    std::vector<std::size_t> pred_begin_{0};
    // Per frame: the borrowed rows, or (box frames) its kept cells. The cells
    // live in chunks that are filled but never grown, so a frame's span stays
    // valid and no growth copies (and briefly doubles) all of them.
    std::vector<MatrixView> borrowed_;
    std::vector<std::span<const Cell>> kept_frames_;
    std::vector<std::vector<Cell>> chunks_;
    std::vector<Cell> frame_cells_;  // one frame's, before they find their chunk
    iou::NonzeroIou nonzero_iou_;     // the box frames' workspace
    std::optional<FrameCell> first_non_finite_kept_;
};

// The nonzero cells of `rows`, appended to `out` in row-major order.
void gather_cells(MatrixView rows, std::vector<Cell>& out);

}  // namespace kelvane::metrics

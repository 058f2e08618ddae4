/*
 * Builds a whole sequence frame by frame. Each add interns both sides' ids, appends their dense
 * indices to flat per-side arrays and records where the frame ends, so frame t's entries run from
 * begin[t] to begin[t + 1]. Similarity frames keep one borrowed view each, and box frames keep
 * their nonzero IoU cells in fixed-capacity chunks. The readers give both forms one face: cells
 * gathers a borrowed view on demand, and dense_rows writes kept cells out into a workspace.
 */
#include "core/metrics/frame_sequence.hpp"

#include <algorithm>
#include <cmath>

#include "core/common/error.hpp"

namespace kelvane::metrics {

void gather_cells(MatrixView rows, std::vector<Cell>& out) {
    // Most cells are zero: test four at a time (a test the compiler turns
    // into vector instructions) and look closer only where one is not.
    constexpr std::size_t block = 4;
    for (std::size_t i = 0; i < rows.rows; ++i) {
        const std::span<const double> row = rows.row(i);
        std::size_t j = 0;
        for (; j + block <= row.size(); j += block) {
            // The & operator evaluates all four comparisons without branching. -0.0 compares equal
            // to 0.0 and is skipped, while NaN compares unequal and is kept.
            if ((row[j] == 0.0) & (row[j + 1] == 0.0) & (row[j + 2] == 0.0) & (row[j + 3] == 0.0)) continue;
            for (std::size_t k = j; k < j + block; ++k) {
                if (row[k] != 0.0) out.push_back({static_cast<Index>(i), static_cast<Index>(k), row[k]});  // NaN kept
            }
        }
        for (; j < row.size(); ++j) {
            if (row[j] != 0.0) out.push_back({static_cast<Index>(i), static_cast<Index>(j), row[j]});
        }
    }
}

void FrameSequence::add(const clear::SimFrame& frame) {
    const std::span<const clear::Id> gt_ids = frame.gt_ids;
    const std::span<const clear::Id> pred_ids = frame.pred_ids;
    if (!kept_frames_.empty()) throw_broken_invariant("a frame sequence mixes similarity and box frames");
    if (gt_ids.size() > PairSlots::none || pred_ids.size() > PairSlots::none)
        throw_broken_invariant("a frame with more entries than 32-bit positions");
    gt_ids_.intern(gt_ids, gt_);
    pred_ids_.intern(pred_ids, pred_);
    // The end offset of this frame's entries, which is also where the next frame starts.
    gt_begin_.push_back(gt_.size());
    pred_begin_.push_back(pred_.size());
    // Pushed for every frame, including those with an empty side, so borrowed_[t] is always frame
    // t.
    borrowed_.push_back(frame.similarity);
}

void FrameSequence::add(const clear::Frame& frame) {
    const std::span<const clear::Id> gt_ids = frame.gt_ids;
    const std::span<const boxes::Box> gt_boxes = frame.gt_boxes;
    const std::span<const clear::Id> pred_ids = frame.pred_ids;
    const std::span<const boxes::Box> pred_boxes = frame.pred_boxes;
    if (!borrowed_.empty()) throw_broken_invariant("a frame sequence mixes similarity and box frames");
    if (gt_ids.size() != gt_boxes.size() || pred_ids.size() != pred_boxes.size())
        throw_broken_invariant("a box frame whose ids and boxes differ in number");
    if (gt_ids.size() > PairSlots::none || pred_ids.size() > PairSlots::none)
        throw_broken_invariant("a frame with more entries than 32-bit positions");
    // The number the new frame gets, taken before its offsets are pushed.
    const std::size_t t = size();
    gt_ids_.intern(gt_ids, gt_);
    pred_ids_.intern(pred_ids, pred_);
    gt_begin_.push_back(gt_.size());
    pred_begin_.push_back(pred_.size());
    if (gt_ids.empty() || pred_ids.empty()) {
        // An empty span keeps kept_frames_[t] aligned with frame t. has_rows is false for that
        // frame, so the span is never read.
        kept_frames_.emplace_back();
        return;
    }
    frame_cells_.clear();
    nonzero_iou_.for_each(gt_boxes, pred_boxes, [&](std::size_t row, std::size_t col, double value) {
        frame_cells_.push_back({static_cast<Index>(row), static_cast<Index>(col), value});
    });
    kept_frames_.push_back(keep(frame_cells_));
    // Once a non-finite cell is recorded, later frames are not scanned, so only the first one
    // found is kept.
    if (first_non_finite_kept_) return;
    const auto bad = std::find_if(frame_cells_.begin(), frame_cells_.end(),
                                  [](const Cell& cell) { return !std::isfinite(cell.value); });
    if (bad != frame_cells_.end()) first_non_finite_kept_ = FrameCell{t, bad->row, bad->col, bad->value};
}

void FrameSequence::reserve(std::size_t frames, std::size_t gt_entries, std::size_t pred_entries) {
    gt_.reserve(gt_entries);
    pred_.reserve(pred_entries);
    // One more than frames, because each offset array starts with a 0.
    gt_begin_.reserve(frames + 1);
    pred_begin_.reserve(frames + 1);
}

std::span<const Cell> FrameSequence::keep(std::span<const Cell> cells) {
    constexpr std::size_t chunk_cells = std::size_t{1} << 16;
    // For example, a chunk with 65,530 of its 65,536 cells used cannot take a 10-cell frame, so a
    // new chunk starts and the old chunk's last 6 places stay unused. A frame of more than 65,536
    // cells gets a chunk of exactly its size.
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < cells.size()) {
        chunks_.emplace_back();
        chunks_.back().reserve(std::max(chunk_cells, cells.size()));
    }
    std::vector<Cell>& chunk = chunks_.back();
    const std::size_t first = chunk.size();
    chunk.insert(chunk.end(), cells.begin(), cells.end());  // within capacity: nothing moves
    return {chunk.data() + first, cells.size()};
}

MatrixView FrameRows::dense_rows(Matrix& workspace) const {
    // Returns the borrowed view as it is, or an empty view when a side is empty, without touching
    // workspace.
    if (dense.data != nullptr || rows == 0 || cols == 0) return dense;
    workspace.rows = rows;
    workspace.cols = cols;
    workspace.values.assign(Matrix::checked_size(rows, cols), 0.0);
    // Placement is row-major: with 3 columns, cell (1, 2) lands at 1 * 3 + 2 = 5, and every other
    // value stays 0.0.
    for (const Cell& cell : cells) workspace.values[cell.row * cols + cell.col] = cell.value;
    return workspace.view();
}

MatrixView FrameSequence::similarity(std::size_t t, Matrix& workspace) const {
    if (!has_rows(t)) return {};
    if (!borrowed_.empty()) return borrowed_[t];
    // A box frame's cells come straight from its chunk, so this scratch is never filled.
    std::vector<Cell> unused;
    return rows(t, unused).dense_rows(workspace);
}

FrameRows FrameSequence::rows(std::size_t t, std::vector<Cell>& scratch) const {
    if (!has_rows(t)) return {gt(t).size(), pred(t).size(), {}, {}};
    return {gt(t).size(), pred(t).size(), cells(t, scratch), borrowed_.empty() ? MatrixView{} : borrowed_[t]};
}

std::span<const Cell> FrameSequence::cells(std::size_t t, std::vector<Cell>& scratch) const {
    if (!has_rows(t)) return {};
    if (!borrowed_.empty()) {
        scratch.clear();
        gather_cells(borrowed_[t], scratch);
        // The span points into scratch and lasts only until the caller next changes it.
        return scratch;
    }
    return kept_frames_[t];
}

std::optional<FrameCell> FrameSequence::first_non_finite() const {
    // Box frames were checked as they were added. Borrowed views are scanned on every call,
    // skipping frames with an empty side.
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

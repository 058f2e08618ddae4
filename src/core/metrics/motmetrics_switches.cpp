#include "core/metrics/motmetrics_switches.hpp"

#include <algorithm>
#include <cmath>

#include "core/common/error.hpp"
#include "core/common/lsa.hpp"
#include "core/metrics/refusal.hpp"

namespace kelvane::motmetrics_switches {
namespace {

constexpr std::string_view assignment_name = "switch-events";

// An ordered comparison: a NaN similarity or threshold never qualifies.
[[nodiscard]] bool qualifies(double similarity, double threshold) noexcept { return similarity >= threshold; }

// Only the lowest column holding the remembered id is tried: when a
// duplicate of that id occupies a later column, it is not a second chance.
void keep_continuing_pairs(const SwitchEventsAccumulator& state, std::span<const metrics::Index> gt,
                           std::span<const metrics::Index> pred, MatrixView similarity, double threshold,
                           FrameWorkspace& work) {
    for (std::size_t i = 0; i < gt.size(); ++i) {
        const metrics::Index remembered = state.gt_to_pred[gt[i]];
        if (remembered == SwitchEventsAccumulator::none) continue;
        const auto column = std::find(pred.begin(), pred.end(), remembered);
        if (column == pred.end()) continue;
        const auto j = static_cast<std::size_t>(column - pred.begin());
        if (work.col_taken[j]) continue;
        if (qualifies(similarity.at(i, j), threshold)) {
            work.row_taken[i] = true;
            work.col_taken[j] = true;
        }
    }
}

void free_positions(const std::vector<bool>& taken, std::vector<std::size_t>& positions) {
    positions.clear();
    for (std::size_t k = 0; k < taken.size(); ++k) {
        if (!taken[k]) positions.push_back(k);
    }
}

// The events of one assigned pair, tested on the state before its own update.
void record_assignment(SwitchEventsAccumulator& state, metrics::Index gt, metrics::Index pred) {
    constexpr metrics::Index none = SwitchEventsAccumulator::none;
    const metrics::Index previous_pred = state.gt_to_pred[gt];
    if (previous_pred != none && previous_pred != pred && !state.matched_pred[pred]) ++state.num_ascend;
    const metrics::Index previous_gt = state.pred_to_gt[pred];
    if (previous_gt != none && previous_gt != gt) {
        ++state.num_transfer;
        if (!state.matched_gt[gt]) ++state.num_migrate;
    }
    state.gt_to_pred[gt] = pred;
    state.pred_to_gt[pred] = gt;
    state.matched_gt[gt] = true;
    state.matched_pred[pred] = true;
}

// The pairs of the assignment stage over the rows and columns left, solved
// before any state changes.
void assign_remaining(MatrixView similarity, double threshold, std::size_t frame_index, FrameWorkspace& work,
                      const InterruptCheck& interrupt) {
    metrics::ScoreMatrix& scores = work.scores;
    scores.reset(work.rows.size(), work.cols.size());
    for (std::size_t a = 0; a < work.rows.size(); ++a) {
        const std::span<const double> row = similarity.row(work.rows[a]);
        for (std::size_t b = 0; b < work.cols.size(); ++b) {
            const double value = row[work.cols[b]];
            if (qualifies(value, threshold)) scores.allow(a, b, value);
        }
    }
    if (auto refusal = scores.seal()) {
        const double value = similarity.at(work.rows[refusal->row], work.cols[refusal->col]);
        refusal->row = work.rows[refusal->row];
        refusal->col = work.cols[refusal->col];
        metrics::refuse_scores(assignment_name, frame_index, *refusal, value);
    }
    // When every qualifying cell left is alone in its row and column, every
    // optimum takes all of them and nothing else is recorded: the pairs are
    // those cells in row order.
    if (scores.sums_stay_finite() && scores.allowed_cells_isolated()) {
        work.pairs.status = lsa::Status::Ok;
        work.pairs.rows.clear();
        work.pairs.cols.clear();
        for (const metrics::ScoreMatrix::Allowed& cell : scores.allowed()) {
            work.pairs.rows.push_back(cell.row);
            work.pairs.cols.push_back(cell.col);
        }
        return;
    }
    work.pairs = lsa::solve(scores.values(), work.rows.size(), work.cols.size(), lsa::Direction::Maximise, interrupt);
    if (work.pairs.status == lsa::Status::Infeasible) {
        const metrics::ScoreRefusal largest = scores.largest_cell();
        metrics::refuse_overflow(assignment_name, frame_index, work.rows[largest.row], work.cols[largest.col],
                                 largest.score);
    }
    if (work.pairs.status != lsa::Status::Ok)
        throw_broken_invariant("the solver refused a sealed switch-events score matrix, whose every score is finite");
}

}  // namespace

void SwitchEventsAccumulator::fold(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                                   MatrixView similarity, double threshold, std::size_t frame_index,
                                   const InterruptCheck& interrupt) {
    if (gt.empty() || pred.empty()) return;
    FrameWorkspace& work = workspace;
    work.row_taken.assign(gt.size(), false);
    work.col_taken.assign(pred.size(), false);
    keep_continuing_pairs(*this, gt, pred, similarity, threshold, work);
    free_positions(work.row_taken, work.rows);
    free_positions(work.col_taken, work.cols);
    // The continuity stage only marks positions (the pairs it keeps are
    // already recorded as they are); the assignment stage decides whether it
    // can take the frame before it records anything.
    if (work.rows.empty() || work.cols.empty()) return;
    assign_remaining(similarity, threshold, frame_index, work, interrupt);
    for (std::size_t k = 0; k < work.pairs.rows.size(); ++k) {
        const std::size_t i = work.rows[work.pairs.rows[k]];
        const std::size_t j = work.cols[work.pairs.cols[k]];
        // Drops every cell the solver was forced onto.
        if (!qualifies(similarity.at(i, j), threshold)) continue;
        record_assignment(*this, gt[i], pred[j]);
    }
}

MotMetricsSwitchEvents compute_switch_events(const metrics::FrameSequence& frames, double threshold,
                                             const InterruptCheck& interrupt) {
    // No check up front: a qualifying cell that the continuity stage keeps
    // never reaches the assignment, whatever its score.
    SwitchEventsAccumulator state(frames.gt_count(), frames.pred_count());
    Matrix workspace;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        interrupt.poll();
        state.fold(frames.gt(t), frames.pred(t), frames.similarity(t, workspace), threshold, t, interrupt);
    }
    return state.events();
}

}  // namespace kelvane::motmetrics_switches

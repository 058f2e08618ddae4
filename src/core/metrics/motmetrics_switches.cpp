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
void keep_continuing_pairs(const SwitchEventsAccumulator& state, const clear::SimFrame& frame, double threshold,
                           FrameWorkspace& work) {
    const std::span<const Id> pred_ids = frame.pred_ids;
    for (std::size_t i = 0; i < frame.gt_ids.size(); ++i) {
        const auto remembered = state.gt_to_pred.find(frame.gt_ids[i]);
        if (remembered == state.gt_to_pred.end()) continue;
        const auto column = std::find(pred_ids.begin(), pred_ids.end(), remembered->second);
        if (column == pred_ids.end()) continue;
        const auto j = static_cast<std::size_t>(column - pred_ids.begin());
        if (work.col_taken[j]) continue;
        if (qualifies(frame.similarity.at(i, j), threshold)) {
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
void record_assignment(SwitchEventsAccumulator& state, Id gt, Id pred) {
    const auto previous_pred = state.gt_to_pred.find(gt);
    if (previous_pred != state.gt_to_pred.end() && previous_pred->second != pred && !state.matched_pred.contains(pred))
        ++state.num_ascend;
    const auto previous_gt = state.pred_to_gt.find(pred);
    if (previous_gt != state.pred_to_gt.end() && previous_gt->second != gt) {
        ++state.num_transfer;
        if (!state.matched_gt.contains(gt)) ++state.num_migrate;
    }
    state.gt_to_pred[gt] = pred;
    state.pred_to_gt[pred] = gt;
    state.matched_gt.insert(gt);
    state.matched_pred.insert(pred);
}

// The pairs of the assignment stage over the rows and columns left, solved
// before any state changes.
lsa::Solution assign_remaining(const clear::SimFrame& frame, double threshold, std::size_t frame_index,
                               FrameWorkspace& work, const InterruptCheck& interrupt) {
    metrics::ScoreMatrix& scores = work.scores;
    scores.reset(work.rows.size(), work.cols.size());
    for (std::size_t a = 0; a < work.rows.size(); ++a) {
        const std::span<const double> row = frame.similarity.row(work.rows[a]);
        for (std::size_t b = 0; b < work.cols.size(); ++b) {
            const double similarity = row[work.cols[b]];
            if (qualifies(similarity, threshold)) scores.allow(a, b, similarity);
        }
    }
    if (auto refusal = scores.seal()) {
        const double similarity = frame.similarity.at(work.rows[refusal->row], work.cols[refusal->col]);
        refusal->row = work.rows[refusal->row];
        refusal->col = work.cols[refusal->col];
        metrics::refuse_scores(assignment_name, frame_index, *refusal, similarity);
    }
    lsa::Solution solution =
        lsa::solve(scores.values(), work.rows.size(), work.cols.size(), lsa::Direction::Maximise, interrupt);
    if (solution.status == lsa::Status::Infeasible) {
        const metrics::ScoreRefusal largest = scores.largest_cell();
        metrics::refuse_overflow(assignment_name, frame_index, work.rows[largest.row], work.cols[largest.col],
                                 largest.score);
    }
    if (solution.status != lsa::Status::Ok)
        throw_broken_invariant("the solver refused a sealed switch-events score matrix, whose every score is finite");
    return solution;
}

}  // namespace

void SwitchEventsAccumulator::fold(const clear::SimFrame& frame, double threshold, std::size_t frame_index,
                                   const InterruptCheck& interrupt) {
    if (frame.gt_ids.empty() || frame.pred_ids.empty()) return;
    FrameWorkspace& work = workspace;
    work.row_taken.assign(frame.gt_ids.size(), false);
    work.col_taken.assign(frame.pred_ids.size(), false);
    if (!gt_to_pred.empty()) keep_continuing_pairs(*this, frame, threshold, work);
    free_positions(work.row_taken, work.rows);
    free_positions(work.col_taken, work.cols);
    // The continuity stage only marks positions (the pairs it keeps are
    // already recorded as they are); the assignment stage decides whether it
    // can take the frame before it records anything.
    if (work.rows.empty() || work.cols.empty()) return;
    const lsa::Solution solution = assign_remaining(frame, threshold, frame_index, work, interrupt);
    for (std::size_t k = 0; k < solution.rows.size(); ++k) {
        const std::size_t i = work.rows[solution.rows[k]];
        const std::size_t j = work.cols[solution.cols[k]];
        // Drops every cell the solver was forced onto.
        if (!qualifies(frame.similarity.at(i, j), threshold)) continue;
        record_assignment(*this, frame.gt_ids[i], frame.pred_ids[j]);
    }
}

MotMetricsSwitchEvents compute_switch_events(std::span<const clear::SimFrame> frames, double threshold,
                                             const InterruptCheck& interrupt) {
    // No check up front: a qualifying cell that the continuity stage keeps
    // never reaches the assignment, whatever its score.
    SwitchEventsAccumulator state;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        interrupt.poll();
        state.fold(frames[t], threshold, t, interrupt);
    }
    return state.events();
}

}  // namespace kelvane::motmetrics_switches

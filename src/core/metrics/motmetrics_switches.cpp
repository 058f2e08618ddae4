#include "core/metrics/motmetrics_switches.hpp"

#include <algorithm>
#include <vector>

#include "core/common/lsa.hpp"

namespace kelvane::motmetrics_switches {
namespace {

// The score of a cell below the threshold: the maximising solver avoids it
// whenever it can, and a pair it was forced onto is dropped afterwards.
constexpr double forbidden_score = -1e18;

// Positions of one frame that a stage has already paired.
struct TakenFlags {
    std::vector<bool> rows;
    std::vector<bool> cols;

    TakenFlags(std::size_t row_count, std::size_t col_count) : rows(row_count, false), cols(col_count, false) {}

    static std::vector<std::size_t> free_positions(const std::vector<bool>& taken) {
        std::vector<std::size_t> positions;
        for (std::size_t k = 0; k < taken.size(); ++k) {
            if (!taken[k]) positions.push_back(k);
        }
        return positions;
    }
};

// Only the lowest column holding the remembered id is tried: when a
// duplicate of that id occupies a later column, it is not a second chance.
void keep_continuing_pairs(const SwitchEventsAccumulator& state, const clear::SimFrame& frame, double threshold,
                           TakenFlags& taken) {
    const std::span<const Id> pred_ids = frame.pred_ids;
    for (std::size_t i = 0; i < frame.gt_ids.size(); ++i) {
        const auto remembered = state.gt_to_pred.find(frame.gt_ids[i]);
        if (remembered == state.gt_to_pred.end()) continue;
        const auto column = std::find(pred_ids.begin(), pred_ids.end(), remembered->second);
        if (column == pred_ids.end()) continue;
        const auto j = static_cast<std::size_t>(column - pred_ids.begin());
        if (taken.cols[j]) continue;
        if (frame.similarity.at(i, j) >= threshold) {
            taken.rows[i] = true;
            taken.cols[j] = true;
        }
    }
}

struct Remaining {
    std::vector<std::size_t> rows;
    std::vector<std::size_t> cols;
};

std::vector<double> score_matrix(const clear::SimFrame& frame, const Remaining& remaining, double threshold) {
    std::vector<double> scores(remaining.rows.size() * remaining.cols.size(), forbidden_score);
    for (std::size_t a = 0; a < remaining.rows.size(); ++a) {
        for (std::size_t b = 0; b < remaining.cols.size(); ++b) {
            const double similarity = frame.similarity.at(remaining.rows[a], remaining.cols[b]);
            // An ordered comparison: a NaN similarity never enters.
            if (similarity >= threshold) scores[a * remaining.cols.size() + b] = similarity;
        }
    }
    return scores;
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

void assign_remaining(SwitchEventsAccumulator& state, const clear::SimFrame& frame, double threshold,
                      const Remaining& remaining) {
    const std::vector<double> scores = score_matrix(frame, remaining, threshold);
    const lsa::Solution solution =
        lsa::solve(scores, remaining.rows.size(), remaining.cols.size(), lsa::Direction::Maximise);
    if (solution.status != lsa::Status::Ok)
        throw UnsolvableFrame{0, solution.status == lsa::Status::InvalidInput};
    for (std::size_t k = 0; k < solution.rows.size(); ++k) {
        const std::size_t i = remaining.rows[solution.rows[k]];
        const std::size_t j = remaining.cols[solution.cols[k]];
        // Drops every cell the solver was forced onto, and every NaN.
        if (!(frame.similarity.at(i, j) >= threshold)) continue;
        record_assignment(state, frame.gt_ids[i], frame.pred_ids[j]);
    }
}

}  // namespace

void SwitchEventsAccumulator::fold(const clear::SimFrame& frame, double threshold) {
    if (frame.gt_ids.empty() || frame.pred_ids.empty()) return;
    TakenFlags taken(frame.gt_ids.size(), frame.pred_ids.size());
    if (!gt_to_pred.empty()) keep_continuing_pairs(*this, frame, threshold, taken);
    const Remaining remaining{TakenFlags::free_positions(taken.rows), TakenFlags::free_positions(taken.cols)};
    if (remaining.rows.empty() || remaining.cols.empty()) return;
    assign_remaining(*this, frame, threshold, remaining);
}

MotMetricsSwitchEvents compute_switch_events(std::span<const clear::SimFrame> frames, double threshold) {
    SwitchEventsAccumulator state;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        try {
            state.fold(frames[t], threshold);
        } catch (UnsolvableFrame& failure) {
            failure.frame = t;
            throw;
        }
    }
    return state.events();
}

}  // namespace kelvane::motmetrics_switches

#pragma once
// The switch subtypes of py-motmetrics, seen from the predicted ids
// (hypotheses): transfers, ascends and migrations. The frames are paired by
// a matcher of their own, independent of CLEAR's: every ground-truth object
// first keeps its last predicted id where that id is present and still
// scores at or above the threshold, then one optimal assignment pairs what
// is left.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/interrupt.hpp"
#include "core/common/lsa.hpp"
#include "core/metrics/dense_ids.hpp"
#include "core/metrics/frame_sequence.hpp"
#include "core/metrics/score_matrix.hpp"

namespace kelvane::motmetrics_switches {

using clear::Id;

struct MotMetricsSwitchEvents {
    std::uint64_t num_transfer = 0;
    std::uint64_t num_ascend = 0;
    std::uint64_t num_migrate = 0;
};

// Positions of one frame: those a stage has already paired, and the rows
// and columns left for the assignment stage. Reused from frame to frame.
struct FrameWorkspace {
    std::vector<bool> row_taken;
    std::vector<bool> col_taken;
    std::vector<std::size_t> rows;  // left for the assignment, in frame order
    std::vector<std::size_t> cols;
    metrics::ScoreMatrix scores;
    lsa::Solution pairs;
};

// State of one call, by dense index. Entries are only added or overwritten:
// a pairing survives any number of frames in which its ids are absent.
struct SwitchEventsAccumulator {
    static constexpr metrics::Index none = metrics::PairSlots::none;

    // The prediction each ground-truth id was last paired with, in either stage.
    std::vector<metrics::Index> gt_to_pred;
    // The ground-truth id each prediction was last paired with by the
    // assignment stage; the continuity stage never writes it.
    std::vector<metrics::Index> pred_to_gt;
    std::vector<bool> matched_gt;    // every ground-truth id ever paired
    std::vector<bool> matched_pred;  // every prediction ever paired
    std::uint64_t num_transfer = 0;
    std::uint64_t num_ascend = 0;
    std::uint64_t num_migrate = 0;
    FrameWorkspace workspace;

    SwitchEventsAccumulator(std::size_t gt_count, std::size_t pred_count)
        : gt_to_pred(gt_count, none), pred_to_gt(pred_count, none), matched_gt(gt_count), matched_pred(pred_count) {}

    // Folds in frame number `frame_index` (named in an error). Throws
    // kelvane::Error (InvalidValue) when the assignment cannot take the
    // frame's scores, before the frame changes any state.
    void fold(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred, MatrixView similarity,
              double threshold, std::size_t frame_index, const InterruptCheck& interrupt = {});

    [[nodiscard]] MotMetricsSwitchEvents events() const noexcept { return {num_transfer, num_ascend, num_migrate}; }
};

// Every frame in order into a fresh accumulator. Throws kelvane::Error
// (InvalidValue) for scores the assignment stage cannot take.
[[nodiscard]] MotMetricsSwitchEvents compute_switch_events(const metrics::FrameSequence& frames, double threshold,
                                                           const InterruptCheck& interrupt = {});

}  // namespace kelvane::motmetrics_switches

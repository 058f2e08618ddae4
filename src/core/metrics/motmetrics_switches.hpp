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
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/common/interrupt.hpp"
#include "core/metrics/frames.hpp"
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
};

// State of one call. Entries are only added or overwritten: a pairing
// survives any number of frames in which its ids are absent.
struct SwitchEventsAccumulator {
    // The predicted id each ground-truth id was last paired with, in either stage.
    std::unordered_map<Id, Id, clear::IdHash> gt_to_pred;
    // The ground-truth id each predicted id was last paired with by the
    // assignment stage; the continuity stage never writes it.
    std::unordered_map<Id, Id, clear::IdHash> pred_to_gt;
    std::unordered_set<Id, clear::IdHash> matched_gt;    // every ground-truth id ever paired
    std::unordered_set<Id, clear::IdHash> matched_pred;  // every predicted id ever paired
    std::uint64_t num_transfer = 0;
    std::uint64_t num_ascend = 0;
    std::uint64_t num_migrate = 0;
    FrameWorkspace workspace;

    // Folds in frame number `frame_index` (named in an error). Throws
    // kelvane::Error (InvalidValue) when the assignment cannot take the
    // frame's scores, before the frame changes any state.
    void fold(const clear::SimFrame& frame, double threshold, std::size_t frame_index,
              const InterruptCheck& interrupt = {});

    [[nodiscard]] MotMetricsSwitchEvents events() const noexcept { return {num_transfer, num_ascend, num_migrate}; }
};

// Every frame in order into a fresh accumulator. Throws kelvane::Error
// (InvalidValue) for scores the assignment stage cannot take.
[[nodiscard]] MotMetricsSwitchEvents compute_switch_events(std::span<const clear::SimFrame> frames, double threshold,
                                                           const InterruptCheck& interrupt = {});

}  // namespace kelvane::motmetrics_switches

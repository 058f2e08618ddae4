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

#include "core/metrics/frames.hpp"

namespace kelvane::motmetrics_switches {

using clear::Id;

struct MotMetricsSwitchEvents {
    std::uint64_t num_transfer = 0;
    std::uint64_t num_ascend = 0;
    std::uint64_t num_migrate = 0;
};

// The assignment solver refused a frame's score matrix: a similarity of
// +inf at or above the threshold (or -inf under a -inf threshold), or
// scores so large that the solver's sums overflow.
struct UnsolvableFrame {
    std::size_t frame = 0;
    bool non_finite = false;  // else the solver's arithmetic overflowed
};

// State of one call. Entries are only added or overwritten: a pairing
// survives any number of frames in which its ids are absent.
struct SwitchEventsAccumulator {
    // The predicted id each ground-truth id was last paired with, in either stage.
    std::unordered_map<Id, Id> gt_to_pred;
    // The ground-truth id each predicted id was last paired with by the
    // assignment stage; the continuity stage never writes it.
    std::unordered_map<Id, Id> pred_to_gt;
    std::unordered_set<Id> matched_gt;    // every ground-truth id ever paired
    std::unordered_set<Id> matched_pred;  // every predicted id ever paired
    std::uint64_t num_transfer = 0;
    std::uint64_t num_ascend = 0;
    std::uint64_t num_migrate = 0;

    // Folds in one frame. Throws UnsolvableFrame (with frame 0; the caller
    // knows the index) when the solver refuses the score matrix.
    void fold(const clear::SimFrame& frame, double threshold);

    [[nodiscard]] MotMetricsSwitchEvents events() const noexcept { return {num_transfer, num_ascend, num_migrate}; }
};

// Every frame in order into a fresh accumulator. Throws UnsolvableFrame.
[[nodiscard]] MotMetricsSwitchEvents compute_switch_events(std::span<const clear::SimFrame> frames, double threshold);

}  // namespace kelvane::motmetrics_switches

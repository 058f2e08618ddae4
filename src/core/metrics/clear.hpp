#pragma once
// CLEAR MOT: a per-frame, continuity-biased assignment of ground truth to
// predictions, folded into an accumulator one frame at a time; the scores
// are derived from the accumulated state on demand, without changing it.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/metrics/frames.hpp"
#include "core/common/matrix.hpp"

namespace kelvane::clear {

// The result of ClearAccumulator::compute, and also the accumulator's
// counter block (where only the frame, ground-truth and four event counts
// are ever written).
struct ClearMetrics {
    double mota = 0.0;
    double motp = 0.0;  // mean similarity of the accepted pairs
    std::uint64_t num_frames = 0;
    std::uint64_t num_gt = 0;
    std::uint64_t num_matches = 0;          // TP
    std::uint64_t num_false_positives = 0;  // FP
    std::uint64_t num_misses = 0;           // FN
    std::uint64_t num_switches = 0;         // IDSW
    std::uint64_t mt = 0;
    std::uint64_t pt = 0;
    std::uint64_t ml = 0;
    std::uint64_t frag = 0;
    double moda = 0.0;
    double smota = 0.0;
    double motal = 0.0;
    double clr_re = 0.0;
    double clr_pr = 0.0;
    std::vector<double> track_ratios;  // per ground-truth id, descending
    std::uint64_t frag_present_only = 0;
};

// The fragmentation state of one id, counted over the frames in which it is
// present: a gap opens only after its first accepted pair.
struct PresentFragState {
    bool tracked = false;  // the id has had an accepted pair
    bool gap = false;      // present but unmatched since its last accepted pair
};

// Per ground-truth id histories; every map is keyed by the ground-truth id.
struct TrackState {
    std::unordered_map<Id, Id> last_match;  // predicted id of the latest accepted pair; never cleared
    std::unordered_map<Id, std::uint32_t> gt_present;  // occurrences in frames with ground truth
    std::unordered_map<Id, std::uint32_t> gt_matched;  // accepted pairs
    std::unordered_map<Id, std::uint32_t> run_starts;  // matched runs started
    std::unordered_set<Id> prev_matched;               // matched in the last frame with both sides
    std::unordered_map<Id, PresentFragState> present_frag;
    double motp_sum = 0.0;
    std::uint64_t frag_present_only = 0;

    void record_presence(Id id, bool matched);
};

// A frame whose score matrix the assignment solver refused: a non-finite
// score (an infinite similarity that qualifies, or a biased score that
// overflowed) or an overflow of the solver's own arithmetic. Only
// precomputed similarities can cause it; box IoU values never do.
class UnsolvableFrame : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ClearAccumulator {
public:
    // Folds one frame in: `similarity` has gt_ids.size() rows of
    // pred_ids.size() scores. A cell may match when its score is at or above
    // `threshold` (so never when either is NaN). Throws UnsolvableFrame after
    // the frame's frame, ground-truth and presence counts were taken.
    void update(std::span<const Id> gt_ids, std::span<const Id> pred_ids, MatrixView similarity, double threshold);
    void update(const SimFrame& frame, double threshold) {
        update(frame.gt_ids, frame.pred_ids, frame.similarity, threshold);
    }
    // The box path: the frame's IoU matrix is the similarity.
    void update(const Frame& frame, double threshold);

    // The scores of everything folded in so far; the state is unchanged.
    [[nodiscard]] ClearMetrics compute() const;

    [[nodiscard]] std::uint64_t num_frames() const noexcept { return metrics_.num_frames; }

private:
    void assign(std::span<const Id> gt_ids, std::span<const Id> pred_ids, MatrixView similarity, double threshold);

    ClearMetrics metrics_;
    TrackState tracks_;
};

// A fresh accumulator over every frame in order, then its scores.
[[nodiscard]] ClearMetrics compute_clear_from_similarity(std::span<const SimFrame> frames, double threshold);
[[nodiscard]] ClearMetrics compute_clear(std::span<const Frame> frames, double threshold);

}  // namespace kelvane::clear

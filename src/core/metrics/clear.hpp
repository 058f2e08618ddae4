#pragma once
// CLEAR MOT: a per-frame, continuity-biased assignment of ground truth to
// predictions, folded into an accumulator one frame at a time; the scores
// are derived from the accumulated state on demand, without changing it.
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/interrupt.hpp"
#include "core/common/lsa.hpp"
#include "core/common/matrix.hpp"
#include "core/metrics/dense_ids.hpp"
#include "core/metrics/frame_sequence.hpp"
#include "core/metrics/frames.hpp"
#include "core/metrics/score_matrix.hpp"
#include "core/metrics/split_assignment.hpp"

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

// Everything CLEAR remembers of one ground-truth id (by dense index), so a
// frame looks each of its ids up once. An id's entry is used from its first
// occurrence in a frame with ground truth on, so `present` is then at least 1.
struct GtTrack {
    std::uint64_t present = 0;     // occurrences in frames with ground truth
    std::uint64_t matched = 0;     // accepted pairs
    std::uint64_t run_starts = 0;  // matched runs started
    bool has_last_match = false;
    metrics::Index last_match = 0;  // prediction of the latest accepted pair; never cleared
    // Assigning frames (frames with both sides) are numbered from 1: the
    // latest one in which the id was matched, and the one before that, which
    // answers "matched in the previous assigning frame" while the current
    // frame's pairs are being recorded.
    std::uint64_t matched_in = 0;
    std::uint64_t matched_before = 0;
    PresentFragState frag;
};

struct TrackState {
    std::vector<GtTrack> tracks;  // by dense ground-truth index
    std::uint64_t assigning_frames = 0;
    double motp_sum = 0.0;
    std::uint64_t frag_present_only = 0;

    void record_presence(GtTrack& track, bool matched);
    GtTrack& track(metrics::Index gt) {
        if (gt >= tracks.size()) tracks.resize(std::size_t{gt} + 1);
        return tracks[gt];
    }
};

// A pair the frame accepted: its position and similarity.
struct AcceptedPair {
    std::size_t row;
    std::size_t col;
    double similarity;
};

// The per-frame buffers, kept from frame to frame.
struct ClearWorkspace {
    metrics::ScoreMatrix scores;
    std::vector<double> allowed_similarity;  // parallel to the allowed cells
    Matrix dense;                            // a box frame's rows, when the solver needs them
    std::vector<metrics::Cell> cells;        // a dense frame's nonzero cells
    std::vector<metrics::Edge> edges;
    std::vector<std::size_t> chosen;
    metrics::SplitAssignment split;
    std::vector<AcceptedPair> accepted;
};

class ClearAccumulator {
public:
    // Folds one frame in: the ids as dense indices (equal ids, equal
    // indices), `similarity` with gt.size() rows of pred.size() scores. A cell
    // may match when its score is at or above `threshold` (so never when
    // either is NaN). When the assignment cannot take the frame's scores,
    // throws kelvane::Error (InvalidValue) naming the frame by its index (the
    // number of frames folded in before it); that error and whatever
    // `interrupt` throws leave the accumulator unchanged.
    void update(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                const metrics::FrameRows& similarity, double threshold, const InterruptCheck& interrupt = {});
    // The same over dense rows.
    void update(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred, MatrixView similarity,
                double threshold, const InterruptCheck& interrupt = {});

    // The scores of everything folded in so far; the state is unchanged.
    [[nodiscard]] ClearMetrics compute() const;

    [[nodiscard]] std::uint64_t num_frames() const noexcept { return metrics_.num_frames; }

private:
    // Chooses the frame's accepted pairs into the workspace, against the
    // state as it stands; changes nothing else.
    void choose_pairs(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                      const metrics::FrameRows& similarity, double threshold, const InterruptCheck& interrupt);
    void allow_qualifying_cells(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                                const metrics::FrameRows& similarity, double threshold);
    void record_pairs(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred);

    ClearMetrics metrics_;
    TrackState tracks_;
    ClearWorkspace work_;
};

// A fresh accumulator over every frame in order, then its scores. A frame
// with a qualifying cell that is not finite is refused before any frame is
// folded in.
[[nodiscard]] ClearMetrics compute_clear(const metrics::FrameSequence& frames, double threshold,
                                         const InterruptCheck& interrupt = {});

}  // namespace kelvane::clear

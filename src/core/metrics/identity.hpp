#pragma once
// Identity scores (IDF1, IDP, IDR and the counts IDTP, IDFP, IDFN): one
// global one-to-one pairing of whole ground-truth trajectories with whole
// predicted trajectories, the one that maximises the number of qualifying
// similarity cells between paired ids over all frames. Frames only add
// counts; the assignment is solved when the scores are read.
//
// The scores depend only on S, the largest total overlap of a pairing: the
// square assignment over ground-truth and predicted ids with one dummy per
// id costs sum(gt) + sum(pred) - 2 * (overlap of the real pairs taken), so
// its optimum leaves sum(gt) - S occurrences unmatched on the ground-truth
// side and sum(pred) - S on the predicted side. Every one of these numbers is
// a whole number well inside a double's exact range, so computing S directly
// gives exactly what that assignment's sums give.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/common/interrupt.hpp"
#include "core/common/matrix.hpp"
#include "core/metrics/dense_ids.hpp"
#include "core/metrics/frame_sequence.hpp"
#include "core/metrics/frames.hpp"

namespace kelvane::identity {

using Id = clear::Id;

// The result of IdentityAccumulator::compute.
struct IdentityMetrics {
    double idf1 = 0.0;
    double idp = 0.0;
    double idr = 0.0;
    std::uint64_t idtp = 0;
    std::uint64_t idfp = 0;
    std::uint64_t idfn = 0;
    std::uint64_t num_frames = 0;
    std::uint64_t num_gt = 0;    // ground-truth occurrences over all frames
    std::uint64_t num_pred = 0;  // predicted occurrences over all frames
};

// How often one pair of ids had a qualifying cell.
struct PairOverlap {
    metrics::Index gt;
    metrics::Index pred;
    std::uint64_t frames;
};

class IdentityAccumulator {
public:
    // Folds one frame in: the ids as dense indices, `similarity` with
    // gt.size() rows of pred.size() scores (not read when either side is
    // empty). A cell counts for its pair of ids when its score is at or above
    // `threshold`, so never when either is NaN. An id repeated within a frame
    // counts once per occurrence. A matrix of the wrong shape is a broken
    // invariant.
    void update(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred, MatrixView similarity,
                double threshold);
    // The same from a frame's cells; the dense rows are read only when a zero
    // cell can qualify (a threshold of zero or below).
    void update(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                const metrics::FrameRows& similarity, double threshold);

    // The scores of everything folded in so far; the state is unchanged.
    // The assignments poll `interrupt`.
    [[nodiscard]] IdentityMetrics compute(const InterruptCheck& interrupt = {}) const;

    [[nodiscard]] std::uint64_t num_frames() const noexcept { return num_frames_; }

private:
    void count_occurrences(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred);
    void count_overlap(metrics::Index gt, metrics::Index pred);

    Matrix dense_;  // a box frame's rows, when a zero cell can qualify
    std::vector<std::uint64_t> gt_frames_;    // occurrences per ground-truth dense index
    std::vector<std::uint64_t> pred_frames_;  // occurrences per predicted dense index
    metrics::PairSlots pair_slots_;           // (gt, pred) -> position in pairs_
    std::vector<PairOverlap> pairs_;          // the pairs that ever had a qualifying cell
    std::uint64_t num_frames_ = 0;
};

// A fresh accumulator over every frame in order, then its scores.
[[nodiscard]] IdentityMetrics compute_identity(const metrics::FrameSequence& frames, double threshold,
                                               const InterruptCheck& interrupt = {});

// The largest total overlap of a one-to-one pairing of the ids: the
// connected components of the overlapping pairs are independent, so each is
// solved on its own (a single pair needs no solver).
[[nodiscard]] std::uint64_t largest_total_overlap(std::span<const PairOverlap> pairs, std::size_t gt_count,
                                                  std::size_t pred_count, const InterruptCheck& interrupt = {});

}  // namespace kelvane::identity

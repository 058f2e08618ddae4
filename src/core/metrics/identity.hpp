#pragma once
// Identity scores (IDF1, IDP, IDR and the counts IDTP, IDFP, IDFN): one
// global one-to-one pairing of whole ground-truth trajectories with whole
// predicted trajectories, the one that maximises the number of qualifying
// similarity cells between paired ids over all frames. Frames only add
// counts; the single assignment is solved when the scores are read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/common/interrupt.hpp"
#include "core/common/matrix.hpp"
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

// Dense indices of one side's ids, 0, 1, 2, ... in order of first appearance.
using IdIndex = std::unordered_map<Id, std::uint64_t, clear::IdHash>;

// The dense index of `id`, created (with a count of 0 appended to `counts`)
// when the id is new. The caller then counts the occurrence.
std::uint64_t intern(IdIndex& index, std::vector<std::uint64_t>& counts, Id id);

// A (ground-truth dense index, predicted dense index) pair.
struct IdPair {
    std::uint64_t gt;
    std::uint64_t pred;
    bool operator==(const IdPair&) const = default;
};

struct IdPairHash {
    [[nodiscard]] std::size_t operator()(const IdPair& pair) const noexcept;
};

class IdentityAccumulator {
public:
    // Folds one frame in: `similarity` has gt_ids.size() rows of
    // pred_ids.size() scores (not read when either side is empty). A cell
    // counts for its pair of ids when its score is at or above `threshold`,
    // so never when either is NaN. An id repeated within a frame counts once
    // per occurrence. A matrix of the wrong shape is a broken invariant.
    void update(std::span<const Id> gt_ids, std::span<const Id> pred_ids, MatrixView similarity, double threshold);
    void update(const clear::SimFrame& frame, double threshold) {
        update(frame.gt_ids, frame.pred_ids, frame.similarity, threshold);
    }
    // The box path: the frame's IoU matrix is the similarity.
    void update(const clear::Frame& frame, double threshold);

    // The scores of everything folded in so far; the state is unchanged.
    // The one assignment polls `interrupt`.
    [[nodiscard]] IdentityMetrics compute(const InterruptCheck& interrupt = {}) const;

    [[nodiscard]] std::uint64_t num_frames() const noexcept { return num_frames_; }

private:
    std::vector<std::uint64_t> gt_frames_;    // occurrences per ground-truth dense index
    std::vector<std::uint64_t> pred_frames_;  // occurrences per predicted dense index
    IdIndex gt_index_;
    IdIndex pred_index_;
    std::unordered_map<IdPair, std::uint64_t, IdPairHash> pair_frames_;  // qualifying cells per pair
    std::uint64_t num_frames_ = 0;
};

// A fresh accumulator over every frame in order, then its scores.
[[nodiscard]] IdentityMetrics compute_identity_from_similarity(std::span<const clear::SimFrame> frames,
                                                               double threshold,
                                                               const InterruptCheck& interrupt = {});
[[nodiscard]] IdentityMetrics compute_identity(std::span<const clear::Frame> frames, double threshold,
                                               const InterruptCheck& interrupt = {});

}  // namespace kelvane::identity

#pragma once
// The streaming state of CLEAR MOT and Identity: one frame folded in per
// update, read at any point without being changed.
#include "core/boxes/boxes.hpp"
#include "core/common/interrupt.hpp"
#include "core/metrics/clear.hpp"
#include "core/metrics/dense_ids.hpp"
#include "core/metrics/identity.hpp"

namespace kelvane::accumulator {

class Accumulator {
public:
    Accumulator(double iou_threshold, boxes::BoxFormat box_format) noexcept
        : iou_threshold_(iou_threshold), box_format_(box_format) {}

    // Folds one frame into CLEAR, then Identity. All or nothing: the CLEAR
    // update decides whether it can take the frame (kelvane::Error, only for
    // non-finite or enormous precomputed scores) and runs its solve (which
    // polls `interrupt`) before it changes anything, and after that nothing
    // can fail, so a refused or interrupted frame leaves both states as they were.
    void update(std::span<const clear::Id> gt_ids, std::span<const clear::Id> pred_ids, MatrixView similarity,
                const InterruptCheck& interrupt = {});

    [[nodiscard]] clear::ClearMetrics compute_clear() const { return clear_.compute(); }
    [[nodiscard]] identity::IdentityMetrics compute_identity(const InterruptCheck& interrupt = {}) const {
        return identity_.compute(interrupt);
    }
    [[nodiscard]] std::uint64_t num_frames() const noexcept { return clear_.num_frames(); }
    [[nodiscard]] boxes::BoxFormat box_format() const noexcept { return box_format_; }

private:
    metrics::DenseIds gt_ids_;
    metrics::DenseIds pred_ids_;
    std::vector<metrics::Index> gt_;  // the frame's dense indices, reused
    std::vector<metrics::Index> pred_;
    clear::ClearAccumulator clear_;
    identity::IdentityAccumulator identity_;
    double iou_threshold_;
    boxes::BoxFormat box_format_;
};

}  // namespace kelvane::accumulator

#include "core/metrics/accumulator.hpp"

namespace kelvane::accumulator {

void Accumulator::update(std::span<const clear::Id> gt_ids, std::span<const clear::Id> pred_ids,
                         MatrixView similarity, const InterruptCheck& interrupt) {
    // A signal that arrived while the arguments were converted ends the call
    // here, before anything changes.
    interrupt.poll();
    const auto gt_first = static_cast<metrics::Index>(gt_ids_.size());
    const auto pred_first = static_cast<metrics::Index>(pred_ids_.size());
    gt_.clear();
    pred_.clear();
    try {
        gt_ids_.intern(gt_ids, gt_);
        pred_ids_.intern(pred_ids, pred_);
        clear_.update(gt_, pred_, similarity, iou_threshold_, interrupt);
    } catch (...) {
        gt_ids_.forget(gt_ids, gt_first);
        pred_ids_.forget(pred_ids, pred_first);
        throw;
    }
    identity_.update(gt_, pred_, similarity, iou_threshold_);
}

}  // namespace kelvane::accumulator

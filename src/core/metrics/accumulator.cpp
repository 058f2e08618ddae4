#include "core/metrics/accumulator.hpp"

namespace kelvane::accumulator {

void Accumulator::update(std::span<const clear::Id> gt_ids, std::span<const clear::Id> pred_ids,
                         MatrixView similarity, const InterruptCheck& interrupt) {
    // A signal that arrived while the arguments were converted ends the call
    // here, before anything changes.
    interrupt.poll();
    clear_.update(gt_ids, pred_ids, similarity, iou_threshold_, interrupt);
    identity_.update(gt_ids, pred_ids, similarity, iou_threshold_);
}

}  // namespace kelvane::accumulator

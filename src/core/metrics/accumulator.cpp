#include "core/metrics/accumulator.hpp"

#include <cmath>
#include <optional>

namespace kelvane::accumulator {
namespace {

// Scores the CLEAR assignment could refuse: non-finite ones, and ones so
// large that the solver's sums could overflow. Box IoU values never are.
constexpr double largest_safe_score = 1e300;

bool may_be_refused(MatrixView similarity) noexcept {
    for (const double value : similarity.values()) {
        if (!(std::fabs(value) < largest_safe_score)) return true;
    }
    return false;
}

}  // namespace

void Accumulator::update(std::span<const clear::Id> gt_ids, std::span<const clear::Id> pred_ids,
                         MatrixView similarity) {
    // The CLEAR update counts the frame before its assignment can fail; keep
    // a copy to roll back to, taken only for the rare frames that can fail.
    std::optional<clear::ClearAccumulator> before;
    if (!gt_ids.empty() && !pred_ids.empty() && may_be_refused(similarity)) before = clear_;
    try {
        clear_.update(gt_ids, pred_ids, similarity, iou_threshold_);
    } catch (const clear::UnsolvableFrame&) {
        if (before) clear_ = std::move(*before);
        throw;
    }
    identity_.update(gt_ids, pred_ids, similarity, iou_threshold_);
}

}  // namespace kelvane::accumulator

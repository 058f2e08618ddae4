#include "core/masks/mask_iou.hpp"

#include <algorithm>
#include <string>

#include "core/common/error.hpp"
#include "core/masks/mask_runs.hpp"

namespace kelvane::mask {
namespace {

// The pixels that are foreground in both masks: the overlaps of their
// foreground runs, taken in order like two sorted lists of intervals, over
// the stretch where both have foreground. Counting the pixels of either
// mask is not needed: the union is area(a) + area(b) - intersection.
std::uint64_t intersection(const MaskView& a, const MaskView& b, InterruptPacer& pacer) {
    ForegroundRuns first(a);
    ForegroundRuns second(b);
    const std::uint64_t first_end = a.footprint.end_pixel;
    const std::uint64_t second_end = b.footprint.end_pixel;
    std::uint64_t shared = 0;
    std::uint64_t steps = 0;
    while (!first.done() && !second.done() && first.start() < second_end && second.start() < first_end) {
        const std::uint64_t from = std::max(first.start(), second.start());
        const std::uint64_t to = std::min(first.end(), second.end());
        if (from < to) shared += to - from;
        if (first.end() < second.end()) {
            first.next();
        } else {
            second.next();
        }
        ++steps;
    }
    pacer.advance(steps + 1);
    return shared;
}

// A mask of one side of a pair, with its box.
struct Side {
    const MaskView& mask;
    const PixelBox& box;
};

double pair_iou(const Side& a, const Side& b, bool crowd, InterruptPacer& pacer) {
    require_same_size(a.mask, b.mask);
    // Masks without foreground, or whose foreground boxes are apart, share
    // no pixel: their intersection is 0 without a walk.
    const std::uint64_t area_a = a.mask.footprint.area;
    const std::uint64_t area_b = b.mask.footprint.area;
    if (area_a == 0 || area_b == 0 || a.box.disjoint(b.box)) return 0.0;
    const std::uint64_t shared = intersection(a.mask, b.mask, pacer);
    if (shared == 0) return 0.0;
    const std::uint64_t denominator = crowd ? area_a : area_a + area_b - shared;
    if (denominator == 0) return 0.0;
    return static_cast<double>(shared) / static_cast<double>(denominator);
}

// The box of every mask, kept or computed once for the whole matrix.
std::vector<PixelBox> boxes_of(std::span<const MaskView> masks) {
    std::vector<PixelBox> boxes;
    boxes.reserve(masks.size());
    // A mask without foreground is never walked: its box is not read.
    for (const MaskView& mask : masks) boxes.push_back(mask.foreground_box().value_or(PixelBox{}));
    return boxes;
}

}  // namespace

double iou(const MaskView& a, const MaskView& b, bool crowd) {
    const InterruptCheck none;
    InterruptPacer pacer(none);
    const PixelBox box_a = a.foreground_box().value_or(PixelBox{});
    const PixelBox box_b = b.foreground_box().value_or(PixelBox{});
    return pair_iou({a, box_a}, {b, box_b}, crowd, pacer);
}

Matrix iou_matrix(std::span<const MaskView> a, std::span<const MaskView> b, const std::optional<CrowdFlags>& is_crowd,
                  const InterruptCheck& interrupt) {
    if (is_crowd && is_crowd->size() != b.size())
        throw_invalid_value(std::string("is_crowd must have one entry per mask in the second set, got ")
                                .append(std::to_string(is_crowd->size()))
                                .append(" for ")
                                .append(std::to_string(b.size())));
    Matrix result(a.size(), b.size());
    if (a.empty() || b.empty()) return result;
    const std::vector<PixelBox> boxes_a = boxes_of(a);
    const std::vector<PixelBox> boxes_b = boxes_of(b);
    InterruptPacer pacer(interrupt);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::span<double> row = result.row(i);
        const Side first{a[i], boxes_a[i]};
        for (std::size_t j = 0; j < b.size(); ++j)
            row[j] = pair_iou(first, {b[j], boxes_b[j]}, is_crowd && (*is_crowd)[j], pacer);
        // Pairs skipped by their boxes count too: a huge sparse matrix
        // still polls.
        pacer.advance(b.size());
    }
    return result;
}

}  // namespace kelvane::mask

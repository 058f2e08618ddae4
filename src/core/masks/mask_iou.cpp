#include "core/masks/mask_iou.hpp"

#include <algorithm>
#include <string>

#include "core/common/error.hpp"
#include "core/masks/mask_runs.hpp"

namespace kelvane::mask {
namespace {

struct Overlap {
    std::uint64_t intersection = 0;
    std::uint64_t union_ = 0;
};

// One pass over both run lists together. Both cover h * w pixels, so they
// run out together, apart from zero-length runs at the end of one list,
// which are consumed without counting anything.
Overlap overlap(const Rle& a, const Rle& b, InterruptPacer& pacer) {
    RunCursor first(a.counts);
    RunCursor second(b.counts);
    Overlap sums;
    while (!(first.exhausted() && second.exhausted())) {
        const std::uint32_t step = std::min(first.remaining(), second.remaining());
        require_progress(first, second, step);
        if (first.foreground() || second.foreground()) sums.union_ += step;
        if (first.foreground() && second.foreground()) sums.intersection += step;
        first.advance(step);
        second.advance(step);
        pacer.advance(1);
    }
    return sums;
}

double pair_iou(const Rle& a, const Rle& b, bool crowd, InterruptPacer& pacer) {
    require_same_size(a, b);
    if (a.counts.empty() || b.counts.empty()) return 0.0;
    const Overlap sums = overlap(a, b, pacer);
    if (sums.intersection == 0) return 0.0;
    // The crowd area is only needed here, so it is summed only here.
    const std::uint64_t denominator = crowd ? a.area() : sums.union_;
    if (denominator == 0) return 0.0;
    return static_cast<double>(sums.intersection) / static_cast<double>(denominator);
}

}  // namespace

double iou(const Rle& a, const Rle& b, bool crowd) {
    const InterruptCheck none;
    InterruptPacer pacer(none);
    return pair_iou(a, b, crowd, pacer);
}

Matrix iou_matrix(std::span<const Rle> a, std::span<const Rle> b, const std::optional<CrowdFlags>& is_crowd,
                  const InterruptCheck& interrupt) {
    if (is_crowd && is_crowd->size() != b.size())
        throw_invalid_value(std::string("is_crowd must have one entry per mask in the second set, got ")
                                .append(std::to_string(is_crowd->size()))
                                .append(" for ")
                                .append(std::to_string(b.size())));
    Matrix result(a.size(), b.size());
    InterruptPacer pacer(interrupt);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j)
            result.row(i)[j] = pair_iou(a[i], b[j], is_crowd && (*is_crowd)[j], pacer);
    }
    return result;
}

}  // namespace kelvane::mask

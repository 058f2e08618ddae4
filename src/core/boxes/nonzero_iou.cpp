#include "core/boxes/nonzero_iou.hpp"

#include <cmath>
#include <limits>

#include "core/common/simd.hpp"

namespace kelvane::iou {
namespace {

[[nodiscard]] bool all_finite(std::span<const boxes::Box> set) noexcept {
    for (const boxes::Box& box : set) {
        const bool finite = std::isfinite(box[0]) && std::isfinite(box[1]) && std::isfinite(box[2]) &&
                            std::isfinite(box[3]) && std::isfinite(area(box));
        if (!finite) return false;
    }
    return true;
}

// A positive width and height: a box without them has area 0 and overlaps
// nothing with a positive extent, so its every entry is +0.0.
[[nodiscard]] bool has_extent(const boxes::Box& box) noexcept { return box[2] > box[0] && box[3] > box[1]; }

constexpr double infinity = std::numeric_limits<double>::infinity();

}  // namespace

bool NonzeroIou::set_columns(std::span<const boxes::Box> a, std::span<const boxes::Box> b) {
    if (b.size() > std::numeric_limits<std::uint32_t>::max() || !all_finite(a) || !all_finite(b)) return false;
    x1_.resize(b.size());
    y1_.resize(b.size());
    x2_.resize(b.size());
    y2_.resize(b.size());
    for (std::size_t j = 0; j < b.size(); ++j) {
        // A box without extent gets an empty interval that no comparison in
        // candidates() lets through.
        const bool usable = has_extent(b[j]);
        x1_[j] = usable ? b[j][0] : infinity;
        y1_[j] = usable ? b[j][1] : infinity;
        x2_[j] = usable ? b[j][2] : -infinity;
        y2_[j] = usable ? b[j][3] : -infinity;
    }
    return true;
}

std::span<const std::uint32_t> NonzeroIou::candidates(const boxes::Box& box) {
    hits_.clear();
    if (!has_extent(box)) return {};
    // With finite coordinates and both boxes of positive extent, the clamped
    // overlap min(x2) - max(x1) is positive exactly when each box's x2 lies
    // beyond the other's x1 (a difference of finite doubles is positive
    // exactly when the first is larger), and the same for y. Eight columns
    // are tested at once; most blocks have no overlap at all.
    using simd::broadcast;
    using simd::load2;
    using simd::mask_of;
    const simd::V2d left = broadcast(box[0]);
    const simd::V2d top = broadcast(box[1]);
    const simd::V2d right = broadcast(box[2]);
    const simd::V2d bottom = broadcast(box[3]);
    const auto overlaps = [&](std::size_t j) {
        return mask_of(right > load2(&x1_[j])) & mask_of(load2(&x2_[j]) > left) &
               mask_of(bottom > load2(&y1_[j])) & mask_of(load2(&y2_[j]) > top);
    };
    const std::size_t count = x1_.size();
    std::size_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const simd::V2u lanes[4] = {overlaps(j), overlaps(j + 2), overlaps(j + 4), overlaps(j + 6)};
        if (!simd::any(lanes[0] | lanes[1] | lanes[2] | lanes[3])) continue;
        for (std::size_t k = 0; k < 8; ++k) {
            if (lanes[k / 2][k % 2] != 0) hits_.push_back(static_cast<std::uint32_t>(j + k));
        }
    }
    for (; j < count; ++j) {
        const bool hit = (box[2] > x1_[j]) & (x2_[j] > box[0]) & (box[3] > y1_[j]) & (y2_[j] > box[1]);
        if (hit) hits_.push_back(static_cast<std::uint32_t>(j));
    }
    return hits_;
}

}  // namespace kelvane::iou

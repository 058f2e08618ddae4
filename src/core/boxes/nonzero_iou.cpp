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
// Columns tested together in candidates().
constexpr std::size_t block = 8;

}  // namespace

bool NonzeroIou::set_columns(std::span<const boxes::Box> a, std::span<const boxes::Box> b) {
    if (b.size() > std::numeric_limits<std::uint32_t>::max() || !all_finite(a) || !all_finite(b)) return false;
    // Whole blocks of columns: the padding, like a box without extent, is
    // an empty interval that no comparison in candidates() lets through.
    const std::size_t padded = (b.size() + block - 1) / block * block;
    x1_.assign(padded, infinity);
    y1_.assign(padded, infinity);
    x2_.assign(padded, -infinity);
    y2_.assign(padded, -infinity);
    for (std::size_t j = 0; j < b.size(); ++j) {
        if (!has_extent(b[j])) continue;
        x1_[j] = b[j][0];
        y1_[j] = b[j][1];
        x2_[j] = b[j][2];
        y2_[j] = b[j][3];
    }
    return true;
}

std::span<const std::uint32_t> NonzeroIou::candidates(const boxes::Box& box) {
    hits_.clear();
    if (!has_extent(box)) return {};
    // With finite coordinates and both boxes of positive extent, the clamped
    // overlap min(x2) - max(x1) is positive exactly when each box's x2 lies
    // beyond the other's x1 (a difference of finite doubles is positive
    // exactly when the first is larger), and the same for y. A block of
    // columns is tested at once; most blocks have no overlap at all.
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
    for (std::size_t j = 0; j < x1_.size(); j += block) {
        unsigned hits = simd::bits(overlaps(j)) | simd::bits(overlaps(j + 2)) << 2 |
                        simd::bits(overlaps(j + 4)) << 4 | simd::bits(overlaps(j + 6)) << 6;
        for (; hits != 0; hits &= hits - 1)
            hits_.push_back(static_cast<std::uint32_t>(j + static_cast<std::size_t>(__builtin_ctz(hits))));
    }
    return hits_;
}

}  // namespace kelvane::iou

#pragma once
// How the operations read masks: a view of valid runs where they lie, with
// their footprint, and the mask that a Mask object holds, measured once.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/masks/mask.hpp"
#include "core/masks/mask_footprint.hpp"

namespace kelvane::mask {

// A valid Rle read where it lies (the counts of a Mask object or of masks
// decoded for one call), with its footprint and, where the mask keeps one,
// its box.
struct MaskView {
    std::span<const std::uint32_t> counts;
    std::uint64_t h = 0;
    std::uint64_t w = 0;
    Footprint footprint;
    std::optional<PixelBox> box;

    // The view of `rle`, which must outlive it; its footprint is computed.
    [[nodiscard]] static MaskView of(const Rle& rle) noexcept;

    // The box of the foreground runs (none without foreground): the kept
    // box, or the box computed now.
    [[nodiscard]] std::optional<PixelBox> foreground_box() const noexcept {
        if (footprint.area == 0) return std::nullopt;
        return box ? box : mask::foreground_box(counts, h);
    }
};

// A mask with its footprint and box computed once, as a Mask object holds
// it (the box is meaningful when the mask has foreground).
class MeasuredMask {
public:
    explicit MeasuredMask(Rle rle) noexcept
        : rle_(std::move(rle)), footprint_(Footprint::of(rle_.counts)),
          box_(mask::foreground_box(rle_.counts, rle_.h).value_or(PixelBox{})) {}

    [[nodiscard]] const Rle& rle() const noexcept { return rle_; }
    [[nodiscard]] const Footprint& footprint() const noexcept { return footprint_; }
    [[nodiscard]] MaskView view() const noexcept { return {rle_.counts, rle_.h, rle_.w, footprint_, box_}; }

private:
    Rle rle_;
    Footprint footprint_;
    PixelBox box_;
};

// "mask size mismatch: (h, w) vs (h, w)" (InvalidValue) when the sizes differ.
void require_same_size(const MaskView& first, const MaskView& second);

}  // namespace kelvane::mask

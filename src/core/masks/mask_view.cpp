/*
 * Builds a view of an Rle with its footprint measured, and refuses two views whose height or width
 * differ.
 */
#include "core/masks/mask_view.hpp"

#include <string>

#include "core/common/error.hpp"

namespace kelvane::mask {

// The box is left empty, so each call to foreground_box computes it afresh from the counts.
MaskView MaskView::of(const Rle& rle) noexcept { return {rle.counts, rle.h, rle.w, Footprint::of(rle.counts), {}}; }

void require_same_size(const MaskView& first, const MaskView& second) {
    if (first.h != second.h || first.w != second.w)
        throw_invalid_value(std::string("mask size mismatch: ")
                                .append(size_text(first.h, first.w))
                                .append(" vs ")
                                .append(size_text(second.h, second.w)));
}

}  // namespace kelvane::mask

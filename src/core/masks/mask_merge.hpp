#pragma once
// Union or intersection of same-size run-length masks, as folding them from
// the left one walk over two run lists at a time gives it, computed in one
// pass over all of them (never expanded to pixels).
#include <span>

#include "core/common/interrupt.hpp"
#include "core/masks/mask_view.hpp"

namespace kelvane::mask {

// The empty list gives a (0, 0) mask without runs; one mask, or masks with
// no pixels, give a copy of the first mask's counts. Throws an InvalidValue
// Error naming the first mask whose size differs from the first one's. A
// merged run longer than 4294967295 pixels is written as 4294967295, 0,
// rest. Polls `interrupt` every few million steps.
[[nodiscard]] Rle merge(std::span<const MaskView> masks, bool intersect, const InterruptCheck& interrupt);

}  // namespace kelvane::mask

/*
 * Measures a finished run list in one pass, feeding each run in order to the incremental footprint
 * and box builders.
 */
#include "core/masks/mask_footprint.hpp"

namespace kelvane::mask {

Footprint Footprint::of(std::span<const std::uint32_t> counts) noexcept {
    FootprintBuilder builder;
    for (const std::uint32_t run : counts) builder.add(run);
    return builder.footprint();
}

// An empty list, or one with no foreground run, gives no box; h lets the builder turn run
// positions into rows and columns.
std::optional<PixelBox> foreground_box(std::span<const std::uint32_t> counts, std::uint64_t h) noexcept {
    BoxBuilder builder(h);
    for (const std::uint32_t run : counts) builder.add(run);
    return builder.box();
}

}  // namespace kelvane::mask

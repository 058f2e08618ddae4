/*
 * Checks that run lists cover exactly h * w pixels, sums foreground runs and formats sizes for
 * messages. Rle::create sums the runs and leaves the check to require_coverage.
 */
#include "core/masks/mask.hpp"

#include <algorithm>
#include <limits>

#include "core/common/error.hpp"

namespace kelvane::mask {

Rle Rle::create(std::uint64_t h, std::uint64_t w, std::vector<std::uint32_t> counts) {
    std::uint64_t covered = 0;
    // The runs are 32-bit, so they are summed in 64 bits because their total can exceed 32 bits.
    for (const std::uint32_t run : counts) covered += run;
    require_coverage(h, w, covered);
    return Rle{std::move(counts), h, w};
}

void require_coverage(std::uint64_t h, std::uint64_t w, std::uint64_t covered) {
    // The product is checked before it is formed: h = w = 2^32 gives h > max / w, so the call
    // throws instead of wrapping to 0.
    if (w != 0 && h > std::numeric_limits<std::uint64_t>::max() / w)
        throw_invalid_value(std::string("mask dimensions too large: ")
                                .append(std::to_string(h))
                                .append(" * ")
                                .append(std::to_string(w))
                                .append(" overflows"));
    const std::uint64_t pixels = h * w;
    if (covered != pixels)
        throw_invalid_value(std::string("RLE counts cover ")
                                .append(std::to_string(covered))
                                .append(" pixels, expected ")
                                .append(std::to_string(pixels))
                                .append(" (")
                                .append(std::to_string(h))
                                .append(" * ")
                                .append(std::to_string(w))
                                .append(")"));
}

std::uint64_t Rle::area() const noexcept { return foreground_pixels(counts); }

std::uint64_t foreground_pixels(std::span<const std::uint32_t> counts) noexcept {
    std::uint64_t area = 0;
    // Starting at index 1 and stepping by 2 takes only the foreground runs, and a list of zero or
    // one entries gives 0.
    for (std::size_t i = 1; i < counts.size(); i += 2) area += counts[i];
    return area;
}

std::string size_text(std::uint64_t h, std::uint64_t w) {
    return std::string("(").append(std::to_string(h)).append(", ").append(std::to_string(w)).append(")");
}

}  // namespace kelvane::mask

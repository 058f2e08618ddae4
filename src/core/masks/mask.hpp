#pragma once
// The run-length mask every mask operation works on, in the COCO and
// pycocotools convention: lengths of alternating background and foreground
// runs, background first, walked column by column over an h-by-w image (the
// pixel in row r and column c is position c * h + r).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::mask {

struct Rle {
    std::vector<std::uint32_t> counts;  // even index: background, odd: foreground
    std::uint64_t h = 0;                // rows
    std::uint64_t w = 0;                // columns

    // The only check of the invariant that every Rle satisfies: h * w fits
    // in 64 bits and the counts sum to it. Zero-length runs anywhere, and an
    // empty list when h * w is 0, are valid. Throws an InvalidValue Error.
    [[nodiscard]] static Rle create(std::uint64_t h, std::uint64_t w, std::vector<std::uint32_t> counts);

    // Decodes pycocotools' compressed counts text (see mask_coco.hpp), then
    // checks the result as `create` does. Throws an InvalidValue Error.
    [[nodiscard]] static Rle from_compressed(std::uint64_t h, std::uint64_t w, std::string_view text);

    // Foreground pixels: the sum of the runs at odd indices.
    [[nodiscard]] std::uint64_t area() const noexcept;
};

// The checks of Rle::create for counts that sum to `covered`: the product
// h * w fits in 64 bits, then `covered` equals it. Throws an InvalidValue
// Error.
void require_coverage(std::uint64_t h, std::uint64_t w, std::uint64_t covered);

// The sum of the runs at odd indices of any run list.
[[nodiscard]] std::uint64_t foreground_pixels(std::span<const std::uint32_t> counts) noexcept;

// "(h, w)", as size mismatches show a mask's size.
[[nodiscard]] std::string size_text(std::uint64_t h, std::uint64_t w);

}  // namespace kelvane::mask

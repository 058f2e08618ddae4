#pragma once
// pycocotools' compressed counts text: every run length as a group of
// characters '0'..'o', five data bits each, least significant first, bit
// 0x20 marking that the group goes on and bit 0x10 of a group's last
// character its sign. From the fourth run on a group holds the difference
// from the run two places before (the previous run of the same kind).
// The decoder is Rle::from_compressed (mask.hpp).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/masks/mask.hpp"
#include "core/masks/mask_footprint.hpp"

namespace kelvane::mask {

// The text of any run list (the empty text for none); always ASCII.
[[nodiscard]] std::string to_compressed(std::span<const std::uint32_t> counts);

// "RLE counts string decodes to an out-of-range run length ({value})".
[[noreturn]] void throw_out_of_range_run(std::uint64_t value);

// A group's value and the character after the group.
struct CompressedGroup {
    std::uint64_t value;
    const unsigned char* next;
};

// The group of characters at `cursor` (before `end`, the end of the text).
// Throws an InvalidValue Error for a malformed group.
[[nodiscard]] CompressedGroup compressed_group(const unsigned char* cursor, const unsigned char* end);

// The same, with the common group of one character without the
// continuation bit ('0' to 'O') taken here, where it inlines: its five bits
// sign-extended without a branch (negative differences are as common as
// positive ones).
[[nodiscard]] inline CompressedGroup compressed_run(const unsigned char* cursor, const unsigned char* end) {
    const std::uint64_t v = static_cast<std::uint64_t>(*cursor) - 48U;
    if (v < 0x20U) return {static_cast<std::uint64_t>(static_cast<std::int64_t>(v << 59) >> 59), cursor + 1};
    return compressed_group(cursor, end);
}

// Calls `visit(run)` for every run length of the text in order, as it is
// decoded, and returns their sum; the first malformed group or
// out-of-range value ends it with its InvalidValue Error.
template <class Visit>
std::uint64_t for_each_compressed_run(std::string_view text, Visit&& visit) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = cursor + text.size();
    // The last two runs: from the fourth run on, a group holds the
    // difference from the run two places before.
    std::uint64_t two_back = 0;
    std::uint64_t one_back = 0;
    std::uint64_t covered = 0;
    for (std::size_t index = 0; cursor != end; ++index) {
        const CompressedGroup group = compressed_run(cursor, end);
        cursor = group.next;
        std::uint64_t value = group.value;
        // Wraps at 64 bits: the difference was written in two's complement.
        if (index >= 3) value += two_back;
        if (value > 0xFFFFFFFFU) throw_out_of_range_run(value);
        visit(static_cast<std::uint32_t>(value));
        covered += value;
        two_back = one_back;
        one_back = value;
    }
    return covered;
}

// A mask decoded from its text, measured while it was decoded.
struct DecodedMask {
    Rle rle;
    Footprint footprint;
};

// Rle::from_compressed, with the footprint of the runs found in the same
// pass. Throws an InvalidValue Error.
[[nodiscard]] DecodedMask decode_compressed(std::uint64_t h, std::uint64_t w, std::string_view text);

// The box of the foreground of the mask the text describes (none without
// foreground), checked as Rle::from_compressed checks it, without keeping
// its runs.
[[nodiscard]] std::optional<PixelBox> compressed_foreground_box(std::uint64_t h, std::uint64_t w,
                                                                std::string_view text);

// The area of the mask the text describes, checked as Rle::from_compressed
// checks it, without keeping its runs.
[[nodiscard]] std::uint64_t compressed_area(std::uint64_t h, std::uint64_t w, std::string_view text);

}  // namespace kelvane::mask

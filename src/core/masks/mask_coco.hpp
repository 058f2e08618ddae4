#pragma once
// pycocotools' compressed counts text: every run length as a group of
// characters '0'..'o', five data bits each, least significant first, bit
// 0x20 marking that the group goes on and bit 0x10 of a group's last
// character its sign. From the fourth run on a group holds the difference
// from the run two places before (the previous run of the same kind).
// The decoder is Rle::from_compressed (mask.hpp).
#include <cstdint>
#include <span>
#include <string>

namespace kelvane::mask {

// The text of any run list (the empty text for none); always ASCII.
[[nodiscard]] std::string to_compressed(std::span<const std::uint32_t> counts);

}  // namespace kelvane::mask

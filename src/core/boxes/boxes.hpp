#pragma once
// Box records and the two 2D box conventions.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::boxes {

// x1, y1, x2, y2 once converted; no value is validated.
using Box = std::array<double, 4>;

enum class BoxFormat : std::uint8_t {
    Xyxy = 0,  // x1, y1, x2, y2 (the default everywhere)
    Xywh = 1,  // x, y, width, height
};

// Exact, case-sensitive text of a format; nothing is trimmed.
[[nodiscard]] std::optional<BoxFormat> box_format_from_text(std::string_view text) noexcept;

// (x, y, width, height) -> (x, y, x + width, y + height).
[[nodiscard]] constexpr Box xywh_to_xyxy(const Box& box) noexcept {
    return {box[0], box[1], box[0] + box[2], box[1] + box[3]};
}

[[nodiscard]] constexpr Box to_xyxy(const Box& box, BoxFormat format) noexcept {
    return format == BoxFormat::Xywh ? xywh_to_xyxy(box) : box;
}

}  // namespace kelvane::boxes

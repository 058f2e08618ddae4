/*
 * Maps the exact texts "xyxy" and "xywh" to a BoxFormat, and any other text to no value.
 */
#include "core/boxes/boxes.hpp"

namespace kelvane::boxes {

std::optional<BoxFormat> box_format_from_text(std::string_view text) noexcept {
    if (text == "xyxy") return BoxFormat::Xyxy;
    if (text == "xywh") return BoxFormat::Xywh;
    return std::nullopt;
}

}  // namespace kelvane::boxes

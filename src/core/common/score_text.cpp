#include "core/common/score_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace kelvane::text {

std::string four_decimals(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // to_chars rounds the exact value and ignores LC_NUMERIC, unlike printf.
    // The largest double has 309 integer digits, so 512 bytes always suffice.
    std::array<char, 512> buffer{};
    const double magnitude = std::fabs(value);
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::fixed, 4);
    std::string text = std::signbit(value) ? "-" : "";
    text.append(buffer.data(), error == std::errc() ? end : buffer.data());
    return text;
}

}  // namespace kelvane::text

// C entry points through which the tests drive kelvane::text on arbitrary
// inputs with ctypes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/quote.hpp"

namespace {

// Copies as much of `text` as fits and returns its full length, so a caller
// with too small a buffer can retry with the right size.
std::size_t copy_out(const std::string_view text, char* const out, const std::size_t capacity) {
    std::copy_n(text.data(), std::min(text.size(), capacity), out);
    return text.size();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::size_t kelvane_test_quoted(
    const char* const utf8, const std::size_t length, char* const out,
    const std::size_t capacity) {
    return copy_out(kelvane::text::quoted(std::string_view{utf8, length}), out, capacity);
}

// flags[i] = needs_escape(i) for every i below `count`: one call instead of
// a million for the whole-range checks.
__attribute__((visibility("default"))) void kelvane_test_needs_escape_flags(
    std::uint8_t* const flags, const std::size_t count) {
    for (std::size_t code_point = 0; code_point < count; ++code_point) {
        flags[code_point] = kelvane::text::needs_escape(static_cast<char32_t>(code_point)) ? 1 : 0;
    }
}

__attribute__((visibility("default"))) std::size_t kelvane_test_unicode_version(
    char* const out, const std::size_t capacity) {
    return copy_out(kelvane::text::unicode_version(), out, capacity);
}

}  // extern "C"

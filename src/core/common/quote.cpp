#include "core/common/quote.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kelvane::text {
namespace {

// Bounds are inclusive, and the binary search in needs_escape relies on the table being sorted by
// first.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "core/common/unicode_tables.inc"

// Bytes in the UTF-8 sequence that starts with `lead`. Continuation bytes
// never start a sequence in valid input; counting them as one byte keeps
// the walk moving forward whatever it is given.
[[nodiscard]] std::size_t sequence_length(const unsigned char lead) noexcept {
    // Below 0xC0 lie both ASCII and the continuation bytes 0x80 to 0xBF.
    if (lead < 0xC0) {
        return 1;
    }
    if (lead < 0xE0) {
        return 2;
    }
    return lead < 0xF0 ? 3 : 4;
}

[[nodiscard]] char32_t decode(const std::string_view sequence) noexcept {
    // Indexed by sequence length, the mask keeps only the lead byte's payload bits: for 0xC3 0xA9
    // it keeps 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
    static constexpr std::array<std::uint32_t, 5> lead_payload_mask{0x00, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t code_point =
        static_cast<unsigned char>(sequence.front()) & lead_payload_mask[sequence.size()];
    for (const char continuation : sequence.substr(1)) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(continuation) & 0x3Fu);
    }
    return static_cast<char32_t>(code_point);
}

void append_hex_escape(std::string& out, const char32_t code_point) {
    // Eight hex digits hold any 32-bit value, and to_chars writes them in lowercase without
    // leading zeros.
    std::array<char, 8> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(),
                                      static_cast<std::uint32_t>(code_point), 16);
    out += "\\u{";
    out.append(digits.data(), result.ptr);
    out += '}';
}

void append_quoted_character(std::string& out, const char32_t code_point,
                             const std::string_view sequence) {
    // Named escapes are tried first, so tab, CR, LF and NUL never reach the hex form even though
    // needs_escape holds for them.
    switch (code_point) {
        case U'"': out += "\\\""; return;
        case U'\\': out += "\\\\"; return;
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\0': out += "\\0"; return;
        default: break;
    }
    if (needs_escape(code_point)) {
        append_hex_escape(out, code_point);
    } else {
        // The original bytes are copied rather than re-encoded.
        out += sequence;
    }
}

}  // namespace

bool needs_escape(const char32_t code_point) noexcept {
    // Most texts are ASCII: answer those without searching the table.
    if (code_point < 0x80) {
        return code_point < 0x20 || code_point == 0x7F;
    }
    // The range just before the first one that starts above the code point is the only one that
    // can contain it.
    const auto after = std::ranges::upper_bound(escaped_code_point_ranges, code_point, {},
                                                &CodePointRange::first);
    return after != escaped_code_point_ranges.begin() && code_point <= std::prev(after)->last;
}

std::string_view unicode_version() noexcept { return escape_table_unicode_version; }

std::string quoted(const std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (std::size_t offset = 0; offset < utf8.size();) {
        const std::string_view sequence =
            utf8.substr(offset, sequence_length(static_cast<unsigned char>(utf8[offset])));
        append_quoted_character(out, decode(sequence), sequence);
        // substr clamps at the end of the text, so a sequence cut short there still moves the
        // offset to the end and stops the loop.
        offset += sequence.size();
    }
    out += '"';
    return out;
}

}  // namespace kelvane::text

/*
 * Encodes and decodes pycocotools' compressed counts text. Each run becomes one group of
 * characters that carry 5 data bits each, with a continuation flag and, in the last character, a
 * sign bit. From index 3 on, a run is stored as its difference from the run two places back.
 * compressed_group reads one group into 64 bits. The decoders pass each run from
 * for_each_compressed_run into a counts list, a footprint, an area sum or a box, and then check
 * coverage with require_coverage.
 */
#include "core/masks/mask_coco.hpp"

#include <limits>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/masks/mask.hpp"

namespace kelvane::mask {
namespace {

constexpr int first_code = 48;   // '0'
constexpr int last_code = 111;   // 'o'
constexpr unsigned data_bits = 0x1F;
constexpr unsigned sign_bit = 0x10;
constexpr unsigned continuation_bit = 0x20;
// Twelve characters carry 60 bits; a thirteenth has room for four more.
constexpr std::size_t full_characters = 12;
// The thirteenth character supplies only bits 60 to 63.
constexpr unsigned last_character_bits = 0x0F;

// The value a group stands for before the run two places back is added.
std::int64_t group_value(std::size_t index, std::span<const std::uint32_t> counts) {
    // For counts {5, 3, 4, 7}, index 3 gives 7 - 3 = 4, while indices 0 to 2 are stored as they
    // are.
    const auto run = static_cast<std::int64_t>(counts[index]);
    // A 64-bit difference: in 32 bits a shrinking run would wrap around.
    return index >= 3 ? run - static_cast<std::int64_t>(counts[index - 2]) : run;
}

void append_group(std::string& text, std::int64_t value) {
    // Writes 5 bits per character, least significant first, until only sign remains: 40 gives 8
    // with the continuation flag and then 1, while -1 gives 31 alone, its sign bit set and the
    // rest all ones.
    bool more = true;
    while (more) {
        auto character = static_cast<unsigned>(value & data_bits);
        value >>= 5;  // arithmetic: a negative value stays negative
        // A group ends once the remaining bits equal the sign of the character just written, so
        // the decoder's sign extension restores the value.
        more = (character & sign_bit) != 0 ? value != -1 : value != 0;
        if (more) character |= continuation_bit;
        text.push_back(static_cast<char>(character + first_code));
    }
}

std::string hex_byte(unsigned char byte) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text = "0x";
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
    return text;
}

[[noreturn]] void invalid_byte(unsigned char byte) {
    throw_invalid_value(std::string("invalid byte ").append(hex_byte(byte)).append(" in RLE counts string"));
}

}  // namespace

void throw_out_of_range_run(std::uint64_t value) {
    // The value is shown as signed, so a negative decoded run reads as negative.
    throw_invalid_value(std::string("RLE counts string decodes to an out-of-range run length (")
                            .append(std::to_string(static_cast<std::int64_t>(value)))
                            .append(")"));
}

CompressedGroup compressed_group(const unsigned char* cursor, const unsigned char* const end) {
    std::uint64_t value = 0;
    for (std::size_t k = 0;; ++k) {
        // This first byte is read without a check, so the caller must pass a cursor before end.
        const unsigned char byte = *cursor++;
        if (byte < first_code || byte > last_code) invalid_byte(byte);
        const unsigned v = static_cast<unsigned>(byte - first_code);
        if (k < full_characters) {
            value |= static_cast<std::uint64_t>(v & data_bits) << (5 * k);
        } else {
            value |= static_cast<std::uint64_t>(v & last_character_bits) << 60;
        }
        if ((v & continuation_bit) != 0) {
            if (cursor == end) throw_invalid_value("truncated RLE counts string");
            // A thirteenth character that asks for another would exceed 64 bits.
            if (k == full_characters) throw_invalid_value("RLE counts string has an oversized run-length group");
            continue;
        }
        const std::size_t characters = k + 1;
        if ((v & sign_bit) != 0) {
            if (characters > full_characters)
                throw_invalid_value("RLE counts string has an oversized signed run-length group");
            // Sign extension fills every bit above the characters read, so a single character
            // holding 0x1F becomes all ones, which is -1 as a signed value.
            value |= ~std::uint64_t{0} << (5 * characters);
        }
        return {value, cursor};
    }
}

std::string to_compressed(std::span<const std::uint32_t> counts) {
    std::string text;
    // Two characters per run are reserved up front, and longer groups still grow the string.
    text.reserve(counts.size() * 2);
    for (std::size_t i = 0; i < counts.size(); ++i) append_group(text, group_value(i, counts));
    return text;
}

namespace {

// Every run takes at least one character: the text's length bounds the
// number of runs, so the counts are written without growing.
template <class Measure>
Rle decode(std::uint64_t h, std::uint64_t w, std::string_view text, Measure&& measure) {
    std::vector<std::uint32_t> counts(text.size());
    std::size_t decoded = 0;
    const std::uint64_t covered = for_each_compressed_run(text, [&](std::uint32_t run) {
        counts[decoded++] = run;
        measure(run);
    });
    counts.resize(decoded);
    // Coverage is checked only after the whole text has been walked, so any error raised during
    // the walk comes first.
    require_coverage(h, w, covered);
    return Rle{std::move(counts), h, w};
}

}  // namespace

Rle Rle::from_compressed(std::uint64_t h, std::uint64_t w, std::string_view text) {
    return decode(h, w, text, [](std::uint32_t) {});
}

DecodedMask decode_compressed(std::uint64_t h, std::uint64_t w, std::string_view text) {
    FootprintBuilder footprint;
    Rle rle = decode(h, w, text, [&](std::uint32_t run) { footprint.add(run); });
    return {std::move(rle), footprint.footprint()};
}

std::uint64_t compressed_area(std::uint64_t h, std::uint64_t w, std::string_view text) {
    std::uint64_t area = 0;
    // Runs alternate starting with background, so the flag adds only the odd-position runs without
    // storing the list.
    bool foreground = false;
    const std::uint64_t covered = for_each_compressed_run(text, [&](std::uint32_t run) {
        if (foreground) area += run;
        foreground = !foreground;
    });
    require_coverage(h, w, covered);
    return area;
}

std::optional<PixelBox> compressed_foreground_box(std::uint64_t h, std::uint64_t w, std::string_view text) {
    // BoxBuilder is given h and each run in order, and the box is returned only after the coverage
    // check passes.
    BoxBuilder box(h);
    const std::uint64_t covered = for_each_compressed_run(text, [&](std::uint32_t run) { box.add(run); });
    require_coverage(h, w, covered);
    return box.box();
}

}  // namespace kelvane::mask

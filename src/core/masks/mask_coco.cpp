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
constexpr unsigned last_character_bits = 0x0F;

// The value a group stands for before the run two places back is added.
std::int64_t group_value(std::size_t index, std::span<const std::uint32_t> counts) {
    const auto run = static_cast<std::int64_t>(counts[index]);
    // A 64-bit difference: in 32 bits a shrinking run would wrap around.
    return index >= 3 ? run - static_cast<std::int64_t>(counts[index - 2]) : run;
}

void append_group(std::string& text, std::int64_t value) {
    bool more = true;
    while (more) {
        auto character = static_cast<unsigned>(value & data_bits);
        value >>= 5;  // arithmetic: a negative value stays negative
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

// Reads the counts group by group; the first malformed character or value
// ends the decoding with its error.
class Decoder {
public:
    explicit Decoder(std::string_view text) : text_(text) {}

    std::vector<std::uint32_t> counts() {
        std::vector<std::uint32_t> counts;
        while (position_ < text_.size()) counts.push_back(next_run(counts));
        return counts;
    }

private:
    std::uint32_t next_run(std::span<const std::uint32_t> decoded) {
        std::uint64_t value = read_group();
        // Wraps at 64 bits: the difference was written in two's complement.
        if (decoded.size() >= 3) value += decoded[decoded.size() - 2];
        if (value > std::numeric_limits<std::uint32_t>::max())
            throw_invalid_value(std::string("RLE counts string decodes to an out-of-range run length (")
                                    .append(std::to_string(static_cast<std::int64_t>(value)))
                                    .append(")"));
        return static_cast<std::uint32_t>(value);
    }

    std::uint64_t read_group() {
        std::uint64_t value = 0;
        for (std::size_t k = 0;; ++k) {
            const unsigned v = next_character();
            if (k < full_characters) {
                value |= static_cast<std::uint64_t>(v & data_bits) << (5 * k);
            } else {
                value |= static_cast<std::uint64_t>(v & last_character_bits) << 60;
            }
            if ((v & continuation_bit) != 0) {
                if (position_ == text_.size()) throw_invalid_value("truncated RLE counts string");
                if (k == full_characters) throw_invalid_value("RLE counts string has an oversized run-length group");
                continue;
            }
            const std::size_t characters = k + 1;
            if ((v & sign_bit) != 0) {
                if (characters > full_characters)
                    throw_invalid_value("RLE counts string has an oversized signed run-length group");
                value |= ~std::uint64_t{0} << (5 * characters);
            }
            return value;
        }
    }

    unsigned next_character() {
        const auto byte = static_cast<unsigned char>(text_[position_++]);
        if (byte < first_code || byte > last_code)
            throw_invalid_value(std::string("invalid byte ").append(hex_byte(byte)).append(" in RLE counts string"));
        return static_cast<unsigned>(byte - first_code);
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

std::string to_compressed(std::span<const std::uint32_t> counts) {
    std::string text;
    text.reserve(counts.size() * 2);
    for (std::size_t i = 0; i < counts.size(); ++i) append_group(text, group_value(i, counts));
    return text;
}

Rle Rle::from_compressed(std::uint64_t h, std::uint64_t w, std::string_view text) {
    return create(h, w, Decoder(text).counts());
}

}  // namespace kelvane::mask

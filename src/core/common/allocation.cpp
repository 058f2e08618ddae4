/*
 * Multiplies the factors exactly in base-10^9 limbs to get the decimal byte count of a failed
 * request, then throws an OutOfMemory Error whose message names that count and what it was for.
 */
#include "core/common/allocation.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.hpp"

namespace kelvane {

std::string byte_count_text(std::initializer_list<std::size_t> factors) {
    // Little-endian limbs of nine decimal digits; a limb times a 64-bit
    // factor plus the carry fits in 128 bits.
    __extension__ using Wide = unsigned __int128;
    constexpr std::uint32_t base = 1'000'000'000;
    // Starts at 1, the empty product, so an empty list of factors gives "1".
    std::vector<std::uint32_t> limbs{1};
    for (const std::size_t factor : factors) {
        Wide carry = 0;
        for (std::uint32_t& limb : limbs) {
            const Wide product = static_cast<Wide>(limb) * factor + carry;
            limb = static_cast<std::uint32_t>(product % base);
            carry = product / base;
        }
        // A 64-bit factor can leave a carry spanning several limbs, so it is split off into new
        // high limbs.
        for (; carry != 0; carry /= base) limbs.push_back(static_cast<std::uint32_t>(carry % base));
        // A zero factor leaves only zero limbs; collapsing them to one prints "0" rather than a
        // run of zeros.
        if (factor == 0) limbs.assign(1, 0);
    }
    std::string text = std::to_string(limbs.back());
    // Lower limbs are zero-padded to nine digits: limbs {5, 2} give "2000000005".
    for (auto limb = limbs.rbegin() + 1; limb != limbs.rend(); ++limb) {
        const std::string digits = std::to_string(*limb);
        text.append(9 - digits.size(), '0').append(digits);
    }
    return text;
}

void throw_allocation_failure(std::initializer_list<std::size_t> factors, std::string_view what,
                              std::source_location where) {
    throw Error(ErrorKind::OutOfMemory,
                "could not allocate " + byte_count_text(factors) + " bytes for " + std::string(what), where);
}

}  // namespace kelvane

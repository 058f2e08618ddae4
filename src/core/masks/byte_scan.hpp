#pragma once
// Reading a mask's bytes many at a time: where the next run of a column
// ends, and which of 64 neighbouring bytes are foreground. With SSE2 (every
// x86-64 processor) sixteen bytes are tested at once; elsewhere byte by
// byte, with the same results.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::mask {

// The index of the first of `size` contiguous bytes whose state differs
// from `foreground` (a zero byte in a foreground run, a non-zero byte in a
// background run), or `size` when the run goes on to the end.
inline std::size_t find_run_end(const unsigned char* data, std::size_t size, bool foreground) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // The zero-byte mask of sixteen bytes that go on with the run.
    const unsigned same = foreground ? 0x0000U : 0xFFFFU;
    const auto zeros_of = [&](const __m128i bytes) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
    };
    const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
    // Long runs: 64 bytes at a time, whose bytes all go on with the run when
    // their smallest is not zero (foreground) or their union is (background).
    for (; i + 64 <= size; i += 64) {
        const __m128i a = load(i);
        const __m128i b = load(i + 16);
        const __m128i c = load(i + 32);
        const __m128i d = load(i + 48);
        const __m128i all = foreground ? _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d))
                                       : _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (zeros_of(all) != same) break;
    }
    for (; i + 16 <= size; i += 16) {
        const unsigned changed = zeros_of(load(i)) ^ same;
        if (changed != 0) return i + static_cast<std::size_t>(std::countr_zero(changed));
    }
#endif
    for (; i < size; ++i) {
        if ((data[i] != 0) != foreground) return i;
    }
    return size;
}

// Bit j set where byte j of `count` (at most 64) contiguous bytes is not zero.
inline std::uint64_t foreground_bits(const unsigned char* data, std::size_t count) noexcept {
    std::uint64_t bits = 0;
    std::size_t j = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; j + 16 <= count; j += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + j));
        const auto zeros = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        bits |= (~zeros & 0xFFFFU) << j;
    }
#endif
    for (; j < count; ++j) bits |= static_cast<std::uint64_t>(data[j] != 0) << j;
    return bits;
}

}  // namespace kelvane::mask

#pragma once
// Two-lane double vectors (GCC/Clang vector extensions: one SSE2 or NEON
// register). Every operation is lane-wise IEEE arithmetic, so each lane
// rounds exactly as the scalar expression would: vector code here never
// changes a result, only how many are computed at once.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::simd {

using V2d = double __attribute__((vector_size(16)));
using V2u = std::uint64_t __attribute__((vector_size(16)));

inline V2d load2(const double* p) noexcept {
    V2d x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
inline V2u load2(const std::uint64_t* p) noexcept {
    V2u x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
inline void store2(double* p, V2d x) noexcept { std::memcpy(p, &x, sizeof x); }
inline void store2(std::uint64_t* p, V2u x) noexcept { std::memcpy(p, &x, sizeof x); }
inline V2d broadcast(double x) noexcept { return V2d{x, x}; }

// Lane-wise mask ? yes : no; a mask lane is all ones or all zeros (the
// result of a vector comparison).
inline V2d select2(V2u mask, V2d yes, V2d no) noexcept {
    return reinterpret_cast<V2d>((reinterpret_cast<V2u>(yes) & mask) | (reinterpret_cast<V2u>(no) & ~mask));
}
template <class Comparison>
inline V2u mask_of(Comparison comparison) noexcept {
    return reinterpret_cast<V2u>(comparison);
}

// A mask's lanes as bits: lane 0 the lowest.
inline unsigned bits(V2u mask) noexcept {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(mask)));
#else
    return static_cast<unsigned>((mask[0] & 1U) | ((mask[1] & 1U) << 1));
#endif
}

}  // namespace kelvane::simd

#pragma once
// IEEE 754 maxNum / minNum. std::max returns its first operand when a
// comparison with NaN fails, and glibc's fmax(-0.0, +0.0) may return -0.0;
// both would change IoU results (a NaN coordinate, a 0.0 that prints -0.0).

namespace kelvane::ieee {

[[nodiscard]] constexpr bool is_nan(double x) noexcept { return x != x; }

// Exactly one NaN operand gives the other operand, two give NaN, and -0
// counts as less than +0.
[[nodiscard]] constexpr double max_num(double a, double b) noexcept {
    if (is_nan(a)) return b;
    if (is_nan(b)) return a;
    if (a == b) return __builtin_signbit(a) ? b : a;
    return a > b ? a : b;
}

[[nodiscard]] constexpr double min_num(double a, double b) noexcept {
    if (is_nan(a)) return b;
    if (is_nan(b)) return a;
    if (a == b) return __builtin_signbit(a) ? a : b;
    return a < b ? a : b;
}

// maxNum(x, +0.0) written as one select, which vectorises: NaN, -0 and
// negative values all give +0.0. Exactly max_num(x, 0.0).
[[nodiscard]] constexpr double max_num_zero(double x) noexcept { return x > 0.0 ? x : 0.0; }

// minNum and maxNum up to the sign of a zero result: when the operands are
// +0 and -0 these may return either. Only for a result that is then reduced
// by a difference and max_num_zero, where that sign cannot show.
[[nodiscard]] constexpr double min_num_unsigned_zero(double a, double b) noexcept {
    // Non-short-circuit | keeps this one select, which vectorises.
    return ((a < b) | is_nan(b)) ? a : b;
}
[[nodiscard]] constexpr double max_num_unsigned_zero(double a, double b) noexcept {
    return ((a > b) | is_nan(b)) ? a : b;
}

}  // namespace kelvane::ieee

#pragma once
// Scores in reprs: fixed-point with four decimals.
#include <string>

namespace kelvane::text {

// "NaN", "inf", "-inf", or fixed-point with exactly four decimals, rounded
// from the exact binary value half-to-even, "-" whenever the sign bit is set
// (so -0.0 gives "-0.0000"). Independent of the process locale.
[[nodiscard]] std::string four_decimals(double value);

}  // namespace kelvane::text

#pragma once
// Matching two sets one to one from their IoU matrix: optimally (the
// assignment with the largest total IoU, then pairs below the threshold are
// dropped) or greedily (highest IoU first).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/interrupt.hpp"
#include "core/common/matrix.hpp"

namespace kelvane::assignment {

enum class MatchMethod : std::uint8_t {
    Hungarian = 0,  // optimal assignment (the default)
    Greedy = 1,     // highest IoU first
};

// Exact, case-sensitive text of a method; nothing is trimmed.
[[nodiscard]] std::optional<MatchMethod> match_method_from_text(std::string_view text) noexcept;

using IndexPair = std::pair<std::uint64_t, std::uint64_t>;

// Every index of either set appears once, in `matches` or in its unmatched
// list; `matches` ascends by the first index, `scores` runs parallel to it.
struct Matching {
    std::vector<IndexPair> matches;
    std::vector<double> scores;
    std::vector<std::uint64_t> unmatched_a;
    std::vector<std::uint64_t> unmatched_b;
};

// On the Hungarian path only, a matrix that the solver cannot take is the
// caller's input: Error(InvalidValue) "the IoU matrix holds {nan|inf|-inf} at
// row {i}, column {j}; ..." for the first NaN or infinite cell in row-major
// order, or "no feasible assignment: ..." when the solver's arithmetic
// overflowed (only scores of enormous magnitude). `interrupt` is polled by
// the solver; what it throws propagates.
[[nodiscard]] Matching match_boxes(const Matrix& iou, double threshold, MatchMethod method,
                                   const InterruptCheck& interrupt = {});

}  // namespace kelvane::assignment

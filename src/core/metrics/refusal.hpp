#pragma once
// The ValueError texts of frames whose scores an assignment cannot take.
// They name the frame, the cell and its values, so the caller can find the
// offending input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/metrics/frame_sequence.hpp"
#include "core/metrics/score_matrix.hpp"

namespace kelvane::metrics {

// The shortest text that reads back as `value`; "inf", "-inf" and "nan".
[[nodiscard]] std::string number_text(double value);

// "frame {frame}, row {row}, column {col}: "
[[nodiscard]] std::string cell_text(std::uint64_t frame, std::size_t row, std::size_t col);

// Throws the InvalidValue error of a score matrix that seal() refused.
// `assignment` names it ("CLEAR"); row and column are the frame's, and
// `similarity` is the input value behind the refused score.
[[noreturn]] void refuse_scores(std::string_view assignment, std::uint64_t frame, const ScoreRefusal& refusal,
                                double similarity);

// Throws the InvalidValue error of finite scores whose sums overflowed the
// solver; the cell named is the one with the largest |score|.
[[noreturn]] void refuse_overflow(std::string_view assignment, std::uint64_t frame, std::size_t row, std::size_t col,
                                  double score);

// Refuses, before any frame is folded in, the first frame with a qualifying
// cell (at or above `threshold`) that is not finite (+inf, or -inf under a
// threshold of -inf): no score matrix can hold it. Scores that overflow only
// once a bias is added are found by their frame's own update.
void check_qualifying_scores(const FrameSequence& frames, double threshold, std::string_view assignment);

}  // namespace kelvane::metrics

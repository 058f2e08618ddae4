/*
 * Builds and throws the InvalidValue errors for frames whose scores an assignment cannot take.
 * number_text and cell_text format the pieces, and refuse_scores and refuse_overflow join them
 * into one message and throw it. check_qualifying_scores scans every frame in order before any
 * assignment runs, and throws on the first qualifying cell whose value is not finite.
 */
#include "core/metrics/refusal.hpp"

#include <charconv>
#include <cmath>

#include "core/common/error.hpp"

namespace kelvane::metrics {

std::string number_text(double value) {
    if (std::isnan(value)) return "nan";  // whatever its sign, as Python writes it
    char buffer[64];
    // Without a precision argument, to_chars writes the shortest text that reads back as the
    // value, and "inf" or "-inf" for infinities. 64 chars is far above that length, so written.ptr
    // always marks the end.
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

std::string cell_text(std::uint64_t frame, std::size_t row, std::size_t col) {
    std::string text = "frame ";
    return text.append(std::to_string(frame))
        .append(", row ")
        .append(std::to_string(row))
        .append(", column ")
        .append(std::to_string(col))
        .append(": ");
}

void refuse_scores(std::string_view assignment, std::uint64_t frame, const ScoreRefusal& refusal, double similarity) {
    std::string message = cell_text(frame, refusal.row, refusal.col);
    message.append("the ").append(assignment);
    // Under NonFiniteScore the message quotes the cell's own score; otherwise it quotes the
    // largest |score| that made the forbidden score overflow.
    if (refusal.reason == ScoreRefusal::Reason::NonFiniteScore) {
        message.append(" assignment cannot take the score ").append(number_text(refusal.score));
    } else {
        message.append(" scores are too large for the assignment: no finite score lies far enough below the score ")
            .append(number_text(refusal.score));
    }
    message.append(" (similarity ").append(number_text(similarity)).append(")");
    throw_invalid_value(std::move(message));
}

void refuse_overflow(std::string_view assignment, std::uint64_t frame, std::size_t row, std::size_t col,
                     double score) {
    std::string message = cell_text(frame, row, col);
    message.append("the ")
        .append(assignment)
        .append(" scores are too large for the assignment solver's sums (score ")
        .append(number_text(score))
        .append(")");
    throw_invalid_value(std::move(message));
}

void check_qualifying_scores(const FrameSequence& frames, double threshold, std::string_view assignment) {
    std::vector<Cell> scratch;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        for (const Cell& cell : frames.cells(t, scratch)) {
            // NaN fails the >= test, so it is never refused here. With threshold 0.5, a +inf cell
            // is refused and a -inf cell is skipped, because it does not qualify.
            if (cell.value >= threshold && !std::isfinite(cell.value)) {
                // No score has been derived from the input yet, so the input value stands as both
                // the score and the similarity.
                refuse_scores(assignment, t, {ScoreRefusal::Reason::NonFiniteScore, cell.row, cell.col, cell.value},
                              cell.value);
            }
        }
    }
}

}  // namespace kelvane::metrics

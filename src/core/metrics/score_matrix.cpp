#include "core/metrics/score_matrix.hpp"

#include <cmath>

#include "core/common/matrix.hpp"

namespace kelvane::metrics {

void ScoreMatrix::reset(std::size_t rows, std::size_t cols) {
    const std::size_t cells = Matrix::checked_size(rows, cols);
    rows_ = rows;
    cols_ = cols;
    scores_.assign(cells, 0.0);
    allowed_.assign(cells, 0);
}

ScoreRefusal ScoreMatrix::largest_cell() const noexcept {
    ScoreRefusal largest{ScoreRefusal::Reason::ForbiddenNotFinite, 0, 0, 0.0};
    for (std::size_t k = 0; k < scores_.size(); ++k) {
        if (allowed_[k] != 0 && std::fabs(scores_[k]) > std::fabs(largest.score))
            largest = {largest.reason, k / cols_, k % cols_, scores_[k]};
    }
    return largest;
}

std::optional<ScoreRefusal> ScoreMatrix::seal() {
    double sum = 0.0;  // M, summed row by row in order
    for (std::size_t i = 0; i < rows_; ++i) {
        double row_largest = 0.0;
        for (std::size_t j = 0; j < cols_; ++j) {
            const std::size_t k = i * cols_ + j;
            if (allowed_[k] == 0) continue;
            const double magnitude = std::fabs(scores_[k]);
            if (!std::isfinite(magnitude)) return ScoreRefusal{ScoreRefusal::Reason::NonFiniteScore, i, j, scores_[k]};
            if (magnitude > row_largest) row_largest = magnitude;
        }
        sum += row_largest;
    }
    forbidden_ = -(2.0 * sum + 1.0);
    bool any_forbidden = false;
    for (std::size_t k = 0; k < scores_.size(); ++k) {
        if (allowed_[k] != 0) continue;
        scores_[k] = forbidden_;
        any_forbidden = true;
    }
    // Without a forbidden cell the forbidden score is never used.
    if (any_forbidden && !std::isfinite(forbidden_)) return largest_cell();
    return std::nullopt;
}

}  // namespace kelvane::metrics

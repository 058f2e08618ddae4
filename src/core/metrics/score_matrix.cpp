/*
 * Holds one frame's allowed cells between reset() and seal(), then writes the dense matrix on
 * demand. Call reset, then allow in row-major order, then seal, and only after a successful seal
 * call values. allowed_cells_isolated and largest_cell read the same allowed list.
 */
#include "core/metrics/score_matrix.hpp"

#include <cmath>

#include "core/common/matrix.hpp"

namespace kelvane::metrics {

void ScoreMatrix::reset(std::size_t rows, std::size_t cols) {
    // Only the size check of rows x cols matters here; its value is discarded.
    static_cast<void>(Matrix::checked_size(rows, cols));
    rows_ = rows;
    cols_ = cols;
    forbidden_ = 0.0;
    allowed_.clear();
}

ScoreRefusal ScoreMatrix::largest_cell() const noexcept {
    ScoreRefusal largest{ScoreRefusal::Reason::ForbiddenNotFinite, 0, 0, 0.0};
    for (const Allowed& cell : allowed_) {
        if (std::fabs(cell.score) > std::fabs(largest.score)) largest = {largest.reason, cell.row, cell.col, cell.score};
    }
    return largest;
}

std::optional<ScoreRefusal> ScoreMatrix::seal() {
    // M, summed row by row in order; a row without allowed cells adds +0.0,
    // which leaves the sum as it is.
    double sum = 0.0;
    double row_largest = 0.0;
    std::size_t row = 0;
    for (const Allowed& cell : allowed_) {
        // This relies on row-major order, which closes each row when a new one begins. For
        // (0,0,3), (0,1,-5), (2,0,4), row 0 adds 5 and row 2 adds 4, so M is 9 and the forbidden
        // score is -19.
        if (cell.row != row) {
            sum += row_largest;
            row_largest = 0.0;
            row = cell.row;
        }
        const double magnitude = std::fabs(cell.score);
        // fabs keeps NaN, so a NaN score is refused here too.
        if (!std::isfinite(magnitude)) return ScoreRefusal{ScoreRefusal::Reason::NonFiniteScore, cell.row, cell.col, cell.score};
        if (magnitude > row_largest) row_largest = magnitude;
    }
    sum += row_largest;
    forbidden_ = -(2.0 * sum + 1.0);
    // Without a forbidden cell the forbidden score is never used.
    const bool any_forbidden = allowed_.size() < rows_ * cols_;
    // M can be finite while 2M+1 overflows. The largest |score| then names the cell behind it.
    if (any_forbidden && !std::isfinite(forbidden_)) return largest_cell();
    return std::nullopt;
}

bool ScoreMatrix::allowed_cells_isolated() {
    row_count_.assign(rows_, 0);
    col_count_.assign(cols_, 0);
    for (const Allowed& cell : allowed_) {
        // The counts start from zero on each call, so a second allowed cell in a row or column
        // ends the test at once.
        if (++row_count_[cell.row] > 1 || ++col_count_[cell.col] > 1) return false;
    }
    return true;
}

std::span<const double> ScoreMatrix::values() {
    dense_.assign(rows_ * cols_, forbidden_);
    for (const Allowed& cell : allowed_) dense_[cell.row * cols_ + cell.col] = cell.score;
    return dense_;
}

}  // namespace kelvane::metrics

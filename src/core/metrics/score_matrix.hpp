#pragma once
// The maximised score matrix of CLEAR's and the switch events' per-frame
// assignment: allowed cells carry their score, every other cell is forbidden.
//
// A forbidden cell must lose against any allowed one however the rest of the
// assignment looks, yet must not swamp the allowed scores in the solver's
// sums (a fixed -1e18 does: near 1e18 doubles are 128 apart, so -1e18 + 0.9
// equals -1e18 + 0.6 and a frame forced onto a forbidden cell would pair its
// other objects by rounding noise). So the forbidden score is derived from
// the frame itself: with M the sum, over the rows in order, of each row's
// largest |score| among its allowed cells, every forbidden cell scores
// -(2 M + 1). The allowed part of any assignment's total lies within [-M, M],
// so an assignment with f forbidden cells beats every one with f + 1 by at
// least 1, while the allowed scores keep all of their precision.
//
// The matrix is a workspace: reset() reuses its buffers from frame to frame.
// It holds the allowed cells only, and writes the dense matrix out just for
// the frames that need the solver.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvane::metrics {

// Why a score matrix cannot be handed to the solver, and the cell that shows it.
struct ScoreRefusal {
    enum class Reason {
        NonFiniteScore,      // an allowed cell's score is infinite
        ForbiddenNotFinite,  // M overflowed while a cell is forbidden; the cell is the largest |score|
    };
    Reason reason;
    std::size_t row;
    std::size_t col;
    double score;
};

class ScoreMatrix {
public:
    // One allowed cell and its score.
    struct Allowed {
        std::size_t row;
        std::size_t col;
        double score;
    };

    // rows x cols cells, all forbidden.
    void reset(std::size_t rows, std::size_t cols);
    // Allowed cells must come in row-major order.
    void allow(std::size_t row, std::size_t col, double score) { allowed_.push_back({row, col, score}); }
    [[nodiscard]] std::span<const Allowed> allowed() const noexcept { return allowed_; }

    // Derives the forbidden score; the refusal when an allowed score is not
    // finite, or when the forbidden score is not finite and some cell needs
    // it (the matrix is then unusable).
    [[nodiscard]] std::optional<ScoreRefusal> seal();

    // Whether every allowed cell is alone in its row and in its column: then
    // every optimal assignment takes all of them (one forbidden cell fewer
    // beats any total), and the solver's choice among the forced forbidden
    // cells cannot matter to a caller that drops them.
    [[nodiscard]] bool allowed_cells_isolated();

    // Row-major rows() x cols() scores for the solver, after a successful seal().
    [[nodiscard]] std::span<const double> values();
    [[nodiscard]] std::size_t rows() const noexcept { return rows_; }
    [[nodiscard]] std::size_t cols() const noexcept { return cols_; }
    [[nodiscard]] double forbidden_score() const noexcept { return forbidden_; }
    // Whether the solver's sums over this matrix surely stay finite: only
    // then may a frame skip the solver (which would refuse an overflow).
    [[nodiscard]] bool sums_stay_finite() const noexcept { return forbidden_ > -largest_solver_safe_score; }
    // The allowed cell of the largest |score| (the first one of them), for
    // the report of scores that overflow the solver's sums.
    [[nodiscard]] ScoreRefusal largest_cell() const noexcept;

private:
    // Every score lies within [forbidden, -forbidden]; a path of the solver
    // adds a few such terms per row, far below overflow for any frame.
    static constexpr double largest_solver_safe_score = 1e290;

    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    double forbidden_ = 0.0;
    std::vector<Allowed> allowed_;
    std::vector<double> dense_;
    std::vector<std::uint32_t> row_count_;
    std::vector<std::uint32_t> col_count_;
};

}  // namespace kelvane::metrics

#pragma once
// The optimum of a frame's maximising assignment without the solver, where
// that is provably what the solver would return.
//
// The frame's "edges" are the cells that matter (CLEAR's qualifying cells,
// HOTA's cells of positive score); every other cell scores the same (CLEAR's
// forbidden score, HOTA's zero) and is never counted. Then an assignment's
// objective is a sum over the connected components of the edges, so any
// optimum of the whole frame restricted to a component is an optimum of that
// component. When each component has exactly one optimum, clear of every
// other edge set by a margin far above rounding, every optimum of the whole
// frame takes exactly those edges, whatever the solver's tie order among the
// other cells: the frame's result is the union of the components' optima.
// Components are solved by enumerating their matchings, so only small ones
// qualify; a frame with any larger or tied component goes to the solver.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvane::metrics {

struct Edge {
    std::size_t row;
    std::size_t col;
    double score;
};

enum class Objective {
    MostEdgesThenTotal,  // CLEAR: one forbidden cell fewer beats any total
    Total,               // HOTA: the other cells score zero
};

class SplitAssignment {
public:
    // The chosen edges (indices into `edges`, which come in row-major
    // order) in row order into `chosen`; false when the frame must be solved.
    // `scale` bounds the magnitude of the solver's sums over the frame (its
    // largest |score| times rows + cols): the margin a unique optimum needs
    // is a tiny share of it.
    [[nodiscard]] bool solve(std::span<const Edge> edges, std::size_t rows, std::size_t cols, Objective objective,
                             double scale, std::vector<std::size_t>& chosen);

private:
    struct Key {
        std::size_t edges = 0;
        double total = 0.0;
    };
    [[nodiscard]] std::size_t root(std::size_t node);
    [[nodiscard]] bool solve_component(std::span<const Edge> edges, std::span<const std::size_t> members,
                                       Objective objective, double margin, std::vector<std::size_t>& chosen);
    void enumerate(std::span<const Edge> edges, std::size_t row_position, Key key, Objective objective);
    [[nodiscard]] bool better(const Key& a, const Key& b, Objective objective) const noexcept;

    std::vector<std::size_t> parent_;
    std::vector<std::size_t> order_;      // edge indices grouped by component
    std::vector<std::size_t> start_;      // per root: where its edges begin in order_
    std::vector<std::size_t> next_;
    std::vector<std::size_t> rows_;       // one component's rows, ascending
    std::vector<std::size_t> row_edges_;  // its edges grouped by row (positions in `members`)
    std::vector<std::size_t> row_begin_;
    std::vector<std::size_t> members_;
    std::vector<bool> col_used_;
    std::vector<std::size_t> current_;  // the matching being enumerated
    std::vector<std::size_t> best_;
    Key best_key_;
    Key second_key_;
    std::size_t steps_left_ = 0;
    bool has_best_ = false;
    bool has_second_ = false;
};

}  // namespace kelvane::metrics

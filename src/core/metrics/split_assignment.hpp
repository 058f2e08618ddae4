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
//
// An edge alone in its row and its column is a component of its own and is
// decided on the spot. Under the plain total, the enumeration also skips
// every branch whose best possible total lies far below the best matching
// found so far (such matchings are clearly worse, so neither the optimum nor
// its clearness can depend on them); that keeps components of a dozen rows
// cheap when one matching stands out, as it does in tracking frames.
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
    // The edges that share a row or a column with another edge, grouped by
    // component (each group in row-major order) into order_, with each
    // group's end in group_end_.
    void group_linked_edges(std::span<const Edge> edges, std::size_t rows, std::size_t cols);
    // Decides a component of one edge; false when it is not clear.
    [[nodiscard]] bool take_isolated(std::span<const Edge> edges, std::size_t edge);
    [[nodiscard]] bool solve_component(std::span<const Edge> edges, std::span<const std::size_t> members);
    // Fills rows_, row_begin_, row_edges_ (best edge first) and bound_;
    // false when the component is over the size limits.
    [[nodiscard]] bool lay_out_component(std::span<const Edge> edges, std::span<const std::size_t> members);
    // Orders row_edges_[begin, end) by descending score (ties keep their order).
    void sort_by_score(std::span<const Edge> edges, std::size_t begin, std::size_t end);
    void enumerate(std::span<const Edge> edges, std::size_t row_position, Key key);
    void record(Key key);
    [[nodiscard]] bool better(const Key& a, const Key& b) const noexcept;
    // Whether `best` beats `second` by more than rounding could undo.
    [[nodiscard]] bool clearly_ahead(const Key& best, const Key& second) const noexcept;

    Objective objective_ = Objective::Total;
    double margin_ = 0.0;
    bool prune_ = false;  // skip branches that cannot come near the best (plain total only)
    std::vector<std::size_t> parent_;
    std::vector<std::uint32_t> col_degree_;
    std::vector<std::size_t> linked_;     // edges that share a row or a column
    std::vector<std::size_t> order_;      // linked_ grouped by component
    std::vector<std::size_t> start_;      // per root: where its edges begin in order_
    std::vector<std::size_t> group_end_;  // per component: where its edges end in order_
    std::vector<std::uint8_t> taken_;     // per edge: chosen
    std::vector<std::size_t> rows_;       // one component's rows, ascending
    std::vector<std::size_t> row_edges_;  // its edges grouped by row, best first (indices into `edges`)
    std::vector<std::size_t> row_begin_;
    std::vector<double> bound_;  // per row position: the most the rows from there on can add
    std::vector<std::uint8_t> col_used_;
    std::vector<std::size_t> current_;  // the matching being enumerated
    std::vector<std::size_t> best_;
    Key best_key_;
    Key second_key_;
    double prune_below_ = 0.0;  // a branch that cannot reach this total is clearly worse than the best
    std::size_t steps_left_ = 0;
    bool has_best_ = false;
    bool has_second_ = false;
};

}  // namespace kelvane::metrics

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
// decided on the spot. Under the plain total two cheaper proofs come first,
// for the whole frame and then for each component: when every row's best
// edge leads the row's other edges (and taking nothing) clearly, and no two
// rows' best edges share a column, those edges are the one clear optimum,
// since any other matching differs in some row and loses at least that
// row's lead; the same holds with rows and columns swapped. The enumeration
// then also skips every branch whose best possible total lies far below the
// best matching found so far (such matchings are clearly worse, so neither
// the optimum nor its clearness can depend on them); that keeps components
// of a dozen rows cheap when one matching stands out, as in tracking frames.
#include <cstddef>
#include <cstdint>
#include <limits>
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
    // order, their columns below `cols`) in row order into `chosen`; false
    // when the frame must be solved.
    // `scale` bounds the magnitude of the solver's sums over the frame (its
    // largest |score| times rows + cols): the margin a unique optimum needs
    // is a tiny share of it.
    [[nodiscard]] bool solve(std::span<const Edge> edges, std::size_t cols, Objective objective, double scale,
                             std::vector<std::size_t>& chosen);

private:
    struct Key {
        std::size_t edges = 0;
        double total = 0.0;
    };
    // A row's edges: consecutive in row-major order.
    struct Run {
        std::uint32_t begin;
        std::uint32_t end;
    };
    static constexpr std::uint32_t none = 0xFFFFFFFFu;
    // The best edge of a row or a column so far, and the best of the others
    // or of taking nothing (0).
    struct Leader {
        std::uint32_t edge = none;
        double score = -std::numeric_limits<double>::infinity();
        double runner_up = 0.0;
        void meet(std::uint32_t e, double s) noexcept;
    };

    // Under the plain total, the frame's rows' best edges when they are its
    // one clear optimum (see the head of the file): into `chosen`.
    [[nodiscard]] bool take_row_leaders(std::span<const Edge> edges, std::size_t cols,
                                        std::vector<std::size_t>& chosen);
    // The same with rows and columns swapped; also finds col_leaders_.
    [[nodiscard]] bool take_column_leaders(std::span<const Edge> edges, std::size_t cols,
                                           std::vector<std::size_t>& chosen);
    // Fills runs_ and joins the runs that share a column.
    void find_runs(std::span<const Edge> edges, std::size_t cols);
    [[nodiscard]] std::uint32_t root(std::uint32_t run);
    // Lists each component's runs, ascending, from head_ through next_.
    void link_components();
    // Decides the component whose first run is `first`; false when it is
    // over the size limits, over budget or tied.
    [[nodiscard]] bool solve_component(std::span<const Edge> edges, std::uint32_t first);
    [[nodiscard]] bool take_isolated(std::span<const Edge> edges, std::uint32_t run);
    // The leaders' test on one component (plain total only, after
    // take_column_leaders has found every column's leader).
    [[nodiscard]] bool take_component_leaders(std::span<const Edge> edges, std::uint32_t first);
    // Fills rows_, row_begin_, row_edges_ (best edge first) and bound_;
    // false when the component is over the size limits.
    [[nodiscard]] bool lay_out_component(std::span<const Edge> edges, std::uint32_t first);
    // Orders row_edges_[begin, end) by descending score (ties keep their order).
    void sort_by_score(std::span<const Edge> edges, std::size_t begin, std::size_t end);
    void enumerate(std::span<const Edge> edges, std::size_t row_position, Key key);
    void record(Key key);
    [[nodiscard]] bool better(const Key& a, const Key& b) const noexcept;
    // Whether a row's or a column's best edge beats its others (and taking
    // nothing) by more than rounding could undo.
    [[nodiscard]] bool leads_clearly(const Leader& leader) const noexcept;
    // Whether `best` beats `second` by more than rounding could undo.
    [[nodiscard]] bool clearly_ahead(const Key& best, const Key& second) const noexcept;

    Objective objective_ = Objective::Total;
    double margin_ = 0.0;
    // The leaders' checks.
    std::vector<std::uint8_t> col_claimed_;
    std::vector<Leader> col_leaders_;
    std::vector<std::uint8_t> taken_;  // per edge: a column's leader
    // Per run (so per row with edges, in row order).
    std::vector<Run> runs_;
    std::vector<std::uint32_t> parent_;  // union-find over the runs
    std::vector<std::uint32_t> head_;    // per root: the component's first run
    std::vector<std::uint32_t> tail_;    // per root: its last run so far
    std::vector<std::uint32_t> next_;    // the component's next run
    std::vector<std::uint32_t> choice_;  // the chosen edge, or none
    std::vector<std::uint32_t> col_run_;  // per column: the first run that has it
    // One component being enumerated.
    std::vector<std::uint32_t> rows_;       // its runs, ascending
    std::vector<std::uint32_t> row_edges_;  // its edges grouped by row, best first (indices into `edges`)
    std::vector<std::size_t> row_begin_;
    std::vector<double> bound_;  // per row position: the most the rows from there on can add
    std::vector<std::uint8_t> col_used_;
    std::vector<std::uint32_t> current_;  // the matching being enumerated
    std::vector<std::uint32_t> best_;
    Key best_key_;
    Key second_key_;
    double prune_below_ = 0.0;  // a branch that cannot reach this total is clearly worse than the best
    std::size_t steps_left_ = 0;
    bool has_best_ = false;
    bool has_second_ = false;
};

}  // namespace kelvane::metrics

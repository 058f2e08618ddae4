#include "core/metrics/split_assignment.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelvane::metrics {
namespace {

// Components larger than this, or with more matchings than the budget, go
// to the solver: enumerating them would cost more than solving the frame.
struct Limits {
    std::size_t rows;
    std::size_t edges;
    std::size_t budget;  // steps per component
};
// Every matching is enumerated: only small components.
constexpr Limits exhaustive_limits{5, 10, 512};
// Branches far below the best are skipped, so a component with one standing
// optimum costs a few steps per edge; the row limit also bounds the depth.
constexpr Limits pruned_limits{32, 256, 4096};

// A component's best total must beat the next best by this share of the
// frame's scale, or the component counts as tied. The solver's sums over the
// frame are off by a few units in the last place of the scale per step, far
// less than this, so its rounding cannot reorder two totals this far apart.
constexpr double relative_margin = 1e-9;
// Below this margin one edge more is decisive for the solver too: its
// objective then gains at least 1 (the forbidden score's construction).
constexpr double count_decides_below = 1e-3;
// Skipped branches lie this many margins below the best found: their totals,
// rounded differently from the bound, still stay clearly behind it.
constexpr double pruning_margins = 2.0;

[[nodiscard]] constexpr const Limits& limits_of(Objective objective) noexcept {
    return objective == Objective::Total ? pruned_limits : exhaustive_limits;
}

}  // namespace

std::size_t SplitAssignment::root(std::size_t node) {
    while (parent_[node] != node) {
        parent_[node] = parent_[parent_[node]];
        node = parent_[node];
    }
    return node;
}

bool SplitAssignment::better(const Key& a, const Key& b) const noexcept {
    if (objective_ == Objective::MostEdgesThenTotal && a.edges != b.edges) return a.edges > b.edges;
    return a.total > b.total;
}

bool SplitAssignment::clearly_ahead(const Key& best, const Key& second) const noexcept {
    const bool clear_count =
        objective_ == Objective::MostEdgesThenTotal && best.edges != second.edges && margin_ < count_decides_below;
    return clear_count || best.total - second.total > margin_;
}

void SplitAssignment::record(Key key) {
    if (!has_best_ || better(key, best_key_)) {
        if (has_best_) {
            second_key_ = best_key_;
            has_second_ = true;
        }
        best_key_ = key;
        best_ = current_;
        has_best_ = true;
        prune_below_ = key.total - pruning_margins * margin_;
    } else if (!has_second_ || better(key, second_key_)) {
        second_key_ = key;
        has_second_ = true;
    }
}

void SplitAssignment::enumerate(std::span<const Edge> edges, std::size_t row_position, Key key) {
    if (steps_left_ == 0) return;  // over budget: the caller gives up on the frame
    --steps_left_;
    if (prune_ && has_best_ && key.total + bound_[row_position] < prune_below_) return;
    if (row_position == rows_.size()) {
        record(key);
        return;
    }
    for (std::size_t k = row_begin_[row_position]; k < row_begin_[row_position + 1]; ++k) {
        const std::size_t e = row_edges_[k];
        const Edge& edge = edges[e];
        if (col_used_[edge.col] != 0) continue;
        col_used_[edge.col] = 1;
        current_.push_back(e);
        enumerate(edges, row_position + 1, {key.edges + 1, key.total + edge.score});
        current_.pop_back();
        col_used_[edge.col] = 0;
    }
    enumerate(edges, row_position + 1, key);  // the row takes no edge
}

void SplitAssignment::sort_by_score(std::span<const Edge> edges, std::size_t begin, std::size_t end) {
    // An insertion sort: a row has a few edges, and it needs no buffer.
    for (std::size_t k = begin + 1; k < end; ++k) {
        const std::size_t e = row_edges_[k];
        std::size_t at = k;
        for (; at > begin && edges[row_edges_[at - 1]].score < edges[e].score; --at) row_edges_[at] = row_edges_[at - 1];
        row_edges_[at] = e;
    }
}

bool SplitAssignment::lay_out_component(std::span<const Edge> edges, std::span<const std::size_t> members) {
    const Limits& limits = limits_of(objective_);
    if (members.size() > limits.edges) return false;
    // The component's rows in order, and its edges grouped by row (the edges
    // come in row-major order, so each row's are already together), the
    // best first: the enumeration then meets a strong matching early.
    rows_.clear();
    row_edges_.assign(members.begin(), members.end());
    row_begin_.clear();
    for (std::size_t k = 0; k < members.size(); ++k) {
        const std::size_t row = edges[members[k]].row;
        if (rows_.empty() || rows_.back() != row) {
            if (rows_.size() == limits.rows) return false;
            rows_.push_back(row);
            row_begin_.push_back(k);
        }
    }
    row_begin_.push_back(members.size());
    bound_.assign(rows_.size() + 1, 0.0);
    for (std::size_t p = rows_.size(); p-- > 0;) {
        sort_by_score(edges, row_begin_[p], row_begin_[p + 1]);
        // A row adds its best edge or nothing.
        bound_[p] = bound_[p + 1] + std::max(0.0, edges[row_edges_[row_begin_[p]]].score);
    }
    return true;
}

bool SplitAssignment::solve_component(std::span<const Edge> edges, std::span<const std::size_t> members) {
    if (!lay_out_component(edges, members)) return false;
    has_best_ = false;
    has_second_ = false;
    current_.clear();
    steps_left_ = limits_of(objective_).budget;
    enumerate(edges, 0, {});  // leaves col_used_ as it found it
    if (steps_left_ == 0) return false;
    // Without a second key every other matching was skipped as clearly worse.
    if (has_second_ && !clearly_ahead(best_key_, second_key_)) return false;
    for (const std::size_t e : best_) taken_[e] = 1;
    return true;
}

bool SplitAssignment::take_isolated(std::span<const Edge> edges, std::size_t edge) {
    // Its two matchings: without the edge, and with it.
    const Key without{};
    const Key with{1, edges[edge].score};
    const bool takes = better(with, without);
    if (!(takes ? clearly_ahead(with, without) : clearly_ahead(without, with))) return false;
    if (takes) taken_[edge] = 1;
    return true;
}

void SplitAssignment::group_linked_edges(std::span<const Edge> edges, std::size_t rows, std::size_t cols) {
    parent_.resize(rows + cols);
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
    for (const std::size_t k : linked_) parent_[root(edges[k].row)] = root(rows + edges[k].col);
    // A counting sort by root keeps each group in row-major order.
    start_.assign(rows + cols + 1, 0);
    for (const std::size_t k : linked_) ++start_[root(edges[k].row) + 1];
    group_end_.clear();
    for (std::size_t node = 0; node < rows + cols; ++node) {
        if (start_[node + 1] != 0) group_end_.push_back(start_[node] + start_[node + 1]);
        start_[node + 1] += start_[node];
    }
    order_.resize(linked_.size());
    for (const std::size_t k : linked_) order_[start_[root(edges[k].row)]++] = k;
}

bool SplitAssignment::solve(std::span<const Edge> edges, std::size_t rows, std::size_t cols, Objective objective,
                            double scale, std::vector<std::size_t>& chosen) {
    margin_ = relative_margin * std::max(1.0, scale);
    if (!std::isfinite(margin_)) return false;
    objective_ = objective;
    prune_ = objective == Objective::Total;
    chosen.clear();
    taken_.assign(edges.size(), 0);
    col_degree_.assign(cols, 0);
    for (const Edge& edge : edges) ++col_degree_[edge.col];
    // A row's edges are consecutive: an edge alone in its run and in its
    // column is a component of its own.
    linked_.clear();
    for (std::size_t k = 0; k < edges.size();) {
        std::size_t end = k + 1;
        while (end < edges.size() && edges[end].row == edges[k].row) ++end;
        if (end == k + 1 && col_degree_[edges[k].col] == 1) {
            if (!take_isolated(edges, k)) return false;
        } else {
            for (std::size_t e = k; e < end; ++e) linked_.push_back(e);
        }
        k = end;
    }
    if (!linked_.empty()) {
        group_linked_edges(edges, rows, cols);
        col_used_.assign(cols, 0);
        std::size_t begin = 0;
        for (const std::size_t end : group_end_) {
            if (!solve_component(edges, {order_.data() + begin, end - begin})) return false;
            begin = end;
        }
    }
    // Edge indices follow the row-major order, and a matching has one edge per row.
    for (std::size_t k = 0; k < edges.size(); ++k) {
        if (taken_[k] != 0) chosen.push_back(k);
    }
    return true;
}

}  // namespace kelvane::metrics

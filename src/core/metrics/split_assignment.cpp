#include "core/metrics/split_assignment.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelvane::metrics {
namespace {

// Components larger than this, or with more matchings than the budget, go
// to the solver: enumerating them would cost more than solving the frame.
constexpr std::size_t largest_component_rows = 5;
constexpr std::size_t largest_component_edges = 10;
constexpr std::size_t enumeration_budget = 512;  // steps per component

// A component's best total must beat the next best by this share of the
// frame's scale, or the component counts as tied. The solver's sums over the
// frame are off by a few units in the last place of the scale per step, far
// less than this, so its rounding cannot reorder two totals this far apart.
constexpr double relative_margin = 1e-9;
// Below this margin one edge more is decisive for the solver too: its
// objective then gains at least 1 (the forbidden score's construction).
constexpr double count_decides_below = 1e-3;

}  // namespace

std::size_t SplitAssignment::root(std::size_t node) {
    while (parent_[node] != node) {
        parent_[node] = parent_[parent_[node]];
        node = parent_[node];
    }
    return node;
}

bool SplitAssignment::better(const Key& a, const Key& b, Objective objective) const noexcept {
    if (objective == Objective::MostEdgesThenTotal && a.edges != b.edges) return a.edges > b.edges;
    return a.total > b.total;
}

void SplitAssignment::enumerate(std::span<const Edge> edges, std::size_t row_position, Key key, Objective objective) {
    if (steps_left_ == 0) return;  // over budget: the caller gives up on the frame
    --steps_left_;
    if (row_position == rows_.size()) {
        if (!has_best_ || better(key, best_key_, objective)) {
            if (has_best_) {
                second_key_ = best_key_;
                has_second_ = true;
            }
            best_key_ = key;
            best_ = current_;
            has_best_ = true;
        } else if (!has_second_ || better(key, second_key_, objective)) {
            second_key_ = key;
            has_second_ = true;
        }
        return;
    }
    enumerate(edges, row_position + 1, key, objective);  // the row takes no edge
    for (std::size_t k = row_begin_[row_position]; k < row_begin_[row_position + 1]; ++k) {
        const Edge& edge = edges[members_[row_edges_[k]]];
        if (col_used_[edge.col]) continue;
        col_used_[edge.col] = true;
        current_.push_back(members_[row_edges_[k]]);
        enumerate(edges, row_position + 1, {key.edges + 1, key.total + edge.score}, objective);
        current_.pop_back();
        col_used_[edge.col] = false;
    }
}

bool SplitAssignment::solve_component(std::span<const Edge> edges, std::span<const std::size_t> members,
                                      Objective objective, double margin, std::vector<std::size_t>& chosen) {
    if (members.size() > largest_component_edges) return false;
    // The component's rows in order, and its edges grouped by row (the edges
    // come in row-major order, so each row's are already together).
    members_.assign(members.begin(), members.end());
    rows_.clear();
    row_edges_.clear();
    row_begin_.clear();
    for (std::size_t k = 0; k < members_.size(); ++k) {
        const std::size_t row = edges[members_[k]].row;
        if (rows_.empty() || rows_.back() != row) {
            if (rows_.size() == largest_component_rows) return false;
            rows_.push_back(row);
            row_begin_.push_back(row_edges_.size());
        }
        row_edges_.push_back(k);
    }
    row_begin_.push_back(row_edges_.size());
    has_best_ = false;
    has_second_ = false;
    current_.clear();
    steps_left_ = enumeration_budget;
    enumerate(edges, 0, {}, objective);  // leaves col_used_ as it found it
    if (steps_left_ == 0) return false;
    // The empty matching is always enumerated, so there is a second key.
    const bool clear_count = objective == Objective::MostEdgesThenTotal && best_key_.edges != second_key_.edges &&
                             margin < count_decides_below;
    if (!clear_count && !(best_key_.total - second_key_.total > margin)) return false;
    chosen.insert(chosen.end(), best_.begin(), best_.end());
    return true;
}

bool SplitAssignment::solve(std::span<const Edge> edges, std::size_t rows, std::size_t cols, Objective objective,
                            double scale, std::vector<std::size_t>& chosen) {
    const double margin = relative_margin * std::max(1.0, scale);
    if (!std::isfinite(margin)) return false;
    chosen.clear();
    parent_.resize(rows + cols);
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
    for (const Edge& edge : edges) parent_[root(edge.row)] = root(rows + edge.col);
    // Edges grouped by component (a counting sort by root), each group in
    // row-major order.
    start_.assign(rows + cols + 1, 0);
    for (const Edge& edge : edges) ++start_[root(edge.row) + 1];
    for (std::size_t k = 1; k < start_.size(); ++k) start_[k] += start_[k - 1];
    order_.resize(edges.size());
    next_.assign(start_.begin(), start_.end() - 1);
    for (std::size_t k = 0; k < edges.size(); ++k) order_[next_[root(edges[k].row)]++] = k;
    col_used_.assign(cols, false);
    for (std::size_t node = 0; node < rows + cols; ++node) {
        if (start_[node] == start_[node + 1]) continue;
        const std::span<const std::size_t> members(order_.data() + start_[node], start_[node + 1] - start_[node]);
        if (!solve_component(edges, members, objective, margin, chosen)) return false;
    }
    // Edge indices follow the row-major order, and a matching has one edge per row.
    std::sort(chosen.begin(), chosen.end());
    return true;
}

}  // namespace kelvane::metrics

#include "core/metrics/split_assignment.hpp"

#include <algorithm>
#include <cmath>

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

std::uint32_t SplitAssignment::root(std::uint32_t run) {
    while (parent_[run] != run) {
        parent_[run] = parent_[parent_[run]];
        run = parent_[run];
    }
    return run;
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
    if (objective_ == Objective::Total && has_best_ && key.total + bound_[row_position] < prune_below_) return;
    if (row_position == rows_.size()) {
        record(key);
        return;
    }
    for (std::size_t k = row_begin_[row_position]; k < row_begin_[row_position + 1]; ++k) {
        const std::uint32_t e = row_edges_[k];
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
        const std::uint32_t e = row_edges_[k];
        std::size_t at = k;
        for (; at > begin && edges[row_edges_[at - 1]].score < edges[e].score; --at) row_edges_[at] = row_edges_[at - 1];
        row_edges_[at] = e;
    }
}

bool SplitAssignment::lay_out_component(std::span<const Edge> edges, std::uint32_t first) {
    const Limits& limits = limits_of(objective_);
    // The component's rows in order, each with its edges, the best first:
    // the enumeration then meets a strong matching early.
    rows_.clear();
    row_edges_.clear();
    row_begin_.clear();
    for (std::uint32_t r = first; r != none; r = next_[r]) {
        if (rows_.size() == limits.rows) return false;
        rows_.push_back(r);
        row_begin_.push_back(row_edges_.size());
        for (std::uint32_t e = runs_[r].begin; e < runs_[r].end; ++e) row_edges_.push_back(e);
        if (row_edges_.size() > limits.edges) return false;
    }
    row_begin_.push_back(row_edges_.size());
    bound_.assign(rows_.size() + 1, 0.0);
    for (std::size_t p = rows_.size(); p-- > 0;) {
        sort_by_score(edges, row_begin_[p], row_begin_[p + 1]);
        // A row adds its best edge or nothing.
        bound_[p] = bound_[p + 1] + std::max(0.0, edges[row_edges_[row_begin_[p]]].score);
    }
    return true;
}

bool SplitAssignment::take_component_leaders(std::span<const Edge> edges, std::uint32_t first) {
    // A column's edges all lie in its component, so the frame's column
    // leaders are the component's.
    bool columns_lead = true;
    for (std::uint32_t r = first; r != none && columns_lead; r = next_[r]) {
        for (std::uint32_t e = runs_[r].begin; e < runs_[r].end; ++e) {
            const Leader& leader = col_leaders_[edges[e].col];
            if (leader.edge != e) continue;
            if (!leads_clearly(leader) || choice_[r] != none) {
                columns_lead = false;
                break;
            }
            choice_[r] = e;
        }
    }
    if (columns_lead) return true;
    // Components have columns of their own, so no other one claims these.
    bool rows_lead = true;
    for (std::uint32_t r = first; r != none; r = next_[r]) {
        choice_[r] = none;
        if (!rows_lead) continue;
        Leader leader;
        for (std::uint32_t e = runs_[r].begin; e < runs_[r].end; ++e) leader.meet(e, edges[e].score);
        std::uint8_t& claimed = col_claimed_[edges[leader.edge].col];
        if (!leads_clearly(leader) || claimed != 0) {
            rows_lead = false;
            continue;
        }
        claimed = 1;
        choice_[r] = leader.edge;
    }
    if (rows_lead) return true;
    for (std::uint32_t r = first; r != none; r = next_[r]) choice_[r] = none;
    return false;
}

bool SplitAssignment::solve_component(std::span<const Edge> edges, std::uint32_t first) {
    if (next_[first] == none && runs_[first].end - runs_[first].begin == 1) return take_isolated(edges, first);
    if (objective_ == Objective::Total && take_component_leaders(edges, first)) return true;
    if (!lay_out_component(edges, first)) return false;
    has_best_ = false;
    has_second_ = false;
    current_.clear();
    steps_left_ = limits_of(objective_).budget;
    enumerate(edges, 0, {});  // leaves col_used_ as it found it
    if (steps_left_ == 0) return false;
    // Without a second key every other matching was skipped as clearly worse.
    if (has_second_ && !clearly_ahead(best_key_, second_key_)) return false;
    // One edge per row: the best matching's edges come in the order of the rows.
    std::size_t k = 0;
    for (const std::uint32_t r : rows_) {
        if (k < best_.size() && edges[best_[k]].row == edges[runs_[r].begin].row) choice_[r] = best_[k++];
    }
    return true;
}

bool SplitAssignment::take_isolated(std::span<const Edge> edges, std::uint32_t run) {
    // An edge alone in its row and its column has two matchings: without
    // the edge, and with it.
    const std::uint32_t edge = runs_[run].begin;
    const Key without{};
    const Key with{1, edges[edge].score};
    const bool takes = better(with, without);
    if (!(takes ? clearly_ahead(with, without) : clearly_ahead(without, with))) return false;
    if (takes) choice_[run] = edge;
    return true;
}

void SplitAssignment::find_runs(std::span<const Edge> edges, std::size_t cols) {
    runs_.clear();
    parent_.clear();
    col_run_.assign(cols, none);
    for (std::uint32_t e = 0; e < edges.size(); ++e) {
        if (e == 0 || edges[e].row != edges[e - 1].row) {
            const auto run = static_cast<std::uint32_t>(runs_.size());
            runs_.push_back({e, e});
            parent_.push_back(run);
        }
        const auto run = static_cast<std::uint32_t>(runs_.size() - 1);
        ++runs_.back().end;
        std::uint32_t& owner = col_run_[edges[e].col];
        if (owner == none) {
            owner = run;
        } else {
            parent_[root(owner)] = root(run);
        }
    }
}

void SplitAssignment::link_components() {
    const std::size_t count = runs_.size();
    head_.assign(count, none);
    tail_.resize(count);
    next_.assign(count, none);
    for (std::uint32_t r = 0; r < count; ++r) {
        const std::uint32_t top = root(r);
        if (head_[top] == none) {
            head_[top] = r;
        } else {
            next_[tail_[top]] = r;
        }
        tail_[top] = r;
    }
}

bool SplitAssignment::leads_clearly(const Leader& leader) const noexcept {
    return leader.score - leader.runner_up > margin_;
}

void SplitAssignment::Leader::meet(std::uint32_t e, double s) noexcept {
    // Branch-free: ties and near-ties are common, so a branch would guess badly.
    runner_up = std::max(runner_up, std::min(s, score));
    const bool leads = s > score;
    edge = leads ? e : edge;
    score = leads ? s : score;
}

bool SplitAssignment::take_row_leaders(std::span<const Edge> edges, std::size_t cols, std::vector<std::size_t>& chosen) {
    col_claimed_.assign(cols, 0);
    for (std::uint32_t k = 0; k < edges.size();) {
        Leader leader;
        std::uint32_t end = k;
        for (; end < edges.size() && edges[end].row == edges[k].row; ++end) leader.meet(end, edges[end].score);
        if (!leads_clearly(leader)) return false;
        std::uint8_t& claimed = col_claimed_[edges[leader.edge].col];
        if (claimed != 0) return false;
        claimed = 1;
        chosen.push_back(leader.edge);
        k = end;
    }
    return true;
}

bool SplitAssignment::take_column_leaders(std::span<const Edge> edges, std::size_t cols,
                                          std::vector<std::size_t>& chosen) {
    col_leaders_.assign(cols, Leader{});
    for (std::uint32_t e = 0; e < edges.size(); ++e) col_leaders_[edges[e].col].meet(e, edges[e].score);
    taken_.assign(edges.size(), 0);
    for (const Leader& leader : col_leaders_) {
        if (leader.edge == none) continue;
        if (!leads_clearly(leader)) return false;
        taken_[leader.edge] = 1;
    }
    // In row-major order two leaders of one row would be neighbours here.
    for (std::size_t e = 0; e < edges.size(); ++e) {
        if (taken_[e] == 0) continue;
        if (!chosen.empty() && edges[chosen.back()].row == edges[e].row) return false;
        chosen.push_back(e);
    }
    return true;
}

bool SplitAssignment::solve(std::span<const Edge> edges, std::size_t cols, Objective objective, double scale,
                            std::vector<std::size_t>& chosen) {
    chosen.clear();
    margin_ = relative_margin * std::max(1.0, scale);
    // Edges are numbered in 32 bits here.
    if (!std::isfinite(margin_) || edges.size() >= none) return false;
    objective_ = objective;
    if (objective == Objective::Total) {
        // Columns first: in tracking frames a prediction's best match stands
        // out more often than a ground truth's.
        if (take_column_leaders(edges, cols, chosen)) return true;
        chosen.clear();
        if (take_row_leaders(edges, cols, chosen)) return true;
        chosen.clear();
    }
    find_runs(edges, cols);
    link_components();
    choice_.assign(runs_.size(), none);
    col_used_.assign(cols, 0);
    col_claimed_.assign(cols, 0);
    for (std::uint32_t r = 0; r < runs_.size(); ++r) {
        if (head_[r] != none && !solve_component(edges, head_[r])) return false;
    }
    for (const std::uint32_t e : choice_) {
        if (e != none) chosen.push_back(e);
    }
    return true;
}

}  // namespace kelvane::metrics

#include "core/metrics/hota.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/lsa.hpp"
#include "core/common/simd.hpp"
#include "core/metrics/refusal.hpp"
#include "core/metrics/split_assignment.hpp"

namespace kelvane::hota {
namespace {

using metrics::FrameSequence;
using metrics::Index;

// Guards the quotients of the potential matches and of the global alignment.
constexpr double denominator_guard = 1e-10;
// Added to each threshold, so a similarity a hair below it still counts.
constexpr double threshold_tolerance = -1e-9;
// Per-threshold sums are taken two thresholds at a time, over one lane more
// than there are thresholds; the last lane's bound is one no similarity reaches.
constexpr std::size_t lane_count = alpha_count + 1;
using Lanes = std::array<double, lane_count>;
// The bound a similarity must reach to count at each threshold. They ascend,
// so the thresholds a similarity reaches are always the first few.
[[nodiscard]] constexpr Lanes make_bounds() noexcept {
    Lanes bounds{};
    for (std::size_t a = 0; a < alpha_count; ++a) bounds[a] = alphas[a] + threshold_tolerance;
    bounds[alpha_count] = std::numeric_limits<double>::infinity();
    return bounds;
}
constexpr Lanes bounds = make_bounds();
// The lowest bound a similarity must reach to count (at the first threshold).
constexpr double lowest_bound = bounds[0];
// Floors of the LocA quotient's two operands.
constexpr double loca_floor = 1e-10;

constexpr std::string_view assignment_name = "HOTA";
// Why a box frame's IoU can be NaN (it is never infinite).
constexpr std::string_view box_iou_note =
    " (an IoU that is not a number: infinite box coordinates, or coordinates whose differences overflow)";

// The state of one pair of ids that co-occur with a nonzero similarity. Every
// other pair keeps the dense formulation's zeros throughout: its potential
// and alignment stay +0.0, its scores are zeros and it is never matched at a
// threshold (the lowest bound is above 0).
struct PairState {
    Index gt;
    Index pred;
    double potential = 0.0;
    double alignment = 0.0;
    // Per threshold, the frames where the pair was matched and counted.
    // While frames are counted, entry k holds those where its similarity
    // reached exactly k + 1 thresholds (one increment per frame); then
    // count_matches_per_threshold turns that into the counts.
    std::array<std::uint32_t, alpha_count> matches{};
};

class PairStore {
public:
    // The pair of a frame's next nonzero cell; its slot is remembered, so the
    // later passes read the cells' slots in the same order without a lookup.
    PairState& enter(Index gt, Index pred) {
        const auto [slot, created] = slots_.insert(gt, pred);
        if (created) pairs_.push_back({gt, pred});
        cell_slots_.push_back(slot);
        return pairs_[slot];
    }
    // Marks where frame t's cells begin (called for every frame, in order).
    void begin_frame() { frame_begin_.push_back(cell_slots_.size()); }
    [[nodiscard]] std::span<const std::uint32_t> cell_slots(std::size_t t) const noexcept {
        const std::size_t end = t + 1 < frame_begin_.size() ? frame_begin_[t + 1] : cell_slots_.size();
        return {cell_slots_.data() + frame_begin_[t], end - frame_begin_[t]};
    }
    // The slot of a pair entered before (every nonzero cell's pair is).
    [[nodiscard]] std::uint32_t slot_of(Index gt, Index pred) const noexcept { return slots_.find(gt, pred); }
    [[nodiscard]] std::vector<PairState>& pairs() noexcept { return pairs_; }
    [[nodiscard]] const std::vector<PairState>& pairs() const noexcept { return pairs_; }

    // The pairs in (ground truth, prediction) order: the dense matrices' walk.
    [[nodiscard]] std::vector<std::uint32_t> walk_order() const {
        std::vector<std::uint32_t> order(pairs_.size());
        std::iota(order.begin(), order.end(), 0U);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return pairs_[a].gt != pairs_[b].gt ? pairs_[a].gt < pairs_[b].gt : pairs_[a].pred < pairs_[b].pred;
        });
        return order;
    }

private:
    metrics::PairSlots slots_;
    std::vector<PairState> pairs_;
    std::vector<std::uint32_t> cell_slots_;  // every frame's nonzero cells, in order
    std::vector<std::size_t> frame_begin_;
};

// Entries of each id over the whole sequence, added 1.0 at a time.
struct Totals {
    std::vector<double> gc;
    std::vector<double> pc;
};

Totals count_entries(const FrameSequence& frames) {
    Totals totals{std::vector<double>(frames.gt_count(), 0.0), std::vector<double>(frames.pred_count(), 0.0)};
    for (std::size_t t = 0; t < frames.size(); ++t) {
        for (const Index g : frames.gt(t)) totals.gc[g] += 1.0;
        for (const Index p : frames.pred(t)) totals.pc[p] += 1.0;
    }
    return totals;
}

[[nodiscard]] std::uint64_t total(const std::vector<double>& counts) {
    double sum = 0.0;
    for (const double count : counts) sum += count;
    return static_cast<std::uint64_t>(sum);
}

[[nodiscard]] Curve filled(double value) {
    Curve curve;
    curve.fill(value);
    return curve;
}

// Without predictions, or without ground truth, nothing can match: every
// entry is a miss or a false alarm, and LocA is 1 as for any sequence
// without true positives. One side's total is 0 here, so its curve is zeros.
[[nodiscard]] HotaMetrics without_matches(HotaMetrics result) {
    result.alphas = alphas;
    result.loca_alphas = filled(1.0);
    result.loca = 1.0;
    result.hota_fn_alphas = filled(static_cast<double>(result.num_gt));
    result.hota_fp_alphas = filled(static_cast<double>(result.num_pred));
    return result;
}

// How much each pair overlaps in each frame, relative to all overlaps its
// two entries have there, summed over frames. Zero cells add nothing to a
// sum that starts at +0.0, so only the nonzero ones are visited.
void add_potential_matches(const FrameSequence& frames, PairStore& store) {
    std::vector<double> row_sums;
    std::vector<double> col_sums;
    std::vector<metrics::Cell> scratch;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        store.begin_frame();
        if (!frames.has_rows(t)) continue;
        const std::span<const Index> gt = frames.gt(t);
        const std::span<const Index> pred = frames.pred(t);
        const std::span<const metrics::Cell> cells = frames.cells(t, scratch);
        row_sums.assign(gt.size(), 0.0);
        col_sums.assign(pred.size(), 0.0);
        for (const metrics::Cell& cell : cells) {
            row_sums[cell.row] += cell.value;
            col_sums[cell.col] += cell.value;
        }
        for (const metrics::Cell& cell : cells) {
            PairState& pair = store.enter(gt[cell.row], pred[cell.col]);
            const double denominator = (row_sums[cell.row] + col_sums[cell.col]) - cell.value;
            if (denominator > denominator_guard) pair.potential += cell.value / denominator;
        }
    }
}

// The potential matches of a pair relative to all entries of its two ids.
void set_global_alignment(const Totals& totals, PairStore& store) {
    for (PairState& pair : store.pairs()) {
        const double denominator = (totals.gc[pair.gt] + totals.pc[pair.pred]) - pair.potential;
        if (denominator > denominator_guard) pair.alignment = pair.potential / denominator;
    }
}

// Every frame's scores must be finite before any frame is matched. The
// similarities are (checked first); a product can still overflow. Only
// nonzero cells can: a zero times a finite alignment is zero.
void check_scores(const FrameSequence& frames, const PairStore& store) {
    std::vector<metrics::Cell> scratch;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        const std::span<const metrics::Cell> cells = frames.cells(t, scratch);
        const std::span<const std::uint32_t> slots = store.cell_slots(t);
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const metrics::Cell& cell = cells[k];
            const double s = cell.value;
            const double alignment = store.pairs()[slots[k]].alignment;
            const double score = alignment * s;
            if (std::isfinite(score)) continue;
            std::string message = metrics::cell_text(t, cell.row, cell.col);
            message.append("the HOTA score ")
                .append(metrics::number_text(score))
                .append(" (global alignment ")
                .append(metrics::number_text(alignment))
                .append(" times similarity ")
                .append(metrics::number_text(s))
                .append(") is not finite");
            throw_invalid_value(std::move(message));
        }
    }
}

struct Counts {
    Curve tp{};
    Curve fn{};
    Curve fp{};
    Lanes loca_sum{};  // the last lane stays 0
};

// The per-frame buffers, kept from frame to frame.
// A pair that can count at a threshold: its similarity and its pair's slot.
struct Hit {
    double similarity;
    std::uint32_t slot;
};

struct FrameWork {
    std::vector<metrics::Cell> cells;  // a similarity frame's nonzero cells
    std::vector<double> cell_scores;   // parallel to the cells
    std::span<const std::uint32_t> cell_slots;  // the cells' pairs in the store
    std::vector<metrics::Edge> edges;      // the cells of positive score
    std::vector<std::size_t> edge_cells;   // their positions among the cells
    std::vector<std::size_t> chosen;
    metrics::SplitAssignment split;
    Matrix similarity;  // a box frame's rows, when the solver needs them
    std::vector<double> scores;
    std::vector<Hit> pairs;  // the frame's pairs that can count, in row order
};

// A frame whose nonzero similarities are all positive, with scores of zero
// or more, and whose zero-score cells count at no threshold, splits into the
// components of its positive-score cells; where each has one clear optimum
// (see split_assignment.hpp), the pairs that can count are the union of
// those optima, in row order.
bool take_split_optimum(const metrics::FrameRows& frame, FrameWork& work) {
    work.edges.clear();
    double largest = 0.0;
    for (std::size_t k = 0; k < frame.cells.size(); ++k) {
        const metrics::Cell& cell = frame.cells[k];
        const double score = work.cell_scores[k];
        if (!(cell.value > 0.0 && score >= 0.0)) return false;
        if (score == 0.0) {
            if (cell.value >= lowest_bound) return false;  // it could count, wherever the solver puts it
            continue;
        }
        work.edges.push_back({cell.row, cell.col, score});
        work.edge_cells.push_back(k);
        largest = std::max(largest, score);
    }
    const double scale = largest * static_cast<double>(frame.rows + frame.cols);
    if (!work.split.solve(work.edges, frame.cols, metrics::Objective::Total, scale, work.chosen))
        return false;
    work.pairs.clear();
    for (const std::size_t e : work.chosen) {
        const std::size_t k = work.edge_cells[e];
        work.pairs.push_back({frame.cells[k].value, work.cell_slots[k]});
    }
    return true;
}

// The frame's solver pairs, those on a zero similarity left out (they count
// at no threshold).
void assign(std::size_t t, const metrics::FrameRows& frame, std::span<const Index> gt, std::span<const Index> pred,
            const PairStore& store, FrameWork& work, const InterruptCheck& interrupt) {
    work.edge_cells.clear();
    if (take_split_optimum(frame, work)) return;
    work.scores.assign(Matrix::checked_size(frame.rows, frame.cols), 0.0);
    for (std::size_t k = 0; k < frame.cells.size(); ++k) {
        const metrics::Cell& cell = frame.cells[k];
        work.scores[cell.row * frame.cols + cell.col] = work.cell_scores[k];
    }
    const lsa::Solution solution = lsa::solve(work.scores, frame.rows, frame.cols, lsa::Direction::Maximise, interrupt);
    if (solution.status == lsa::Status::Infeasible) {
        const std::vector<double>& scores = work.scores;
        std::size_t largest = 0;
        for (std::size_t k = 0; k < scores.size(); ++k) {
            if (std::fabs(scores[k]) > std::fabs(scores[largest])) largest = k;
        }
        metrics::refuse_overflow(assignment_name, t, largest / frame.cols, largest % frame.cols, scores[largest]);
    }
    if (solution.status != lsa::Status::Ok)
        throw_broken_invariant("the solver refused a HOTA score matrix whose every score is finite");
    const MatrixView s = frame.dense_rows(work.similarity);
    work.pairs.clear();
    for (std::size_t k = 0; k < solution.rows.size(); ++k) {
        const double value = s.at(solution.rows[k], solution.cols[k]);
        if (value != 0.0)
            work.pairs.push_back({value, store.slot_of(gt[solution.rows[k]], pred[solution.cols[k]])});
    }
}

// Adds `similarity` to the sum of every threshold it reaches, in one pass
// over all of them: each threshold's sum still runs over the pairs in frame
// and row order, so it keeps its bits. A threshold it does not reach gets
// +0.0, which leaves these sums as they are: they start at +0.0 and only
// grow (a similarity that reaches a threshold is above 0). Returns how many
// thresholds it reaches.
std::size_t add_to_reached_sums(double similarity, Lanes& sums) noexcept {
    const simd::V2d value = simd::broadcast(similarity);
    const simd::V2d zero = simd::broadcast(0.0);
    simd::V2u reached = {0, 0};
    for (std::size_t a = 0; a < lane_count; a += 2) {
        const simd::V2u reaches = simd::mask_of(value >= simd::load2(bounds.data() + a));
        simd::store2(sums.data() + a, simd::load2(sums.data() + a) + simd::select2(reaches, value, zero));
        reached -= reaches;  // a lane that reaches is all ones: one more
    }
    return static_cast<std::size_t>(reached[0] + reached[1]);
}

// Pairs by alignment score, counted by raw similarity at each threshold.
void count_frame(const FrameSequence& frames, std::size_t t, PairStore& store, Counts& counts, FrameWork& work,
                 const InterruptCheck& interrupt) {
    const std::span<const Index> gt = frames.gt(t);
    const std::span<const Index> pred = frames.pred(t);
    const auto n_gt = static_cast<double>(gt.size());
    const auto n_pred = static_cast<double>(pred.size());
    if (gt.empty()) {
        for (double& fp : counts.fp) fp += n_pred;
        return;
    }
    if (pred.empty()) {
        for (double& fn : counts.fn) fn += n_gt;
        return;
    }
    // The scores of the zero cells are zeros (their alignment is finite).
    const metrics::FrameRows frame = frames.rows(t, work.cells);
    work.cell_scores.clear();
    work.cell_slots = store.cell_slots(t);
    for (std::size_t k = 0; k < frame.cells.size(); ++k)
        work.cell_scores.push_back(store.pairs()[work.cell_slots[k]].alignment * frame.cells[k].value);
    assign(t, frame, gt, pred, store, work, interrupt);
    // Of the frame's pairs, how many reach exactly k + 1 thresholds.
    std::array<std::uint32_t, alpha_count> reaching{};
    for (const Hit& pair : work.pairs) {
        const std::size_t reached = add_to_reached_sums(pair.similarity, counts.loca_sum);
        if (reached == 0) continue;
        ++store.pairs()[pair.slot].matches[reached - 1];
        ++reaching[reached - 1];
    }
    // The pairs matched at threshold a are those that reach a + 1 or more.
    std::uint32_t matched = 0;
    for (std::size_t a = alpha_count; a-- > 0;) {
        matched += reaching[a];
        const auto m = static_cast<double>(matched);
        counts.tp[a] += m;
        counts.fn[a] += n_gt - m;
        counts.fp[a] += n_pred - m;
    }
}

// Each pair's frames that reached a + 1 or more thresholds, from the
// frames that reached each count exactly.
void count_matches_per_threshold(PairStore& store) {
    for (PairState& pair : store.pairs()) {
        for (std::size_t a = alpha_count - 1; a-- > 0;) pair.matches[a] += pair.matches[a + 1];
    }
}

[[nodiscard]] double mean(const Curve& curve) {
    double sum = 0.0;
    for (const double value : curve) sum += value;
    return sum / static_cast<double>(alpha_count);  // 19.0
}

// DetA, AssA (with its recall and precision), LocA and HOTA of threshold a.
void score_threshold(std::size_t a, const Counts& counts, const Totals& totals, const PairStore& store,
                     std::span<const std::uint32_t> walk, HotaMetrics& result) {
    const double tp = counts.tp[a];
    result.deta_alphas[a] = tp / std::max((tp + counts.fn[a]) + counts.fp[a], 1.0);
    double assa_sum = 0.0;
    double recall_sum = 0.0;
    double precision_sum = 0.0;
    for (const std::uint32_t slot : walk) {
        const PairState& pair = store.pairs()[slot];
        const double m = static_cast<double>(pair.matches[a]);
        if (m <= 0.0) continue;
        const double gc = totals.gc[pair.gt];
        const double pc = totals.pc[pair.pred];
        // The quotient first, then the weight: the order is part of the result.
        assa_sum += m * (m / std::max((gc + pc) - m, 1.0));
        recall_sum += m * (m / std::max(gc, 1.0));
        precision_sum += m * (m / std::max(pc, 1.0));
    }
    const double true_positives = std::max(tp, 1.0);
    result.assa_alphas[a] = assa_sum / true_positives;
    result.ass_re_alphas[a] = recall_sum / true_positives;
    result.ass_pr_alphas[a] = precision_sum / true_positives;
    result.loca_alphas[a] = std::max(counts.loca_sum[a], loca_floor) / std::max(tp, loca_floor);
    result.hota_alphas[a] = std::sqrt(result.deta_alphas[a] * result.assa_alphas[a]);
}

[[nodiscard]] HotaMetrics with_matches(HotaMetrics result, const FrameSequence& frames, const Totals& totals,
                                       const InterruptCheck& interrupt) {
    PairStore store;
    add_potential_matches(frames, store);
    set_global_alignment(totals, store);
    check_scores(frames, store);
    Counts counts;
    FrameWork work;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        interrupt.poll();
        count_frame(frames, t, store, counts, work, interrupt);
    }
    count_matches_per_threshold(store);
    const std::vector<std::uint32_t> walk = store.walk_order();
    result.alphas = alphas;
    for (std::size_t a = 0; a < alpha_count; ++a) score_threshold(a, counts, totals, store, walk, result);
    result.hota_tp_alphas = counts.tp;
    result.hota_fn_alphas = counts.fn;
    result.hota_fp_alphas = counts.fp;
    result.hota = mean(result.hota_alphas);
    result.deta = mean(result.deta_alphas);
    result.assa = mean(result.assa_alphas);
    result.loca = mean(result.loca_alphas);
    return result;
}

}  // namespace

void check_finite_similarities(const FrameSequence& frames) {
    const std::optional<metrics::FrameCell> cell = frames.first_non_finite();
    if (!cell) return;
    std::string message = metrics::cell_text(cell->frame, cell->row, cell->col);
    message.append("the HOTA assignment cannot take the similarity ").append(metrics::number_text(cell->value));
    if (frames.from_boxes()) message.append(box_iou_note);
    throw_invalid_value(std::move(message));
}

HotaMetrics compute_hota(const FrameSequence& frames, const InterruptCheck& interrupt) {
    check_finite_similarities(frames);
    const Totals totals = count_entries(frames);
    HotaMetrics result;
    result.num_frames = frames.size();
    result.num_gt = total(totals.gc);
    result.num_pred = total(totals.pc);
    if (totals.pc.empty() || totals.gc.empty()) return without_matches(result);
    return with_matches(result, frames, totals, interrupt);
}

}  // namespace kelvane::hota

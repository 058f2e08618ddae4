/*
 * Builds the identity scores in two phases: each frame adds per-id occurrence counts and, for
 * every cell at or above the threshold, one frame to its (ground truth, prediction) pair. Reading
 * the scores then finds the largest total overlap of a one-to-one pairing. Union-find groups the
 * pairs into independent components, and each component is solved by the assignment solver.
 * Unmatched occurrences on each side follow from that total, and the ratios come from them. The
 * `local` index vector is shared by all components and must be all unset again after each one.
 */
#include "core/metrics/identity.hpp"

#include <cmath>
#include <numeric>
#include <string>

#include "core/common/error.hpp"
#include "core/common/lsa.hpp"

namespace kelvane::identity {
namespace {

// An empty span gives 0.
std::uint64_t total(std::span<const std::uint64_t> counts) {
    std::uint64_t sum = 0;
    for (const std::uint64_t count : counts) sum += count;
    return sum;
}

// Occurrences left unmatched on one side; only an id repeated within a frame
// can make the overlap exceed them, and that counts as none.
std::uint64_t unmatched(std::uint64_t occurrences, std::uint64_t overlap) {
    // For example, 5 occurrences with an overlap of 7 (from repeated ids) give 0, not a
    // wrapped-around value.
    return occurrences > overlap ? occurrences - overlap : 0;
}

void set_scores(IdentityMetrics& metrics) {
    const double tp = static_cast<double>(metrics.idtp);
    // The parentheses fix the order of the additions. For example, tp=6, fp=2 and fn=4 give
    // 6+1+2=9 and idf1=0.667. When every count is zero, all three scores stay 0.
    const double denominator = (tp + 0.5 * static_cast<double>(metrics.idfp)) + 0.5 * static_cast<double>(metrics.idfn);
    metrics.idf1 = denominator > 0.0 ? tp / denominator : 0.0;
    const std::uint64_t predicted = metrics.idtp + metrics.idfp;
    metrics.idp = predicted != 0 ? tp / static_cast<double>(predicted) : 0.0;
    metrics.idr = metrics.num_gt != 0 ? tp / static_cast<double>(metrics.num_gt) : 0.0;
}

// Union-find over the ground-truth ids (0 .. G-1) and the predicted ids
// (G .. G+P-1).
class Components {
public:
    // Every node starts as its own root.
    explicit Components(std::size_t nodes) : parent_(nodes) { std::iota(parent_.begin(), parent_.end(), 0); }

    std::size_t root(std::size_t node) {
        while (parent_[node] != node) {
            // Path halving: each visited node is pointed at its grandparent, which shortens later
            // walks.
            parent_[node] = parent_[parent_[node]];
            node = parent_[node];
        }
        return node;
    }
    // There is no rank, so a's root is always hung under b's root.
    void join(std::size_t a, std::size_t b) { parent_[root(a)] = root(b); }

private:
    std::vector<std::size_t> parent_;
};

// The overlap of the best pairing within one component's pairs.
std::uint64_t component_optimum(std::span<const PairOverlap> pairs, std::size_t gt_count,
                                std::vector<std::size_t>& local, const InterruptCheck& interrupt) {
    // A lone pair is its own best pairing.
    if (pairs.size() == 1) return pairs[0].frames;
    // Local rows and columns in order of appearance among the pairs.
    std::vector<std::size_t> rows;
    std::vector<std::size_t> cols;
    constexpr std::size_t unset = static_cast<std::size_t>(-1);
    for (const PairOverlap& pair : pairs) {
        // `local` maps a global node to its local row or column; the unset value marks a node not
        // yet seen in this component.
        if (local[pair.gt] == unset) {
            local[pair.gt] = rows.size();
            rows.push_back(pair.gt);
        }
        if (local[gt_count + pair.pred] == unset) {
            local[gt_count + pair.pred] = cols.size();
            cols.push_back(gt_count + pair.pred);
        }
    }
    Matrix overlaps(rows.size(), cols.size());
    for (const PairOverlap& pair : pairs) {
        overlaps.row(local[pair.gt])[local[gt_count + pair.pred]] = static_cast<double>(pair.frames);
    }
    // Only the touched entries are reset, so clearing costs the component's size rather than the
    // total id count.
    for (const std::size_t node : rows) local[node] = unset;
    for (const std::size_t node : cols) local[node] = unset;
    const lsa::Solution solution =
        lsa::solve(overlaps.values, overlaps.rows, overlaps.cols, lsa::Direction::Maximise, interrupt);
    if (solution.status != lsa::Status::Ok) throw_broken_invariant("the solver refused an identity overlap matrix");
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < solution.rows.size(); ++k) {
        // The overlaps are whole counts stored as doubles, so casting the assigned cells back is
        // exact.
        sum += static_cast<std::uint64_t>(overlaps.at(solution.rows[k], solution.cols[k]));
    }
    return sum;
}

}  // namespace

std::uint64_t largest_total_overlap(std::span<const PairOverlap> pairs, std::size_t gt_count,
                                    std::size_t pred_count, const InterruptCheck& interrupt) {
    Components components(gt_count + pred_count);
    // Predicted id j is node gt_count + j, so the two sides never collide.
    for (const PairOverlap& pair : pairs) components.join(pair.gt, gt_count + pair.pred);
    // The pairs grouped by component (a counting sort by root).
    std::vector<std::size_t> start(gt_count + pred_count + 1, 0);
    // Each root's count goes one slot higher so the prefix sum yields start offsets. For example,
    // 2 pairs under root 0 and 1 under root 3 give start = 0,2,2,2,3,...
    for (const PairOverlap& pair : pairs) ++start[components.root(pair.gt) + 1];
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<PairOverlap> grouped(pairs.size());
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    // `next` advances within each block, so pairs keep their input order inside a component.
    for (const PairOverlap& pair : pairs) grouped[next[components.root(pair.gt)]++] = pair;

    std::vector<std::size_t> local(gt_count + pred_count, static_cast<std::size_t>(-1));
    std::uint64_t sum = 0;
    for (std::size_t root = 0; root + 1 < start.size(); ++root) {
        // Nodes that are not roots have empty blocks.
        if (start[root] == start[root + 1]) continue;
        interrupt.poll();
        sum += component_optimum(std::span<const PairOverlap>(grouped).subspan(start[root], start[root + 1] - start[root]),
                                 gt_count, local, interrupt);
    }
    return sum;
}

void IdentityAccumulator::update(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                                 MatrixView similarity, double threshold) {
    // The shape is checked, and the matrix read, only when both sides hold ids.
    const bool reads_matrix = !gt.empty() && !pred.empty();
    if (reads_matrix && (similarity.rows != gt.size() || similarity.cols != pred.size())) {
        std::string message = "identity update: a similarity matrix of ";
        message.append(std::to_string(similarity.rows)).append(" x ").append(std::to_string(similarity.cols));
        message.append(" for ").append(std::to_string(gt.size())).append(" ground-truth and ");
        message.append(std::to_string(pred.size())).append(" predicted ids");
        throw_broken_invariant(std::move(message));
    }
    // Occurrences count even in frames where one side is empty.
    count_occurrences(gt, pred);
    if (!reads_matrix) return;
    for (std::size_t i = 0; i < gt.size(); ++i) {
        const std::span<const double> row = similarity.row(i);
        for (std::size_t j = 0; j < pred.size(); ++j) {
            // An ordered comparison: a NaN score or threshold never counts.
            if (row[j] >= threshold) count_overlap(gt[i], pred[j]);
        }
    }
}

void IdentityAccumulator::update(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                                 const metrics::FrameRows& similarity, double threshold) {
    // This also catches a NaN threshold. A zero or negative threshold lets absent (zero) cells
    // qualify, so the full dense rows must be scanned.
    if (!(threshold > 0.0)) {
        update(gt, pred, similarity.dense_rows(dense_), threshold);
        return;
    }
    // With a positive threshold, only the stored nonzero cells can qualify.
    count_occurrences(gt, pred);
    // Zero cells cannot qualify; the counts do not depend on the order.
    for (const metrics::Cell& cell : similarity.cells) {
        if (cell.value >= threshold) count_overlap(gt[cell.row], pred[cell.col]);
    }
}

void IdentityAccumulator::count_occurrences(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred) {
    ++num_frames_;
    for (const metrics::Index i : gt) {
        // The vector grows to the largest index seen; indices never seen stay at 0 occurrences.
        if (i >= gt_frames_.size()) gt_frames_.resize(std::size_t{i} + 1, 0);
        ++gt_frames_[i];
    }
    for (const metrics::Index j : pred) {
        if (j >= pred_frames_.size()) pred_frames_.resize(std::size_t{j} + 1, 0);
        ++pred_frames_[j];
    }
}

void IdentityAccumulator::count_overlap(metrics::Index gt, metrics::Index pred) {
    // A pair seen for the first time is appended with 0 frames and then incremented like any
    // other.
    const auto [slot, created] = pair_slots_.insert(gt, pred);
    if (created) pairs_.push_back({gt, pred, 0});
    ++pairs_[slot].frames;
}

IdentityMetrics IdentityAccumulator::compute(const InterruptCheck& interrupt) const {
    IdentityMetrics metrics;
    metrics.num_frames = num_frames_;
    metrics.num_gt = total(gt_frames_);
    metrics.num_pred = total(pred_frames_);
    // The id counts are the vector sizes, that is, one past the highest index seen on each side.
    const std::uint64_t overlap = largest_total_overlap(pairs_, gt_frames_.size(), pred_frames_.size(), interrupt);
    metrics.idfn = unmatched(metrics.num_gt, overlap);
    metrics.idfp = unmatched(metrics.num_pred, overlap);
    // This equals min(num_gt, overlap).
    metrics.idtp = metrics.num_gt - metrics.idfn;
    set_scores(metrics);
    return metrics;
}

IdentityMetrics compute_identity(const metrics::FrameSequence& frames, double threshold,
                                 const InterruptCheck& interrupt) {
    IdentityAccumulator accumulator;
    // The scratch buffer is reused across frames by rows().
    std::vector<metrics::Cell> scratch;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        interrupt.poll();
        accumulator.update(frames.gt(t), frames.pred(t), frames.rows(t, scratch), threshold);
    }
    return accumulator.compute(interrupt);
}

}  // namespace kelvane::identity

#include "core/metrics/identity.hpp"

#include <cmath>
#include <string>

#include "core/boxes/iou.hpp"
#include "core/common/error.hpp"
#include "core/common/lsa.hpp"

namespace kelvane::identity {
namespace {

using PairCounts = std::unordered_map<IdPair, std::uint64_t, IdPairHash>;

// Cells the assignment must not take. Taking each ground-truth id's own
// dummy column and each predicted id's own dummy row always avoids them, so
// the solver never needs an infinity.
constexpr double forbidden = 1e18;

// What taking one cell costs: the ground-truth occurrences it leaves
// unmatched and the predicted occurrences it leaves unmatched.
struct CellCost {
    double miss;
    double false_positive;

    [[nodiscard]] double total() const noexcept { return miss + false_positive; }
};

// The square assignment over n = G + P rows and columns: rows 0 .. G-1 are
// the ground-truth ids and row G + c the dummy of predicted id c; columns
// 0 .. P-1 are the predicted ids and column P + r the dummy of ground-truth
// id r. Pairing two real ids costs their occurrences outside the shared
// cells; an id left to its own dummy costs all of its occurrences.
class CostTable {
public:
    CostTable(std::span<const std::uint64_t> gt_frames, std::span<const std::uint64_t> pred_frames,
              const PairCounts& pairs)
        : gt_frames_(gt_frames), pred_frames_(pred_frames), pairs_(pairs) {}

    [[nodiscard]] std::size_t size() const noexcept { return gt_frames_.size() + pred_frames_.size(); }

    // `shared` is the pair's overlap and only matters for a real pair.
    [[nodiscard]] CellCost at(std::size_t r, std::size_t c, std::uint64_t shared) const noexcept {
        const std::size_t g = gt_frames_.size();
        const std::size_t p = pred_frames_.size();
        if (r < g && c < p) {
            const double overlap = static_cast<double>(shared);
            return {static_cast<double>(gt_frames_[r]) - overlap, static_cast<double>(pred_frames_[c]) - overlap};
        }
        if (r < g) return {c - p == r ? static_cast<double>(gt_frames_[r]) : forbidden, 0.0};
        if (c < p) return {0.0, r - g == c ? static_cast<double>(pred_frames_[c]) : forbidden};
        return {0.0, 0.0};
    }

    [[nodiscard]] std::uint64_t overlap(std::size_t r, std::size_t c) const {
        if (r >= gt_frames_.size() || c >= pred_frames_.size()) return 0;
        const auto entry = pairs_.find({r, c});
        return entry == pairs_.end() ? 0 : entry->second;
    }

    // Row-major totals; the pairs that share cells are patched in after the
    // dense fill, so the map is walked once rather than looked up per cell.
    [[nodiscard]] Matrix costs() const {
        const std::size_t n = size();
        Matrix matrix(n, n);
        for (std::size_t r = 0; r < n; ++r) {
            const std::span<double> row = matrix.row(r);
            for (std::size_t c = 0; c < n; ++c) row[c] = at(r, c, 0).total();
        }
        for (const auto& [pair, shared] : pairs_) {
            matrix.row(pair.gt)[pair.pred] = at(pair.gt, pair.pred, shared).total();
        }
        return matrix;
    }

private:
    std::span<const std::uint64_t> gt_frames_;
    std::span<const std::uint64_t> pred_frames_;
    const PairCounts& pairs_;
};

// The sums are whole numbers; only an id repeated within a frame can make
// one negative, and that counts as none.
std::uint64_t to_count(double sum) {
    const double rounded = std::round(sum);  // halves away from zero
    return rounded > 0.0 ? static_cast<std::uint64_t>(rounded) : 0;
}

std::uint64_t total(std::span<const std::uint64_t> counts) {
    std::uint64_t sum = 0;
    for (const std::uint64_t count : counts) sum += count;
    return sum;
}

void set_scores(IdentityMetrics& metrics) {
    const double tp = static_cast<double>(metrics.idtp);
    const double denominator = (tp + 0.5 * static_cast<double>(metrics.idfp)) + 0.5 * static_cast<double>(metrics.idfn);
    metrics.idf1 = denominator > 0.0 ? tp / denominator : 0.0;
    const std::uint64_t predicted = metrics.idtp + metrics.idfp;
    metrics.idp = predicted != 0 ? tp / static_cast<double>(predicted) : 0.0;
    metrics.idr = metrics.num_gt != 0 ? tp / static_cast<double>(metrics.num_gt) : 0.0;
}

}  // namespace

std::size_t IdPairHash::operator()(const IdPair& pair) const noexcept {
    // Mix both halves: the pairs of one ground-truth id must not share buckets.
    std::uint64_t h = (pair.gt * 0x9E3779B97F4A7C15ULL) ^ pair.pred;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

std::uint64_t intern(IdIndex& index, std::vector<std::uint64_t>& counts, Id id) {
    const std::uint64_t next = index.size();
    const auto [entry, inserted] = index.try_emplace(id, next);
    if (entry->second == counts.size()) counts.push_back(0);
    return entry->second;
}

void IdentityAccumulator::update(std::span<const Id> gt_ids, std::span<const Id> pred_ids, MatrixView similarity,
                                 double threshold) {
    const bool reads_matrix = !gt_ids.empty() && !pred_ids.empty();
    if (reads_matrix && (similarity.rows != gt_ids.size() || similarity.cols != pred_ids.size())) {
        std::string message = "identity update: a similarity matrix of ";
        message.append(std::to_string(similarity.rows)).append(" x ").append(std::to_string(similarity.cols));
        message.append(" for ").append(std::to_string(gt_ids.size())).append(" ground-truth and ");
        message.append(std::to_string(pred_ids.size())).append(" predicted ids");
        throw_broken_invariant(std::move(message));
    }
    ++num_frames_;
    std::vector<std::uint64_t> gt_dense;
    gt_dense.reserve(gt_ids.size());
    for (const Id id : gt_ids) {
        const std::uint64_t i = intern(gt_index_, gt_frames_, id);
        ++gt_frames_[i];
        gt_dense.push_back(i);
    }
    if (pred_ids.empty()) return;
    std::vector<std::uint64_t> pred_dense;
    pred_dense.reserve(pred_ids.size());
    for (const Id id : pred_ids) {
        const std::uint64_t j = intern(pred_index_, pred_frames_, id);
        ++pred_frames_[j];
        pred_dense.push_back(j);
    }
    if (gt_ids.empty()) return;
    for (std::size_t i = 0; i < gt_dense.size(); ++i) {
        const std::span<const double> row = similarity.row(i);
        for (std::size_t j = 0; j < pred_dense.size(); ++j) {
            // An ordered comparison: a NaN score or threshold never counts.
            if (row[j] >= threshold) ++pair_frames_[{gt_dense[i], pred_dense[j]}];
        }
    }
}

void IdentityAccumulator::update(const clear::Frame& frame, double threshold) {
    if (frame.gt_ids.empty() || frame.pred_ids.empty()) {
        update(frame.gt_ids, frame.pred_ids, MatrixView{}, threshold);
        return;
    }
    const Matrix iou = iou::iou_matrix(frame.gt_boxes, frame.pred_boxes);
    update(frame.gt_ids, frame.pred_ids, iou.view(), threshold);
}

IdentityMetrics IdentityAccumulator::compute(const InterruptCheck& interrupt) const {
    IdentityMetrics metrics;
    metrics.num_frames = num_frames_;
    metrics.num_gt = total(gt_frames_);
    metrics.num_pred = total(pred_frames_);
    if (gt_frames_.empty() && pred_frames_.empty()) return metrics;

    const CostTable table(gt_frames_, pred_frames_, pair_frames_);
    const std::size_t n = table.size();
    const Matrix costs = table.costs();
    const lsa::Solution solution = lsa::solve(costs.values, n, n, lsa::Direction::Minimise, interrupt);
    if (solution.status != lsa::Status::Ok) throw_broken_invariant("the solver refused the identity cost matrix");

    double misses = 0.0;
    double false_positives = 0.0;
    for (std::size_t k = 0; k < solution.rows.size(); ++k) {
        const std::size_t r = solution.rows[k];
        const std::size_t c = solution.cols[k];
        const CellCost cell = table.at(r, c, table.overlap(r, c));
        misses += cell.miss;
        false_positives += cell.false_positive;
    }
    metrics.idfn = to_count(misses);
    metrics.idfp = to_count(false_positives);
    // A finite assignment leaves at most every ground-truth occurrence unmatched.
    if (metrics.idfn > metrics.num_gt) throw_broken_invariant("the identity assignment took a forbidden cell");
    metrics.idtp = metrics.num_gt - metrics.idfn;
    set_scores(metrics);
    return metrics;
}

IdentityMetrics compute_identity_from_similarity(std::span<const clear::SimFrame> frames, double threshold,
                                                 const InterruptCheck& interrupt) {
    IdentityAccumulator accumulator;
    for (const clear::SimFrame& frame : frames) {
        interrupt.poll();
        accumulator.update(frame, threshold);
    }
    return accumulator.compute(interrupt);
}

IdentityMetrics compute_identity(std::span<const clear::Frame> frames, double threshold,
                                 const InterruptCheck& interrupt) {
    IdentityAccumulator accumulator;
    for (const clear::Frame& frame : frames) {
        interrupt.poll();
        accumulator.update(frame, threshold);
    }
    return accumulator.compute(interrupt);
}

}  // namespace kelvane::identity

#include "core/metrics/hota.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/boxes/iou.hpp"
#include "core/common/error.hpp"
#include "core/common/lsa.hpp"
#include "core/metrics/refusal.hpp"

namespace kelvane::hota {
namespace {

// Guards the quotients of the potential matches and of the global alignment.
constexpr double denominator_guard = 1e-10;
// Added to each threshold, so a similarity a hair below it still counts.
constexpr double threshold_tolerance = -1e-9;
// Floors of the LocA quotient's two operands.
constexpr double loca_floor = 1e-10;

// Dense indices 0, 1, 2, ... in order of first appearance. The map is only
// probed, never walked, so its internal order cannot reach a result.
class DenseIds {
public:
    void enter(clear::Id id) { indices_.try_emplace(id, indices_.size()); }
    [[nodiscard]] std::uint64_t index_of(clear::Id id) const { return indices_.at(id); }
    [[nodiscard]] std::size_t size() const noexcept { return indices_.size(); }

private:
    std::unordered_map<clear::Id, std::uint64_t, clear::IdHash> indices_;
};

struct FrameData {
    std::vector<std::uint64_t> gt;    // dense index of each ground-truth entry, in frame order
    std::vector<std::uint64_t> pred;  // dense index of each prediction entry
    FrameSimilarity similarity;       // no rows unless both sides are non-empty

    [[nodiscard]] bool has_rows() const noexcept { return !gt.empty() && !pred.empty(); }
};

// The frames resolved to dense indices, with the number of entries of each
// id over the whole sequence (gc by ground-truth index, pc by prediction).
struct Sequence {
    std::vector<FrameData> frames;
    std::vector<double> gc;
    std::vector<double> pc;
};

std::vector<std::uint64_t> resolve(std::span<const clear::Id> ids, const DenseIds& dense, std::vector<double>& totals) {
    std::vector<std::uint64_t> indices;
    indices.reserve(ids.size());
    for (const clear::Id id : ids) {
        const std::uint64_t index = dense.index_of(id);
        totals[index] += 1.0;
        indices.push_back(index);
    }
    return indices;
}

// Two passes: every id gets its dense index first, so the totals can be
// sized once and every frame resolved against complete maps.
template <class Frame>
Sequence collect(std::span<const Frame> frames) {
    DenseIds gt_ids;
    DenseIds pred_ids;
    for (const Frame& frame : frames) {
        for (const clear::Id id : FrameSource<Frame>::gt_ids(frame)) gt_ids.enter(id);
        for (const clear::Id id : FrameSource<Frame>::pred_ids(frame)) pred_ids.enter(id);
    }
    Sequence sequence{{}, std::vector<double>(gt_ids.size(), 0.0), std::vector<double>(pred_ids.size(), 0.0)};
    sequence.frames.reserve(frames.size());
    for (const Frame& frame : frames) {
        FrameData data{resolve(FrameSource<Frame>::gt_ids(frame), gt_ids, sequence.gc),
                       resolve(FrameSource<Frame>::pred_ids(frame), pred_ids, sequence.pc),
                       {}};
        // Box frames compute their IoU matrix here, and only when it is used.
        if (data.has_rows()) {
            data.similarity = FrameSource<Frame>::similarity(frame);
            check_finite_similarity(sequence.frames.size(), data.similarity.rows(), FrameSource<Frame>::non_finite_note);
        }
        sequence.frames.push_back(std::move(data));
    }
    return sequence;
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

// How much each (ground truth, prediction) pair overlaps in each frame,
// relative to all overlaps its two entries have there, summed over frames.
[[nodiscard]] Matrix potential_matches(const Sequence& sequence) {
    Matrix potential(sequence.gc.size(), sequence.pc.size());
    std::vector<double> row_sums;
    std::vector<double> col_sums;
    for (const FrameData& frame : sequence.frames) {
        if (!frame.has_rows()) continue;
        const MatrixView& s = frame.similarity.rows();
        row_sums.assign(s.rows, 0.0);
        col_sums.assign(s.cols, 0.0);
        for (std::size_t i = 0; i < s.rows; ++i) {
            for (std::size_t j = 0; j < s.cols; ++j) {
                row_sums[i] += s.at(i, j);
                col_sums[j] += s.at(i, j);
            }
        }
        for (std::size_t i = 0; i < s.rows; ++i) {
            const std::span<double> out = potential.row(frame.gt[i]);
            for (std::size_t j = 0; j < s.cols; ++j) {
                const double denominator = (row_sums[i] + col_sums[j]) - s.at(i, j);
                if (denominator > denominator_guard) out[frame.pred[j]] += s.at(i, j) / denominator;
            }
        }
    }
    return potential;
}

// The potential matches of a pair relative to all entries of its two ids.
[[nodiscard]] Matrix global_alignment(const Matrix& potential, const Sequence& sequence) {
    Matrix alignment(potential.rows, potential.cols);
    for (std::size_t g = 0; g < potential.rows; ++g) {
        for (std::size_t p = 0; p < potential.cols; ++p) {
            const double denominator = (sequence.gc[g] + sequence.pc[p]) - potential.at(g, p);
            if (denominator > denominator_guard) alignment.row(g)[p] = potential.at(g, p) / denominator;
        }
    }
    return alignment;
}

struct Counts {
    Curve tp{};
    Curve fn{};
    Curve fp{};
    Curve loca_sum{};
    std::vector<Matrix> matches;  // per threshold, by dense (ground truth, prediction)
};

constexpr std::string_view assignment_name = "HOTA";

// The frame's scores: each pair's global alignment times its similarity.
void fill_scores(const FrameData& frame, const Matrix& alignment, std::vector<double>& scores) {
    const MatrixView& s = frame.similarity.rows();
    scores.resize(s.rows * s.cols);
    for (std::size_t i = 0; i < s.rows; ++i) {
        const std::span<const double> aligned = alignment.row(frame.gt[i]);
        for (std::size_t j = 0; j < s.cols; ++j) scores[i * s.cols + j] = aligned[frame.pred[j]] * s.at(i, j);
    }
}

// Every frame's scores must be finite before any frame is matched. The
// similarities are (checked when collected); a product can still overflow.
void check_scores(const Sequence& sequence, const Matrix& alignment, std::vector<double>& scores) {
    for (std::size_t t = 0; t < sequence.frames.size(); ++t) {
        const FrameData& frame = sequence.frames[t];
        if (!frame.has_rows()) continue;
        fill_scores(frame, alignment, scores);
        const MatrixView& s = frame.similarity.rows();
        for (std::size_t k = 0; k < scores.size(); ++k) {
            if (std::isfinite(scores[k])) continue;
            std::string message = metrics::cell_text(t, k / s.cols, k % s.cols);
            message.append("the HOTA score ")
                .append(metrics::number_text(scores[k]))
                .append(" (global alignment ")
                .append(metrics::number_text(alignment.at(frame.gt[k / s.cols], frame.pred[k % s.cols])))
                .append(" times similarity ")
                .append(metrics::number_text(s.at(k / s.cols, k % s.cols)))
                .append(") is not finite");
            throw_invalid_value(std::move(message));
        }
    }
}

[[nodiscard]] lsa::Solution assign(const FrameData& frame, const Matrix& alignment, std::size_t frame_index,
                                   std::vector<double>& scores, const InterruptCheck& interrupt) {
    fill_scores(frame, alignment, scores);
    const MatrixView& s = frame.similarity.rows();
    lsa::Solution solution = lsa::solve(scores, s.rows, s.cols, lsa::Direction::Maximise, interrupt);
    if (solution.status == lsa::Status::Infeasible) {
        std::size_t largest = 0;
        for (std::size_t k = 0; k < scores.size(); ++k) {
            if (std::fabs(scores[k]) > std::fabs(scores[largest])) largest = k;
        }
        metrics::refuse_overflow(assignment_name, frame_index, largest / s.cols, largest % s.cols, scores[largest]);
    }
    if (solution.status != lsa::Status::Ok)
        throw_broken_invariant("the solver refused a HOTA score matrix whose every score is finite");
    return solution;
}

// Pairs by alignment score, counted by raw similarity at each threshold.
void count_frame(const FrameData& frame, const Matrix& alignment, std::size_t frame_index, Counts& counts,
                 std::vector<double>& scores, const InterruptCheck& interrupt) {
    const auto n_gt = static_cast<double>(frame.gt.size());
    const auto n_pred = static_cast<double>(frame.pred.size());
    if (frame.gt.empty()) {
        for (double& fp : counts.fp) fp += n_pred;
        return;
    }
    if (frame.pred.empty()) {
        for (double& fn : counts.fn) fn += n_gt;
        return;
    }
    const lsa::Solution pairs = assign(frame, alignment, frame_index, scores, interrupt);
    const MatrixView& s = frame.similarity.rows();
    for (std::size_t a = 0; a < alpha_count; ++a) {
        const double bound = alphas[a] + threshold_tolerance;
        double matched = 0.0;
        for (std::size_t k = 0; k < pairs.rows.size(); ++k) {
            const double similarity = s.at(pairs.rows[k], pairs.cols[k]);
            if (similarity >= bound) {
                counts.loca_sum[a] += similarity;
                matched += 1.0;
                counts.matches[a].row(frame.gt[pairs.rows[k]])[frame.pred[pairs.cols[k]]] += 1.0;
            }
        }
        counts.tp[a] += matched;
        counts.fn[a] += n_gt - matched;
        counts.fp[a] += n_pred - matched;
    }
}

[[nodiscard]] double mean(const Curve& curve) {
    double sum = 0.0;
    for (const double value : curve) sum += value;
    return sum / static_cast<double>(alpha_count);  // 19.0
}

// DetA, AssA (with its recall and precision), LocA and HOTA of threshold a.
void score_threshold(std::size_t a, const Counts& counts, const Sequence& sequence, HotaMetrics& result) {
    const double tp = counts.tp[a];
    result.deta_alphas[a] = tp / std::max((tp + counts.fn[a]) + counts.fp[a], 1.0);
    double assa_sum = 0.0;
    double recall_sum = 0.0;
    double precision_sum = 0.0;
    const Matrix& matches = counts.matches[a];
    for (std::size_t g = 0; g < matches.rows; ++g) {
        const std::span<const double> row = matches.row(g);
        for (std::size_t p = 0; p < matches.cols; ++p) {
            const double m = row[p];
            if (m <= 0.0) continue;
            // The quotient first, then the weight: the order is part of the result.
            assa_sum += m * (m / std::max((sequence.gc[g] + sequence.pc[p]) - m, 1.0));
            recall_sum += m * (m / std::max(sequence.gc[g], 1.0));
            precision_sum += m * (m / std::max(sequence.pc[p], 1.0));
        }
    }
    const double true_positives = std::max(tp, 1.0);
    result.assa_alphas[a] = assa_sum / true_positives;
    result.ass_re_alphas[a] = recall_sum / true_positives;
    result.ass_pr_alphas[a] = precision_sum / true_positives;
    result.loca_alphas[a] = std::max(counts.loca_sum[a], loca_floor) / std::max(tp, loca_floor);
    result.hota_alphas[a] = std::sqrt(result.deta_alphas[a] * result.assa_alphas[a]);
}

[[nodiscard]] HotaMetrics with_matches(HotaMetrics result, const Sequence& sequence,
                                       const InterruptCheck& interrupt) {
    const Matrix alignment = global_alignment(potential_matches(sequence), sequence);
    std::vector<double> scores;  // one frame's, reused
    check_scores(sequence, alignment, scores);
    Counts counts;
    counts.matches.assign(alpha_count, Matrix(sequence.gc.size(), sequence.pc.size()));
    for (std::size_t t = 0; t < sequence.frames.size(); ++t) {
        interrupt.poll();
        count_frame(sequence.frames[t], alignment, t, counts, scores, interrupt);
    }
    result.alphas = alphas;
    for (std::size_t a = 0; a < alpha_count; ++a) score_threshold(a, counts, sequence, result);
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

void check_finite_similarity(std::size_t frame, const MatrixView& rows, std::string_view note) {
    for (std::size_t i = 0; i < rows.rows; ++i) {
        const std::span<const double> row = rows.row(i);
        for (std::size_t j = 0; j < rows.cols; ++j) {
            if (std::isfinite(row[j])) continue;
            std::string message = metrics::cell_text(frame, i, j);
            message.append("the HOTA assignment cannot take the similarity ")
                .append(metrics::number_text(row[j]))
                .append(note);
            throw_invalid_value(std::move(message));
        }
    }
}

void check_finite_similarities(std::span<const clear::SimFrame> frames, std::string_view note) {
    for (std::size_t t = 0; t < frames.size(); ++t) {
        const clear::SimFrame& frame = frames[t];
        if (!frame.gt_ids.empty() && !frame.pred_ids.empty()) check_finite_similarity(t, frame.similarity, note);
    }
}

FrameSimilarity FrameSource<clear::Frame>::similarity(const clear::Frame& frame) {
    return FrameSimilarity::own(iou::iou_matrix(frame.gt_boxes, frame.pred_boxes));
}

template <HotaFrame Frame>
HotaMetrics compute_hota_generic(std::span<const Frame> frames, const InterruptCheck& interrupt) {
    const Sequence sequence = collect(frames);
    HotaMetrics result;
    result.num_frames = frames.size();
    result.num_gt = total(sequence.gc);
    result.num_pred = total(sequence.pc);
    if (sequence.pc.empty() || sequence.gc.empty()) return without_matches(result);
    return with_matches(result, sequence, interrupt);
}

template HotaMetrics compute_hota_generic<clear::Frame>(std::span<const clear::Frame>, const InterruptCheck&);
template HotaMetrics compute_hota_generic<clear::SimFrame>(std::span<const clear::SimFrame>, const InterruptCheck&);

}  // namespace kelvane::hota

#include "core/metrics/clear.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/common/error.hpp"
#include "core/metrics/refusal.hpp"

namespace kelvane::clear {
namespace {

constexpr std::string_view assignment_name = "CLEAR";

// Track classes by the share of present frames that were matched: above 0.8
// mostly tracked, from 0.2 up partially tracked, below that mostly lost.
constexpr double mostly_tracked_above = 0.8;
constexpr double partially_tracked_from = 0.2;

[[nodiscard]] bool qualifies(double similarity, double threshold) noexcept { return similarity >= threshold; }

// A bonus above any total that the frame's other qualifying cells could
// reach, so that keeping a ground-truth object's previous partner always
// wins over a better-looking new assignment. Non-finite cells must not make
// the bonus infinite; they reach the score matrix unbiased (and are refused).
[[nodiscard]] double continuity_bonus(MatrixView similarity, double threshold) noexcept {
    double largest = 0.0;
    for (const double value : similarity.values()) {
        if (std::isfinite(value) && qualifies(value, threshold)) largest = std::max(largest, std::fabs(value));
    }
    return (largest + 1.0) * 1000.0;
}

}  // namespace

void TrackState::record_presence(GtTrack& track, bool matched) {
    PresentFragState& state = track.frag;
    if (matched) {
        if (state.tracked && state.gap) ++frag_present_only;
        state.tracked = true;
        state.gap = false;
    } else if (state.tracked) {
        state.gap = true;
    }
}

// When every qualifying cell is alone in its row and in its column, every
// optimal assignment takes all of them (one forbidden cell fewer beats any
// total), and nothing else is accepted: the pairs are those cells in row
// order, whatever the solver would pick among the forced forbidden cells.
bool ClearAccumulator::take_isolated_cells(MatrixView similarity, double threshold) {
    std::vector<std::uint32_t>& rows = work_.row_qualifying;
    std::vector<std::uint32_t>& cols = work_.col_qualifying;
    rows.assign(similarity.rows, 0);
    cols.assign(similarity.cols, 0);
    for (std::size_t i = 0; i < similarity.rows; ++i) {
        const std::span<const double> row = similarity.row(i);
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (!qualifies(row[j], threshold)) continue;
            if (++rows[i] > 1 || ++cols[j] > 1) return false;
        }
    }
    if (!work_.scores.sums_stay_finite()) return false;
    lsa::Solution& pairs = work_.pairs;
    pairs.status = lsa::Status::Ok;
    pairs.rows.clear();
    pairs.cols.clear();
    for (std::size_t i = 0; i < similarity.rows; ++i) {
        if (rows[i] == 0) continue;
        const std::span<const double> row = similarity.row(i);
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (!qualifies(row[j], threshold)) continue;
            pairs.rows.push_back(i);
            pairs.cols.push_back(j);
        }
    }
    return true;
}

void ClearAccumulator::choose_pairs(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                                    MatrixView similarity, double threshold, const InterruptCheck& interrupt) {
    // The bias reads last_match as it stood before this frame.
    const double bonus = continuity_bonus(similarity, threshold);
    metrics::ScoreMatrix& scores = work_.scores;
    scores.reset(gt.size(), pred.size());
    for (std::size_t i = 0; i < gt.size(); ++i) {
        const GtTrack* const track = gt[i] < tracks_.tracks.size() ? &tracks_.tracks[gt[i]] : nullptr;
        const std::span<const double> row = similarity.row(i);
        for (std::size_t j = 0; j < pred.size(); ++j) {
            if (!qualifies(row[j], threshold)) continue;
            const bool continues = track != nullptr && track->has_last_match && track->last_match == pred[j];
            scores.allow(i, j, continues ? row[j] + bonus : row[j]);
        }
    }
    if (const auto refusal = scores.seal()) {
        metrics::refuse_scores(assignment_name, metrics_.num_frames, *refusal,
                               similarity.at(refusal->row, refusal->col));
    }
    if (take_isolated_cells(similarity, threshold)) return;
    work_.pairs = lsa::solve(scores.values(), gt.size(), pred.size(), lsa::Direction::Maximise, interrupt);
    if (work_.pairs.status == lsa::Status::Infeasible) {
        const metrics::ScoreRefusal largest = scores.largest_cell();
        metrics::refuse_overflow(assignment_name, metrics_.num_frames, largest.row, largest.col, largest.score);
    }
    if (work_.pairs.status != lsa::Status::Ok)
        throw_broken_invariant("the solver refused a sealed CLEAR score matrix, whose every score is finite");
}

void ClearAccumulator::update(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                              MatrixView similarity, double threshold, const InterruptCheck& interrupt) {
    // Everything that can fail runs first, so a refused frame changes nothing.
    const bool assigns = !gt.empty() && !pred.empty();
    if (assigns) choose_pairs(gt, pred, similarity, threshold, interrupt);

    metrics_.num_frames += 1;
    metrics_.num_gt += gt.size();
    if (gt.empty()) {
        metrics_.num_false_positives += pred.size();
        return;
    }
    if (!assigns) {
        // Nothing could match: the ids stay present and unmatched, but no run
        // ends, since the frame has nothing to assign.
        metrics_.num_misses += gt.size();
        for (const metrics::Index id : gt) {
            GtTrack& track = tracks_.track(id);
            ++track.present;
            tracks_.record_presence(track, false);
        }
        return;
    }
    record_pairs(gt, pred, similarity, threshold);
}

void ClearAccumulator::record_pairs(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                                    MatrixView similarity, double threshold) {
    for (const metrics::Index id : gt) ++tracks_.track(id).present;
    const std::uint64_t frame = ++tracks_.assigning_frames;
    const lsa::Solution& pairs = work_.pairs;
    std::uint64_t accepted = 0;
    for (std::size_t k = 0; k < pairs.rows.size(); ++k) {
        const std::size_t i = pairs.rows[k];
        const std::size_t j = pairs.cols[k];
        const double value = similarity.at(i, j);
        if (!qualifies(value, threshold)) continue;  // a forced forbidden cell
        tracks_.motp_sum += value;
        GtTrack& track = tracks_.tracks[gt[i]];
        // Against last_match as earlier pairs of this frame left it: a
        // ground-truth id that occurs twice can switch within one frame.
        if (track.has_last_match && track.last_match != pred[j]) metrics_.num_switches += 1;
        track.has_last_match = true;
        track.last_match = pred[j];
        ++accepted;
        ++track.matched;
        if (track.matched_in != frame) {
            track.matched_before = track.matched_in;
            track.matched_in = frame;
        }
        // Matched in the previous assigning frame: then this pair continues a run.
        if (track.matched_before != frame - 1 || frame == 1) ++track.run_starts;
    }
    for (const metrics::Index id : gt) {
        GtTrack& track = tracks_.tracks[id];
        tracks_.record_presence(track, track.matched_in == frame);
    }

    metrics_.num_matches += accepted;
    metrics_.num_false_positives += pred.size() - accepted;
    metrics_.num_misses += gt.size() - accepted;
}

ClearMetrics ClearAccumulator::compute() const {
    ClearMetrics result = metrics_;
    const std::uint64_t tp = result.num_matches;
    const std::uint64_t fp = result.num_false_positives;
    const std::uint64_t fn = result.num_misses;
    const std::uint64_t idsw = result.num_switches;

    const std::uint64_t errors = fn + fp + idsw;
    result.mota =
        result.num_gt == 0 ? 0.0 : 1.0 - static_cast<double>(errors) / static_cast<double>(result.num_gt);
    result.motp = tp == 0 ? 0.0 : tracks_.motp_sum / static_cast<double>(tp);

    result.track_ratios.reserve(tracks_.tracks.size());
    for (const GtTrack& track : tracks_.tracks) {
        if (track.present == 0) continue;  // an index not seen yet
        result.track_ratios.push_back(static_cast<double>(track.matched) / static_cast<double>(track.present));
        if (track.run_starts > 0) result.frag += track.run_starts - 1;
    }
    // Ratios lie in [0, 1] and are never NaN; equal ratios are identical
    // values, so the order does not depend on the map or the sort.
    std::sort(result.track_ratios.begin(), result.track_ratios.end(), std::greater<>());
    for (const double ratio : result.track_ratios) {
        if (ratio > mostly_tracked_above) {
            ++result.mt;
        } else if (ratio >= partially_tracked_from) {
            ++result.pt;
        } else {
            ++result.ml;
        }
    }

    const double tp_d = static_cast<double>(tp);
    const double fp_d = static_cast<double>(fp);
    const double fn_d = static_cast<double>(fn);
    const double idsw_d = static_cast<double>(idsw);
    const double gt_denominator = std::max(tp_d + fn_d, 1.0);
    const double switch_penalty = idsw == 0 ? 0.0 : std::log10(idsw_d);
    result.moda = (tp_d - fp_d) / gt_denominator;
    result.smota = ((tracks_.motp_sum - fp_d) - idsw_d) / gt_denominator;
    result.motal = ((tp_d - fp_d) - switch_penalty) / gt_denominator;
    result.clr_re = tp_d / gt_denominator;
    result.clr_pr = tp_d / std::max(tp_d + fp_d, 1.0);
    result.frag_present_only = tracks_.frag_present_only;
    return result;
}

ClearMetrics compute_clear(const metrics::FrameSequence& frames, double threshold,
                           const InterruptCheck& interrupt) {
    metrics::check_qualifying_scores(frames, threshold, assignment_name);
    ClearAccumulator accumulator;
    Matrix workspace;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        interrupt.poll();
        accumulator.update(frames.gt(t), frames.pred(t), frames.similarity(t, workspace), threshold, interrupt);
    }
    return accumulator.compute();
}

}  // namespace kelvane::clear

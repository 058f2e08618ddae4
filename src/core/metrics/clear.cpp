#include "core/metrics/clear.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/boxes/iou.hpp"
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

// What CLEAR remembers of `gt`, or nothing for an id not seen before.
[[nodiscard]] const GtTrack* find_track(const TrackState& state, Id gt) {
    const auto found = state.tracks.find(gt);
    return found == state.tracks.end() ? nullptr : &found->second;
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

lsa::Solution ClearAccumulator::choose_pairs(std::span<const Id> gt_ids, std::span<const Id> pred_ids,
                                             MatrixView similarity, double threshold,
                                             const InterruptCheck& interrupt) {
    // The bias reads last_match as it stood before this frame.
    const double bonus = continuity_bonus(similarity, threshold);
    scores_.reset(gt_ids.size(), pred_ids.size());
    for (std::size_t i = 0; i < gt_ids.size(); ++i) {
        const GtTrack* const track = find_track(tracks_, gt_ids[i]);
        const std::span<const double> row = similarity.row(i);
        for (std::size_t j = 0; j < pred_ids.size(); ++j) {
            if (!qualifies(row[j], threshold)) continue;
            const bool continues = track != nullptr && track->has_last_match && track->last_match == pred_ids[j];
            scores_.allow(i, j, continues ? row[j] + bonus : row[j]);
        }
    }
    if (const auto refusal = scores_.seal()) {
        metrics::refuse_scores(assignment_name, metrics_.num_frames, *refusal,
                               similarity.at(refusal->row, refusal->col));
    }
    lsa::Solution solution =
        lsa::solve(scores_.values(), gt_ids.size(), pred_ids.size(), lsa::Direction::Maximise, interrupt);
    if (solution.status == lsa::Status::Infeasible) {
        const metrics::ScoreRefusal largest = scores_.largest_cell();
        metrics::refuse_overflow(assignment_name, metrics_.num_frames, largest.row, largest.col, largest.score);
    }
    if (solution.status != lsa::Status::Ok)
        throw_broken_invariant("the solver refused a sealed CLEAR score matrix, whose every score is finite");
    return solution;
}

void ClearAccumulator::update(std::span<const Id> gt_ids, std::span<const Id> pred_ids, MatrixView similarity,
                              double threshold, const InterruptCheck& interrupt) {
    // Everything that can fail runs first, so a refused frame changes nothing.
    const bool assigns = !gt_ids.empty() && !pred_ids.empty();
    const lsa::Solution pairs =
        assigns ? choose_pairs(gt_ids, pred_ids, similarity, threshold, interrupt) : lsa::Solution{};

    metrics_.num_frames += 1;
    metrics_.num_gt += gt_ids.size();
    if (gt_ids.empty()) {
        metrics_.num_false_positives += pred_ids.size();
        return;
    }
    if (!assigns) {
        // Nothing could match: the ids stay present and unmatched, but no run
        // ends, since the frame has nothing to assign.
        metrics_.num_misses += gt_ids.size();
        for (const Id id : gt_ids) {
            GtTrack& track = tracks_.tracks[id];
            ++track.present;
            tracks_.record_presence(track, false);
        }
        return;
    }
    record_pairs(gt_ids, pred_ids, similarity, threshold, pairs);
}

void ClearAccumulator::record_pairs(std::span<const Id> gt_ids, std::span<const Id> pred_ids, MatrixView similarity,
                                    double threshold, const lsa::Solution& pairs) {
    for (const Id id : gt_ids) ++tracks_.tracks[id].present;
    const std::uint64_t frame = ++tracks_.assigning_frames;
    std::uint64_t accepted = 0;
    for (std::size_t k = 0; k < pairs.rows.size(); ++k) {
        const std::size_t i = pairs.rows[k];
        const std::size_t j = pairs.cols[k];
        const double value = similarity.at(i, j);
        if (!qualifies(value, threshold)) continue;  // a forced forbidden cell
        tracks_.motp_sum += value;
        GtTrack& track = tracks_.tracks[gt_ids[i]];
        const Id pred = pred_ids[j];
        // Against last_match as earlier pairs of this frame left it: a
        // ground-truth id that occurs twice can switch within one frame.
        if (track.has_last_match && track.last_match != pred) metrics_.num_switches += 1;
        track.has_last_match = true;
        track.last_match = pred;
        ++accepted;
        ++track.matched;
        if (track.matched_in != frame) {
            track.matched_before = track.matched_in;
            track.matched_in = frame;
        }
        // Matched in the previous assigning frame: then this pair continues a run.
        if (track.matched_before != frame - 1 || frame == 1) ++track.run_starts;
    }
    for (const Id id : gt_ids) {
        GtTrack& track = tracks_.tracks[id];
        tracks_.record_presence(track, track.matched_in == frame);
    }

    metrics_.num_matches += accepted;
    metrics_.num_false_positives += pred_ids.size() - accepted;
    metrics_.num_misses += gt_ids.size() - accepted;
}

void ClearAccumulator::update(const Frame& frame, double threshold, const InterruptCheck& interrupt) {
    const Matrix iou = iou::iou_matrix(frame.gt_boxes, frame.pred_boxes);
    update(frame.gt_ids, frame.pred_ids, iou.view(), threshold, interrupt);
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
    for (const auto& [id, track] : tracks_.tracks) {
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

ClearMetrics compute_clear_from_similarity(std::span<const SimFrame> frames, double threshold,
                                           const InterruptCheck& interrupt) {
    metrics::check_qualifying_scores(frames, threshold, assignment_name);
    ClearAccumulator accumulator;
    for (const SimFrame& frame : frames) {
        interrupt.poll();
        accumulator.update(frame, threshold, interrupt);
    }
    return accumulator.compute();
}

ClearMetrics compute_clear(std::span<const Frame> frames, double threshold, const InterruptCheck& interrupt) {
    // Box IoU values are never infinite, so no frame needs the check up front.
    ClearAccumulator accumulator;
    for (const Frame& frame : frames) {
        interrupt.poll();
        accumulator.update(frame, threshold, interrupt);
    }
    return accumulator.compute();
}

}  // namespace kelvane::clear

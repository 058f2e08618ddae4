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

// The bonus on the cell of a ground-truth object and its latest partner:
// (m + 1) * 1000, m the largest magnitude among the frame's finite
// qualifying cells. The forbidden score puts the assignments with the most
// pairs first whatever the bonus; among those the assignment maximises the
// similarities' sum plus a bonus for each partner kept. The bonus is finite,
// so an assignment that keeps j partners fewer wins once its similarities
// add up to more than j bonuses above the other's. k pairs of similarities
// between 0 and 1 gain at most k * (m - max(threshold, 0)) over any other k,
// so that takes a frame of 2,000 pairs or more, 4,000 or more at a
// threshold of 0.5; test_clear.py pins a frame of 2,001 pairs that gives a
// partner up and one of 2,000 that keeps it. Non-finite cells must not make
// the bonus infinite; they reach the score matrix unbiased (and are
// refused). Zero cells cannot raise it, so the nonzero ones decide it.
[[nodiscard]] double continuity_bonus(std::span<const metrics::Cell> cells, double threshold) noexcept {
    double largest = 0.0;
    for (const metrics::Cell& cell : cells) {
        if (std::isfinite(cell.value) && qualifies(cell.value, threshold))
            largest = std::max(largest, std::fabs(cell.value));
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

void ClearAccumulator::allow_qualifying_cells(std::span<const metrics::Index> gt,
                                              std::span<const metrics::Index> pred,
                                              const metrics::FrameRows& similarity, double threshold) {
    // The bias reads last_match as it stood before this frame.
    const double bonus = continuity_bonus(similarity.cells, threshold);
    const auto allow = [&](std::size_t i, std::size_t j, double value) {
        const GtTrack* const track = gt[i] < tracks_.tracks.size() ? &tracks_.tracks[gt[i]] : nullptr;
        const bool continues = track != nullptr && track->has_last_match && track->last_match == pred[j];
        work_.scores.allow(i, j, continues ? value + bonus : value);
        work_.allowed_similarity.push_back(value);
    };
    work_.scores.reset(gt.size(), pred.size());
    work_.allowed_similarity.clear();
    if (threshold > 0.0) {
        // A zero cell cannot qualify: the nonzero cells are all there is to read.
        for (const metrics::Cell& cell : similarity.cells) {
            if (qualifies(cell.value, threshold)) allow(cell.row, cell.col, cell.value);
        }
        return;
    }
    const MatrixView rows = similarity.dense_rows(work_.dense);
    for (std::size_t i = 0; i < rows.rows; ++i) {
        const std::span<const double> row = rows.row(i);
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (qualifies(row[j], threshold)) allow(i, j, row[j]);
        }
    }
}

void ClearAccumulator::choose_pairs(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                                    const metrics::FrameRows& similarity, double threshold,
                                    const InterruptCheck& interrupt) {
    allow_qualifying_cells(gt, pred, similarity, threshold);
    metrics::ScoreMatrix& scores = work_.scores;
    if (const auto refusal = scores.seal()) {
        const MatrixView rows = similarity.dense_rows(work_.dense);
        metrics::refuse_scores(assignment_name, metrics_.num_frames, *refusal, rows.at(refusal->row, refusal->col));
    }
    std::vector<AcceptedPair>& accepted = work_.accepted;
    accepted.clear();
    // When every qualifying cell is alone in its row and column, every
    // optimum takes all of them and nothing else is accepted: the pairs are
    // those cells in row order, whatever the solver would pick among the
    // forced forbidden cells.
    const std::span<const metrics::ScoreMatrix::Allowed> cells = scores.allowed();
    if (scores.sums_stay_finite() && scores.allowed_cells_isolated()) {
        for (std::size_t k = 0; k < cells.size(); ++k)
            accepted.push_back({cells[k].row, cells[k].col, work_.allowed_similarity[k]});
        return;
    }
    // Otherwise the frame may still split into small components, each with
    // one clear optimum (see split_assignment.hpp).
    work_.edges.clear();
    for (const metrics::ScoreMatrix::Allowed& cell : cells) work_.edges.push_back({cell.row, cell.col, cell.score});
    const double scale = std::fabs(scores.forbidden_score()) * static_cast<double>(gt.size() + pred.size());
    if (work_.split.solve(work_.edges, pred.size(), metrics::Objective::MostEdgesThenTotal, scale, work_.chosen)) {
        for (const std::size_t k : work_.chosen)
            accepted.push_back({cells[k].row, cells[k].col, work_.allowed_similarity[k]});
        return;
    }
    const lsa::Solution solution =
        lsa::solve(scores.values(), gt.size(), pred.size(), lsa::Direction::Maximise, interrupt);
    if (solution.status == lsa::Status::Infeasible) {
        const metrics::ScoreRefusal largest = scores.largest_cell();
        metrics::refuse_overflow(assignment_name, metrics_.num_frames, largest.row, largest.col, largest.score);
    }
    if (solution.status != lsa::Status::Ok)
        throw_broken_invariant("the solver refused a sealed CLEAR score matrix, whose every score is finite");
    const MatrixView rows = similarity.dense_rows(work_.dense);
    for (std::size_t k = 0; k < solution.rows.size(); ++k) {
        const double value = rows.at(solution.rows[k], solution.cols[k]);
        // Drops every forced forbidden cell.
        if (qualifies(value, threshold)) accepted.push_back({solution.rows[k], solution.cols[k], value});
    }
}

void ClearAccumulator::update(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                              MatrixView similarity, double threshold, const InterruptCheck& interrupt) {
    work_.cells.clear();
    if (!gt.empty() && !pred.empty()) metrics::gather_cells(similarity, work_.cells);
    update(gt, pred, metrics::FrameRows{gt.size(), pred.size(), work_.cells, similarity}, threshold, interrupt);
}

void ClearAccumulator::update(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred,
                              const metrics::FrameRows& similarity, double threshold,
                              const InterruptCheck& interrupt) {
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
    record_pairs(gt, pred);
}

void ClearAccumulator::record_pairs(std::span<const metrics::Index> gt, std::span<const metrics::Index> pred) {
    for (const metrics::Index id : gt) ++tracks_.track(id).present;
    const std::uint64_t frame = ++tracks_.assigning_frames;
    for (const AcceptedPair& pair : work_.accepted) {
        tracks_.motp_sum += pair.similarity;
        GtTrack& track = tracks_.tracks[gt[pair.row]];
        const metrics::Index partner = pred[pair.col];
        // Against last_match as earlier pairs of this frame left it: a
        // ground-truth id that occurs twice can switch within one frame.
        if (track.has_last_match && track.last_match != partner) metrics_.num_switches += 1;
        track.has_last_match = true;
        track.last_match = partner;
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

    const std::uint64_t accepted = work_.accepted.size();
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
    std::vector<metrics::Cell> scratch;
    for (std::size_t t = 0; t < frames.size(); ++t) {
        interrupt.poll();
        accumulator.update(frames.gt(t), frames.pred(t), frames.rows(t, scratch), threshold, interrupt);
    }
    return accumulator.compute();
}

}  // namespace kelvane::clear

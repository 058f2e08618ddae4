#include "core/metrics/clear.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>

#include "core/boxes/iou.hpp"
#include "core/common/lsa.hpp"

namespace kelvane::clear {
namespace {

// The score of a cell that must not be matched. The solver still takes such
// a cell when nothing else is left; the pair is dropped afterwards.
constexpr double forbidden_score = -1e18;

// Track classes by the share of present frames that were matched: above 0.8
// mostly tracked, from 0.2 up partially tracked, below that mostly lost.
constexpr double mostly_tracked_above = 0.8;
constexpr double partially_tracked_from = 0.2;

[[nodiscard]] bool qualifies(double similarity, double threshold) noexcept { return similarity >= threshold; }

// A bonus above any total that the frame's other qualifying cells could
// reach, so that keeping a ground-truth object's previous partner always
// wins over a better-looking new assignment. Non-finite cells must not make
// the bonus infinite; they reach the solver unbiased (and are refused).
[[nodiscard]] double continuity_bonus(MatrixView similarity, double threshold) noexcept {
    double largest = 0.0;
    for (const double value : similarity.values()) {
        if (std::isfinite(value) && qualifies(value, threshold)) largest = std::max(largest, std::fabs(value));
    }
    return (largest + 1.0) * 1000.0;
}

[[nodiscard]] bool continues(const std::unordered_map<Id, Id>& last_match, Id gt, Id pred) {
    const auto found = last_match.find(gt);
    return found != last_match.end() && found->second == pred;
}

// G x P row-major scores for the solver: forbidden below the threshold,
// biased where the pair continues the ground truth's latest match.
[[nodiscard]] std::vector<double> score_matrix(std::span<const Id> gt_ids, std::span<const Id> pred_ids,
                                               MatrixView similarity, double threshold,
                                               const std::unordered_map<Id, Id>& last_match) {
    const double bonus = continuity_bonus(similarity, threshold);
    std::vector<double> scores(Matrix::checked_size(gt_ids.size(), pred_ids.size()));
    for (std::size_t i = 0; i < gt_ids.size(); ++i) {
        for (std::size_t j = 0; j < pred_ids.size(); ++j) {
            const double value = similarity.at(i, j);
            double& score = scores[i * pred_ids.size() + j];
            if (!qualifies(value, threshold)) {
                score = forbidden_score;
            } else {
                score = continues(last_match, gt_ids[i], pred_ids[j]) ? value + bonus : value;
            }
        }
    }
    return scores;
}

[[nodiscard]] std::string number_text(double value) {
    char buffer[64];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

[[noreturn]] void refuse(const lsa::Solution& solution, const std::vector<double>& scores, MatrixView similarity) {
    if (solution.status == lsa::Status::InvalidInput && solution.first_invalid < scores.size()) {
        const std::size_t row = solution.first_invalid / similarity.cols;
        const std::size_t col = solution.first_invalid % similarity.cols;
        std::string message = "the CLEAR assignment cannot take a non-finite score: ";
        message.append(number_text(scores[solution.first_invalid]))
            .append(" at row ")
            .append(std::to_string(row))
            .append(", column ")
            .append(std::to_string(col))
            .append(" of the frame (similarity ")
            .append(number_text(similarity.at(row, col)))
            .append(")");
        throw UnsolvableFrame(message);
    }
    throw UnsolvableFrame("the CLEAR assignment found no feasible assignment: the frame's scores overflow the solver");
}

}  // namespace

void TrackState::record_presence(Id id, bool matched) {
    PresentFragState& state = present_frag[id];
    if (matched) {
        if (state.tracked && state.gap) ++frag_present_only;
        state.tracked = true;
        state.gap = false;
    } else if (state.tracked) {
        state.gap = true;
    }
}

void ClearAccumulator::update(std::span<const Id> gt_ids, std::span<const Id> pred_ids, MatrixView similarity,
                              double threshold) {
    metrics_.num_frames += 1;
    metrics_.num_gt += gt_ids.size();
    if (gt_ids.empty()) {
        metrics_.num_false_positives += pred_ids.size();
        return;
    }
    for (const Id id : gt_ids) ++tracks_.gt_present[id];
    if (pred_ids.empty()) {
        // Nothing could match: the ids stay present and unmatched, but no run
        // ends, since the frame has nothing to assign.
        metrics_.num_misses += gt_ids.size();
        for (const Id id : gt_ids) tracks_.record_presence(id, false);
        return;
    }
    assign(gt_ids, pred_ids, similarity, threshold);
}

void ClearAccumulator::assign(std::span<const Id> gt_ids, std::span<const Id> pred_ids, MatrixView similarity,
                              double threshold) {
    // The bias reads last_match as it stood before this frame.
    const std::vector<double> scores = score_matrix(gt_ids, pred_ids, similarity, threshold, tracks_.last_match);
    const lsa::Solution solution = lsa::solve(scores, gt_ids.size(), pred_ids.size(), lsa::Direction::Maximise);
    if (solution.status != lsa::Status::Ok) refuse(solution, scores, similarity);

    std::unordered_set<Id> matched_now;
    matched_now.reserve(gt_ids.size());
    std::uint64_t accepted = 0;
    for (std::size_t k = 0; k < solution.rows.size(); ++k) {
        const std::size_t i = solution.rows[k];
        const std::size_t j = solution.cols[k];
        const double value = similarity.at(i, j);
        if (!qualifies(value, threshold)) continue;  // a forced forbidden cell
        tracks_.motp_sum += value;
        const Id gt = gt_ids[i];
        const Id pred = pred_ids[j];
        // Against last_match as earlier pairs of this frame left it: a
        // ground-truth id that occurs twice can switch within one frame.
        const auto previous = tracks_.last_match.find(gt);
        if (previous != tracks_.last_match.end() && previous->second != pred) metrics_.num_switches += 1;
        tracks_.last_match[gt] = pred;
        ++accepted;
        ++tracks_.gt_matched[gt];
        if (!tracks_.prev_matched.contains(gt)) ++tracks_.run_starts[gt];
        matched_now.insert(gt);
    }
    for (const Id id : gt_ids) tracks_.record_presence(id, matched_now.contains(id));
    tracks_.prev_matched = std::move(matched_now);

    metrics_.num_matches += accepted;
    metrics_.num_false_positives += pred_ids.size() - accepted;
    metrics_.num_misses += gt_ids.size() - accepted;
}

void ClearAccumulator::update(const Frame& frame, double threshold) {
    const Matrix iou = iou::iou_matrix(frame.gt_boxes, frame.pred_boxes);
    update(frame.gt_ids, frame.pred_ids, iou.view(), threshold);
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

    result.track_ratios.reserve(tracks_.gt_present.size());
    for (const auto& [id, present] : tracks_.gt_present) {
        const auto matched = tracks_.gt_matched.find(id);
        const std::uint32_t matched_count = matched == tracks_.gt_matched.end() ? 0 : matched->second;
        result.track_ratios.push_back(static_cast<double>(matched_count) / static_cast<double>(present));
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
    for (const auto& [id, starts] : tracks_.run_starts) result.frag += starts - 1;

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

ClearMetrics compute_clear_from_similarity(std::span<const SimFrame> frames, double threshold) {
    ClearAccumulator accumulator;
    for (const SimFrame& frame : frames) accumulator.update(frame, threshold);
    return accumulator.compute();
}

ClearMetrics compute_clear(std::span<const Frame> frames, double threshold) {
    ClearAccumulator accumulator;
    for (const Frame& frame : frames) accumulator.update(frame, threshold);
    return accumulator.compute();
}

}  // namespace kelvane::clear

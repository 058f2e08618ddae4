// compute_clear(), compute_clear_from_similarity() and the ClearMetrics class.
#include "bind/metrics/clear.hpp"

#include <string>
#include <utility>
#include <vector>

#include "bind/boxes/box_args.hpp"
#include "bind/metrics/frames.hpp"
#include "bind/metrics/record_getters.hpp"
#include "bind/registry.hpp"
#include "core/common/score_text.hpp"
#include "py/declaration.hpp"
#include "py/interrupt.hpp"
#include "py/repr_fields.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;
using Getters = RecordGetters<ClearMetricsType>;
using Metrics = clear::ClearMetrics;

// Builds a list of floats from the stored ratios.
Ref track_ratios(const Metrics& metrics) { return py::list_of_doubles(metrics.track_ratios); }

// The arguments arrive already converted into id frames and per-frame box objects. The format is
// parsed first, then box_sequence turns the four lists into one FrameSequence in that format, and
// compute_clear runs over it with the threshold.
Ref compute_clear_py(IdFrames gt_ids, std::vector<PyBoxes> gt_boxes, IdFrames pred_ids,
                     std::vector<PyBoxes> pred_boxes, double threshold, const std::string& format_text) {
    const boxes::BoxFormat format = parse_box_format(format_text);
    // The per-frame vectors are moved, not copied, into the single record that box_sequence reads.
    BoxSequenceArguments arguments{std::move(gt_ids), std::move(gt_boxes), std::move(pred_ids), std::move(pred_boxes)};
    const metrics::FrameSequence frames = box_sequence(arguments, format);
    // signal_check lets a long sequence be interrupted.
    return ClearMetricsType::create(clear::compute_clear(frames, threshold, py::signal_check()));
}

Ref compute_clear_from_similarity_py(IdFrames gt_ids, IdFrames pred_ids, SimilarityFrames similarity,
                                     double threshold) {
    const SimilaritySequenceArguments arguments{std::move(gt_ids), std::move(pred_ids), std::move(similarity)};
    // The sequence is built from the three moved lists. No box format or IoU step is involved, and
    // the similarity values are used as given.
    const metrics::FrameSequence frames = arguments.frames();
    return ClearMetricsType::create(clear::compute_clear(frames, threshold, py::signal_check()));
}

// Uses argument declarations shared with the other box metrics, so names, defaults and conversions
// match. By the docstring's rule, a frame whose largest qualifying IoU is 0.8 gives the
// latest-partner pair a bonus of (0.8 + 1) * 1000 = 1,800.
constexpr auto compute_clear = py::function<&compute_clear_py>(
    "compute_clear",
    "Compute CLEAR MOT metrics (MOTA, MOTP, FP, FN, ID switches) for a sequence.\n\n"
    "Per frame t, `gt_ids[t]` and `pred_ids[t]` list the objects' ids and\n"
    "`gt_boxes[t]`, `pred_boxes[t]` their boxes (a sequence of 4-number\n"
    "sequences or an (N, 4) float64 NumPy array, in `box_format`). Each frame\n"
    "is matched one to one among the pairs whose IoU is at or above\n"
    "`iou_threshold`: first as many pairs as the frame allows, then, among\n"
    "those, the largest total IoU, where the pair of a ground-truth object\n"
    "and its latest partner counts (m + 1) * 1000 more, m the frame's largest\n"
    "IoU at or above the threshold. So a previous partner is kept only where\n"
    "keeping it costs no pair, and is given up where a pairing without it\n"
    "totals more than that bonus above the best pairing with it, which takes\n"
    "a frame of 2,000 pairs or more (4,000 or more at `iou_threshold=0.5`).\n"
    "Returns a `ClearMetrics`.",
    gt_ids_arg, gt_boxes_arg, pred_ids_arg, pred_boxes_arg, iou_threshold_arg, box_format_arg);

constexpr auto compute_clear_from_similarity = py::function<&compute_clear_from_similarity_py>(
    "compute_clear_from_similarity",
    "Compute CLEAR MOT metrics from precomputed per-frame similarity matrices\n"
    "instead of boxes.\n\n"
    "`similarity[t]` has one row per id of `gt_ids[t]` and one column per id of\n"
    "`pred_ids[t]`; higher is more alike (an IoU matrix is one). A pair may\n"
    "match when its similarity is at or above `threshold`; each frame is\n"
    "matched as `compute_clear` matches it: first as many pairs as possible,\n"
    "then the largest total similarity, where the pair of an object and its\n"
    "latest partner counts (m + 1) * 1000 more, m the largest absolute value\n"
    "among the frame's finite similarities at or above `threshold`. So a\n"
    "previous partner is given up where a pairing without it totals more than\n"
    "that bonus above the best pairing with it; with similarities between 0\n"
    "and 1 that takes a frame of 2,000 pairs or more. Returns a `ClearMetrics`.",
    gt_ids_arg, pred_ids_arg, similarity_arg,
    py::arg("threshold", py::to_double, 0.5));

// Two functions and the ClearMetrics class are registered together.
constexpr py::Entry table[] = {py::entry<compute_clear>(), py::entry<compute_clear_from_similarity>(),
                               py::class_entry<ClearMetricsType>()};

}  // namespace

// Shows ten of the properties: scores with four decimals through text::four_decimals, and counts
// as whole numbers.
std::string describe_clear(const Metrics& metrics) {
    return py::repr_of("ClearMetrics", {{"mota", text::four_decimals(metrics.mota)},
                                        {"motp", text::four_decimals(metrics.motp)},
                                        {"tp", std::to_string(metrics.num_matches)},
                                        {"fp", std::to_string(metrics.num_false_positives)},
                                        {"fn", std::to_string(metrics.num_misses)},
                                        {"idsw", std::to_string(metrics.num_switches)},
                                        {"mt", std::to_string(metrics.mt)},
                                        {"pt", std::to_string(metrics.pt)},
                                        {"ml", std::to_string(metrics.ml)},
                                        {"frag", std::to_string(metrics.frag)}});
}

// The repr goes through py::repr with describe_clear.
const reprfunc ClearMetricsClass::repr = &py::repr<ClearMetricsType, &describe_clear>;

// The static table is built on the first call and the same table is returned afterwards. Each
// entry binds one Metrics field by member pointer, through Getters::score for ratios and
// Getters::count for tallies, and end_of_properties closes the table.
PyGetSetDef* ClearMetricsClass::getters() {
    static PyGetSetDef table[] = {
        Getters::property<&Getters::score<&Metrics::mota>>("mota",
                                         "Multiple Object Tracking Accuracy: `1 - (FN + FP + IDSW) / num_gt`."),
        Getters::property<&Getters::score<&Metrics::motp>>("motp", "Multiple Object Tracking Precision: mean IoU over matched pairs."),
        Getters::property<&Getters::count<&Metrics::num_frames>>("num_frames", "Number of frames processed."),
        Getters::property<&Getters::count<&Metrics::num_gt>>("num_gt", "Total ground-truth detections across all frames."),
        Getters::property<&Getters::count<&Metrics::num_matches>>("num_matches", "True positives: matched (gt, pred) pairs."),
        Getters::property<&Getters::count<&Metrics::num_false_positives>>("num_false_positives",
                                                        "False positives: tracker detections with no match."),
        Getters::property<&Getters::count<&Metrics::num_misses>>("num_misses", "Misses: ground-truth detections with no match."),
        Getters::property<&Getters::count<&Metrics::num_switches>>("num_switches", "Identity switches."),
        Getters::property<&Getters::count<&Metrics::mt>>("mt",
                                       "Mostly tracked: gt trajectories matched in more than 80% of their frames."),
        Getters::property<&Getters::count<&Metrics::pt>>("pt", "Partially tracked: gt trajectories matched in 20–80% of their frames."),
        Getters::property<&Getters::count<&Metrics::ml>>("ml", "Mostly lost: gt trajectories matched in less than 20% of their frames."),
        Getters::property<&Getters::count<&Metrics::frag>>("frag",
                                         "Fragmentations: times a gt trajectory resumes after an interruption."),
        Getters::property<&Getters::score<&Metrics::moda>>("moda",
                                         "Multiple Object Detection Accuracy: `(TP - FP) / max(1, TP + FN)`."),
        Getters::property<&Getters::score<&Metrics::smota>>("smota", "MOTA over overlap: `(MOTP_sum - FP - IDSW) / max(1, TP + FN)`."),
        Getters::property<&Getters::score<&Metrics::motal>>("motal", "MOTA with a log-scaled ID-switch penalty."),
        Getters::property<&Getters::score<&Metrics::clr_re>>("clr_re", "CLEAR recall: `TP / max(1, TP + FN)`."),
        Getters::property<&Getters::score<&Metrics::clr_pr>>("clr_pr", "CLEAR precision: `TP / max(1, TP + FP)`."),
        Getters::property<&track_ratios>("track_ratios",
                                "Per gt trajectory, the fraction of its frames that were matched (id\n"
                                "switches count as matched), sorted descending."),
        Getters::property<&Getters::count<&Metrics::frag_present_only>>(
            "frag_present_only",
            "Fragmentations under py-motmetrics' definition (a present-but-unmatched\n"
            "frame followed by a match, within the trajectory's tracked span only)."),
        py::end_of_properties,
    };
    return table;
}

// Hands the registry this file's table.
py::Entries clear_entries() { return table; }

}  // namespace kelvane::bind

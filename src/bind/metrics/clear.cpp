// compute_clear(), compute_clear_from_similarity() and the ClearMetrics class.
#include "bind/metrics/clear.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "bind/boxes/box_args.hpp"
#include "bind/metrics/frames.hpp"
#include "bind/metrics/record_getters.hpp"
#include "bind/registry.hpp"
#include "core/common/score_text.hpp"
#include "py/function.hpp"
#include "py/interrupt.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;
using Getters = RecordGetters<ClearMetricsType>;
using Metrics = clear::ClearMetrics;

Ref track_ratios(const Metrics& metrics) { return py::list_of_doubles(metrics.track_ratios); }

constexpr std::array<std::string_view, 6> compute_clear_parameters{"gt_ids",   "gt_boxes",      "pred_ids",
                                                                   "pred_boxes", "iou_threshold", "box_format"};
constexpr py::Signature compute_clear_signature{"compute_clear", "", compute_clear_parameters, 4};

constexpr std::array<std::string_view, 4> from_similarity_parameters{"gt_ids", "pred_ids", "similarity",
                                                                     "threshold"};
constexpr py::Signature from_similarity_signature{"compute_clear_from_similarity", "", from_similarity_parameters,
                                                  3};

Ref compute_clear_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<6>(compute_clear_signature, args, nargs, kwnames);
    auto arguments = BoxSequenceArguments::from_parameters(slots[0], slots[1], slots[2], slots[3]);
    const double threshold = py::parameter_or(slots[4], "iou_threshold", 0.5, py::to_double);
    const std::string format_text = py::parameter_or<std::string>(slots[5], "box_format", "xyxy", py::to_text);
    const boxes::BoxFormat format = parse_box_format(format_text);
    const metrics::FrameSequence frames = box_sequence(arguments, format);
    return ClearMetricsType::create(clear::compute_clear(frames, threshold, py::signal_check()));
}

Ref compute_clear_from_similarity_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<4>(from_similarity_signature, args, nargs, kwnames);
    const auto arguments = SimilaritySequenceArguments::from_parameters(slots[0], slots[1], slots[2]);
    const double threshold = py::parameter_or(slots[3], "threshold", 0.5, py::to_double);
    const metrics::FrameSequence frames = arguments.frames();
    return ClearMetricsType::create(clear::compute_clear(frames, threshold, py::signal_check()));
}

}  // namespace

std::string describe_clear(const Metrics& metrics) {
    std::string text = "ClearMetrics(mota=";
    text.append(text::four_decimals(metrics.mota))
        .append(", motp=")
        .append(text::four_decimals(metrics.motp))
        .append(", tp=")
        .append(std::to_string(metrics.num_matches))
        .append(", fp=")
        .append(std::to_string(metrics.num_false_positives))
        .append(", fn=")
        .append(std::to_string(metrics.num_misses))
        .append(", idsw=")
        .append(std::to_string(metrics.num_switches))
        .append(", mt=")
        .append(std::to_string(metrics.mt))
        .append(", pt=")
        .append(std::to_string(metrics.pt))
        .append(", ml=")
        .append(std::to_string(metrics.ml))
        .append(", frag=")
        .append(std::to_string(metrics.frag))
        .append(")");
    return text;
}

const reprfunc ClearMetricsClass::repr = &py::repr<ClearMetricsType, &describe_clear>;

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
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

PyMethodDef& compute_clear_function() {
    static PyMethodDef record = py::fast_function<&compute_clear_py>(
        "compute_clear",
        "compute_clear(gt_ids, gt_boxes, pred_ids, pred_boxes, iou_threshold=0.5, box_format=\"xyxy\")\n--\n\n"
        "Compute CLEAR MOT metrics (MOTA, MOTP, FP, FN, ID switches) for a sequence.\n\n"
        "Per frame t, `gt_ids[t]` and `pred_ids[t]` list the objects' ids and\n"
        "`gt_boxes[t]`, `pred_boxes[t]` their boxes (a sequence of 4-number\n"
        "sequences or an (N, 4) float64 NumPy array, in `box_format`). Each frame\n"
        "is matched by IoU at or above `iou_threshold`, keeping a ground-truth\n"
        "object's previous partner whenever it still qualifies. Returns a\n"
        "`ClearMetrics`.");
    return record;
}

PyMethodDef& compute_clear_from_similarity_function() {
    static PyMethodDef record = py::fast_function<&compute_clear_from_similarity_py>(
        "compute_clear_from_similarity",
        "compute_clear_from_similarity(gt_ids, pred_ids, similarity, threshold=0.5)\n--\n\n"
        "Compute CLEAR MOT metrics from precomputed per-frame similarity matrices\n"
        "instead of boxes.\n\n"
        "`similarity[t]` has one row per id of `gt_ids[t]` and one column per id of\n"
        "`pred_ids[t]`; higher is more alike (an IoU matrix is one). A pair may\n"
        "match when its similarity is at or above `threshold`. Returns a\n"
        "`ClearMetrics`.");
    return record;
}

PyTypeObject* clear_metrics_class() { return ClearMetricsType::type(); }

}  // namespace kelvane::bind

// compute_identity(), compute_identity_from_similarity() and the
// IdentityMetrics class.
#include "bind/metrics/identity.hpp"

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
using Getters = RecordGetters<IdentityMetricsType>;
using Metrics = identity::IdentityMetrics;

// Parses the format text before the box lists are touched, moves the four per-frame lists into
// BoxSequenceArguments, and lets box_sequence turn them into one FrameSequence in that format. The
// core compute_identity then runs on those frames with py::signal_check() as its interrupt check,
// and the record it returns is wrapped in a new IdentityMetrics object.
Ref compute_identity_py(IdFrames gt_ids, std::vector<PyBoxes> gt_boxes, IdFrames pred_ids,
                        std::vector<PyBoxes> pred_boxes, double threshold, const std::string& format_text) {
    const boxes::BoxFormat format = parse_box_format(format_text);
    BoxSequenceArguments arguments{std::move(gt_ids), std::move(gt_boxes), std::move(pred_ids), std::move(pred_boxes)};
    const metrics::FrameSequence frames = box_sequence(arguments, format);
    return IdentityMetricsType::create(identity::compute_identity(frames, threshold, py::signal_check()));
}

// Builds no boxes and computes no IoU: the frames come straight from the ids and the similarity
// matrices. It then calls the same core compute_identity as the box variant, so both functions
// apply the threshold the same way.
Ref compute_identity_from_similarity_py(IdFrames gt_ids, IdFrames pred_ids, SimilarityFrames similarity,
                                        double threshold) {
    const SimilaritySequenceArguments arguments{std::move(gt_ids), std::move(pred_ids), std::move(similarity)};
    const metrics::FrameSequence frames = arguments.frames();
    return IdentityMetricsType::create(identity::compute_identity(frames, threshold, py::signal_check()));
}

// The declared arguments follow the parameter order of compute_identity_py, since each declared
// argument fills the parameter in the same position.
constexpr auto compute_identity = py::function<&compute_identity_py>(
    "compute_identity",
    "Compute Identity metrics (IDF1, IDP, IDR) for a sequence.\n\n"
    "Per frame t, `gt_ids[t]` and `pred_ids[t]` list the objects' ids and\n"
    "`gt_boxes[t]`, `pred_boxes[t]` their boxes (a sequence of 4-number\n"
    "sequences or an (N, 4) float64 NumPy array, in `box_format`). Whole\n"
    "ground-truth trajectories are paired one to one with whole predicted\n"
    "trajectories so that the number of frames in which paired ids overlap\n"
    "with an IoU at or above `iou_threshold` is as large as possible.\n"
    "Returns an `IdentityMetrics`.",
    gt_ids_arg, gt_boxes_arg, pred_ids_arg, pred_boxes_arg, iou_threshold_arg, box_format_arg);

// Unlike the box variant, which takes the shared iou_threshold_arg, this function declares its own
// threshold argument, read with py::to_double and defaulting to 0.5.
constexpr auto compute_identity_from_similarity = py::function<&compute_identity_from_similarity_py>(
    "compute_identity_from_similarity",
    "Compute Identity metrics from precomputed per-frame similarity matrices\n"
    "instead of boxes.\n\n"
    "`similarity[t]` has one row per id of `gt_ids[t]` and one column per id of\n"
    "`pred_ids[t]`; higher is more alike (an IoU matrix is one). A cell\n"
    "counts as an overlap of its two ids when its similarity is at or above\n"
    "`threshold`. Returns an `IdentityMetrics`.",
    gt_ids_arg, pred_ids_arg, similarity_arg,
    py::arg("threshold", py::to_double, 0.5));

// The two functions and the result class that identity_entries hands to the module.
constexpr py::Entry table[] = {py::entry<compute_identity>(), py::entry<compute_identity_from_similarity>(),
                               py::class_entry<IdentityMetricsType>()};

}  // namespace

// Scores are printed with text::four_decimals and counts in full with std::to_string; num_frames,
// num_gt and num_pred have getters but are left out of this text.
std::string describe_identity(const Metrics& metrics) {
    return py::repr_of("IdentityMetrics", {{"idf1", text::four_decimals(metrics.idf1)},
                                           {"idp", text::four_decimals(metrics.idp)},
                                           {"idr", text::four_decimals(metrics.idr)},
                                           {"idtp", std::to_string(metrics.idtp)},
                                           {"idfp", std::to_string(metrics.idfp)},
                                           {"idfn", std::to_string(metrics.idfn)}});
}

const reprfunc IdentityMetricsClass::repr = &py::repr<IdentityMetricsType, &describe_identity>;

// The table is static because the returned pointer must stay valid after the call, and it ends
// with py::end_of_properties. Scores go through Getters::score as floats and counts through
// Getters::count as ints. For example, with idtp 6, idfp 2 and idfn 4, the documented formulas
// give idf1 6/9 ≈ 0.6667, idp 0.75 and idr 0.6.
PyGetSetDef* IdentityMetricsClass::getters() {
    static PyGetSetDef table[] = {
        Getters::property<&Getters::score<&Metrics::idf1>>("idf1", "Identity F1: `IDTP / (IDTP + 0.5 IDFP + 0.5 IDFN)`."),
        Getters::property<&Getters::score<&Metrics::idp>>("idp", "Identity precision: `IDTP / (IDTP + IDFP)`."),
        Getters::property<&Getters::score<&Metrics::idr>>("idr", "Identity recall: `IDTP / (IDTP + IDFN)`."),
        Getters::property<&Getters::count<&Metrics::idtp>>("idtp", "Identity true positives."),
        Getters::property<&Getters::count<&Metrics::idfp>>("idfp", "Identity false positives."),
        Getters::property<&Getters::count<&Metrics::idfn>>("idfn", "Identity false negatives."),
        Getters::property<&Getters::count<&Metrics::num_frames>>("num_frames", "Number of frames processed."),
        Getters::property<&Getters::count<&Metrics::num_gt>>("num_gt", "Total ground-truth detections across all frames."),
        Getters::property<&Getters::count<&Metrics::num_pred>>("num_pred", "Total predicted detections across all frames."),
        py::end_of_properties,
    };
    return table;
}

// Returns a view of the static table above, so it stays valid for as long as the module uses it.
py::Entries identity_entries() { return table; }

}  // namespace kelvane::bind

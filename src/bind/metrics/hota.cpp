// compute_hota(), compute_hota_from_similarity() and the HotaMetrics class.
#include "bind/metrics/hota.hpp"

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
using Getters = RecordGetters<HotaMetricsType>;
using Metrics = hota::HotaMetrics;

// Getter body shared by every per-alpha property. The pointer-to-member template argument selects
// which Curve of the record to convert into a Python list of doubles with py::list_of_doubles. The
// property calls it again on each access.
template <hota::Curve Metrics::*Field>
Ref curve(const Metrics& metrics) {
    return py::list_of_doubles(metrics.*Field);
}

// The box path. The format is parsed first, then box_sequence checks the shapes and builds each
// frame's IoU while releasing the converted inputs frame by frame. HOTA takes no threshold
// argument because it sweeps its own thresholds. One interrupt check is passed in so a signal can
// stop a long sequence.
Ref compute_hota_py(IdFrames gt_ids, std::vector<PyBoxes> gt_boxes, IdFrames pred_ids,
                    std::vector<PyBoxes> pred_boxes, const std::string& format_text) {
    const boxes::BoxFormat format = parse_box_format(format_text);
    BoxSequenceArguments arguments{std::move(gt_ids), std::move(gt_boxes), std::move(pred_ids), std::move(pred_boxes)};
    const metrics::FrameSequence frames = box_sequence(arguments, format);
    return HotaMetricsType::create(hota::compute_hota(frames, py::signal_check()));
}

// `arguments` is a named const local declared before `frames` because the frame sequence views the
// ids and similarity values it owns. It is destroyed after `frames`, so the views never dangle.
// Moving the three converted arguments in avoids copying the matrices. The shape checks run inside
// frames().
Ref compute_hota_from_similarity_py(IdFrames gt_ids, IdFrames pred_ids, SimilarityFrames similarity) {
    const SimilaritySequenceArguments arguments{std::move(gt_ids), std::move(pred_ids), std::move(similarity)};
    const metrics::FrameSequence frames = arguments.frames();
    return HotaMetricsType::create(hota::compute_hota(frames, py::signal_check()));
}

// The argument list matches compute_hota_py's parameters. There is no threshold argument, which
// agrees with the docstring.
constexpr auto compute_hota = py::function<&compute_hota_py>(
    "compute_hota",
    "Compute HOTA metrics (DetA, AssA, LocA, plus per-alpha curves) for a sequence.\n\n"
    "Per frame t, `gt_ids[t]` and `pred_ids[t]` list the objects' ids and\n"
    "`gt_boxes[t]`, `pred_boxes[t]` their boxes (a sequence of 4-number\n"
    "sequences or an (N, 4) float64 NumPy array, in `box_format`). The IoU of\n"
    "the boxes is the similarity; HOTA sweeps its own 19 thresholds\n"
    "0.05, 0.10, ..., 0.95, so there is no threshold to give. Returns a\n"
    "`HotaMetrics`.",
    gt_ids_arg, gt_boxes_arg, pred_ids_arg, pred_boxes_arg, box_format_arg);

// The similarity variant takes no box format, since no IoU is computed from boxes.
constexpr auto compute_hota_from_similarity = py::function<&compute_hota_from_similarity_py>(
    "compute_hota_from_similarity",
    "Compute HOTA metrics from precomputed per-frame similarity matrices instead\n"
    "of boxes.\n\n"
    "`similarity[t]` has one row per id of `gt_ids[t]` and one column per id of\n"
    "`pred_ids[t]`; higher is more alike (an IoU matrix is one). Returns a\n"
    "`HotaMetrics`.",
    gt_ids_arg, pred_ids_arg,
    similarity_arg);

// The module entries returned by hota_entries: both functions and the HotaMetrics class.
constexpr py::Entry table[] = {py::entry<compute_hota>(), py::entry<compute_hota_from_similarity>(),
                               py::class_entry<HotaMetricsType>()};

}  // namespace

// Only the four summary scores appear in the repr, each with four decimals through
// text::four_decimals. The curves and counts are left out. Results that hold a HotaMetrics embed
// this same text in their own repr.
std::string describe_hota(const Metrics& metrics) {
    return py::repr_of("HotaMetrics", {{"hota", text::four_decimals(metrics.hota)},
                                       {"deta", text::four_decimals(metrics.deta)},
                                       {"assa", text::four_decimals(metrics.assa)},
                                       {"loca", text::four_decimals(metrics.loca)}});
}

const reprfunc HotaMetricsClass::repr = &py::repr<HotaMetricsType, &describe_hota>;

// Seventeen read-only properties. Four summary scores go through Getters::score, ten per-alpha
// curves go through curve, and three counts go through Getters::count. The table is static so the
// returned pointer stays valid for the type's lifetime. It ends with py::end_of_properties.
PyGetSetDef* HotaMetricsClass::getters() {
    static PyGetSetDef table[] = {
        Getters::property<&Getters::score<&Metrics::hota>>("hota", "HOTA score: mean over alpha of `sqrt(DetA * AssA)`."),
        Getters::property<&Getters::score<&Metrics::deta>>("deta", "Detection accuracy: mean over alpha."),
        Getters::property<&Getters::score<&Metrics::assa>>("assa", "Association accuracy: mean over alpha."),
        Getters::property<&Getters::score<&Metrics::loca>>("loca", "Localization accuracy: mean over alpha."),
        Getters::property<&curve<&Metrics::alphas>>("alphas", "The alpha (localization) thresholds swept."),
        Getters::property<&curve<&Metrics::hota_alphas>>("hota_alphas", "Per-alpha HOTA scores, parallel to `alphas`."),
        Getters::property<&curve<&Metrics::deta_alphas>>("deta_alphas", "Per-alpha DetA scores, parallel to `alphas`."),
        Getters::property<&curve<&Metrics::assa_alphas>>("assa_alphas", "Per-alpha AssA scores, parallel to `alphas`."),
        Getters::property<&curve<&Metrics::loca_alphas>>("loca_alphas", "Per-alpha LocA scores, parallel to `alphas`."),
        Getters::property<&curve<&Metrics::hota_tp_alphas>>("hota_tp_alphas",
                                                   "Per-alpha true positive counts, parallel to `alphas`."),
        Getters::property<&curve<&Metrics::hota_fn_alphas>>("hota_fn_alphas",
                                                   "Per-alpha false negative counts, parallel to `alphas`."),
        Getters::property<&curve<&Metrics::hota_fp_alphas>>("hota_fp_alphas",
                                                   "Per-alpha false positive counts, parallel to `alphas`."),
        Getters::property<&curve<&Metrics::ass_re_alphas>>("ass_re_alphas",
                                                  "Per-alpha association recall, parallel to `alphas`."),
        Getters::property<&curve<&Metrics::ass_pr_alphas>>("ass_pr_alphas",
                                                  "Per-alpha association precision, parallel to `alphas`."),
        Getters::property<&Getters::count<&Metrics::num_frames>>("num_frames", "Number of frames processed."),
        Getters::property<&Getters::count<&Metrics::num_gt>>("num_gt", "Total ground-truth detections across all frames."),
        Getters::property<&Getters::count<&Metrics::num_pred>>("num_pred", "Total predicted detections across all frames."),
        py::end_of_properties,
    };
    return table;
}

// Exposes the static entry table to the registry.
py::Entries hota_entries() { return table; }

}  // namespace kelvane::bind

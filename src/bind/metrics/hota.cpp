// compute_hota(), compute_hota_from_similarity() and the HotaMetrics class.
#include "bind/metrics/hota.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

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
using Getters = RecordGetters<HotaMetricsType>;
using Metrics = hota::HotaMetrics;

template <hota::Curve Metrics::*Field>
Ref curve(const Metrics& metrics) {
    return py::list_of_doubles(metrics.*Field);
}

constexpr std::array<std::string_view, 5> compute_hota_parameters{"gt_ids", "gt_boxes", "pred_ids", "pred_boxes",
                                                                  "box_format"};
constexpr py::Signature compute_hota_signature{"compute_hota", "", compute_hota_parameters, 4};

constexpr std::array<std::string_view, 3> from_similarity_parameters{"gt_ids", "pred_ids", "similarity"};
constexpr py::Signature from_similarity_signature{"compute_hota_from_similarity", "", from_similarity_parameters,
                                                  3};

Ref compute_hota_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<5>(compute_hota_signature, args, nargs, kwnames);
    auto arguments = BoxSequenceArguments::from_parameters(slots[0], slots[1], slots[2], slots[3]);
    const std::string format_text = py::parameter_or<std::string>(slots[4], "box_format", "xyxy", py::to_text);
    const boxes::BoxFormat format = parse_box_format(format_text);
    const metrics::FrameSequence frames = box_sequence(arguments, format);
    return HotaMetricsType::create(hota::compute_hota(frames, py::signal_check()));
}

Ref compute_hota_from_similarity_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<3>(from_similarity_signature, args, nargs, kwnames);
    const auto arguments = SimilaritySequenceArguments::from_parameters(slots[0], slots[1], slots[2]);
    const metrics::FrameSequence frames = arguments.frames();
    return HotaMetricsType::create(hota::compute_hota(frames, py::signal_check()));
}

}  // namespace

std::string describe_hota(const Metrics& metrics) {
    std::string text = "HotaMetrics(hota=";
    text.append(text::four_decimals(metrics.hota))
        .append(", deta=")
        .append(text::four_decimals(metrics.deta))
        .append(", assa=")
        .append(text::four_decimals(metrics.assa))
        .append(", loca=")
        .append(text::four_decimals(metrics.loca))
        .append(")");
    return text;
}

const reprfunc HotaMetricsClass::repr = &py::repr<HotaMetricsType, &describe_hota>;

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
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

PyMethodDef& compute_hota_function() {
    static PyMethodDef record = py::fast_function<&compute_hota_py>(
        "compute_hota",
        "compute_hota(gt_ids, gt_boxes, pred_ids, pred_boxes, box_format=\"xyxy\")\n--\n\n"
        "Compute HOTA metrics (DetA, AssA, LocA, plus per-alpha curves) for a sequence.\n\n"
        "Per frame t, `gt_ids[t]` and `pred_ids[t]` list the objects' ids and\n"
        "`gt_boxes[t]`, `pred_boxes[t]` their boxes (a sequence of 4-number\n"
        "sequences or an (N, 4) float64 NumPy array, in `box_format`). The IoU of\n"
        "the boxes is the similarity; HOTA sweeps its own 19 thresholds\n"
        "0.05, 0.10, ..., 0.95, so there is no threshold to give. Returns a\n"
        "`HotaMetrics`.");
    return record;
}

PyMethodDef& compute_hota_from_similarity_function() {
    static PyMethodDef record = py::fast_function<&compute_hota_from_similarity_py>(
        "compute_hota_from_similarity",
        "compute_hota_from_similarity(gt_ids, pred_ids, similarity)\n--\n\n"
        "Compute HOTA metrics from precomputed per-frame similarity matrices instead\n"
        "of boxes.\n\n"
        "`similarity[t]` has one row per id of `gt_ids[t]` and one column per id of\n"
        "`pred_ids[t]`; higher is more alike (an IoU matrix is one). Returns a\n"
        "`HotaMetrics`.");
    return record;
}

PyTypeObject* hota_metrics_class() { return HotaMetricsType::type(); }

}  // namespace kelvane::bind

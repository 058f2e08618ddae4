// compute_identity(), compute_identity_from_similarity() and the
// IdentityMetrics class.
#include "bind/metrics/identity.hpp"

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
using Getters = RecordGetters<IdentityMetricsType>;
using Metrics = identity::IdentityMetrics;

constexpr std::array<std::string_view, 6> compute_identity_parameters{"gt_ids",     "gt_boxes",      "pred_ids",
                                                                      "pred_boxes", "iou_threshold", "box_format"};
constexpr py::Signature compute_identity_signature{"compute_identity", "", compute_identity_parameters, 4};

constexpr std::array<std::string_view, 4> from_similarity_parameters{"gt_ids", "pred_ids", "similarity",
                                                                     "threshold"};
constexpr py::Signature from_similarity_signature{"compute_identity_from_similarity", "",
                                                  from_similarity_parameters, 3};

Ref compute_identity_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<6>(compute_identity_signature, args, nargs, kwnames);
    auto arguments = BoxSequenceArguments::from_parameters(slots[0], slots[1], slots[2], slots[3]);
    const double threshold = py::parameter_or(slots[4], "iou_threshold", 0.5, py::to_double);
    const std::string format_text = py::parameter_or<std::string>(slots[5], "box_format", "xyxy", py::to_text);
    const boxes::BoxFormat format = parse_box_format(format_text);
    const metrics::FrameSequence frames = box_sequence(arguments, format);
    return IdentityMetricsType::create(identity::compute_identity(frames, threshold, py::signal_check()));
}

Ref compute_identity_from_similarity_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<4>(from_similarity_signature, args, nargs, kwnames);
    const auto arguments = SimilaritySequenceArguments::from_parameters(slots[0], slots[1], slots[2]);
    const double threshold = py::parameter_or(slots[3], "threshold", 0.5, py::to_double);
    const metrics::FrameSequence frames = arguments.frames();
    return IdentityMetricsType::create(identity::compute_identity(frames, threshold, py::signal_check()));
}

}  // namespace

std::string describe_identity(const Metrics& metrics) {
    std::string text = "IdentityMetrics(idf1=";
    text.append(text::four_decimals(metrics.idf1))
        .append(", idp=")
        .append(text::four_decimals(metrics.idp))
        .append(", idr=")
        .append(text::four_decimals(metrics.idr))
        .append(", idtp=")
        .append(std::to_string(metrics.idtp))
        .append(", idfp=")
        .append(std::to_string(metrics.idfp))
        .append(", idfn=")
        .append(std::to_string(metrics.idfn))
        .append(")");
    return text;
}

const reprfunc IdentityMetricsClass::repr = &py::repr<IdentityMetricsType, &describe_identity>;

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
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

PyMethodDef& compute_identity_function() {
    static PyMethodDef record = py::fast_function<&compute_identity_py>(
        "compute_identity",
        "compute_identity(gt_ids, gt_boxes, pred_ids, pred_boxes, iou_threshold=0.5, box_format=\"xyxy\")\n--\n\n"
        "Compute Identity metrics (IDF1, IDP, IDR) for a sequence.\n\n"
        "Per frame t, `gt_ids[t]` and `pred_ids[t]` list the objects' ids and\n"
        "`gt_boxes[t]`, `pred_boxes[t]` their boxes (a sequence of 4-number\n"
        "sequences or an (N, 4) float64 NumPy array, in `box_format`). Whole\n"
        "ground-truth trajectories are paired one to one with whole predicted\n"
        "trajectories so that the number of frames in which paired ids overlap\n"
        "with an IoU at or above `iou_threshold` is as large as possible.\n"
        "Returns an `IdentityMetrics`.");
    return record;
}

PyMethodDef& compute_identity_from_similarity_function() {
    static PyMethodDef record = py::fast_function<&compute_identity_from_similarity_py>(
        "compute_identity_from_similarity",
        "compute_identity_from_similarity(gt_ids, pred_ids, similarity, threshold=0.5)\n--\n\n"
        "Compute Identity metrics from precomputed per-frame similarity matrices\n"
        "instead of boxes.\n\n"
        "`similarity[t]` has one row per id of `gt_ids[t]` and one column per id of\n"
        "`pred_ids[t]`; higher is more alike (an IoU matrix is one). A cell\n"
        "counts as an overlap of its two ids when its similarity is at or above\n"
        "`threshold`. Returns an `IdentityMetrics`.");
    return record;
}

PyTypeObject* identity_metrics_class() { return IdentityMetricsType::type(); }

}  // namespace kelvane::bind

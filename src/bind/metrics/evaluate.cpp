// evaluate() and EvaluationResult: CLEAR, Identity and HOTA over one set of
// IoU matrices, computed once per frame (and kept as their nonzero cells)
// and read by all three.
#include "bind/metrics/clear.hpp"
#include "bind/metrics/frames.hpp"
#include "bind/metrics/hota.hpp"
#include "bind/metrics/identity.hpp"
#include "bind/registry.hpp"
#include "py/function.hpp"
#include "py/interrupt.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

struct EvaluationRecord {
    Ref clear;
    Ref identity;
    Ref hota;
};

struct EvaluationResultClass {
    using Record = EvaluationRecord;
    static constexpr const char* name = "builtins.EvaluationResult";
    static constexpr const char* doc =
        "The result of [`evaluate`]: CLEAR, Identity, and HOTA computed together\nfrom one shared similarity matrix.";
    static PyGetSetDef* getters();
    static PyMethodDef* methods() { return nullptr; }
    static constexpr newfunc constructor = nullptr;
    static const reprfunc repr;
};
using EvaluationResultType = py::PyClass<EvaluationResultClass>;

const Ref& clear_of(const EvaluationRecord& record) { return record.clear; }
const Ref& identity_of(const EvaluationRecord& record) { return record.identity; }
const Ref& hota_of(const EvaluationRecord& record) { return record.hota; }

std::string describe(const EvaluationRecord& record) {
    std::string text = "EvaluationResult(clear=";
    text.append(py::repr_text(record.clear)).append(", identity=").append(py::repr_text(record.identity));
    return text.append(", hota=").append(py::repr_text(record.hota)).append(")");
}

constexpr std::array<std::string_view, 6> evaluate_parameters{"gt_ids",        "gt_boxes",  "pred_ids",
                                                              "pred_boxes",    "iou_threshold", "box_format"};
constexpr py::Signature evaluate_signature{"evaluate", "", evaluate_parameters, 4};

Ref evaluate_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<6>(evaluate_signature, args, nargs, kwnames);
    auto arguments = BoxSequenceArguments::from_parameters(slots[0], slots[1], slots[2], slots[3]);
    const double threshold = py::parameter_or(slots[4], "iou_threshold", 0.5, py::to_double);
    const std::string format_text = py::parameter_or<std::string>(slots[5], "box_format", "xyxy", py::to_text);
    const boxes::BoxFormat format = parse_box_format(format_text);
    const metrics::FrameSequence frames = box_sequence(arguments, format);
    // HOTA is the only one of the three that cannot take a NaN IoU: refuse
    // such a frame before CLEAR and Identity are computed.
    hota::check_finite_similarities(frames);
    const InterruptCheck interrupt = py::signal_check();
    Ref clear = ClearMetricsType::create(clear::compute_clear(frames, threshold, interrupt));
    Ref identity = IdentityMetricsType::create(identity::compute_identity(frames, threshold, interrupt));
    Ref hota = HotaMetricsType::create(hota::compute_hota(frames, interrupt));
    return EvaluationResultType::create({std::move(clear), std::move(identity), std::move(hota)});
}

}  // namespace

const reprfunc EvaluationResultClass::repr = &py::repr<EvaluationResultType, &describe>;

PyGetSetDef* EvaluationResultClass::getters() {
    static PyGetSetDef table[] = {
        {"clear", &py::object_member<EvaluationResultType, &clear_of>, nullptr,
         "CLEAR MOT metrics (MOTA, MOTP, FP, FN, ID switches).", nullptr},
        {"identity", &py::object_member<EvaluationResultType, &identity_of>, nullptr,
         "Identity metrics (IDF1, IDP, IDR).", nullptr},
        {"hota", &py::object_member<EvaluationResultType, &hota_of>, nullptr,
         "HOTA metrics (DetA, AssA, LocA, plus per-alpha curves).", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

PyMethodDef& evaluate_function() {
    static PyMethodDef record = py::fast_function<&evaluate_py>(
        "evaluate",
        "evaluate(gt_ids, gt_boxes, pred_ids, pred_boxes, iou_threshold=0.5, box_format=\"xyxy\")\n--\n\n"
        "Compute CLEAR, Identity, and HOTA together for a sequence.\n\n"
        "Each frame's IoU matrix is computed once and read by all three metrics; the\n"
        "numbers equal those of `compute_clear`, `compute_identity` (both with\n"
        "`iou_threshold`) and `compute_hota` for the same arguments. Returns an\n"
        "`EvaluationResult`.");
    return record;
}

PyTypeObject* evaluation_result_class() { return EvaluationResultType::type(); }

}  // namespace kelvane::bind

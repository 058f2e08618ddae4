// evaluate() and EvaluationResult: CLEAR, Identity and HOTA over one set of
// IoU matrices, computed once per frame (and kept as their nonzero cells)
// and read by all three.
#include <string>
#include <utility>
#include <vector>

#include "bind/metrics/clear.hpp"
#include "bind/metrics/frames.hpp"
#include "bind/metrics/hota.hpp"
#include "bind/metrics/identity.hpp"
#include "bind/registry.hpp"
#include "py/declaration.hpp"
#include "py/interrupt.hpp"
#include "py/repr_fields.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

// Holds the three result objects already wrapped as Python objects. The record owns one reference
// to each, and the getters below hand back those same objects rather than building new ones.
struct EvaluationRecord {
    Ref clear;
    Ref identity;
    Ref hota;
};

// The class description that py::PyClass reads: its Python name, its docstring, its property table
// and its repr function. Records of this type are created only by evaluate_py.
struct EvaluationResultClass : py::ClassDefaults {
    using Record = EvaluationRecord;
    static constexpr const char* name = "builtins.EvaluationResult";
    static constexpr const char* doc =
        "The result of [`evaluate`]: CLEAR, Identity, and HOTA computed together\nfrom one shared similarity matrix.";
    static PyGetSetDef* getters();
    static const reprfunc repr;
};
using EvaluationResultType = py::PyClass<EvaluationResultClass>;

// Accessors for py::object_member. Each returns a reference to the Ref stored in the record, so
// reading a property yields the held object.
const Ref& clear_of(const EvaluationRecord& record) { return record.clear; }
const Ref& identity_of(const EvaluationRecord& record) { return record.identity; }
const Ref& hota_of(const EvaluationRecord& record) { return record.hota; }

// Embeds the repr text of each held object under its field name, so the result's repr shows the
// full CLEAR, Identity and HOTA reprs in that order.
std::string describe(const EvaluationRecord& record) {
    return py::repr_of("EvaluationResult", {{"clear", py::repr_text(record.clear)},
                                            {"identity", py::repr_text(record.identity)},
                                            {"hota", py::repr_text(record.hota)}});
}

// The IoU frames are built once and all three computations read the same `frames`. The box format
// is parsed before any box row is read, so a bad format string fails first. The ids and boxes are
// moved into `arguments` because box_sequence releases each frame's inputs once that frame's IoU
// is taken.
Ref evaluate_py(IdFrames gt_ids, std::vector<PyBoxes> gt_boxes, IdFrames pred_ids, std::vector<PyBoxes> pred_boxes,
                double threshold, const std::string& format_text) {
    const boxes::BoxFormat format = parse_box_format(format_text);
    BoxSequenceArguments arguments{std::move(gt_ids), std::move(gt_boxes), std::move(pred_ids), std::move(pred_boxes)};
    const metrics::FrameSequence frames = box_sequence(arguments, format);
    // HOTA is the only one of the three that cannot take a NaN IoU: refuse
    // such a frame before CLEAR and Identity are computed.
    hota::check_finite_similarities(frames);
    // One interrupt check is shared by the three computations, so a signal can stop whichever one
    // is running.
    const InterruptCheck interrupt = py::signal_check();
    // Each core result is wrapped as its Python type at once. The three Refs are then moved into
    // the record, which takes ownership of them.
    Ref clear = ClearMetricsType::create(clear::compute_clear(frames, threshold, interrupt));
    Ref identity = IdentityMetricsType::create(identity::compute_identity(frames, threshold, interrupt));
    Ref hota = HotaMetricsType::create(hota::compute_hota(frames, interrupt));
    return EvaluationResultType::create({std::move(clear), std::move(identity), std::move(hota)});
}

// Binds evaluate_py under the Python name "evaluate". The argument declarations are listed in the
// same order as evaluate_py's parameters.
constexpr auto evaluate = py::function<&evaluate_py>(
    "evaluate",
    "Compute CLEAR, Identity, and HOTA together for a sequence.\n\n"
    "Each frame's IoU matrix is computed once and read by all three metrics; the\n"
    "numbers equal those of `compute_clear`, `compute_identity` (both with\n"
    "`iou_threshold`) and `compute_hota` for the same arguments: CLEAR makes\n"
    "as many pairs in a frame as it can before it keeps previous partners,\n"
    "and gives one up where a pairing without it totals more than the\n"
    "continuity bonus above the best pairing with it (see `compute_clear`).\n"
    "Returns an `EvaluationResult`.",
    gt_ids_arg, gt_boxes_arg, pred_ids_arg, pred_boxes_arg, iou_threshold_arg, box_format_arg);

// The module entries returned by evaluate_entries: the function and the EvaluationResult class.
constexpr py::Entry table[] = {py::entry<evaluate>(), py::class_entry<EvaluationResultType>()};

}  // namespace

const reprfunc EvaluationResultClass::repr = &py::repr<EvaluationResultType, &describe>;

// The table is static so the pointer stays valid for as long as the type uses it. Every setter
// slot is nullptr, which makes the three properties read-only.
PyGetSetDef* EvaluationResultClass::getters() {
    static PyGetSetDef table[] = {
        {"clear", &py::object_member<EvaluationResultType, &clear_of>, nullptr,
         "CLEAR MOT metrics (MOTA, MOTP, FP, FN, ID switches).", nullptr},
        {"identity", &py::object_member<EvaluationResultType, &identity_of>, nullptr,
         "Identity metrics (IDF1, IDP, IDR).", nullptr},
        {"hota", &py::object_member<EvaluationResultType, &hota_of>, nullptr,
         "HOTA metrics (DetA, AssA, LocA, plus per-alpha curves).", nullptr},
        py::end_of_properties,
    };
    return table;
}

py::Entries evaluate_entries() { return table; }

}  // namespace kelvane::bind

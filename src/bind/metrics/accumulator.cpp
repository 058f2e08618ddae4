// Accumulator and AccumulatorResult: CLEAR and Identity folded in one frame
// per call, guarded by a borrow flag against re-entrant use.
#include "core/metrics/accumulator.hpp"

#include <atomic>

#include "bind/metrics/clear.hpp"
#include "bind/metrics/frames.hpp"
#include "bind/metrics/identity.hpp"
#include "bind/registry.hpp"
#include "core/boxes/iou.hpp"
#include "py/function.hpp"
#include "py/interrupt.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

// 0: free; -1: held exclusively by an update; n > 0: held shared by n
// readers. Python code run while a call holds it (a conversion callback, or
// another thread while such code runs) must fail instead of seeing a
// half-updated state.
class BorrowFlag {
public:
    BorrowFlag() noexcept = default;
    // Only a freshly made record is ever moved, into its instance.
    BorrowFlag(BorrowFlag&&) noexcept {}

    class Exclusive {
    public:
        explicit Exclusive(BorrowFlag& flag) : flag_(flag) {
            std::int64_t expected = 0;
            if (!flag_.state_.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                                      std::memory_order_relaxed))
                py::raise(PyExc_RuntimeError, "Already borrowed");
        }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        ~Exclusive() { flag_.state_.store(0, std::memory_order_release); }

    private:
        BorrowFlag& flag_;
    };

    class Shared {
    public:
        explicit Shared(BorrowFlag& flag) : flag_(flag) {
            std::int64_t seen = flag_.state_.load(std::memory_order_relaxed);
            do {
                if (seen < 0) py::raise(PyExc_RuntimeError, "Already mutably borrowed");
            } while (!flag_.state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                         std::memory_order_relaxed));
        }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        ~Shared() { flag_.state_.fetch_sub(1, std::memory_order_release); }

    private:
        BorrowFlag& flag_;
    };

private:
    std::atomic<std::int64_t> state_{0};
};

struct AccumulatorRecord {
    accumulator::Accumulator state;
    BorrowFlag borrow;
};

struct AccumulatorResultRecord {
    Ref clear;
    Ref identity;
};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

struct AccumulatorClass {
    using Record = AccumulatorRecord;
    static constexpr const char* name = "builtins.Accumulator";
    static constexpr const char* doc =
        "Accumulator(iou_threshold=0.5, box_format=\"xyxy\")\n--\n\n"
        "A streaming CLEAR + Identity accumulator.\n\n"
        "Fold frames in one at a time with `update` (boxes in the accumulator's box\n"
        "format) or `update_from_similarity`, and read the metrics at any point with\n"
        "`compute`. The numbers equal those of `compute_clear` and `compute_identity`\n"
        "over the same frames.";
    static PyGetSetDef* getters();
    static PyMethodDef* methods();
    static constexpr newfunc constructor = &construct;
    static const reprfunc repr;
};
using AccumulatorType = py::PyClass<AccumulatorClass>;

struct AccumulatorResultClass {
    using Record = AccumulatorResultRecord;
    static constexpr const char* name = "builtins.AccumulatorResult";
    static constexpr const char* doc =
        "CLEAR and Identity read from a streaming [`Accumulator`] via\n[`Accumulator::compute`].";
    static PyGetSetDef* getters();
    static PyMethodDef* methods() { return nullptr; }
    static constexpr newfunc constructor = nullptr;
    static const reprfunc repr;
};
using AccumulatorResultType = py::PyClass<AccumulatorResultClass>;

constexpr std::array<std::string_view, 2> new_parameters{"iou_threshold", "box_format"};
constexpr py::Signature new_signature{"__new__", "Accumulator", new_parameters, 0};

Ref new_accumulator(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    py::Slots<2> slots{};
    py::bind_tuple(new_signature, slots, args, kwargs);
    const double threshold = py::parameter_or(slots[0], "iou_threshold", 0.5, py::to_double);
    const std::string format_text = py::parameter_or<std::string>(slots[1], "box_format", "xyxy", py::to_text);
    const boxes::BoxFormat format = parse_box_format(format_text);
    return AccumulatorType::create(type, AccumulatorRecord{accumulator::Accumulator(threshold, format), {}});
}

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return py::guarded([&] { return new_accumulator(type, args, kwargs); });
}

constexpr std::array<std::string_view, 4> update_parameters{"gt_ids", "gt_boxes", "pred_ids", "pred_boxes"};
constexpr py::Signature update_signature{"update", "Accumulator", update_parameters, 4};

Ref update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<4>(update_signature, args, nargs, kwnames);
    AccumulatorRecord& record = AccumulatorType::record(self);
    const BorrowFlag::Exclusive hold(record.borrow);
    const std::vector<clear::Id> gt_ids = py::parameter(slots[0], "gt_ids", to_ids);
    const PyBoxes gt_boxes = py::parameter(slots[1], "gt_boxes", PyBoxes::from_python);
    const std::vector<clear::Id> pred_ids = py::parameter(slots[2], "pred_ids", to_ids);
    const PyBoxes pred_boxes = py::parameter(slots[3], "pred_boxes", PyBoxes::from_python);
    const BoxRows<4> gt_rows = gt_boxes.as_boxes(record.state.box_format());
    const BoxRows<4> pred_rows = pred_boxes.as_boxes(record.state.box_format());
    check_box_count(std::nullopt, "gt", gt_ids.size(), gt_rows.rows().size());
    check_box_count(std::nullopt, "pred", pred_ids.size(), pred_rows.rows().size());
    const Matrix iou = iou::iou_matrix(gt_rows.rows(), pred_rows.rows());
    record.state.update(gt_ids, pred_ids, iou.view(), py::signal_check());
    return Ref::borrow(Py_None);
}

constexpr std::array<std::string_view, 3> similarity_parameters{"gt_ids", "pred_ids", "similarity"};
constexpr py::Signature similarity_signature{"update_from_similarity", "Accumulator", similarity_parameters, 3};

Ref update_from_similarity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<3>(similarity_signature, args, nargs, kwnames);
    AccumulatorRecord& record = AccumulatorType::record(self);
    const BorrowFlag::Exclusive hold(record.borrow);
    const std::vector<clear::Id> gt_ids = py::parameter(slots[0], "gt_ids", to_ids);
    const std::vector<clear::Id> pred_ids = py::parameter(slots[1], "pred_ids", to_ids);
    const SimilarityRows similarity = py::parameter(slots[2], "similarity", to_similarity_rows);
    check_similarity_shape(std::nullopt, similarity, gt_ids.size(), pred_ids.size());
    record.state.update(gt_ids, pred_ids, MatrixView{similarity.values.data(), gt_ids.size(), pred_ids.size()},
                        py::signal_check());
    return Ref::borrow(Py_None);
}

Ref compute(PyObject* self) {
    AccumulatorRecord& record = AccumulatorType::record(self);
    const BorrowFlag::Shared hold(record.borrow);
    Ref clear = ClearMetricsType::create(record.state.compute_clear());
    Ref identity = IdentityMetricsType::create(record.state.compute_identity(py::signal_check()));
    return AccumulatorResultType::create({std::move(clear), std::move(identity)});
}

std::uint64_t frames_folded(PyObject* self) {
    AccumulatorRecord& record = AccumulatorType::record(self);
    const BorrowFlag::Shared hold(record.borrow);
    return record.state.num_frames();
}

PyObject* num_frames(PyObject* self, void*) noexcept {
    return py::guarded([&] { return py::to_python_u64(frames_folded(self)); });
}

PyObject* accumulator_repr(PyObject* self) noexcept {
    return py::guarded([&] {
        return py::to_python_text("Accumulator(num_frames=" + std::to_string(frames_folded(self)) + ")");
    });
}

const Ref& clear_of(const AccumulatorResultRecord& record) { return record.clear; }
const Ref& identity_of(const AccumulatorResultRecord& record) { return record.identity; }

std::string describe_result(const AccumulatorResultRecord& record) {
    std::string text = "AccumulatorResult(clear=";
    return text.append(py::repr_text(record.clear)).append(", identity=").append(py::repr_text(record.identity)).append(")");
}

}  // namespace

const reprfunc AccumulatorClass::repr = &accumulator_repr;
const reprfunc AccumulatorResultClass::repr = &py::repr<AccumulatorResultType, &describe_result>;

PyGetSetDef* AccumulatorClass::getters() {
    static PyGetSetDef table[] = {
        {"num_frames", &num_frames, nullptr, "Number of frames folded in so far.", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

PyMethodDef* AccumulatorClass::methods() {
    static PyMethodDef table[] = {
        py::method<&update>("update",
                            "update($self, gt_ids, gt_boxes, pred_ids, pred_boxes)\n--\n\n"
                            "Fold one frame in.\n\n"
                            "The boxes are in the accumulator's box format; the frame's IoU matrix is\n"
                            "folded into CLEAR and Identity with the accumulator's `iou_threshold`."),
        py::method<&update_from_similarity>(
            "update_from_similarity",
            "update_from_similarity($self, gt_ids, pred_ids, similarity)\n--\n\n"
            "Fold one frame in from a precomputed similarity matrix instead of boxes.\n\n"
            "`similarity` has one row per ground-truth id and one column per predicted\n"
            "id; higher means more alike."),
        py::no_args_method<&compute>("compute",
                                     "compute($self)\n--\n\n"
                                     "Finalize CLEAR and Identity from everything folded in so far.\n\n"
                                     "The state is not changed; each call returns new objects."),
        {nullptr, nullptr, 0, nullptr},
    };
    return table;
}

PyGetSetDef* AccumulatorResultClass::getters() {
    static PyGetSetDef table[] = {
        {"clear", &py::object_member<AccumulatorResultType, &clear_of>, nullptr,
         "CLEAR MOT metrics (MOTA, MOTP, FP, FN, ID switches).", nullptr},
        {"identity", &py::object_member<AccumulatorResultType, &identity_of>, nullptr,
         "Identity metrics (IDF1, IDP, IDR).", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

PyTypeObject* accumulator_class() { return AccumulatorType::type(); }
PyTypeObject* accumulator_result_class() { return AccumulatorResultType::type(); }

}  // namespace kelvane::bind

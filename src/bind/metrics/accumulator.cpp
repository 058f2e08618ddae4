// Accumulator and AccumulatorResult: CLEAR and Identity folded in one frame
// per call, guarded by a borrow flag against re-entrant use.
#include "core/metrics/accumulator.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bind/metrics/clear.hpp"
#include "bind/metrics/frames.hpp"
#include "bind/metrics/identity.hpp"
#include "bind/registry.hpp"
#include "core/boxes/iou.hpp"
#include "py/declaration.hpp"
#include "py/interrupt.hpp"
#include "py/repr_fields.hpp"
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
    // Starts the flag free at 0. The move constructor also copies nothing, so a moved record never
    // carries a borrow.
    BorrowFlag() noexcept = default;
    // Only a freshly made record is ever moved, into its instance.
    BorrowFlag(BorrowFlag&&) noexcept {}

    // A write hold. Construction swaps 0 for -1 in one compare-exchange and raises RuntimeError if
    // any reader or writer already holds the flag, and destruction puts 0 back.
    class Exclusive {
    public:
        explicit Exclusive(BorrowFlag& flag) : flag_(flag) {
            std::int64_t expected = 0;
            // The strong form cannot fail spuriously, so one attempt decides: a failure means the
            // state really was nonzero, whether from readers or from another update.
            if (!flag_.state_.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                                      std::memory_order_relaxed))
                py::raise(PyExc_RuntimeError, "Already borrowed");
        }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        // Storing 0 rather than adding is correct here because, while the state is -1, Shared
        // raises and Exclusive fails, so nothing else can have moved it.
        ~Exclusive() { flag_.state_.store(0, std::memory_order_release); }

    private:
        BorrowFlag& flag_;
    };

    // A read hold. Readers count up from 0, so several may hold the flag at once, but none can
    // hold it while an update has it at -1.
    class Shared {
    public:
        explicit Shared(BorrowFlag& flag) : flag_(flag) {
            // The relaxed load is only a first guess. Each failed weak compare-exchange reloads
            // seen, and it may also fail spuriously, hence the loop. For example, seen 2 becomes 3
            // unless another reader changed it first, in which case seen reloads and the attempt
            // repeats.
            std::int64_t seen = flag_.state_.load(std::memory_order_relaxed);
            do {
                // The check is inside the loop because an update may take the flag between two
                // attempts.
                if (seen < 0) py::raise(PyExc_RuntimeError, "Already mutably borrowed");
            } while (!flag_.state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                         std::memory_order_relaxed));
        }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        // Decrements by one only, since other readers may still hold the flag.
        ~Shared() { flag_.state_.fetch_sub(1, std::memory_order_release); }

    private:
        BorrowFlag& flag_;
    };

private:
    // Signed, so that -1 can mark the exclusive hold.
    std::atomic<std::int64_t> state_{0};
};

// The accumulator state together with the flag that guards it. Each access below takes a hold
// first: start_update an exclusive one, compute and frames_folded a shared one.
struct AccumulatorRecord {
    accumulator::Accumulator state;
    BorrowFlag borrow;
};

// The two metrics objects built by compute. clear_of and identity_of expose these references to
// the getters.
struct AccumulatorResultRecord {
    Ref clear;
    Ref identity;
};

struct AccumulatorClass : py::ClassDefaults {
    using Record = AccumulatorRecord;
    static constexpr const char* name = "builtins.Accumulator";
    static const char* const doc;  // the constructor's text signature and the class prose
    static PyGetSetDef* getters();
    static PyMethodDef* methods();
    static const newfunc constructor;
    static const reprfunc repr;
};
using AccumulatorType = py::PyClass<AccumulatorClass>;

// Declares no constructor member. In this file, its instances are made only by compute.
struct AccumulatorResultClass : py::ClassDefaults {
    using Record = AccumulatorResultRecord;
    static constexpr const char* name = "builtins.AccumulatorResult";
    static constexpr const char* doc =
        "CLEAR and Identity read from a streaming [`Accumulator`] via\n[`Accumulator::compute`].";
    static PyGetSetDef* getters();
    static const reprfunc repr;
};
using AccumulatorResultType = py::PyClass<AccumulatorResultClass>;

// The format is parsed before the state exists, so an unknown format fails before any object is
// made. The borrow flag starts free.
Ref new_accumulator(PyTypeObject* type, double threshold, const std::string& format_text) {
    const boxes::BoxFormat format = parse_box_format(format_text);
    return AccumulatorType::create(type, AccumulatorRecord{accumulator::Accumulator(threshold, format), {}});
}

// An update's hold on the state, taken once the arguments are bound and
// before any of them is converted: a conversion that reenters the
// accumulator finds it borrowed.
struct Updating {
    AccumulatorRecord& record;
    BorrowFlag::Exclusive hold;
};

// The Exclusive hold cannot be copied, so it is built directly inside the returned aggregate. It
// raises here if the record is already borrowed.
Updating start_update(PyObject* self) {
    AccumulatorRecord& record = AccumulatorType::record(self);
    return {record, BorrowFlag::Exclusive(record.borrow)};
}

Ref update(PyObject* /*self*/, Updating& updating, const std::vector<clear::Id>& gt_ids, const PyBoxes& gt_boxes,
           const std::vector<clear::Id>& pred_ids, const PyBoxes& pred_boxes) {
    accumulator::Accumulator& state = updating.record.state;
    // The IoU matrix is complete before the first poll: nothing watches the
    // arrays, as no Python code runs while their rows are read.
    const BoxRows<4> gt_rows = gt_boxes.as_boxes(state.box_format(), {"gt_boxes"});
    // Both box arguments are converted before either count is checked, so a conversion error is
    // reported ahead of a count mismatch.
    const BoxRows<4> pred_rows = pred_boxes.as_boxes(state.box_format(), {"pred_boxes"});
    check_box_count(std::nullopt, "gt", gt_ids.size(), gt_rows.rows().size());
    check_box_count(std::nullopt, "pred", pred_ids.size(), pred_rows.rows().size());
    // Rows are ground truth and columns are predictions, in the same order as the id lists.
    const Matrix iou = iou::iou_matrix(gt_rows.rows(), pred_rows.rows());
    // The IoU matrix is passed as a view. Per the docstring, the threshold given at construction
    // is applied by the state.
    state.update(gt_ids, pred_ids, iou.view(), py::signal_check());
    return Ref::borrow(Py_None);
}

Ref update_from_similarity(PyObject* /*self*/, Updating& updating, const std::vector<clear::Id>& gt_ids,
                           const std::vector<clear::Id>& pred_ids, const SimilarityRows& similarity) {
    // The shape must be gt_ids.size() by pred_ids.size() before the flat values are viewed as that
    // matrix. For example, 2 gt ids and 3 pred ids need 6 values, stored row by row.
    check_similarity_shape(std::nullopt, similarity, gt_ids.size(), pred_ids.size());
    updating.record.state.update(gt_ids, pred_ids,
                                 MatrixView{similarity.values.data(), gt_ids.size(), pred_ids.size()},
                                 py::signal_check());
    return Ref::borrow(Py_None);
}

Ref compute(PyObject* self) {
    AccumulatorRecord& record = AccumulatorType::record(self);
    // A shared hold, so reading can overlap other readers but never an update.
    const BorrowFlag::Shared hold(record.borrow);
    Ref clear = ClearMetricsType::create(record.state.compute_clear());
    // compute_identity is given a signal check, so it may poll for interrupts, and the shared hold
    // keeps updates out meanwhile.
    Ref identity = IdentityMetricsType::create(record.state.compute_identity(py::signal_check()));
    // The two new objects are moved into the result record without another reference being taken.
    return AccumulatorResultType::create({std::move(clear), std::move(identity)});
}

// Used by both the num_frames getter and the repr, so both raise the same error while an update
// holds the flag.
std::uint64_t frames_folded(PyObject* self) {
    AccumulatorRecord& record = AccumulatorType::record(self);
    const BorrowFlag::Shared hold(record.borrow);
    return record.state.num_frames();
}

// A raw getter slot declared noexcept, so the throwing work runs inside py::guarded.
PyObject* num_frames(PyObject* self, void*) noexcept {
    return py::guarded([&] { return py::to_python_u64(frames_folded(self)); });
}

// Also noexcept, so the frame count is read inside py::guarded.
PyObject* accumulator_repr(PyObject* self) noexcept {
    return py::guarded([&] {
        return py::to_python_text("Accumulator(num_frames=" + std::to_string(frames_folded(self)) + ")");
    });
}

const Ref& clear_of(const AccumulatorResultRecord& record) { return record.clear; }
const Ref& identity_of(const AccumulatorResultRecord& record) { return record.identity; }

// The reprs of the two stored objects are nested into one text.
std::string describe_result(const AccumulatorResultRecord& record) {
    return py::repr_of("AccumulatorResult",
                       {{"clear", py::repr_text(record.clear)}, {"identity", py::repr_text(record.identity)}});
}

constexpr auto accumulator_new = py::constructor<&new_accumulator>(
    "Accumulator",
    "A streaming CLEAR + Identity accumulator.\n\n"
    "Fold frames in one at a time with `update` (boxes in the accumulator's box\n"
    "format) or `update_from_similarity`, and read the metrics at any point with\n"
    "`compute`. The numbers equal those of `compute_clear` and `compute_identity`\n"
    "over the same frames: CLEAR matches each frame as `compute_clear` does,\n"
    "making as many pairs as it can before it keeps previous partners, and\n"
    "giving one up where a pairing without it totals more than the\n"
    "continuity bonus above the best pairing with it.",
    iou_threshold_arg, box_format_arg);

// update and update_from_similarity share start_update, so either one finds the other in progress.
constexpr auto update_method = py::method<&update, &start_update>(
    "Accumulator", "update",
    "Fold one frame in.\n\n"
    "The boxes are in the accumulator's box format; the frame's IoU matrix is\n"
    "folded into CLEAR and Identity with the accumulator's `iou_threshold`.",
    py::arg("gt_ids", to_ids), py::arg("gt_boxes", PyBoxes::from_python), py::arg("pred_ids", to_ids),
    py::arg("pred_boxes", PyBoxes::from_python));

constexpr auto update_from_similarity_method = py::method<&update_from_similarity, &start_update>(
    "Accumulator", "update_from_similarity",
    "Fold one frame in from a precomputed similarity matrix instead of boxes.\n\n"
    "`similarity` has one row per ground-truth id and one column per predicted\n"
    "id; higher means more alike.",
    py::arg("gt_ids", to_ids), py::arg("pred_ids", to_ids), py::arg("similarity", to_similarity_rows));

// compute takes no Updating, so it reaches the record through its own shared hold.
constexpr auto compute_method = py::method<&compute>(
    "Accumulator", "compute",
    "Finalize CLEAR and Identity from everything folded in so far.\n\n"
    "The state is not changed; each call returns new objects.");

constexpr py::Entry table[] = {py::class_entry<AccumulatorType>(), py::class_entry<AccumulatorResultType>()};

}  // namespace

const char* const AccumulatorClass::doc = py::Binding<accumulator_new>::doc();
const newfunc AccumulatorClass::constructor = &py::Binding<accumulator_new>::construct;
// A custom repr rather than py::repr, so the frame count is read under a shared hold.
const reprfunc AccumulatorClass::repr = &accumulator_repr;
const reprfunc AccumulatorResultClass::repr = &py::repr<AccumulatorResultType, &describe_result>;

PyGetSetDef* AccumulatorClass::getters() {
    static PyGetSetDef table[] = {
        {"num_frames", &num_frames, nullptr, "Number of frames folded in so far.", nullptr},
        py::end_of_properties,
    };
    return table;
}

PyMethodDef* AccumulatorClass::methods() {
    return py::method_table<update_method, update_from_similarity_method, compute_method>();
}

PyGetSetDef* AccumulatorResultClass::getters() {
    static PyGetSetDef table[] = {
        {"clear", &py::object_member<AccumulatorResultType, &clear_of>, nullptr,
         "CLEAR MOT metrics (MOTA, MOTP, FP, FN, ID switches).", nullptr},
        {"identity", &py::object_member<AccumulatorResultType, &identity_of>, nullptr,
         "Identity metrics (IDF1, IDP, IDR).", nullptr},
        py::end_of_properties,
    };
    return table;
}

py::Entries accumulator_entries() { return table; }

}  // namespace kelvane::bind

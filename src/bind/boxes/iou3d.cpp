// iou_3d(), iou_3d_matrix() and match_boxes_3d(): oriented 3D boxes.
#include "core/boxes/iou3d.hpp"

#include "bind/boxes/box_args.hpp"
#include "bind/boxes/matching.hpp"
#include "bind/registry.hpp"
#include "py/function.hpp"
#include "py/interrupt.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

constexpr std::array<std::string_view, 2> iou_3d_parameters{"box_a", "box_b"};
constexpr py::Signature iou_3d_signature{"iou_3d", "", iou_3d_parameters, 2};

constexpr std::array<std::string_view, 2> iou_3d_matrix_parameters{"boxes_a", "boxes_b"};
constexpr py::Signature iou_3d_matrix_signature{"iou_3d_matrix", "", iou_3d_matrix_parameters, 2};

constexpr std::array<std::string_view, 4> match_boxes_3d_parameters{"boxes_a", "boxes_b", "iou_threshold", "method"};
constexpr py::Signature match_boxes_3d_signature{"match_boxes_3d", "", match_boxes_3d_parameters, 2};

Matrix iou_3d_matrix_of(const BoxSetPair<7>& sets) {
    const BoxRows<7> rows_a = sets.a.as_boxes();
    const BoxRows<7> rows_b = sets.b.as_boxes();
    return iou3d::iou_3d_matrix(rows_a.rows(), rows_b.rows(), py::signal_check());
}

Ref iou_3d_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<2>(iou_3d_signature, args, nargs, kwnames);
    const iou3d::Box3d a = py::parameter(slots[0], "box_a", to_box<7>);
    const iou3d::Box3d b = py::parameter(slots[1], "box_b", to_box<7>);
    return py::to_python(iou3d::iou_3d(a, b));
}

Ref iou_3d_matrix_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<2>(iou_3d_matrix_signature, args, nargs, kwnames);
    return py::list_of_rows(iou_3d_matrix_of(BoxSetPair<7>::from_parameters(slots[0], slots[1])));
}

Ref match_boxes_3d_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<4>(match_boxes_3d_signature, args, nargs, kwnames);
    const auto sets = BoxSetPair<7>::from_parameters(slots[0], slots[1]);
    const MatchOptions options = MatchOptions::from_parameters(slots[2], slots[3]);
    const assignment::MatchMethod method = parse_method(options.method_text);
    return match_to_python(iou_3d_matrix_of(sets), options.threshold, method);
}

}  // namespace

PyMethodDef& iou_3d_function() {
    static PyMethodDef record = py::fast_function<&iou_3d_py>(
        "iou_3d",
        "iou_3d(box_a, box_b)\n--\n\n"
        "Volumetric intersection-over-union of two oriented 3D boxes.\n\n"
        "A box is `[x, y, z, l, w, h, yaw]`: the centre, the full extents (l along x and\n"
        "w along z at yaw 0, h along the vertical y axis) and the heading in radians\n"
        "about the y axis.");
    return record;
}

PyMethodDef& iou_3d_matrix_function() {
    static PyMethodDef record = py::fast_function<&iou_3d_matrix_py>(
        "iou_3d_matrix",
        "iou_3d_matrix(boxes_a, boxes_b)\n--\n\n"
        "Pairwise 3D IoU matrix between two sets of oriented 3D boxes.\n\n"
        "Each set is a sequence of 7-number boxes or an (N, 7) float64 NumPy array; the\n"
        "result has one row (a list of floats) per box of `boxes_a`.");
    return record;
}

PyMethodDef& match_boxes_3d_function() {
    static PyMethodDef record = py::fast_function<&match_boxes_3d_py>(
        "match_boxes_3d",
        "match_boxes_3d(boxes_a, boxes_b, iou_threshold=0.5, method=\"hungarian\")\n--\n\n"
        "Match two sets of oriented 3D boxes, mirroring [`match_boxes`] for 3D IoU.\n\n"
        "Returns a `Matching`.");
    return record;
}

}  // namespace kelvane::bind

// iou() and iou_matrix(): IoU of axis-aligned 2D boxes.
#include "core/boxes/iou.hpp"

#include "bind/boxes/box_args.hpp"
#include "bind/registry.hpp"
#include "py/function.hpp"
#include "py/interrupt.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

constexpr std::array<std::string_view, 3> iou_parameters{"box_a", "box_b", "box_format"};
constexpr py::Signature iou_signature{"iou", "", iou_parameters, 2};

constexpr std::array<std::string_view, 3> iou_matrix_parameters{"boxes_a", "boxes_b", "box_format"};
constexpr py::Signature iou_matrix_signature{"iou_matrix", "", iou_matrix_parameters, 2};

py::Ref iou_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<3>(iou_signature, args, nargs, kwnames);
    const boxes::Box a = py::parameter(slots[0], "box_a", to_box<4>);
    const boxes::Box b = py::parameter(slots[1], "box_b", to_box<4>);
    const std::string format_text = py::parameter_or<std::string>(slots[2], "box_format", "xyxy", py::to_text);
    const boxes::BoxFormat format = parse_box_format(format_text);
    return py::to_python(iou::iou(boxes::to_xyxy(a, format), boxes::to_xyxy(b, format)));
}

py::Ref iou_matrix_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<3>(iou_matrix_signature, args, nargs, kwnames);
    const auto sets = BoxSetPair<4>::from_parameters(slots[0], slots[1]);
    const std::string format_text = py::parameter_or<std::string>(slots[2], "box_format", "xyxy", py::to_text);
    const boxes::BoxFormat format = parse_box_format(format_text);
    const BoxRows<4> rows_a = sets.a.as_boxes(format);
    const BoxRows<4> rows_b = sets.b.as_boxes(format);
    return py::list_of_rows(iou::iou_matrix(rows_a.rows(), rows_b.rows(), py::signal_check()));
}

}  // namespace

PyMethodDef& iou_function() {
    static PyMethodDef record = py::fast_function<&iou_py>(
        "iou",
        "iou(box_a, box_b, box_format=\"xyxy\")\n--\n\n"
        "Intersection-over-union of two boxes.\n\n"
        "`box_format` is \"xyxy\" (x1, y1, x2, y2, the default) or \"xywh\"\n"
        "(x, y, width, height).");
    return record;
}

PyMethodDef& iou_matrix_function() {
    static PyMethodDef record = py::fast_function<&iou_matrix_py>(
        "iou_matrix",
        "iou_matrix(boxes_a, boxes_b, box_format=\"xyxy\")\n--\n\n"
        "Pairwise IoU matrix between two sets of boxes.\n\n"
        "Each set is a sequence of 4-tuples or an (N, 4) float64 NumPy array; a\n"
        "C-contiguous array in \"xyxy\" is read without a copy. The result has one\n"
        "row (a list of floats) per box of `boxes_a`.");
    return record;
}

}  // namespace kelvane::bind

// iou() and iou_matrix(): IoU of axis-aligned 2D boxes.
#include "bind/boxes/box_args.hpp"
#include "bind/boxes/box_matrices.hpp"
#include "bind/registry.hpp"
#include "core/boxes/iou.hpp"
#include "py/declaration.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

// Both boxes were converted by to_box<4> before this body runs, so a bad box is reported before a
// bad box_format. Each box is then turned into x1, y1, x2, y2 in the same format before the IoU is
// taken.
Ref iou_py(const boxes::Box& a, const boxes::Box& b, const std::string& format_text) {
    const boxes::BoxFormat format = parse_box_format(format_text);
    return py::to_python(iou::iou(boxes::to_xyxy(a, format), boxes::to_xyxy(b, format)));
}

// The format is parsed before iou_matrix_of, so an unknown box_format raises ValueError before
// either set's rows are checked or read. The matrix comes back as a list with one list of floats
// per box of boxes_a.
Ref iou_matrix_py(const PyBoxes& boxes_a, const PyBoxes& boxes_b, const std::string& format_text) {
    return py::list_of_rows(iou_matrix_of(boxes_a, boxes_b, parse_box_format(format_text)));
}

constexpr auto iou = py::function<&iou_py>(
    "iou",
    "Intersection-over-union of two boxes.\n\n"
    "`box_format` is \"xyxy\" (x1, y1, x2, y2, the default) or \"xywh\"\n"
    "(x, y, width, height).",
    py::arg("box_a", to_box<4>), py::arg("box_b", to_box<4>), box_format_arg);

// Both sets go through PyBoxes::from_python, whose TypeError names why the array form and the list
// form were each refused.
constexpr auto iou_matrix = py::function<&iou_matrix_py>(
    "iou_matrix",
    "Pairwise IoU matrix between two sets of boxes.\n\n"
    "Each set is a sequence of 4-tuples or an (N, 4) float64 NumPy array; a\n"
    "C-contiguous array in \"xyxy\" is read without a copy when its memory\n"
    "belongs to NumPy arrays or to a bytes, bytearray, mmap or array.array\n"
    "object (the last three then refuse to resize or close until the call\n"
    "returns); an array over other memory (`as_strided`, a ctypes buffer) is\n"
    "copied first. The result has one row (a list of floats) per box of\n"
    "`boxes_a`.",
    py::arg("boxes_a", PyBoxes::from_python), py::arg("boxes_b", PyBoxes::from_python), box_format_arg);

// Registers both 2D functions; iou_entries hands this table out unchanged.
constexpr py::Entry table[] = {py::entry<iou>(), py::entry<iou_matrix>()};

}  // namespace

py::Entries iou_entries() { return table; }

}  // namespace kelvane::bind

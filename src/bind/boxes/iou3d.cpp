// iou_3d() and iou_3d_matrix(): oriented 3D boxes.
#include "bind/boxes/box_args.hpp"
#include "bind/boxes/box_matrices.hpp"
#include "bind/registry.hpp"
#include "core/boxes/iou3d.hpp"
#include "py/declaration.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

// Each box is any sequence of exactly seven numbers, converted by to_box<7>; 3D boxes have one
// layout, so no box_format is taken.
Ref iou_3d_py(const iou3d::Box3d& a, const iou3d::Box3d& b) { return py::to_python(iou3d::iou_3d(a, b)); }

// iou_3d_matrix_of raises ValueError for an array whose rows are not seven wide. It also watches
// the arrays read in place until the matrix is complete.
Ref iou_3d_matrix_py(const PyBoxes3d& boxes_a, const PyBoxes3d& boxes_b) {
    return py::list_of_rows(iou_3d_matrix_of(boxes_a, boxes_b));
}

constexpr auto iou_3d = py::function<&iou_3d_py>(
    "iou_3d",
    "Volumetric intersection-over-union of two oriented 3D boxes.\n\n"
    "A box is `[x, y, z, l, w, h, yaw]`: the centre, the full extents (l along x and\n"
    "w along z at yaw 0, h along the vertical y axis) and the heading in radians\n"
    "about the y axis.",
    py::arg("box_a", to_box<7>), py::arg("box_b", to_box<7>));

// Unlike iou_matrix, no box_format parameter exists here, so the argument list ends after the two
// sets.
constexpr auto iou_3d_matrix = py::function<&iou_3d_matrix_py>(
    "iou_3d_matrix",
    "Pairwise 3D IoU matrix between two sets of oriented 3D boxes.\n\n"
    "Each set is a sequence of 7-number boxes or an (N, 7) float64 NumPy array; the\n"
    "result has one row (a list of floats) per box of `boxes_a`.",
    py::arg("boxes_a", PyBoxes3d::from_python), py::arg("boxes_b", PyBoxes3d::from_python));

// Registers both 3D functions; iou_3d_entries returns this table.
constexpr py::Entry table[] = {py::entry<iou_3d>(), py::entry<iou_3d_matrix>()};

}  // namespace

py::Entries iou_3d_entries() { return table; }

}  // namespace kelvane::bind

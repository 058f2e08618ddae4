// mask_area(), mask_iou(), mask_iou_matrix() and match_masks(): overlap of
// run-length masks, and matching two sets of masks by it.
#include "core/masks/mask_iou.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bind/boxes/matching.hpp"
#include "bind/masks/mask_args.hpp"
#include "bind/registry.hpp"
#include "py/declaration.hpp"
#include "py/interrupt.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

// None, like an absent argument, means no crowd flags.
std::optional<mask::CrowdFlags> crowd_flags(PyObject* is_crowd) {
    // Any other object is read as a list, with each item converted by py::to_bool.
    if (is_crowd == Py_None) return std::nullopt;
    return py::to_list<bool>(is_crowd, py::to_bool);
}

// The matrix as a list of rows of floats. Most pairs of a frame's masks do
// not overlap: their 0.0 is one float object, shared by every such cell.
Ref rows_of_floats(const Matrix& matrix) {
    // Made once per call, before any row is built.
    const Ref zero = py::to_python(0.0);
    // The outer list has matrix.rows entries, and each entry is a new list built from that row's
    // span.
    return py::new_list(matrix.rows, [&](std::size_t i) {
        const std::span<const double> row = matrix.row(i);
        return py::new_list(row.size(), [&](std::size_t j) {
            const double value = row[j];
            // Only +0.0 takes the shared object. signbit sends -0.0 to its own float, so its sign
            // survives into Python.
            return value == 0.0 && !std::signbit(value) ? zero : py::to_python(value);
        });
    });
}

// mask_area_of accepts either a Mask or a dict and returns the foreground count.
Ref mask_area_py(PyObject* mask_object) { return py::to_python_u64(mask_area_of(mask_object)); }

Ref mask_iou_py(PyObject* mask_a, PyObject* mask_b, bool crowd) {
    // Both views come from this one MaskArguments, which lives for the whole call, so a and b are
    // used only while it exists.
    MaskArguments masks;
    const mask::MaskView a = masks.add(mask_a);
    const mask::MaskView b = masks.add(mask_b);
    // crowd is forwarded as is. Per the docstring, it makes b the crowd region and measures the
    // share of a's own area inside it.
    return py::to_python(mask::iou(a, b, crowd));
}

Ref mask_iou_matrix_py(const std::vector<Ref>& masks_a, const std::vector<Ref>& masks_b,
                       const std::optional<mask::CrowdFlags>& flags) {
    MaskArguments a;
    a.add_all(masks_a);
    MaskArguments b;
    b.add_all(masks_b);
    // The matrix has one row per mask of masks_a. When flags is present, it applies per mask of
    // masks_b. signal_check lets a long computation poll for interrupts.
    return rows_of_floats(mask::iou_matrix(a.views(), b.views(), flags, py::signal_check()));
}

Ref match_masks_py(const std::vector<Ref>& masks_a, const std::vector<Ref>& masks_b, double threshold,
                   const std::string& method_text) {
    // The method text is parsed before any mask is read, so a bad method is reported even when the
    // masks are also bad.
    const assignment::MatchMethod method = parse_method(method_text);
    MaskArguments a;
    a.add_all(masks_a);
    MaskArguments b;
    b.add_all(masks_b);
    // Matching never uses crowd flags: nullopt is always passed here.
    const Matrix iou = mask::iou_matrix(a.views(), b.views(), std::nullopt, py::signal_check());
    // match_to_python applies the threshold and method to the full IoU matrix.
    return match_to_python(iou, threshold, method);
}

// Both list arguments use to_objects and are shared by mask_iou_matrix and match_masks.
constexpr auto masks_a = py::arg("masks_a", to_objects);
constexpr auto masks_b = py::arg("masks_b", to_objects);

constexpr auto match_masks = py::function<&match_masks_py>(
    "match_masks",
    "Match two sets of masks, mirroring [`match_boxes`] for segmentation masks.\n\n"
    "Masks are [`Mask`] objects or pycocotools-style dicts, freely mixed.\n"
    "\"hungarian\" (the default) finds the assignment with the largest total IoU\n"
    "and then drops pairs below `iou_threshold`; \"greedy\" takes the highest IoU\n"
    "first. Returns a `Matching`.",
    masks_a, masks_b, iou_threshold_arg, method_arg);

constexpr auto mask_area = py::function<&mask_area_py>(
    "mask_area",
    "Foreground pixel count of a mask (a [`Mask`] or a pycocotools-style dict).\n\n"
    "A dict holds \"size\" `(h, w)` and \"counts\", the run lengths or\n"
    "pycocotools' compressed string.",
    py::arg("mask", py::as_object));

// is_crowd defaults to false when it is omitted.
constexpr auto mask_iou = py::function<&mask_iou_py>(
    "mask_iou",
    "Intersection-over-union of two masks (each a [`Mask`] or a\n"
    "pycocotools-style dict), of the same `(h, w)`.\n\n"
    "With `is_crowd=True`, `mask_b` is a crowd region and the result is the\n"
    "share of `mask_a`'s own area inside it (pycocotools' `iscrowd`). Masks\n"
    "that do not overlap give 0.0.",
    py::arg("mask_a", py::as_object), py::arg("mask_b", py::as_object), py::arg("is_crowd", py::to_bool, false));

// Here is_crowd defaults to nullopt, and crowd_flags also maps None to nullopt, so omitting it and
// passing None act alike.
constexpr auto mask_iou_matrix = py::function<&mask_iou_matrix_py>(
    "mask_iou_matrix",
    "Pairwise IoU matrix between two sets of masks.\n\n"
    "One row (a list of floats) per mask of `masks_a`. `is_crowd`, when given,\n"
    "holds one bool per mask of `masks_b`, as `mask_iou`'s `is_crowd`.",
    masks_a, masks_b, py::arg("is_crowd", crowd_flags, std::nullopt));

constexpr py::Entry table[] = {py::entry<match_masks>(), py::entry<mask_area>(), py::entry<mask_iou>(),
                               py::entry<mask_iou_matrix>()};

}  // namespace

py::Entries mask_iou_entries() { return table; }

}  // namespace kelvane::bind

// mask_area(), mask_iou(), mask_iou_matrix() and match_masks(): overlap of
// run-length masks, and matching two sets of masks by it.
#include "core/masks/mask_iou.hpp"

#include <array>
#include <cmath>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "bind/masks/mask_args.hpp"
#include "bind/boxes/matching.hpp"
#include "bind/registry.hpp"
#include "py/function.hpp"
#include "py/interrupt.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

constexpr std::array<std::string_view, 1> mask_area_parameters{"mask"};
constexpr py::Signature mask_area_signature{"mask_area", "", mask_area_parameters, 1};

constexpr std::array<std::string_view, 3> mask_iou_parameters{"mask_a", "mask_b", "is_crowd"};
constexpr py::Signature mask_iou_signature{"mask_iou", "", mask_iou_parameters, 2};

constexpr std::array<std::string_view, 3> mask_iou_matrix_parameters{"masks_a", "masks_b", "is_crowd"};
constexpr py::Signature mask_iou_matrix_signature{"mask_iou_matrix", "", mask_iou_matrix_parameters, 2};

constexpr std::array<std::string_view, 4> match_masks_parameters{"masks_a", "masks_b", "iou_threshold", "method"};
constexpr py::Signature match_masks_signature{"match_masks", "", match_masks_parameters, 2};

// None, like an absent argument, means no crowd flags.
std::optional<mask::CrowdFlags> crowd_flags(PyObject* is_crowd) {
    if (is_crowd == nullptr || is_crowd == Py_None) return std::nullopt;
    return py::parameter(is_crowd, "is_crowd", [](PyObject* flags) { return py::to_list<bool>(flags, py::to_bool); });
}

// The two mask-list parameters, converted in order with their notes.
struct MaskLists {
    std::vector<Ref> a;
    std::vector<Ref> b;

    [[nodiscard]] static MaskLists from_parameters(PyObject* masks_a, PyObject* masks_b) {
        std::vector<Ref> first = py::parameter(masks_a, "masks_a", to_objects);
        return {std::move(first), py::parameter(masks_b, "masks_b", to_objects)};
    }
};

// The matrix as a list of rows of floats. Most pairs of a frame's masks do
// not overlap: their 0.0 is one float object, shared by every such cell.
Ref rows_of_floats(const Matrix& matrix) {
    const Ref zero = py::to_python(0.0);
    return py::new_list(matrix.rows, [&](std::size_t i) {
        const std::span<const double> row = matrix.row(i);
        return py::new_list(row.size(), [&](std::size_t j) {
            const double value = row[j];
            return value == 0.0 && !std::signbit(value) ? zero : py::to_python(value);
        });
    });
}

Ref mask_area_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<1>(mask_area_signature, args, nargs, kwnames);
    return py::to_python_u64(mask_area_of(slots[0]));
}

Ref mask_iou_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<3>(mask_iou_signature, args, nargs, kwnames);
    const bool crowd = py::parameter_or(slots[2], "is_crowd", false, py::to_bool);
    MaskArguments masks;
    const mask::MaskView a = masks.add(slots[0]);
    const mask::MaskView b = masks.add(slots[1]);
    return py::to_python(mask::iou(a, b, crowd));
}

Ref mask_iou_matrix_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<3>(mask_iou_matrix_signature, args, nargs, kwnames);
    const MaskLists lists = MaskLists::from_parameters(slots[0], slots[1]);
    const std::optional<mask::CrowdFlags> flags = crowd_flags(slots[2]);
    MaskArguments a;
    a.add_all(lists.a);
    MaskArguments b;
    b.add_all(lists.b);
    return rows_of_floats(mask::iou_matrix(a.views(), b.views(), flags, py::signal_check()));
}

Ref match_masks_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<4>(match_masks_signature, args, nargs, kwnames);
    const MaskLists lists = MaskLists::from_parameters(slots[0], slots[1]);
    const MatchOptions options = MatchOptions::from_parameters(slots[2], slots[3]);
    const assignment::MatchMethod method = parse_method(options.method_text);
    MaskArguments a;
    a.add_all(lists.a);
    MaskArguments b;
    b.add_all(lists.b);
    const Matrix iou = mask::iou_matrix(a.views(), b.views(), std::nullopt, py::signal_check());
    return match_to_python(iou, options.threshold, method);
}

}  // namespace

PyMethodDef& mask_area_function() {
    static PyMethodDef record = py::fast_function<&mask_area_py>(
        "mask_area",
        "mask_area(mask)\n--\n\n"
        "Foreground pixel count of a mask (a [`Mask`] or a pycocotools-style dict).\n\n"
        "A dict holds \"size\" `(h, w)` and \"counts\", the run lengths or\n"
        "pycocotools' compressed string.");
    return record;
}

PyMethodDef& mask_iou_function() {
    static PyMethodDef record = py::fast_function<&mask_iou_py>(
        "mask_iou",
        "mask_iou(mask_a, mask_b, is_crowd=False)\n--\n\n"
        "Intersection-over-union of two masks (each a [`Mask`] or a\n"
        "pycocotools-style dict), of the same `(h, w)`.\n\n"
        "With `is_crowd=True`, `mask_b` is a crowd region and the result is the\n"
        "share of `mask_a`'s own area inside it (pycocotools' `iscrowd`). Masks\n"
        "that do not overlap give 0.0.");
    return record;
}

PyMethodDef& mask_iou_matrix_function() {
    static PyMethodDef record = py::fast_function<&mask_iou_matrix_py>(
        "mask_iou_matrix",
        "mask_iou_matrix(masks_a, masks_b, is_crowd=None)\n--\n\n"
        "Pairwise IoU matrix between two sets of masks.\n\n"
        "One row (a list of floats) per mask of `masks_a`. `is_crowd`, when given,\n"
        "holds one bool per mask of `masks_b`, as `mask_iou`'s `is_crowd`.");
    return record;
}

PyMethodDef& match_masks_function() {
    static PyMethodDef record = py::fast_function<&match_masks_py>(
        "match_masks",
        "match_masks(masks_a, masks_b, iou_threshold=0.5, method=\"hungarian\")\n--\n\n"
        "Match two sets of masks, mirroring [`match_boxes`] for segmentation masks.\n\n"
        "Masks are [`Mask`] objects or pycocotools-style dicts, freely mixed.\n"
        "\"hungarian\" (the default) finds the assignment with the largest total IoU\n"
        "and then drops pairs below `iou_threshold`; \"greedy\" takes the highest IoU\n"
        "first. Returns a `Matching`.");
    return record;
}

}  // namespace kelvane::bind

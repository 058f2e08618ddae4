// mask_merge(): union or intersection of same-size masks.
#include "core/masks/mask_merge.hpp"

#include <array>
#include <string_view>

#include "bind/masks/mask_args.hpp"
#include "bind/masks/mask_class.hpp"
#include "bind/registry.hpp"
#include "py/function.hpp"
#include "py/interrupt.hpp"

namespace kelvane::bind {
namespace {

constexpr std::array<std::string_view, 2> mask_merge_parameters{"masks", "intersect"};
constexpr py::Signature mask_merge_signature{"mask_merge", "", mask_merge_parameters, 1};

py::Ref mask_merge_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<2>(mask_merge_signature, args, nargs, kwnames);
    const std::vector<py::Ref> objects = py::parameter(slots[0], "masks", to_objects);
    const bool intersect = py::parameter_or(slots[1], "intersect", false, py::to_bool);
    MaskArguments masks;
    masks.add_all(objects);
    return MaskType::create(mask::MeasuredMask(mask::merge(masks.views(), intersect, py::signal_check())));
}

}  // namespace

PyMethodDef& mask_merge_function() {
    static PyMethodDef record = py::fast_function<&mask_merge_py>(
        "mask_merge",
        "mask_merge(masks, intersect=False)\n--\n\n"
        "Merge a list of same-size masks into their union (`intersect=False`, the\n"
        "default) or intersection (`intersect=True`), matching pycocotools'\n"
        "`merge(rles, intersect)`.\n\n"
        "Masks of different sizes raise ValueError; an empty list gives an empty\n"
        "(0, 0) mask. Returns a new [`Mask`].");
    return record;
}

}  // namespace kelvane::bind

// mask_to_bbox(): the bounding box of a mask's foreground.
#include "core/masks/mask_bbox.hpp"

#include <array>
#include <string>
#include <string_view>

#include "bind/boxes/box_args.hpp"
#include "bind/masks/mask_args.hpp"
#include "bind/registry.hpp"
#include "py/function.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

constexpr std::array<std::string_view, 2> mask_to_bbox_parameters{"mask", "box_format"};
constexpr py::Signature mask_to_bbox_signature{"mask_to_bbox", "", mask_to_bbox_parameters, 1};

py::Ref mask_to_bbox_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<2>(mask_to_bbox_signature, args, nargs, kwnames);
    const std::string format_text = py::parameter_or<std::string>(slots[1], "box_format", "xyxy", py::to_text);
    const boxes::Box xyxy = mask::bounding_box(mask_box_of(slots[0]));
    // The format is tested only now: an unreadable mask is reported first.
    const boxes::BoxFormat format = parse_box_format(format_text);
    const boxes::Box box = format == boxes::BoxFormat::Xywh ? mask::corner_and_extent(xyxy) : xyxy;
    return py::new_tuple({py::to_python(box[0]), py::to_python(box[1]), py::to_python(box[2]), py::to_python(box[3])});
}

}  // namespace

PyMethodDef& mask_to_bbox_function() {
    static PyMethodDef record = py::fast_function<&mask_to_bbox_py>(
        "mask_to_bbox",
        "mask_to_bbox(mask, box_format=\"xyxy\")\n--\n\n"
        "Bounding box of a mask's foreground pixels, or `(0, 0, 0, 0)` if it has\n"
        "none.\n\n"
        "\"xyxy\" (the default) gives `(x1, y1, x2, y2)` with exclusive right and\n"
        "bottom edges; \"xywh\" gives `(x, y, width, height)`, as pycocotools' `toBbox`.");
    return record;
}

}  // namespace kelvane::bind

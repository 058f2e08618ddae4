// mask_to_bbox(): the bounding box of a mask's foreground.
#include "core/masks/mask_bbox.hpp"

#include <string>

#include "bind/boxes/box_args.hpp"
#include "bind/masks/mask_args.hpp"
#include "bind/registry.hpp"
#include "py/declaration.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

// The xyxy box is computed first and converted only when the format is Xywh, so mask_box_of reads
// and checks the mask argument before the format text is parsed.
py::Ref mask_to_bbox_py(PyObject* mask_object, const std::string& format_text) {
    const boxes::Box xyxy = mask::bounding_box(mask_box_of(mask_object));
    // The format is tested only now: an unreadable mask is reported first.
    const boxes::BoxFormat format = parse_box_format(format_text);
    // Xywh goes through mask::corner_and_extent; any other parsed format returns the xyxy box
    // unchanged. By the docstring's conventions, an exclusive xyxy box (2, 3, 7, 9) stands for the
    // xywh box (2, 3, 5, 6).
    const boxes::Box box = format == boxes::BoxFormat::Xywh ? mask::corner_and_extent(xyxy) : xyxy;
    // Each of the four coordinates becomes its own Python number in a new 4-tuple.
    return py::new_tuple({py::to_python(box[0]), py::to_python(box[1]), py::to_python(box[2]), py::to_python(box[3])});
}

// The mask is passed through as a raw object so that mask_box_of does all of its checking, and the
// format comes from the shared box_format_arg.
constexpr auto mask_to_bbox = py::function<&mask_to_bbox_py>(
    "mask_to_bbox",
    "Bounding box of a mask's foreground pixels, or `(0, 0, 0, 0)` if it has\n"
    "none.\n\n"
    "\"xyxy\" (the default) gives `(x1, y1, x2, y2)` with exclusive right and\n"
    "bottom edges; \"xywh\" gives `(x, y, width, height)`, as pycocotools' `toBbox`.",
    py::arg("mask", py::as_object), box_format_arg);

constexpr py::Entry table[] = {py::entry<mask_to_bbox>()};

}  // namespace

py::Entries mask_bbox_entries() { return table; }

}  // namespace kelvane::bind

#include "bind/masks/mask_class.hpp"

#include <array>
#include <string>
#include <string_view>

#include "bind/masks/mask_args.hpp"
#include "bind/registry.hpp"
#include "core/masks/mask_coco.hpp"
#include "py/function.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

constexpr std::array<std::string_view, 2> mask_parameters{"size", "counts"};
constexpr py::Signature new_signature{"__new__", "Mask", mask_parameters, 2};
constexpr py::Signature from_coco_signature{"from_coco", "Mask", mask_parameters, 2};

Ref new_mask(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    py::Slots<2> slots{};
    py::bind_tuple(new_signature, slots, args, kwargs);
    const MaskSize size = py::parameter(slots[0], "size", MaskSize::from_python);
    std::vector<std::uint32_t> counts = py::parameter(slots[1], "counts", to_run_lengths);
    return MaskType::create(type, mask::MeasuredMask(mask::Rle::create(size.h, size.w, std::move(counts))));
}

// The compressed counts text is accepted here and not by the constructor.
Ref from_coco(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<2>(from_coco_signature, args, nargs, kwnames);
    const MaskSize size = py::parameter(slots[0], "size", MaskSize::from_python);
    return MaskType::create(mask::MeasuredMask(rle_from_coco_counts(size.h, size.w, slots[1])));
}

Ref size(const mask::MeasuredMask& mask) {
    return py::new_tuple({py::to_python_u64(mask.rle().h), py::to_python_u64(mask.rle().w)});
}

Ref counts(const mask::MeasuredMask& mask) {
    const std::vector<std::uint32_t>& runs = mask.rle().counts;
    return py::new_list(runs.size(), [&](std::size_t i) { return py::to_python_u64(runs[i]); });
}

Ref area(PyObject* self) { return py::to_python_u64(MaskType::record(self).footprint().area); }
Ref to_coco(PyObject* self) { return py::to_python_text(mask::to_compressed(MaskType::record(self).rle().counts)); }

// A static method: the class object arrives in place of an instance.
PyMethodDef static_method(PyMethodDef record) noexcept {
    record.ml_flags |= METH_STATIC;
    return record;
}

std::string describe(const mask::MeasuredMask& mask) {
    return std::string("Mask(size=")
        .append(mask::size_text(mask.rle().h, mask.rle().w))
        .append(", area=")
        .append(std::to_string(mask.footprint().area))
        .append(")");
}

}  // namespace

const char* const MaskClass::doc =
    "Mask(size, counts)\n--\n\n"
    "A run-length-encoded binary mask, COCO/pycocotools convention: alternating\n"
    "background/foreground run lengths walked column-major over an `(h, w)`\n"
    "image, always starting with a (possibly zero-length) background run.\n\n"
    "`size` is `(h, w)` and `counts` the list of run lengths, which must sum to\n"
    "`h * w`. Use `Mask.from_coco` for pycocotools' compressed string form.";

const newfunc MaskClass::constructor = &py::constructor_entry<&new_mask>;
const reprfunc MaskClass::repr = &py::repr<MaskType, &describe>;

PyGetSetDef* MaskClass::getters() {
    static PyGetSetDef table[] = {
        {"size", &py::getter<MaskType, &size>, nullptr, "The `(h, w)` size of the image.", nullptr},
        {"counts", &py::getter<MaskType, &counts>, nullptr,
         "The run lengths, background first (a new list on every access).", nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

PyMethodDef* MaskClass::methods() {
    static PyMethodDef table[] = {
        static_method(py::fast_function<&from_coco>(
            "from_coco",
            "from_coco(size, counts)\n--\n\n"
            "Decode pycocotools' compressed-string RLE form (`str` or `bytes`).\n\n"
            "Any other `counts` is taken as a list of run lengths, as by the constructor.")),
        py::no_args_method<&area>("area", "area($self)\n--\n\nForeground pixel count."),
        py::no_args_method<&to_coco>("to_coco",
                                     "to_coco($self)\n--\n\n"
                                     "pycocotools' compressed-string RLE form.\n\n"
                                     "The text that pycocotools stores under \"counts\"; the size is not part of it."),
        {nullptr, nullptr, 0, nullptr},
    };
    return table;
}

PyTypeObject* mask_class() { return MaskType::type(); }

}  // namespace kelvane::bind

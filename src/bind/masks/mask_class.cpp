/*
 * Exposes a run-length mask record, mask::MeasuredMask, to Python as the Mask type. The
 * constructor's size and counts pass through their declared converters before new_mask_py builds
 * the Rle and wraps it in a MeasuredMask, whose footprint supplies both area and the repr. The
 * constexpr declarations hold names, docs and converters. MaskClass's static members are filled
 * from them, and the registry reaches the class through mask_class_entries.
 */
#include "bind/masks/mask_class.hpp"

#include <string>
#include <vector>

#include "bind/masks/mask_args.hpp"
#include "bind/registry.hpp"
#include "core/masks/mask_coco.hpp"
#include "py/declaration.hpp"
#include "py/repr_fields.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;

// counts is taken by value so that it can be moved into Rle::create together with h and w.
Ref new_mask_py(PyTypeObject* type, const MaskSize& size, std::vector<std::uint32_t> counts) {
    return MaskType::create(type, mask::MeasuredMask(mask::Rle::create(size.h, size.w, std::move(counts))));
}

// The compressed counts text is accepted here and not by the constructor.
Ref from_coco_py(PyObject* /*class_object*/, const MaskSize& size, PyObject* counts) {
    // The class object is unused. The instance comes from the MaskType::create overload without a
    // type, whereas new_mask_py passes the requested type.
    return MaskType::create(mask::MeasuredMask(rle_from_coco_counts(size.h, size.w, counts)));
}

Ref size(const mask::MeasuredMask& mask) {
    // Height comes first, the same order as the size argument.
    return py::new_tuple({py::to_python_u64(mask.rle().h), py::to_python_u64(mask.rle().w)});
}

Ref counts(const mask::MeasuredMask& mask) {
    const std::vector<std::uint32_t>& runs = mask.rle().counts;
    // One Python int per run, each converted as an unsigned 64-bit value.
    return py::new_list(runs.size(), [&](std::size_t i) { return py::to_python_u64(runs[i]); });
}

Ref area_py(PyObject* self) { return py::to_python_u64(MaskType::record(self).footprint().area); }
Ref to_coco_py(PyObject* self) { return py::to_python_text(mask::to_compressed(MaskType::record(self).rle().counts)); }

// The repr shows size and foreground area but not the runs, so its length does not grow with the
// number of runs.
std::string describe(const mask::MeasuredMask& mask) {
    return py::repr_of("Mask", {{"size", mask::size_text(mask.rle().h, mask.rle().w)},
                                {"area", std::to_string(mask.footprint().area)}});
}

// Shared by the constructor and from_coco, so both read size the same way.
constexpr auto size_arg = py::arg("size", MaskSize::from_python);

constexpr auto mask_new = py::constructor<&new_mask_py>(
    "Mask",
    "A run-length-encoded binary mask, COCO/pycocotools convention: alternating\n"
    "background/foreground run lengths walked column-major over an `(h, w)`\n"
    "image, always starting with a (possibly zero-length) background run.\n\n"
    "`size` is `(h, w)` and `counts` the list of run lengths, which must sum to\n"
    "`h * w`. Use `Mask.from_coco` for pycocotools' compressed string form.",
    size_arg, py::arg("counts", to_run_lengths));

// counts stays a raw object because it may be text, bytes or a list, and rle_from_coco_counts
// tells them apart.
constexpr auto from_coco = py::static_method<&from_coco_py>(
    "Mask", "from_coco",
    "Decode pycocotools' compressed-string RLE form (`str` or `bytes`).\n\n"
    "Any other `counts` is taken as a list of run lengths, as by the constructor.",
    size_arg, py::arg("counts", py::as_object));

constexpr auto area = py::method<&area_py>("Mask", "area", "Foreground pixel count.");

constexpr auto to_coco = py::method<&to_coco_py>(
    "Mask", "to_coco",
    "pycocotools' compressed-string RLE form.\n\n"
    "The text that pycocotools stores under \"counts\"; the size is not part of it.");

constexpr py::Entry table[] = {py::class_entry<MaskType>()};

}  // namespace

// The class doc and the constructor both come from the mask_new declaration, so the text signature
// matches the converters actually used.
const char* const MaskClass::doc = py::Binding<mask_new>::doc();
const newfunc MaskClass::constructor = &py::Binding<mask_new>::construct;
const reprfunc MaskClass::repr = &py::repr<MaskType, &describe>;

PyGetSetDef* MaskClass::getters() {
    static PyGetSetDef table[] = {
        py::property<MaskType, &size>("size", "The `(h, w)` size of the image."),
        py::property<MaskType, &counts>("counts", "The run lengths, background first (a new list on every access)."),
        py::end_of_properties,
    };
    return table;
}

PyMethodDef* MaskClass::methods() { return py::method_table<from_coco, area, to_coco>(); }

py::Entries mask_class_entries() { return table; }

}  // namespace kelvane::bind

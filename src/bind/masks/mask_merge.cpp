// mask_merge(): union or intersection of same-size masks.
#include "core/masks/mask_merge.hpp"

#include <vector>

#include "bind/masks/mask_args.hpp"
#include "bind/masks/mask_class.hpp"
#include "bind/registry.hpp"
#include "py/declaration.hpp"
#include "py/interrupt.hpp"

namespace kelvane::bind {
namespace {

// Every mask is read into one MaskArguments before merging. Its views feed mask::merge, which
// returns the union or the intersection depending on intersect, and the result is wrapped as a new
// MeasuredMask and Mask. signal_check lets a merge of many masks be interrupted.
py::Ref mask_merge_py(const std::vector<py::Ref>& objects, bool intersect) {
    MaskArguments masks;
    masks.add_all(objects);
    return MaskType::create(mask::MeasuredMask(mask::merge(masks.views(), intersect, py::signal_check())));
}

constexpr auto mask_merge = py::function<&mask_merge_py>(
    "mask_merge",
    "Merge a list of same-size masks into their union (`intersect=False`, the\n"
    "default) or intersection (`intersect=True`), matching pycocotools'\n"
    "`merge(rles, intersect)`.\n\n"
    "Masks of different sizes raise ValueError; an empty list gives an empty\n"
    "(0, 0) mask. Returns a new [`Mask`].",
    py::arg("masks", to_objects), py::arg("intersect", py::to_bool, false));

constexpr py::Entry table[] = {py::entry<mask_merge>()};

}  // namespace

// Hands the registry this file's single function.
py::Entries mask_merge_entries() { return table; }

}  // namespace kelvane::bind

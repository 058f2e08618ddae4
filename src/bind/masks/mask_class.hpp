#pragma once
// The Mask class: one run-length mask with its footprint, immutable once
// built.
#include "core/masks/mask_view.hpp"
#include "py/class_frame.hpp"

namespace kelvane::bind {

struct MaskClass : py::ClassDefaults {
    using Record = mask::MeasuredMask;
    static constexpr const char* name = "builtins.Mask";
    static const char* const doc;  // the constructor's text signature and the class prose
    static PyGetSetDef* getters();
    static PyMethodDef* methods();
    static const newfunc constructor;
    static const reprfunc repr;
};
using MaskType = py::PyClass<MaskClass>;

}  // namespace kelvane::bind

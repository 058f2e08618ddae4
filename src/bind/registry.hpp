#pragma once
// What each binding file offers the module's exec step: the record of each
// module function (static, as the function objects keep pointing at it) and
// the class objects. The registration order itself is in module.cpp.
#include "py/python.hpp"

namespace kelvane::bind {

// Module frame and box geometry.
PyMethodDef& version_function();
PyMethodDef& is_debug_build_function();
PyMethodDef& iou_function();
PyMethodDef& iou_matrix_function();
PyMethodDef& iou_3d_function();
PyMethodDef& iou_3d_matrix_function();
PyMethodDef& match_boxes_function();
PyMethodDef& match_boxes_3d_function();
PyTypeObject* matching_class();

// Masks.

// Tracking metrics: CLEAR.

// Tracking metrics: switch events.

// Tracking metrics: Identity.

// Tracking metrics: HOTA.

// Tracking metrics: evaluate and the Accumulator.

}  // namespace kelvane::bind

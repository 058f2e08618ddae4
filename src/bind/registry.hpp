#pragma once
// What each binding file offers the module's exec step: the record of each
// module function (static, as the function objects keep pointing at it) and
// the class objects.
#include "py/python.hpp"

namespace kelvane::bind {

PyMethodDef& version_function();
PyMethodDef& is_debug_build_function();
PyMethodDef& iou_function();
PyMethodDef& iou_matrix_function();
PyMethodDef& iou_3d_function();
PyMethodDef& iou_3d_matrix_function();
PyMethodDef& match_boxes_function();
PyMethodDef& match_boxes_3d_function();

PyTypeObject* matching_class();

}  // namespace kelvane::bind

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
PyMethodDef& match_masks_function();
PyMethodDef& mask_area_function();
PyMethodDef& mask_iou_function();
PyMethodDef& mask_iou_matrix_function();
PyMethodDef& mask_decode_function();
PyMethodDef& mask_encode_function();
PyMethodDef& mask_merge_function();
PyMethodDef& mask_to_bbox_function();
PyTypeObject* mask_class();

// Tracking metrics: CLEAR.
PyMethodDef& compute_clear_function();
PyMethodDef& compute_clear_from_similarity_function();
PyTypeObject* clear_metrics_class();

// Tracking metrics: switch events.
PyMethodDef& compute_motmetrics_switch_events_function();
PyTypeObject* motmetrics_switch_events_class();

// Tracking metrics: Identity.
PyMethodDef& compute_identity_function();
PyMethodDef& compute_identity_from_similarity_function();
PyTypeObject* identity_metrics_class();

// Tracking metrics: HOTA.
PyMethodDef& compute_hota_function();
PyMethodDef& compute_hota_from_similarity_function();
PyTypeObject* hota_metrics_class();

// Tracking metrics: evaluate and the Accumulator.
PyMethodDef& evaluate_function();
PyTypeObject* accumulator_class();
PyTypeObject* accumulator_result_class();
PyTypeObject* evaluation_result_class();

}  // namespace kelvane::bind

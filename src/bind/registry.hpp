#pragma once
// What each binding file offers the module's exec step. The registration
// order itself is in module.cpp.
//
// A file written with py/declaration.hpp offers one table of entries (its
// functions and classes, found by name). A file not yet converted offers the
// record of each module function (static, as the function objects keep
// pointing at it) and its class objects, one accessor each.
#include "py/declaration.hpp"
#include "py/python.hpp"

namespace kelvane::bind {

// Module frame, box geometry and matching.
py::Entries info_entries();
py::Entries iou_entries();
py::Entries iou_3d_entries();
py::Entries matching_entries();

// Masks.
py::Entries mask_iou_entries();
py::Entries mask_dense_entries();
py::Entries mask_merge_entries();
py::Entries mask_bbox_entries();
py::Entries mask_class_entries();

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

#pragma once
// What each binding file offers the module's exec step. The registration
// order itself is in module.cpp.
//
// Each binding file offers one table of entries (its functions and classes,
// written with py/declaration.hpp and found by name).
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

// Tracking metrics.
py::Entries clear_entries();
py::Entries motmetrics_switches_entries();
py::Entries identity_entries();
py::Entries hota_entries();
py::Entries evaluate_entries();
py::Entries accumulator_entries();

}  // namespace kelvane::bind

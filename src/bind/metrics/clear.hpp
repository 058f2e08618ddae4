#pragma once
// The CLEAR MOT result class, shared by compute_clear,
// compute_clear_from_similarity, evaluate and the streaming Accumulator.
#include <string>

#include "core/metrics/clear.hpp"
#include "py/class_frame.hpp"

namespace kelvane::bind {

struct ClearMetricsClass : py::ClassDefaults {
    using Record = clear::ClearMetrics;
    static constexpr const char* name = "builtins.ClearMetrics";
    static constexpr const char* doc = "Accumulated CLEAR MOT metrics over a sequence.";
    static PyGetSetDef* getters();
    static const reprfunc repr;
};
using ClearMetricsType = py::PyClass<ClearMetricsClass>;

// "ClearMetrics(mota=..., ...)": the repr, which the results that hold a
// ClearMetrics embed in their own.
[[nodiscard]] std::string describe_clear(const clear::ClearMetrics& metrics);

}  // namespace kelvane::bind

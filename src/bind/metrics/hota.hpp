#pragma once
// The HOTA result class, shared by compute_hota, compute_hota_from_similarity
// and evaluate.
#include <string>

#include "core/metrics/hota.hpp"
#include "py/class_frame.hpp"

namespace kelvane::bind {

struct HotaMetricsClass : py::ClassDefaults {
    using Record = hota::HotaMetrics;
    static constexpr const char* name = "builtins.HotaMetrics";
    static constexpr const char* doc = "HOTA metrics over a sequence (summarised, with per-alpha curves retained).";
    static PyGetSetDef* getters();
    static const reprfunc repr;
};
using HotaMetricsType = py::PyClass<HotaMetricsClass>;

// "HotaMetrics(hota=..., deta=..., assa=..., loca=...)": the repr, which
// the results that hold a HotaMetrics embed in their own.
[[nodiscard]] std::string describe_hota(const hota::HotaMetrics& metrics);

}  // namespace kelvane::bind

#pragma once
// The Identity result class, shared by compute_identity,
// compute_identity_from_similarity, evaluate and the streaming Accumulator.
#include <string>

#include "core/metrics/identity.hpp"
#include "py/class_frame.hpp"

namespace kelvane::bind {

struct IdentityMetricsClass : py::ClassDefaults {
    using Record = identity::IdentityMetrics;
    static constexpr const char* name = "builtins.IdentityMetrics";
    static constexpr const char* doc = "Accumulated Identity metrics (IDF1/IDP/IDR) over a sequence.";
    static PyGetSetDef* getters();
    static const reprfunc repr;
};
using IdentityMetricsType = py::PyClass<IdentityMetricsClass>;

// "IdentityMetrics(idf1=..., ...)": the repr, which the results that hold an
// IdentityMetrics embed in their own.
[[nodiscard]] std::string describe_identity(const identity::IdentityMetrics& metrics);

}  // namespace kelvane::bind

// compute_motmetrics_switch_events() and the MotMetricsSwitchEvents class.
#include "bind/metrics/motmetrics_switches.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bind/metrics/frames.hpp"
#include "bind/metrics/record_getters.hpp"
#include "bind/registry.hpp"
#include "py/function.hpp"
#include "py/interrupt.hpp"
#include "py/result.hpp"

namespace kelvane::bind {
namespace {

using py::Ref;
using Getters = RecordGetters<MotMetricsSwitchEventsType>;
using Events = motmetrics_switches::MotMetricsSwitchEvents;

constexpr std::array<std::string_view, 4> parameters{"gt_ids", "pred_ids", "similarity", "threshold"};
constexpr py::Signature signature{"compute_motmetrics_switch_events", "", parameters, 3};

Ref compute_py(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const auto slots = py::bind<4>(signature, args, nargs, kwnames);
    const auto arguments = SimilaritySequenceArguments::from_parameters(slots[0], slots[1], slots[2]);
    const double threshold = py::parameter_or(slots[3], "threshold", 0.5, py::to_double);
    const metrics::FrameSequence frames = arguments.frames();
    return MotMetricsSwitchEventsType::create(
        motmetrics_switches::compute_switch_events(frames, threshold, py::signal_check()));
}

}  // namespace

PyGetSetDef* MotMetricsSwitchEventsClass::getters() {
    static PyGetSetDef table[] = {
        Getters::property<&Getters::count<&Events::num_transfer>>("num_transfer", "A hypothesis id switched which object it covers."),
        Getters::property<&Getters::count<&Events::num_ascend>>(
            "num_ascend",
            "An object whose last match was another hypothesis id is matched by a\n"
            "hypothesis id that had never been matched before."),
        Getters::property<&Getters::count<&Events::num_migrate>>("num_migrate",
                                               "A `num_transfer` where the object had never been matched before."),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

PyMethodDef& compute_motmetrics_switch_events_function() {
    static PyMethodDef record = py::fast_function<&compute_py>(
        "compute_motmetrics_switch_events",
        "compute_motmetrics_switch_events(gt_ids, pred_ids, similarity, threshold=0.5)\n--\n\n"
        "Compute `py-motmetrics`' `num_transfer`/`num_ascend`/`num_migrate` from\n"
        "precomputed per-frame similarity matrices.\n\n"
        "Per frame t, `similarity[t]` has one row per id of `gt_ids[t]` and one\n"
        "entry per id of `pred_ids[t]` (higher is better); a pair qualifies at or\n"
        "above `threshold`. Each object first keeps its last predicted id where\n"
        "that id is present and still qualifies; one optimal assignment pairs the\n"
        "rest. Returns a `MotMetricsSwitchEvents`.");
    return record;
}

PyTypeObject* motmetrics_switch_events_class() { return MotMetricsSwitchEventsType::type(); }

}  // namespace kelvane::bind

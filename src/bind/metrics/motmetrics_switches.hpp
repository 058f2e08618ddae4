#pragma once
// The result class of compute_motmetrics_switch_events: three counters, no
// repr of its own.
#include "core/metrics/motmetrics_switches.hpp"
#include "py/class_frame.hpp"

namespace kelvane::bind {

struct MotMetricsSwitchEventsClass : py::ClassDefaults {
    using Record = motmetrics_switches::MotMetricsSwitchEvents;
    static constexpr const char* name = "builtins.MotMetricsSwitchEvents";
    static constexpr const char* doc =
        "`py-motmetrics`' switch-subtype event counts over a sequence.\n\n"
        "Counted from the side of the predicted ids (hypotheses): transfers,\n"
        "ascends and migrations.";
    static PyGetSetDef* getters();
};
using MotMetricsSwitchEventsType = py::PyClass<MotMetricsSwitchEventsClass>;

}  // namespace kelvane::bind
